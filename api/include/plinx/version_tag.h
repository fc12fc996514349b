#pragma once

#include <cstdint>
#include <string>

namespace plinx {

/// A version: three numbers and their text ("major.minor.patch", the software version with
/// "+" and the build identifier behind it). Hosts receive these from PlinxClient's static
/// version queries; the constructor is internal to the library.
struct VersionTag {
    VersionTag(std::int32_t major_number, std::int32_t minor_number, std::int32_t patch_number);

    std::int32_t major;
    std::int32_t minor;
    std::int32_t patch;
    std::string text;
};

}  // namespace plinx
