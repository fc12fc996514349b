#pragma once

#include <string>

namespace common {

/// An empty text or a path beginning with "/" (also "//") is returned exactly as given (not
/// verified, not normalised). A relative path is resolved against the working directory,
/// links and "."/".." elements resolved; it must exist, else std::runtime_error
/// "Error while converting relative path <path> to file: <system message>".
std::string make_canonical_path(const std::string& path);

/// `target` expressed relative to the directory `base`, on the texts alone (no file-system
/// access). Trailing separators of the base are ignored; a trailing separator of the target
/// yields a final "." element. Empty when both name the same place.
std::string relativePath(const std::string& target, const std::string& base);

}  // namespace common
