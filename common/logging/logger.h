#pragma once

// The logger group: the process-wide owner of the log configuration's sinks in Boost.Log's
// core (two rotating log files, standard error and standard output), of the core filter and
// of the core's logging switch.

#include "common/logger/severity_level.h"
#include "common/logging/logger_options.h"
#include "common/singleton.h"
#include "common/visibility.h"

#include <boost/filesystem/path.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/optional/optional.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace common {
namespace logging {

class LogFileBackend;
class LogStreamBackend;

/// Reached through common::Singleton<LoggerGroup>::instance(). Its operations must not run
/// concurrently with one another (the caller serialises them); records may be logged from
/// any thread meanwhile.
///
/// A record that a sink cannot write (its log file cannot be opened, or the disk is full) is
/// dropped, and the first such failure of each sink is reported on standard error; a log
/// statement never throws on account of the group's sinks. A log file holds whole records
/// only.
///
/// While the group replaces or removes sinks, a placeholder sink that accepts nothing stays
/// registered with the core, so that no record falls through to Boost.Log's default sink
/// (standard output) for want of any registered sink.
class PLINX_EXPORT LoggerGroup {
public:
    using FileSink = boost::log::sinks::synchronous_sink<LogFileBackend>;
    using StreamSink = boost::log::sinks::synchronous_sink<LogStreamBackend>;

    /// Size at which a log file is closed and a new one begun (bytes).
    static const std::uint64_t FILE_ROTATION_SIZE;

    LoggerGroup();
    ~LoggerGroup();
    LoggerGroup(const LoggerGroup&) = delete;
    LoggerGroup& operator=(const LoggerGroup&) = delete;

    /// Replaces every sink, the stored options and the core filter, adds the common
    /// attributes ("TimeStamp", "ThreadID", ...) to the core and switches logging on exactly
    /// when an enabled sink is installed. Log files are named
    /// <log_directory>/<prefix>_log-<date>_<time>.log, opened for appending, and closed for
    /// the next one before a record would take them past FILE_ROTATION_SIZE; a second file
    /// within the same second is named <prefix>_log-<date>_<time>_1.log, then _2 and so on.
    ///
    /// Checked before anything changes: a prefix of an enabled file sink holding "/" or ".."
    /// and a log directory that exists but is not a directory throw std::invalid_argument; a
    /// missing directory is created with its parents, and a file-system failure there throws
    /// boost::filesystem::filesystem_error.
    void SetLoggerOptions(LoggerOptions&& options);

    /// The options last installed.
    LoggerOptions GetLoggerOptions() const;

    /// Removes the four sinks and rejects every record at the core; the stored options and
    /// the logging switch stay.
    void RemoveSinks();

    /// Switches the logging core off: every record of every logger is dropped, whatever sinks
    /// are installed. Sinks and options stay.
    void SwitchLoggingOff();

    /// True once logging has been configured through the group: its options installed, its
    /// sinks removed or updated, or logging switched off (a host's "off" is a configuration
    /// too). A call refused with an exception does not count.
    bool IsConfigured() const;

    /// The updates edit a copy of the installed options (as LoggerOptionsUtils does) and
    /// bring the sinks up to date: a sink that exists only gets its new filter (its layout,
    /// file and stream stay until the next SetLoggerOptions), a missing sink of enabled
    /// options is created, and a sink whose options are now disabled is removed.
    void AddSeverity(attributes::SeverityLevel severity, const std::vector<Loggers>& sinks);
    void RemoveSeverity(attributes::SeverityLevel severity,
                        const boost::optional<std::vector<Loggers>>& sinks);
    void AddCustomTrace(const std::string& channel, const std::vector<Loggers>& sinks);
    void RemoveCustomTrace(const std::string& channel,
                           const boost::optional<std::vector<Loggers>>& sinks);

private:
    bool isLoggingActive() const;
    template <typename Sink>
    void removeSink(boost::shared_ptr<Sink>& slot);
    boost::shared_ptr<FileSink> createFileSink(const boost::filesystem::path& directory,
                                               const std::string& prefix, SinkOptions&& options);
    boost::shared_ptr<StreamSink> createStreamSink(SinkOptions&& options, std::ostream* stream);
    void updateFileSink(Loggers slot, const boost::filesystem::path& directory,
                        const std::string& prefix, SinkOptions&& options);
    void updateStreamSink(Loggers slot, SinkOptions&& options);
    void updateSeverityFilters(LoggerOptions&& options);

    boost::shared_ptr<FileSink> m_file_sink;
    boost::shared_ptr<StreamSink> m_standard_error_sink;
    boost::shared_ptr<StreamSink> m_standard_output_sink;
    boost::shared_ptr<FileSink> m_verbose_file_sink;
    LoggerOptions m_options;
    bool m_configured = false;
};

}  // namespace logging

// The library holds the one instance; hosts use the library's.
extern template class PLINX_EXPORT Singleton<logging::LoggerGroup>;

}  // namespace common
