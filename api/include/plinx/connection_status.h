#pragma once

#include "plinx/visibility.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace plinx {

/// Where a client stands in the life of its server connection; a client without engine
/// (never connected) is disconnected.
enum class ConnectionStatus : std::uint32_t {
    disconnected = 0,
    preparing_connection = 1,
    loading_config = 2,
    loading_alignment_index = 3,
    loading_bed_file = 4,
    connecting = 5,
    connected = 6,
    error = 7,  ///< left only by disconnect
};

/// The enumerator's name; a value outside 0..7 throws std::runtime_error.
PLINX_EXPORT std::string to_string(ConnectionStatus status);
/// Writes to_string(status); an unrecognised value throws and writes nothing.
PLINX_EXPORT std::ostream& operator<<(std::ostream& stream, ConnectionStatus status);

}  // namespace plinx
