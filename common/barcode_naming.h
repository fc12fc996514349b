#pragma once

#include <string>

namespace common {
namespace barcode_naming {

/// The normalised name of barcode `id` in a kit whose name format is `format` (as the
/// server reports it), with "a" appended for barcode 12 when `uses_barcode_12a` is set.
///
/// The format comes from outside the process, so it is checked before it is used: it may
/// hold literal text, "%%" and at most one integer conversion (d, i, o, u, x or X) with
/// optional flags (-, +, blank, 0; # only for o, x and X), width and precision of at most
/// two digits each and the length modifier h or hh; no '*', other length modifier, other
/// conversion or second conversion. Anything else throws std::invalid_argument. A format
/// without a conversion gives its literal text ("unclassified" for id 12 with the flag set
/// gives "unclassifieda").
std::string generate_normalised_id(const std::string& format, int id, bool uses_barcode_12a);

/// "barcode_external" + last two characters of `outer` + "_internal" + last two characters
/// of `inner`. A name shorter than two characters throws std::out_of_range (outer first).
std::string generate_dual_normalised_id(const std::string& outer, const std::string& inner);

}  // namespace barcode_naming
}  // namespace common
