#pragma once

// The codes as Python sees them. Python's enum types wrap these signed 32-bit mirrors of the
// library's codes, so that calling an enum type accepts any signed 32-bit value whatever
// the underlying type the library chose; the numbers are the library's.

#include <cstdint>

#include "plinx/connection_status.h"
#include "plinx/pass_read_result.h"
#include "plinx/result.h"

namespace plinx {
namespace python {

enum class ResultCode : std::int32_t {
    success = 0,
    no_connection = 1,
    already_connected = 2,
    not_ready = 3,
    timed_out = 4,
    invalid_response = 5,
    basecall_config_unavailable = 6,
    barcode_kit_unavailable = 7,
    align_index_unavailable = 8,
    bed_file_unavailable = 9,
    // 10 align_index_no_seq and 11 file_load_timeout have no Python member.
    failed = 12,
    bad_request = 13,
    bad_reply = 14,
};

enum class StatusCode : std::int32_t {
    disconnected = 0,
    preparing_connection = 1,
    loading_config = 2,
    loading_alignment_index = 3,
    loading_bed_file = 4,
    connecting = 5,
    connected = 6,
    error_state = 7,
};

enum class PassReadCode : std::int32_t {
    read_accepted = 0,
    not_accepting_reads = 1,
    queue_full = 2,
    bad_read = 3,
};

inline ResultCode to_py(plinx::Result result) {
    return static_cast<ResultCode>(static_cast<std::int32_t>(result));
}

inline StatusCode to_py(plinx::ConnectionStatus status) {
    return static_cast<StatusCode>(static_cast<std::int32_t>(status));
}

inline PassReadCode to_py(plinx::PassReadResult result) {
    return static_cast<PassReadCode>(static_cast<std::int32_t>(result));
}

}  // namespace python
}  // namespace plinx
