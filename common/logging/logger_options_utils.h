#pragma once

#include "common/logging/logger_options.h"
#include "common/visibility.h"

#include <boost/optional/optional.hpp>

#include <string>
#include <vector>

namespace common {
namespace logging {

/// Stateless operations on logger options, and the three operations that install options
/// through the process-wide logger group.
///
/// The edits: adding an entry that a sink lacks enables the sink; a removal that leaves a
/// sink with neither severities nor custom traces disables it. A sink list may name a sink
/// more than once and in any order; a list that names an index outside Loggers is refused
/// with std::out_of_range before anything is changed.
///
/// Threads: the edits touch only the options given to them. The installing operations, like
/// every operation of the logger group, must be serialised by the caller.
class PLINX_EXPORT LoggerOptionsUtils {
public:
    LoggerOptionsUtils() = delete;

    static void AddSeverity(LoggerOptions& options, attributes::SeverityLevel severity,
                            const std::vector<Loggers>& sinks);
    /// No list means all four sinks; a held empty list visits none.
    static void RemoveSeverity(LoggerOptions& options, attributes::SeverityLevel severity,
                               const boost::optional<std::vector<Loggers>>& sinks);
    static void AddCustomTrace(LoggerOptions& options, const std::string& channel,
                               const std::vector<Loggers>& sinks);
    /// No list means all four sinks; a held empty list visits none.
    static void RemoveCustomTrace(LoggerOptions& options, const std::string& channel,
                                  const boost::optional<std::vector<Loggers>>& sinks);

    /// Console-oriented options: standard error (error, warning) and standard output (info,
    /// message); file prefixes "core" and "core_verbose", both files disabled.
    static LoggerOptions GetDefaultInitData();

    /// The library's file-based set: the log file takes message to error, standard error
    /// warning and error, standard output message (unless disabled). The verbose file takes
    /// every severity from verbose up when verbose_file_all_severities is set, and the trace
    /// records of the channels in custom_trace_list (cut at every comma, pieces kept as they
    /// are, an empty piece naming the empty channel). Directory and prefixes stay empty.
    static LoggerOptions GetDefaultPlinxLogOptions(bool disable_standard_output,
                                                   bool verbose_file_all_severities,
                                                   const std::string& custom_trace_list);

    /// Installs the console-only set (warning and error to standard error, info and message
    /// to standard output) through the process-wide logger group.
    static void SetDefaultLogOptions();

    /// Installs GetDefaultPlinxLogOptions with the given directory and file prefixes through
    /// the process-wide logger group. Throws as LoggerGroup::SetLoggerOptions does.
    static void SetDefaultPlinxLogOptions(const std::string& log_directory,
                                          const std::string& file_prefix,
                                          const std::string& verbose_file_prefix,
                                          bool disable_standard_output,
                                          bool verbose_file_all_severities,
                                          const std::string& custom_trace_list);

    /// Switches the logging core off: every record of every logger is dropped, whatever sinks
    /// are installed. Sinks and options stay; the next SetLoggerOptions or update of the
    /// logger group switches logging on again when it leaves an enabled sink.
    static void DisableAllLogs();
};

}  // namespace logging
}  // namespace common
