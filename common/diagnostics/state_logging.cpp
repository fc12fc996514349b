#include "common/diagnostics/state_logging.h"

#include "common/diagnostics/concrete_state_logger.h"

#include <exception>
#include <memory>

namespace common {
namespace diagnostics {
namespace state {
namespace context {

/// Counts one walk as running from the map copy until the walk's end, also when the walk
/// ends by an exception.
class StateLogging::WalkGuard {
public:
    /// Copies the map and counts the walk; both under the registry mutex.
    WalkGuard(StateLogging& registry, std::map<std::string, StateProvider*>& providers)
        : m_registry(registry) {
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        providers = m_registry.m_providers;
        m_generation = m_registry.m_generation;
        ++m_registry.m_running_walks[m_generation];
    }

    ~WalkGuard() {
        {
            std::lock_guard<std::mutex> lock(m_registry.m_mutex);
            auto entry = m_registry.m_running_walks.find(m_generation);
            if (--entry->second == 0) {
                m_registry.m_running_walks.erase(entry);
            }
        }
        m_registry.m_walk_ended.notify_all();
    }

    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

private:
    StateLogging& m_registry;
    std::uint64_t m_generation = 0;
};

StateLogging& StateLogging::context() {
    static StateLogging* const registry = new StateLogging();
    return *registry;
}

void StateLogging::register_provider(StateProvider* provider, const std::string& name) {
    auto trace = create_trace("register_provider");
    trace.message(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_providers[name] = provider;
}

bool StateLogging::unregister_provider(const StateProvider* provider, const std::string& name) {
    auto trace = create_trace("unregister_provider");
    trace.message(name);
    std::unique_lock<std::mutex> lock(m_mutex);
    bool removed = false;
    auto entry = m_providers.find(name);
    if (entry != m_providers.end() && entry->second == provider) {
        m_providers.erase(entry);
        removed = true;
    }
    // Walks that copied the map before now belong to older generations and may still call
    // the provider, also when its entry had already been replaced by a newer provider (the
    // walk's copy still holds it); walks that start from now on cannot see it.
    const std::uint64_t removal_generation = ++m_generation;
    m_walk_ended.wait(lock, [this, removal_generation] {
        return m_running_walks.empty() || m_running_walks.begin()->first >= removal_generation;
    });
    return removed;
}

std::string StateLogging::request_state(const StateFormatter& formatter) {
    std::vector<StateRecord> records;
    {
        auto trace = create_trace("get_state");
        detail::ConcreteStateLogger logger(records);
        std::map<std::string, StateProvider*> providers;
        WalkGuard walk(*this, providers);
        for (const auto& entry : providers) {
            auto section = logger.create_child_section(entry.first);
            try {
                entry.second->report_state(logger);
            } catch (const std::exception& e) {
                logger.log("exception reporting state", e.what());
            } catch (...) {
                logger.log("error reporting state", "unknown");
            }
        }
    }
    return formatter(records);
}

void register_provider(StateProvider* provider, const std::string& name) {
    StateLogging::context().register_provider(provider, name);
}

bool unregister_provider(const StateProvider* provider, const std::string& name) {
    return StateLogging::context().unregister_provider(provider, name);
}

std::string request_state(const StateFormatter& formatter) {
    return StateLogging::context().request_state(formatter);
}

}  // namespace context
}  // namespace state
}  // namespace diagnostics
}  // namespace common
