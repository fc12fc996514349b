#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace basecall_service {

// Where an engine stands in the life of its server connection. The public connection
// status is numbered the same way and maps one to one.
enum class ClientStatus : std::uint32_t {
    disconnected = 0,
    preparing_connection = 1,
    loading_config = 2,
    loading_alignment_index = 3,
    loading_bed_file = 4,
    connecting = 5,
    connected = 6,
    error = 7,
};

// The enumerator's name; a value outside 0..7 throws std::runtime_error.
std::string to_string(ClientStatus status);
std::ostream& operator<<(std::ostream& stream, ClientStatus status);

}  // namespace basecall_service
