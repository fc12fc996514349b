#pragma once

#include "common/diagnostics/child_section.h"

#include <memory>
#include <string>
#include <utility>

namespace common {
namespace diagnostics {
namespace state {

/// Receiver of one state report. Values are recorded in call order; a child section holds
/// everything logged while the returned object lives. Used by one thread per report.
/// Integers must be passed as long or unsigned long (other integer types are ambiguous).
class StateLogger {
public:
    virtual void log(std::string name, std::string value) = 0;
    virtual void log(std::string name, bool value) = 0;
    virtual void log(std::string name, long value) = 0;
    virtual void log(std::string name, unsigned long value) = 0;
    virtual void log(std::string name, double value) = 0;
    virtual std::unique_ptr<ChildSection> create_child_section(std::string name) = 0;

    /// Keeps a string literal from being taken as a bool.
    void log(std::string name, const char* value) { log(std::move(name), std::string(value)); }

protected:
    StateLogger() = default;
    ~StateLogger() = default;
    StateLogger(const StateLogger&) = default;
    StateLogger& operator=(const StateLogger&) = default;
};

}  // namespace state
}  // namespace diagnostics
}  // namespace common
