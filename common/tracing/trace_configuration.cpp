// The trace configuration: the table of domain-name prefixes that a domain consults once, at
// its first use, the one disabled context shared by every domain that is not enabled, and
// the builder and hooks that fill the table. Nothing in the library fills it, so unless a
// host configures tracing every domain resolves to the disabled context.

#include "common/tracing/trace_configuration.h"

#include "common/logger/logger.h"
#include "common/path_utils.h"
#include "common/string_utils.h"
#include "common/tracing/trace_context.h"
#include "common/tracing/trace_domain.h"
#include "common/tracing/trace_writer.h"

#include <fstream>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace common {
namespace tracing {

namespace {

class DisabledTraceContext final : public details::TraceContext {
public:
    void write_entry(const std::string&) override {}
    void write_exit(const std::string&) override {}
    void write_exit(const std::string&, std::chrono::nanoseconds) override {}
    void write_message(const std::string&, const std::string&) override {}
    void write_message(const std::string&, std::function<std::string()>) override {}
    void write_message(const std::string&, const std::string&, std::chrono::nanoseconds) override {}
};

bool mode_from_keyword(const std::string& keyword, TraceMode& mode) {
    static const std::pair<const char*, TraceMode> KEYWORDS[] = {
        {"verbose_log", TraceMode::verbose_log}, {"trace_file", TraceMode::trace_file},
        {"stdout", TraceMode::standard_output},  {"stderr", TraceMode::standard_error},
        {"custom", TraceMode::custom},
    };
    for (const auto& entry : KEYWORDS) {
        if (keyword == entry.first) {
            mode = entry.second;
            return true;
        }
    }
    return false;
}

// White space as the global locale classifies it.
std::string trim_in_locale(const std::string& text) {
    const std::locale locale;
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && std::isspace(text[begin], locale)) {
        ++begin;
    }
    while (end > begin && std::isspace(text[end - 1], locale)) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::map<std::string, TraceMode> parse_domain_list(const std::string& text, TraceMode mode) {
    std::map<std::string, TraceMode> table;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = trim_in_locale(item);
        if (!item.empty()) {
            table.emplace(item, mode);
        }
    }
    return table;
}

std::map<std::string, TraceMode> parse_domain_file(std::istream& in, TraceMode default_mode) {
    std::map<std::string, TraceMode> table;
    std::string line;
    while (std::getline(in, line)) {
        line = trim_in_locale(line);
        if (line.empty()) {
            continue;
        }
        std::istringstream words(line);
        std::string prefix;
        std::string keyword;
        words >> prefix;
        if (prefix[0] == '#') {
            continue;
        }
        TraceMode mode = default_mode;
        if (!(words >> keyword) || keyword[0] == '#') {
            if (default_mode == TraceMode::disabled) {
                continue;
            }
        } else if (!mode_from_keyword(keyword, mode)) {
            continue;
        }
        table.emplace(prefix, mode);  // the first line for a prefix wins
    }
    return table;
}

// The table and the default mode are written by the configuring thread and read when a
// domain resolves, on any thread. The lock costs once per domain, never per trace.
class TraceConfiguration : common::copy_and_move_disabled<TraceConfiguration> {
public:
    static TraceConfiguration& instance() {
        // Never destroyed: a domain may be resolved by a thread that still runs while the
        // process exits.
        static TraceConfiguration* const configuration = new TraceConfiguration();
        return *configuration;
    }

    /// Mode of the shortest configured prefix of `domain_name`; disabled when none matches.
    TraceMode find_mode(const std::string& domain_name) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ascending order: the first key the name starts with is the shortest matching prefix.
        for (const auto& entry : m_domains) {
            if (domain_name.compare(0, entry.first.size(), entry.first) == 0) {
                return entry.second;
            }
        }
        return TraceMode::disabled;
    }

    std::map<std::string, TraceMode> domains() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_domains;
    }

    TraceMode default_mode() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_default_mode;
    }

    void set_default_mode(TraceMode mode) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_default_mode = mode;
    }

    void set_enabled_trace_domains(const std::string& domains) {
        set_domains(parse_domain_list(domains, default_mode()));
    }

    void configure_trace_domains(std::istream& in) {
        set_domains(parse_domain_file(in, default_mode()));
    }

    const std::shared_ptr<DisabledTraceContext>& disabled_context() const {
        return m_disabled_context;
    }

private:
    TraceConfiguration() : m_disabled_context(std::make_shared<DisabledTraceContext>()) {}

    void set_domains(std::map<std::string, TraceMode> domains) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_domains = std::move(domains);
    }

    mutable std::mutex m_mutex;
    // Prefix to mode, in std::string order, so a prefix sorts before its own extensions.
    std::map<std::string, TraceMode> m_domains;
    TraceMode m_default_mode = TraceMode::verbose_log;
    const std::shared_ptr<DisabledTraceContext> m_disabled_context;
};

void log_unreadable_file(const std::string& path) {
    PLINX_LOG_INFO << "Could not read trace configuration file: " << path;
}

}  // namespace

namespace details {

std::shared_ptr<TraceContext> create_trace_context(std::string domain_name) {
    const TraceConfiguration& configuration = TraceConfiguration::instance();
    const TraceMode mode = configuration.find_mode(domain_name);
    if (mode == TraceMode::disabled) {
        return configuration.disabled_context();
    }
    if (mode == TraceMode::verbose_log) {
        // A trial record: no point in formatting lines that no sink would take.
        if (!common::logging::details::open_channel_record(
                common::logging::details::channel_logger<common::logging::verbose>())) {
            return configuration.disabled_context();
        }
    }
    return create_enabled_trace_context(domain_name, mode);
}

std::map<std::string, TraceMode> trace_domain_table() {
    return TraceConfiguration::instance().domains();
}

TraceMode default_trace_mode() {
    return TraceConfiguration::instance().default_mode();
}

}  // namespace details

namespace testability {

void set_custom_trace_writer(std::function<void(const std::string&)> writer) {
    details::set_custom_trace_writer(std::move(writer));
    TraceConfiguration::instance().set_default_mode(TraceMode::custom);
}

void set_enabled_trace_domains(const std::string& domains) {
    TraceConfiguration::instance().set_enabled_trace_domains(domains);
}

void configure_trace_domains(std::istream& in) {
    TraceConfiguration::instance().configure_trace_domains(in);
}

void configure_trace_domains(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::ifstream in(path);
    if (!in.is_open()) {
        log_unreadable_file(path);
    }
    // An unopened stream reads nothing, so the table ends up empty.
    TraceConfiguration::instance().configure_trace_domains(in);
}

}  // namespace testability
}  // namespace tracing
}  // namespace common

/// The process-wide builder behind common::tracing::context().
class ContextBuilder final : public common::tracing::AbstractContextBuilder {
public:
    explicit ContextBuilder(std::string output_folder)
        : m_trace_output_folder(std::move(output_folder)) {}

    AbstractContextBuilder& with_default_trace_mode(common::tracing::TraceMode mode) override {
        m_default_trace_mode = mode;
        return *this;
    }
    AbstractContextBuilder& with_custom_trace_writer(
        std::function<void(const std::string&)> writer) override {
        m_custom_trace_writer = std::move(writer);
        return *this;
    }
    AbstractContextBuilder& with_enabled_trace_domains(std::string domains) override {
        m_enabled_trace_domains = std::move(domains);
        return *this;
    }
    AbstractContextBuilder& with_trace_domains_file(std::string path) override {
        m_trace_domains_file = std::move(path);
        return *this;
    }
    AbstractContextBuilder& using_trace_output_folder(std::string folder) override {
        m_trace_output_folder = std::move(folder);
        return *this;
    }
    AbstractContextBuilder& with_trace_file_unique_id(int id) override {
        m_trace_file_unique_id = id;
        return *this;
    }

    void initialise() override {
        namespace tracing = common::tracing;
        tracing::details::start_trace_writers();
        tracing::details::set_custom_trace_writer(m_custom_trace_writer);
        tracing::details::set_trace_output_folder(m_trace_output_folder);
        if (m_trace_file_unique_id >= 0) {
            tracing::details::set_trace_file_unique_id_suffix(
                common::Sprintf("_%d", m_trace_file_unique_id));
        }
        auto& configuration = tracing::TraceConfiguration::instance();
        configuration.set_default_mode(m_default_trace_mode);
        if (!m_trace_domains_file.empty()) {
            std::ifstream in(m_trace_domains_file);
            if (!in.is_open()) {
                tracing::log_unreadable_file(m_trace_domains_file);  // the table stays
            } else {
                configuration.configure_trace_domains(in);
            }
        } else if (!m_enabled_trace_domains.empty()) {
            configuration.set_enabled_trace_domains(m_enabled_trace_domains);
        }
    }

private:
    common::tracing::TraceMode m_default_trace_mode = common::tracing::TraceMode::verbose_log;
    std::function<void(const std::string&)> m_custom_trace_writer = [](const std::string&) {};
    std::string m_enabled_trace_domains;
    std::string m_trace_domains_file;
    std::string m_trace_output_folder;
    int m_trace_file_unique_id = -1;
};

namespace common {
namespace tracing {

AbstractContextBuilder& context() {
    // Never destroyed, like the rest of the tracing. When the executable's path cannot be
    // resolved the exception reaches the caller and the next call tries again.
    static ContextBuilder* const builder =
        new ContextBuilder(common::executable_path().parent_path().string());
    return *builder;
}

}  // namespace tracing
}  // namespace common
