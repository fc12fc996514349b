/*
 * Implements the process-wide logger group that installs and updates up to four Boost.Log sinks
 * (two log files, standard error, standard output) from LoggerOptions. SetLoggerOptions checks the
 * prefixes and the directory and builds every new sink whole. Then, under a SinkChangeGuard, it
 * swaps the old sinks for the new ones, stores the options and sets the core filter. The four
 * update methods copy m_options, edit the copy through LoggerOptionsUtils and pass it to
 * updateSeverityFilters, which creates, refilters or removes each sink in place. Each of these
 * operations ends by switching the core on or off through isLoggingActive.
 */
#include "common/logging/logger.h"

#include "common/logger/logger.h"
#include "common/logging/log_file_backend.h"
#include "common/logging/log_formatters.h"
#include "common/logging/log_stream_backend.h"
#include "common/logging/logger_options_utils.h"
#include "common/logging/sink_filters.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>

namespace common {
namespace logging {

namespace fs = boost::filesystem;

// 5 × 1024 × 1024 bytes; createFileSink passes it to every LogFileBackend it builds.
const std::uint64_t LoggerGroup::FILE_ROTATION_SIZE = 5242880;

namespace {

// A prefix is a file-name part; one that could name a file outside the log directory is an
// error in the options.
void check_file_prefix(const SinkOptions& sink, const std::string& prefix) {
    // A disabled sink's prefix is never checked, since no file is built from it. Examples: "core"
    // and an empty prefix pass; "logs/core" throws for its slash and "..core" throws because any
    // ".." substring is refused.
    if (sink.enabled &&
        (prefix.find('/') != std::string::npos || prefix.find("..") != std::string::npos)) {
        throw std::invalid_argument("Log file prefix must be a plain file name: '" + prefix + "'");
    }
}

// Done before anything of the group or the core changes, so that a bad directory leaves the
// installed configuration as it was.
void prepare_log_directory(const fs::path& directory) {
    // An empty path means the working directory, which is used as it is.
    if (directory.empty()) {
        return;
    }
    // fs::status reports a missing path as file_not_found instead of throwing, so that case lands
    // in the first branch below.
    const auto status = fs::status(directory);
    if (status.type() == fs::file_not_found) {
        // Creates the missing parents as well, e.g. logs/a/b when only logs exists.
        fs::create_directories(directory);
    } else if (status.type() != fs::directory_file) {
        throw std::invalid_argument("Log directory is not a directory: '" + directory.string() +
                                    "'");
    }
}

// Without a handler, a sink that cannot write (its file cannot be opened, say) would make
// every log statement throw into whatever thread logs. The record is dropped instead, and the
// first failure of the sink is reported so it is not silent.
template <typename Sink>
void drop_failed_records(Sink& sink) {
    // The flag is shared by every copy of the handler, so it lives as long as the handler and is
    // set once per sink, not once per process.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    sink.set_exception_handler([reported]() {
        // exchange returns the previous value: the first failure sees false and reports, every
        // later one sees true and returns, so its record is dropped without a word.
        if (reported->exchange(true)) {
            return;
        }
        try {
            // Boost.Log calls the handler from inside its catch block, so this bare rethrow
            // recovers the pending exception to learn whether it carries a message.
            throw;
        } catch (const std::exception& e) {
            std::cerr << "Log sink failed; its records are dropped: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "Log sink failed; its records are dropped." << std::endl;
        }
    });
}

// Boost.Log's core hands a record to its own default sink, which writes to standard output,
// whenever no sink at all is registered. While the group takes its sinks out and puts new
// ones in, this sink, which accepts nothing, stays registered so that there is never such a
// moment and no library record reaches a stream the host did not configure.
class SinkChangeGuard {
public:
    // Registered at construction, before the caller removes anything, so the core's sink set is
    // never empty; the reject filter keeps Discard::consume from being reached.
    SinkChangeGuard() : m_sink(boost::make_shared<Placeholder>()) {
        m_sink->set_filter(DefineRejectFilter());
        boost::log::core::get()->add_sink(m_sink);
    }
    // Runs at scope exit, after the new sinks are registered, and also when the scope is left by
    // an exception.
    ~SinkChangeGuard() { boost::log::core::get()->remove_sink(m_sink); }
    // Not copyable: a copy would remove the same sink a second time from its own destructor.
    SinkChangeGuard(const SinkChangeGuard&) = delete;
    SinkChangeGuard& operator=(const SinkChangeGuard&) = delete;

private:
    // concurrent_feeding lets the unlocked frontend call consume from any thread without a lock;
    // consume ignores the record.
    struct Discard : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
        void consume(const boost::log::record_view&) {}
    };
    using Placeholder = boost::log::sinks::unlocked_sink<Discard>;
    boost::shared_ptr<Placeholder> m_sink;
};

template <typename Sink>
void register_sink(const boost::shared_ptr<Sink>& sink) {
    // A disabled sink comes back from the create methods as null and is not registered.
    if (sink) {
        boost::log::core::get()->add_sink(sink);
    }
}

}  // namespace

LoggerGroup::LoggerGroup() = default;

LoggerGroup::~LoggerGroup() = default;

void LoggerGroup::SetLoggerOptions(LoggerOptions&& options) {
    check_file_prefix(options.sink(Loggers::file), options.file_prefix);
    check_file_prefix(options.sink(Loggers::verbose_file), options.verbose_file_prefix);
    prepare_log_directory(options.log_directory);

    // Every sink is built whole (backend, layout, filter) before it is registered, so no
    // record reaches it unformatted or unfiltered.
    LoggerOptions installed = options;
    // Built from the whole options before their per-sink parts are moved out below. installed is
    // the copy that gets stored, since the moves leave options' sink entries in a moved-from
    // state.
    auto global_filter = DefineGlobalFilter(installed);
    // An exception while building any sink leaves the installed sinks, filter and options
    // untouched, because nothing of the group or the core has changed yet; sinks already built
    // here are released on unwinding.
    auto file_sink = createFileSink(options.log_directory, options.file_prefix,
                                    std::move(options.sink(Loggers::file)));
    auto standard_error_sink =
        createStreamSink(std::move(options.sink(Loggers::standard_error)), &std::cerr);
    auto standard_output_sink =
        createStreamSink(std::move(options.sink(Loggers::standard_output)), &std::cout);
    auto verbose_file_sink = createFileSink(options.log_directory, options.verbose_file_prefix,
                                            std::move(options.sink(Loggers::verbose_file)));

    // From here the old sinks go and the new ones come in with the placeholder registered
    // throughout; it is removed when the method returns.
    const SinkChangeGuard guard;
    removeSink(m_file_sink);
    removeSink(m_standard_error_sink);
    removeSink(m_standard_output_sink);
    removeSink(m_verbose_file_sink);
    // m_options must hold the new options before isLoggingActive reads them at the end.
    m_options = std::move(installed);
    m_configured = true;

    auto core = boost::log::core::get();
    boost::log::add_common_attributes();
    // Replaces any reject filter that RemoveSinks may have set.
    core->set_filter(std::move(global_filter));
    register_sink(file_sink);
    register_sink(standard_error_sink);
    register_sink(standard_output_sink);
    register_sink(verbose_file_sink);
    m_file_sink = std::move(file_sink);
    m_standard_error_sink = std::move(standard_error_sink);
    m_standard_output_sink = std::move(standard_output_sink);
    m_verbose_file_sink = std::move(verbose_file_sink);
    // Example: options with all four sinks disabled register nothing, so this switches the core
    // off; one enabled sink switches it on, undoing an earlier SwitchLoggingOff.
    core->set_logging_enabled(isLoggingActive());
}

LoggerOptions LoggerGroup::GetLoggerOptions() const {
    return m_options;
}

void LoggerGroup::RemoveSinks() {
    // Rejected at the core first: with no sink left, the core would otherwise pass records to
    // its default sink.
    boost::log::core::get()->set_filter(DefineRejectFilter());
    removeSink(m_file_sink);
    removeSink(m_standard_error_sink);
    removeSink(m_standard_output_sink);
    removeSink(m_verbose_file_sink);
    // Counts as configuration even though the core switch is left as it was.
    m_configured = true;
}

void LoggerGroup::SwitchLoggingOff() {
    // Only the core switch changes; the next SetLoggerOptions or update sets it again from
    // isLoggingActive.
    boost::log::core::get()->set_logging_enabled(false);
    m_configured = true;
}

bool LoggerGroup::IsConfigured() const {
    return m_configured;
}

void LoggerGroup::AddSeverity(attributes::SeverityLevel severity,
                              const std::vector<Loggers>& sinks) {
    // Edits a copy, so if LoggerOptionsUtils throws on a bad sink index, m_options and the sinks
    // stay as they were.
    auto options = m_options;
    LoggerOptionsUtils::AddSeverity(options, severity, sinks);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::RemoveSeverity(attributes::SeverityLevel severity,
                                 const boost::optional<std::vector<Loggers>>& sinks) {
    auto options = m_options;
    LoggerOptionsUtils::RemoveSeverity(options, severity, sinks);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::AddCustomTrace(const std::string& channel, const std::vector<Loggers>& sinks) {
    auto options = m_options;
    LoggerOptionsUtils::AddCustomTrace(options, channel, sinks);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::RemoveCustomTrace(const std::string& channel,
                                    const boost::optional<std::vector<Loggers>>& sinks) {
    auto options = m_options;
    LoggerOptionsUtils::RemoveCustomTrace(options, channel, sinks);
    updateSeverityFilters(std::move(options));
}

bool LoggerGroup::isLoggingActive() const {
    // Each slot needs both a registered sink and enabled options. After RemoveSinks every slot is
    // null, so this is false even though m_options may still mark sinks enabled.
    return (m_file_sink && m_options.sink(Loggers::file).enabled) ||
           (m_verbose_file_sink && m_options.sink(Loggers::verbose_file).enabled) ||
           (m_standard_output_sink && m_options.sink(Loggers::standard_output).enabled) ||
           (m_standard_error_sink && m_options.sink(Loggers::standard_error).enabled);
}

template <typename Sink>
void LoggerGroup::removeSink(boost::shared_ptr<Sink>& slot) {
    // A null slot returns early, so this does nothing on a slot that was never filled or was
    // already cleared.
    if (!slot) {
        return;
    }
    boost::log::core::get()->remove_sink(slot);
    slot.reset();
}

boost::shared_ptr<LoggerGroup::FileSink> LoggerGroup::createFileSink(const fs::path& directory,
                                                                     const std::string& prefix,
                                                                     SinkOptions&& options) {
    // Disabled options yield a null sink, which register_sink skips and which leaves the slot
    // empty.
    if (!options.enabled) {
        return nullptr;
    }
    auto backend = boost::make_shared<LogFileBackend>(directory, prefix, FILE_ROTATION_SIZE);
    auto sink = boost::make_shared<FileSink>(backend);
    // Layout and filters are set before the sink is returned, and so before anyone can register
    // it.
    sink->set_formatter(CreateLogFormatters(options.formatter_settings));
    SinkFiltersUtils<FileSink>::SetFiltersForSink(sink, std::move(options.severities),
                                                  std::move(options.custom_traces));
    // Each sink gets its own handler and so its own reported flag.
    drop_failed_records(*sink);
    return sink;
}

boost::shared_ptr<LoggerGroup::StreamSink> LoggerGroup::createStreamSink(SinkOptions&& options,
                                                                         std::ostream* stream) {
    if (!options.enabled) {
        return nullptr;
    }
    // &std::cerr is named "standard error" and &std::cout "standard output" in the backend's
    // failure report.
    auto backend = boost::make_shared<LogStreamBackend>(
        *stream, stream == &std::cerr ? "standard error" : "standard output");
    auto sink = boost::make_shared<StreamSink>(backend);
    sink->set_formatter(CreateLogFormatters(options.formatter_settings));
    SinkFiltersUtils<StreamSink>::SetFiltersForSink(sink, std::move(options.severities),
                                                    std::move(options.custom_traces));
    drop_failed_records(*sink);
    return sink;
}

void LoggerGroup::updateFileSink(Loggers slot, const fs::path& directory, const std::string& prefix,
                                 SinkOptions&& options) {
    boost::shared_ptr<FileSink>* target = nullptr;
    if (slot == Loggers::file) {
        target = &m_file_sink;
    } else if (slot == Loggers::verbose_file) {
        target = &m_verbose_file_sink;
    } else {
        // Only file and verbose_file name a file sink; any other slot is logged and skipped
        // without throwing.
        PLINX_LOG_ERROR << "Failed to update file sink - received wrong logger type";
        return;
    }
    if (!options.enabled) {
        // Left registered, it would go on receiving what the update has just removed.
        removeSink(*target);
    } else if (!*target) {
        // Built from the update's options: it gets their layout, the directory and the prefix that
        // updateSeverityFilters checked.
        auto sink = createFileSink(directory, prefix, std::move(options));
        register_sink(sink);
        *target = std::move(sink);
    } else {
        // An existing sink keeps its backend and layout and only its filter is replaced, so a
        // changed formatter_settings takes effect at the next SetLoggerOptions.
        SinkFiltersUtils<FileSink>::SetFiltersForSink(*target, std::move(options.severities),
                                                      std::move(options.custom_traces));
    }
}

void LoggerGroup::updateStreamSink(Loggers slot, SinkOptions&& options) {
    // The stream is chosen with the slot, so a sink created here writes to the same stream
    // SetLoggerOptions would use.
    boost::shared_ptr<StreamSink>* target = nullptr;
    std::ostream* stream = nullptr;
    if (slot == Loggers::standard_error) {
        target = &m_standard_error_sink;
        stream = &std::cerr;
    } else if (slot == Loggers::standard_output) {
        target = &m_standard_output_sink;
        stream = &std::cout;
    } else {
        PLINX_LOG_ERROR << "Failed to update stream sink - received wrong logger type";
        return;
    }
    if (!options.enabled) {
        removeSink(*target);
    } else if (!*target) {
        auto sink = createStreamSink(std::move(options), stream);
        register_sink(sink);
        *target = std::move(sink);
    } else {
        SinkFiltersUtils<StreamSink>::SetFiltersForSink(*target, std::move(options.severities),
                                                        std::move(options.custom_traces));
    }
}

void LoggerGroup::updateSeverityFilters(LoggerOptions&& options) {
    // A file sink that this update creates gets the prefix it is given; refuse a bad one
    // before anything changes.
    if (!m_file_sink) {
        // An existing file sink keeps its backend and never uses the new prefix; only a sink this
        // update may create needs the check.
        check_file_prefix(options.sink(Loggers::file), options.file_prefix);
    }
    if (!m_verbose_file_sink) {
        check_file_prefix(options.sink(Loggers::verbose_file), options.verbose_file_prefix);
    }

    // Covers the span in which updateFileSink and updateStreamSink may remove sinks, so removing
    // the last one never leaves the core without a sink.
    const SinkChangeGuard guard;
    // Copied, not moved, because the per-sink options are moved out of options below.
    m_options = options;
    m_configured = true;
    auto core = boost::log::core::get();
    core->set_filter(DefineGlobalFilter(options));
    updateFileSink(Loggers::file, options.log_directory, options.file_prefix,
                   std::move(options.sink(Loggers::file)));
    updateFileSink(Loggers::verbose_file, options.log_directory, options.verbose_file_prefix,
                   std::move(options.sink(Loggers::verbose_file)));
    updateStreamSink(Loggers::standard_error, std::move(options.sink(Loggers::standard_error)));
    updateStreamSink(Loggers::standard_output, std::move(options.sink(Loggers::standard_output)));
    // Example: a RemoveSeverity that empties standard_output's last severity disables it,
    // updateStreamSink removes that sink, and if no other enabled sink remains the core is
    // switched off.
    core->set_logging_enabled(isLoggingActive());
}

}  // namespace logging

// Explicit instantiation definition matching the extern template in the header, so
// Singleton<LoggerGroup> is compiled into this library.
template class Singleton<logging::LoggerGroup>;

}  // namespace common
