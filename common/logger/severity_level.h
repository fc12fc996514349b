#pragma once

#include "common/visibility.h"

#include <cstdint>
#include <string>

namespace common {
namespace logging {
namespace attributes {

/// Severity of a log record. Stored in one byte; severities compare by their numbers, so
/// "message" ranks below "info".
enum class SeverityLevel : std::uint8_t {
    trace = 0,
    verbose = 1,
    message = 2,
    info = 3,
    warning = 4,
    error = 5,
};

/// Name of a severity ("trace" ... "error"); "unknown" for any value above 5. Never fails.
PLINX_EXPORT const char* to_string(SeverityLevel level);

/// Inverse of to_string: exact, case-sensitive match of one of the six names.
/// Throws std::runtime_error for any other text.
PLINX_EXPORT SeverityLevel get_severity_by_name(const std::string& name);

}  // namespace attributes
}  // namespace logging
}  // namespace common
