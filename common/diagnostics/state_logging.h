#pragma once

#include "common/diagnostics/state_provider.h"
#include "common/diagnostics/state_record.h"
#include "common/tracing/trace_domain.h"

#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace common {
namespace diagnostics {
namespace state {
namespace context {

/// Turns the records of one request into text (JsonFormatter, IndentationFormatter).
using StateFormatter = std::function<std::string(const std::vector<StateRecord>&)>;

/// The process-wide registry of state providers, by name. It does not own the providers.
///
/// Locks: m_walk_mutex is held shared by every walk for its whole length (providers are
/// called under it) and exclusively, briefly, by removal; m_mutex guards the map only and is
/// always taken after m_walk_mutex, never the other way round. Registering from inside a
/// report takes only m_mutex, so it cannot deadlock.
class StateLogging : private common::tracing::TraceDomain<StateLogging> {
public:
    /// The registry; built on first use and never destroyed, so providers may withdraw
    /// themselves from static destructors.
    static StateLogging& context();

    void register_provider(StateProvider* provider, const std::string& name);
    bool unregister_provider(const StateProvider* provider, const std::string& name);
    std::string request_state(const StateFormatter& formatter);

private:
    StateLogging() = default;

    std::shared_mutex m_walk_mutex;
    std::mutex m_mutex;
    std::map<std::string, StateProvider*> m_providers;
};

/// Registers `provider` under `name`, replacing any provider already registered under it.
/// The pointer must stay valid until it is withdrawn with unregister_provider.
void register_provider(StateProvider* provider, const std::string& name);

/// Removes the entry `name` only while it still refers to `provider` (a newer provider
/// registered under the same name is left alone); returns whether it was removed. Does not
/// return while a request that may still call `provider` is running, so the provider may be
/// destroyed afterwards. Must not be called from inside a report, nor while holding a lock
/// that the provider's report_state takes.
bool unregister_provider(const StateProvider* provider, const std::string& name);

/// Asks every registered provider, in name order, to report into its own top-level section,
/// and returns the formatter's text. A provider's exception becomes a value in its section;
/// the formatter's exceptions reach the caller.
std::string request_state(const StateFormatter& formatter);

}  // namespace context
}  // namespace state
}  // namespace diagnostics
}  // namespace common
