#pragma once

// Conversions from the engine's codes to the public ones. Internal to the library.

#include "plinx/connection_status.h"
#include "plinx/result.h"

#include "client_engine/client_status.h"
#include "client_engine/error_state.h"

namespace plinx {

/// The engine's state k (0..7) is the public status k; any other value throws
/// std::runtime_error "unrecognised basecall_service::ClientStatus value".
ConnectionStatus to_connection_status(basecall_service::ClientStatus status);

/// The result connect reports for the error code that ended the engine's attempt; a value
/// outside the enumeration throws std::runtime_error "unrecognised ConnectionError value".
Result to_result(basecall_service::ConnectionError error);

}  // namespace plinx
