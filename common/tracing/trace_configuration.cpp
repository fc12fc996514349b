// The trace configuration: the table of domain-name prefixes that a domain consults once, at
// its first use, and the one disabled context shared by every domain that is not enabled.
// Nothing in the library fills the table, so every domain resolves to the disabled context.

#include "common/tracing/trace_context.h"
#include "common/tracing/trace_domain.h"
#include "common/tracing/trace_mode.h"

#include <map>
#include <memory>
#include <string>

namespace common {
namespace tracing {

namespace {

class DisabledTraceContext : public details::TraceContext {
public:
    void write_entry(const std::string&) override {}
    void write_exit(const std::string&) override {}
    void write_exit(const std::string&, std::chrono::nanoseconds) override {}
    void write_message(const std::string&, const std::string&) override {}
    void write_message(const std::string&, std::function<std::string()>) override {}
    void write_message(const std::string&, const std::string&, std::chrono::nanoseconds) override {}
};

class TraceConfiguration {
public:
    static TraceConfiguration& instance() {
        // Never destroyed: a domain may be resolved by a thread that still runs while the
        // process exits.
        static TraceConfiguration* const configuration = new TraceConfiguration();
        return *configuration;
    }

    /// Mode of the shortest configured prefix of `domain_name`; disabled when none matches.
    TraceMode find_mode(const std::string& domain_name) const {
        // Ascending order: the first key the name starts with is the shortest matching prefix.
        for (const auto& entry : m_domains) {
            if (domain_name.compare(0, entry.first.size(), entry.first) == 0) {
                return entry.second;
            }
        }
        return TraceMode::disabled;
    }

    const std::shared_ptr<DisabledTraceContext>& disabled_context() const {
        return m_disabled_context;
    }

private:
    TraceConfiguration() : m_disabled_context(std::make_shared<DisabledTraceContext>()) {}

    // Prefix to mode, in std::string order, so a prefix sorts before its own extensions.
    // Read without a lock: it must be complete before the first trace of a domain it is
    // meant to reach. Nothing in the library fills it.
    std::map<std::string, TraceMode> m_domains;
    std::shared_ptr<DisabledTraceContext> m_disabled_context;
};

}  // namespace

namespace details {

std::shared_ptr<TraceContext> create_trace_context(std::string domain_name) {
    const TraceConfiguration& configuration = TraceConfiguration::instance();
    if (configuration.find_mode(domain_name) == TraceMode::disabled) {
        return configuration.disabled_context();
    }
    // This build carries no trace writers: a domain that names an output still cannot write.
    return configuration.disabled_context();
}

}  // namespace details
}  // namespace tracing
}  // namespace common
