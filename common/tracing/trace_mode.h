#pragma once

namespace common {
namespace tracing {

/// Output of an enabled trace domain.
enum class TraceMode : int {
    disabled = 0,
    verbose_log = 1,
    trace_file = 2,
    standard_output = 3,
    standard_error = 4,
    custom = 5,
};

}  // namespace tracing
}  // namespace common
