#pragma once

// The trace writers: how an enabled domain formats its lines, and the one process-wide
// "tracing" thread that sends every line to the output of its domain's mode. Internal to the
// tracing; the trace configuration drives it.

#include "common/tracing/trace_context.h"
#include "common/tracing/trace_mode.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace common {
namespace tracing {
namespace details {

/// Whole milliseconds, "." and the microseconds within them as three digits, then "ms "
/// (with its blank): 1234567 ns gives "1.234ms ".
std::string create_timestamp(std::chrono::nanoseconds duration);

/// "thread:" and the calling thread's id as std::thread::id prints it.
std::string current_thread_id();

/// One trace line: stamp, blank, thread text, blank, qualified name, blank, tag. The stamp and
/// the tag end with a blank of their own, so two blanks follow each of them.
std::string decorate_output(const std::string& stamp, const std::string& thread,
                            const std::string& tag, const std::string& name);
/// As above, then a blank and the text.
std::string decorate_output(const std::string& stamp, const std::string& thread,
                            const std::string& tag, const std::string& name,
                            const std::string& text);

/// Start of every trace file name of one run of file tracing: the executable's stem, the
/// unique-id suffix, "_", the UTC time of `start` as "%F_T%H-%M-%S", "_". The file number
/// and ".trace" follow.
std::string trace_file_base(const std::string& executable_stem, const std::string& unique_id_suffix,
                            std::time_t start);

/// The writing context of the enabled domain `domain_name`: its lines are qualified by
/// "<domain_name>::" and go to the output of `mode`.
std::shared_ptr<TraceContext> create_enabled_trace_context(const std::string& domain_name,
                                                           TraceMode mode);

// The process-wide writers. The first call of any of these creates them and starts the
// "tracing" thread; they are never destroyed, because threads may trace while the process
// exits (lines posted before exit begins are written at exit, later ones are dropped).
// Settings travel through the thread's queue like the lines, so only that thread touches them
// and each applies to every line posted after the call.

void start_trace_writers();

/// Most lines waiting for the "tracing" thread; a line posted beyond them is dropped, and the
/// drops are counted in an error record (at most one a minute).
constexpr std::size_t MAX_QUEUED_TRACE_LINES = 100000;

/// Queues the line for the output of `mode`; never waits for the output.
void post_trace_line(TraceMode mode, std::string line);

/// The writer of TraceMode::custom (at start, one that does nothing).
void set_custom_trace_writer(std::function<void(const std::string&)> writer);

/// Folder of the trace files; empty means the working directory.
void set_trace_output_folder(std::string folder);

/// Put after the executable's stem in trace file names ("_7"); empty at start.
void set_trace_file_unique_id_suffix(std::string suffix);

/// Size in bytes at which the trace file is changed (5 MiB at start).
void set_max_trace_file_size(std::uint64_t bytes);

/// How long trace file lines are dropped after a failed write before the same file is opened
/// again (1 s at start). The first failure is reported once, as an error record.
void set_trace_file_retry_interval(std::chrono::milliseconds interval);

/// Where trace file names take the executable from (common::executable_path at start).
void set_executable_path_source(std::function<boost::filesystem::path()> source);

/// Waits until every line posted before the call has been written, at most `limit`; false
/// when the limit passed first or when called on the "tracing" thread itself.
bool flush_trace_writers(std::chrono::milliseconds limit);

}  // namespace details
}  // namespace tracing
}  // namespace common
