#pragma once

#include "common/diagnostics/state_provider.h"
#include "common/diagnostics/state_record.h"
#include "common/tracing/trace_domain.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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
/// One mutex guards the map and the walk bookkeeping; it is never held while a provider
/// reports. Every walk is counted under the generation in which it copied the map; a
/// removal starts a new generation and waits only for walks of older generations (those
/// that may still call the removed provider). Walks that start later cannot see it and do
/// not hold the removal up, so a steady stream of requests cannot starve it. Registering
/// from inside a report takes only the mutex, so it cannot deadlock.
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

    class WalkGuard;

    std::mutex m_mutex;
    std::condition_variable m_walk_ended;
    std::map<std::string, StateProvider*> m_providers;
    std::uint64_t m_generation = 0;
    /// Running walks by the generation in which they started (entries with a zero count are
    /// erased, so the first key is the oldest running generation).
    std::map<std::uint64_t, std::size_t> m_running_walks;
};

/// Registers `provider` under `name`, replacing any provider already registered under it.
/// The pointer must stay valid until it is withdrawn with unregister_provider.
void register_provider(StateProvider* provider, const std::string& name);

/// Removes the entry `name` only while it still refers to `provider` (a newer provider
/// registered under the same name is left alone); returns whether it was removed. Either
/// way it does not return while a request that may still call `provider` is running (one
/// that started before a newer provider replaced it included), so the provider may be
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
