#pragma once

#include "plinx/visibility.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace plinx {

/// Outcome of the client's operations and of the server queries.
enum class Result : std::uint32_t {
    success = 0,
    no_connection = 1,      ///< no connection (or no engine) to work on
    already_connected = 2,  ///< connect and the setters while not disconnected
    not_ready = 3,          ///< finish ended with reads outstanding
    timed_out = 4,
    invalid_response = 5,
    basecall_config_unavailable = 6,
    barcode_kit_unavailable = 7,
    align_index_unavailable = 8,
    bed_file_unavailable = 9,
    align_index_no_seq = 10,
    file_load_timeout = 11,
    failed = 12,  ///< any other failure
    bad_request = 13,
    bad_reply = 14,
};

/// The enumerator's name; a value outside 0..14 throws std::runtime_error.
PLINX_EXPORT std::string to_string(Result result);
/// Writes to_string(result); an unrecognised value throws and writes nothing.
PLINX_EXPORT std::ostream& operator<<(std::ostream& stream, Result result);

}  // namespace plinx
