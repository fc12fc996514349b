/*
 * Edits LoggerOptions in place, builds the default option sets and installs them through the
 * process-wide LoggerGroup. The add and remove edits check their sink lists through
 * check_sink_list and visited_sinks before any change. They then walk the listed sinks, enabling a
 * sink when an entry is newly added and disabling it through disable_when_empty when its last
 * entry goes. The default builders assemble SinkOptions from flags and sink_options, and the Set
 * methods hand the result to LoggerGroup::SetLoggerOptions.
 */
#include "common/logging/logger_options_utils.h"

#include "common/logging/logger.h"
#include "common/singleton.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace common {
namespace logging {

using attributes::SeverityLevel;

namespace {

// The list visited when a removal is given no list, in index order.
constexpr Loggers ALL_SINKS[] = {Loggers::file, Loggers::standard_error, Loggers::standard_output,
                                 Loggers::verbose_file};

// Checked up front so that a bad index never leaves an edit half done.
void check_sink_list(const std::vector<Loggers>& sinks) {
    for (const Loggers sink : sinks) {
        // The underlying type is signed, so a value such as -1 converts to a huge size_t and is
        // refused here too, like any value of 4 or above.
        if (static_cast<std::size_t>(sink) >= LOGGERS_COUNT) {
            throw std::out_of_range("Invalid sink index: " +
                                    std::to_string(static_cast<std::int32_t>(sink)));
        }
    }
}

std::vector<Loggers> visited_sinks(const boost::optional<std::vector<Loggers>>& sinks) {
    if (!sinks) {
        // No list: all four sinks are visited. A held list is checked and returned as given, so an
        // empty one visits nothing and a repeated sink is visited twice.
        return std::vector<Loggers>(std::begin(ALL_SINKS), std::end(ALL_SINKS));
    }
    check_sink_list(*sinks);
    return *sinks;
}

void disable_when_empty(SinkOptions& sink) {
    // Only ever disables: formatter settings stay, and a sink with a custom trace left stays
    // enabled.
    if (sink.severities.empty() && sink.custom_traces.empty()) {
        sink.enabled = false;
    }
}

FormatterSettings flags(bool timestamp, bool channel, bool severity, bool function,
                        bool thread_id) {
    // Argument order is timestamp, channel, severity, function, thread_id; flags(true, true,
    // false, true, true) shows everything but the severity.
    FormatterSettings settings;
    settings.timestamp = timestamp;
    settings.channel = channel;
    settings.severity = severity;
    settings.function = function;
    settings.thread_id = thread_id;
    return settings;
}

SinkOptions sink_options(bool enabled, std::vector<SeverityLevel> severities,
                         FormatterSettings settings) {
    // custom_traces is left empty; callers that need traces fill them in afterwards.
    SinkOptions options;
    options.enabled = enabled;
    options.severities = std::move(severities);
    options.formatter_settings = settings;
    return options;
}

// Every comma ends a piece: adjacent, leading and trailing commas give empty pieces.
std::unordered_set<std::string> split_at_commas(const std::string& list) {
    std::unordered_set<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        // Example: "net,,db" gives "net", "" and "db"; "a, b" gives "a" and " b", with the space
        // kept. Repeated pieces collapse in the set.
        const auto comma = list.find(',', start);
        if (comma == std::string::npos) {
            pieces.insert(list.substr(start));
            return pieces;
        }
        pieces.insert(list.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

void LoggerOptionsUtils::AddSeverity(LoggerOptions& options, SeverityLevel severity,
                                     const std::vector<Loggers>& sinks) {
    check_sink_list(sinks);
    for (const Loggers index : sinks) {
        auto& sink = options.sink(index);
        // Already present: nothing changes, so a sink listed twice is handled once, and a disabled
        // sink that still holds this severity is not enabled again.
        if (std::find(sink.severities.begin(), sink.severities.end(), severity) ==
            sink.severities.end()) {
            sink.enabled = true;
            sink.severities.push_back(severity);
        }
    }
}

void LoggerOptionsUtils::RemoveSeverity(LoggerOptions& options, SeverityLevel severity,
                                        const boost::optional<std::vector<Loggers>>& sinks) {
    for (const Loggers index : visited_sinks(sinks)) {
        auto& sink = options.sink(index);
        // Erase-remove drops every copy of the severity, not just the first.
        sink.severities.erase(std::remove(sink.severities.begin(), sink.severities.end(), severity),
                              sink.severities.end());
        disable_when_empty(sink);
    }
}

void LoggerOptionsUtils::AddCustomTrace(LoggerOptions& options, const std::string& channel,
                                        const std::vector<Loggers>& sinks) {
    check_sink_list(sinks);
    for (const Loggers index : sinks) {
        auto& sink = options.sink(index);
        // insert reports whether the channel was new, so only a new channel enables the sink.
        if (sink.custom_traces.insert(channel).second) {
            sink.enabled = true;
        }
    }
}

void LoggerOptionsUtils::RemoveCustomTrace(LoggerOptions& options, const std::string& channel,
                                           const boost::optional<std::vector<Loggers>>& sinks) {
    for (const Loggers index : visited_sinks(sinks)) {
        auto& sink = options.sink(index);
        // Erasing a channel that is not there changes nothing, but disable_when_empty still runs.
        sink.custom_traces.erase(channel);
        disable_when_empty(sink);
    }
}

LoggerOptions LoggerOptionsUtils::GetDefaultInitData() {
    // The console layout has no timestamp; the file layout differs from it only by adding one.
    const auto layout = flags(false, true, false, true, true);
    const auto file_layout = flags(true, true, false, true, true);
    LoggerOptions options;
    options.sink(Loggers::file) = sink_options(false, {}, file_layout);
    options.sink(Loggers::standard_error) =
        sink_options(true, {SeverityLevel::error, SeverityLevel::warning}, layout);
    options.sink(Loggers::standard_output) =
        sink_options(true, {SeverityLevel::info, SeverityLevel::message}, layout);
    options.sink(Loggers::verbose_file) = sink_options(false, {}, file_layout);
    options.file_prefix = "core";
    options.verbose_file_prefix = "core_verbose";
    return options;
}

LoggerOptions LoggerOptionsUtils::GetDefaultPlinxLogOptions(bool disable_standard_output,
                                                            bool verbose_file_all_severities,
                                                            const std::string& custom_trace_list) {
    LoggerOptions options;
    options.sink(Loggers::file) = sink_options(
        true,
        {SeverityLevel::message, SeverityLevel::info, SeverityLevel::warning, SeverityLevel::error},
        flags(true, true, false, false, false));
    options.sink(Loggers::standard_error) =
        sink_options(true, {SeverityLevel::warning, SeverityLevel::error},
                     flags(false, true, false, true, false));
    // A disabled standard output holds no severities, so a later AddSeverity on it enables it with
    // that severity alone.
    if (disable_standard_output) {
        options.sink(Loggers::standard_output) =
            sink_options(false, {}, flags(false, false, false, false, false));
    } else {
        options.sink(Loggers::standard_output) =
            sink_options(true, {SeverityLevel::message}, flags(false, false, false, false, false));
    }

    auto& verbose = options.sink(Loggers::verbose_file);
    // Three cases: all severities (plus any traces below), traces only, or neither, where the
    // verbose file keeps its disabled default and the options return early.
    if (verbose_file_all_severities) {
        verbose.enabled = true;
        verbose.formatter_settings.channel = true;
        verbose.severities = {SeverityLevel::verbose, SeverityLevel::message, SeverityLevel::info,
                              SeverityLevel::warning, SeverityLevel::error};
    } else if (custom_trace_list.empty()) {
        return options;
    } else {
        verbose.enabled = true;
        verbose.formatter_settings.channel = true;
    }
    // Example: (false, false, "net,db") gives an enabled verbose file with no severities and
    // traces {"net", "db"}, so it takes only the trace records of those two channels.
    if (!custom_trace_list.empty()) {
        verbose.custom_traces = split_at_commas(custom_trace_list);
    }
    return options;
}

void LoggerOptionsUtils::SetDefaultLogOptions() {
    // Both file sinks stay disabled, so SetLoggerOptions checks no prefix, and the empty directory
    // is left alone.
    LoggerOptions options;
    options.sink(Loggers::standard_error) =
        sink_options(true, {SeverityLevel::warning, SeverityLevel::error},
                     flags(false, true, false, true, false));
    options.sink(Loggers::standard_output) =
        sink_options(true, {SeverityLevel::info, SeverityLevel::message},
                     flags(false, false, false, false, false));
    Singleton<LoggerGroup>::instance().SetLoggerOptions(std::move(options));
}

void LoggerOptionsUtils::SetDefaultPlinxLogOptions(const std::string& log_directory,
                                                   const std::string& file_prefix,
                                                   const std::string& verbose_file_prefix,
                                                   bool disable_standard_output,
                                                   bool verbose_file_all_severities,
                                                   const std::string& custom_trace_list) {
    auto options = GetDefaultPlinxLogOptions(disable_standard_output, verbose_file_all_severities,
                                             custom_trace_list);
    // The log file is enabled in these options, so a file_prefix holding "/" or ".." makes
    // SetLoggerOptions throw; the verbose prefix is checked only when the verbose file is enabled.
    options.log_directory = log_directory;
    options.file_prefix = file_prefix;
    options.verbose_file_prefix = verbose_file_prefix;
    Singleton<LoggerGroup>::instance().SetLoggerOptions(std::move(options));
}

void LoggerOptionsUtils::DisableAllLogs() {
    // Also marks the group configured; sinks and options are kept.
    Singleton<LoggerGroup>::instance().SwitchLoggingOff();
}

}  // namespace logging
}  // namespace common
