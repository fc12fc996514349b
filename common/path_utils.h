#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace common {

/// Absolute path of the running executable, every symbolic link resolved (read from
/// /proc/self/exe). Throws boost::filesystem::filesystem_error when it cannot be resolved.
boost::filesystem::path executable_path();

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
