/*
 * Turns connection error codes and error states into text for logs and streams. Each code maps to
 * its enumerator's name, and an error state prints as its bracketed code name followed by its
 * message. The stream operators only forward to the string forms, so both ways of printing always
 * agree.
 */
#include "client_engine/error_state.h"

#include <stdexcept>

namespace basecall_service {

std::string to_string(ConnectionError code) {
    switch (code) {
        case ConnectionError::no_error:
            return "no_error";
        case ConnectionError::bad_request:
            return "bad_request";
        case ConnectionError::bad_reply:
            return "bad_reply";
        case ConnectionError::timed_out:
            return "timed_out";
        case ConnectionError::invalid_response:
            return "invalid_response";
        case ConnectionError::basecall_config_unavailable:
            return "basecall_config_unavailable";
        case ConnectionError::barcode_kit_unavailable:
            return "barcode_kit_unavailable";
        case ConnectionError::align_index_unavailable:
            return "align_index_unavailable";
        case ConnectionError::bed_file_unavailable:
            return "bed_file_unavailable";
        case ConnectionError::align_index_no_seq:
            return "align_index_no_seq";
        case ConnectionError::file_load_timeout:
            return "file_load_timeout";
        case ConnectionError::failed:
            return "failed";
    }
    // Reached only when the value matches no enumerator, for example ConnectionError(12); every
    // named value returns from the switch above.
    throw std::runtime_error("unrecognised ConnectionError value");
}

std::ostream& operator<<(std::ostream& stream, ConnectionError code) {
    return stream << to_string(code);
}

std::string to_string(const ErrorState& error_state) {
    // For example, a bad_reply state with the message "no id" reads "[bad_reply] no id".
    return "[" + to_string(error_state.code) + "] " + error_state.message;
}

std::ostream& operator<<(std::ostream& stream, const ErrorState& error_state) {
    return stream << to_string(error_state);
}

}  // namespace basecall_service
