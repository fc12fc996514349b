/*
 * Maps severities to and from their names through one table indexed by the enum's number, so the
 * names' order must follow the enum's values.
 */
#include "common/logger/severity_level.h"

#include <stdexcept>

namespace common {
namespace logging {
namespace attributes {

namespace {
// Indexed by the severity's number.
const char* const SEVERITY_NAMES[] = {"trace", "verbose", "message", "info", "warning", "error"};
constexpr std::size_t SEVERITY_COUNT = sizeof(SEVERITY_NAMES) / sizeof(SEVERITY_NAMES[0]);
}  // namespace

const char* to_string(SeverityLevel level) {
    const auto index = static_cast<std::size_t>(level);
    return index < SEVERITY_COUNT ? SEVERITY_NAMES[index] : "unknown";
}

// A linear search whose index is cast back to the enum: "info" is found at index 3 and returns
// SeverityLevel::info.
SeverityLevel get_severity_by_name(const std::string& name) {
    for (std::size_t index = 0; index < SEVERITY_COUNT; ++index) {
        if (name == SEVERITY_NAMES[index]) {
            return static_cast<SeverityLevel>(index);
        }
    }
    throw std::runtime_error("unable to find severity for string: " + name);
}

}  // namespace attributes
}  // namespace logging
}  // namespace common
