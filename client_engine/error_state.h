#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace basecall_service {

// Why a connection ended. timed_out is the only code after which the engine registers
// again; every other code ends the engine's worker.
enum class ConnectionError : std::uint32_t {
    no_error = 0,
    bad_request = 1,
    bad_reply = 2,
    timed_out = 3,
    invalid_response = 4,
    basecall_config_unavailable = 5,
    barcode_kit_unavailable = 6,
    align_index_unavailable = 7,
    bed_file_unavailable = 8,
    align_index_no_seq = 9,
    file_load_timeout = 10,
    failed = 11,
};

// An error code with its English message; the default is no_error with an empty message.
struct ErrorState {
    ConnectionError code = ConnectionError::no_error;
    std::string message;
};

// The enumerator's name; a value outside 0..11 throws std::runtime_error.
std::string to_string(ConnectionError code);
std::ostream& operator<<(std::ostream& stream, ConnectionError code);

// "[" + code name + "] " + message, so the default state reads "[no_error] ".
std::string to_string(const ErrorState& error_state);
std::ostream& operator<<(std::ostream& stream, const ErrorState& error_state);

}  // namespace basecall_service
