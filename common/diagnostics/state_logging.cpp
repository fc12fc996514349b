#include "common/diagnostics/state_logging.h"

#include "common/diagnostics/concrete_state_logger.h"

#include <exception>
#include <memory>

namespace common {
namespace diagnostics {
namespace state {
namespace context {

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
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto entry = m_providers.find(name);
        if (entry != m_providers.end() && entry->second == provider) {
            m_providers.erase(entry);
            removed = true;
        }
    }
    if (removed) {
        // Walks that copied the map before the erase hold the walk lock shared until they
        // are done; walks that start from now on cannot see the provider.
        std::unique_lock<std::shared_mutex> drain(m_walk_mutex);
    }
    return removed;
}

std::string StateLogging::request_state(const StateFormatter& formatter) {
    std::vector<StateRecord> records;
    {
        auto trace = create_trace("get_state");
        detail::ConcreteStateLogger logger(records);
        std::shared_lock<std::shared_mutex> walk(m_walk_mutex);
        std::map<std::string, StateProvider*> providers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            providers = m_providers;
        }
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
