/*
 * Turns each Result value into its enumerator name for logs and messages, with a stream operator
 * built on the same conversion. Both throw for a value that matches no enumerator.
 */
#include "plinx/result.h"

#include <stdexcept>

namespace plinx {

// Each enumerator returns its own name, for example Result::timed_out gives "timed_out". There is
// no default branch, so a value cast from an integer that names no enumerator leaves the switch.
std::string to_string(Result result) {
    switch (result) {
        case Result::success:
            return "success";
        case Result::no_connection:
            return "no_connection";
        case Result::already_connected:
            return "already_connected";
        case Result::not_ready:
            return "not_ready";
        case Result::timed_out:
            return "timed_out";
        case Result::invalid_response:
            return "invalid_response";
        case Result::basecall_config_unavailable:
            return "basecall_config_unavailable";
        case Result::barcode_kit_unavailable:
            return "barcode_kit_unavailable";
        case Result::align_index_unavailable:
            return "align_index_unavailable";
        case Result::bed_file_unavailable:
            return "bed_file_unavailable";
        case Result::align_index_no_seq:
            return "align_index_no_seq";
        case Result::file_load_timeout:
            return "file_load_timeout";
        case Result::failed:
            return "failed";
        case Result::bad_request:
            return "bad_request";
        case Result::bad_reply:
            return "bad_reply";
    }
    // Reached only for such an out-of-range value, so the caller gets std::runtime_error rather
    // than an empty or invented name.
    throw std::runtime_error("unrecognised Result value");
}

std::ostream& operator<<(std::ostream& stream, Result result) {
    // Converted first, so an unrecognised value writes nothing.
    const std::string text = to_string(result);
    return stream << text;
}

}  // namespace plinx
