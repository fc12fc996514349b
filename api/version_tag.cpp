/*
 * Builds a version value from three numbers plus its dotted text.
 */
#include "plinx/version_tag.h"

namespace plinx {

// text joins the numbers with dots, so (2, 10, 0) gives "2.10.0".
VersionTag::VersionTag(std::int32_t major_number, std::int32_t minor_number,
                       std::int32_t patch_number)
    : major(major_number),
      minor(minor_number),
      patch(patch_number),
      text(std::to_string(major_number) + "." + std::to_string(minor_number) + "." +
           std::to_string(patch_number)) {}

}  // namespace plinx
