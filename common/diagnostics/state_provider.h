#pragma once

#include "common/diagnostics/state_logger.h"

namespace common {
namespace diagnostics {
namespace state {

/// An object that can describe its internal state. report_state is called on the requesting
/// thread, without any registry lock: the provider guards its own state. Never deleted
/// through this interface.
class StateProvider {
public:
    virtual void report_state(StateLogger& logger) const = 0;

protected:
    StateProvider() = default;
    ~StateProvider() = default;
    StateProvider(const StateProvider&) = default;
    StateProvider& operator=(const StateProvider&) = default;
};

}  // namespace state
}  // namespace diagnostics
}  // namespace common
