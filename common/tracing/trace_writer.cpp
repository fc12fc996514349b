#include "common/tracing/trace_writer.h"

#include "common/active_object.h"
#include "common/copy_and_move_disabled.h"
#include "common/logger/logger.h"
#include "common/path_utils.h"
#include "common/time_utils.h"
#include "common/whole_line.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <iomanip>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace common {
namespace tracing {

namespace {

// Each tag ends with a blank.
const char ENTER_TAG[] = "[ENTER] ";
const char LEAVE_TAG[] = "[LEAVE] ";
const char TRACE_TAG[] = "[TRACE] ";

constexpr std::uint64_t DEFAULT_MAX_FILE_SIZE = 5242880;  // 5 MiB
const char FILE_EXTENSION[] = ".trace";

// How long exit waits for the lines posted before it (a custom writer might never return).
constexpr std::chrono::seconds EXIT_FLUSH_LIMIT(5);

// After a failed write to a trace file, lines are dropped for this long before the same file
// is tried again.
constexpr std::chrono::milliseconds DEFAULT_FILE_RETRY_INTERVAL(1000);

// Reports of lines dropped because the queue was full come at most this often; each carries
// the count since the one before.
constexpr std::chrono::seconds OVERFLOW_REPORT_INTERVAL(60);

thread_local bool on_tracing_thread = false;

std::string now_stamp() {
    return details::create_timestamp(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()));
}

class ActiveTraceContext : common::copy_and_move_disabled<ActiveTraceContext> {
public:
    static ActiveTraceContext& instance() {
        // Never destroyed: a thread may still trace while the process exits.
        static ActiveTraceContext* const writers = create();
        return *writers;
    }

    void post_message(TraceMode mode, std::string line) {
        // A slow or stuck output must not let the queue take all memory: past the bound the
        // line is dropped here, in the caller, and counted.
        if (m_queued_lines.fetch_add(1) >= details::MAX_QUEUED_TRACE_LINES) {
            m_queued_lines.fetch_sub(1);
            m_overflow_dropped.fetch_add(1);
            return;
        }
        try {
            m_writer_thread.send([this, mode, line = std::move(line)] {
                m_queued_lines.fetch_sub(1);
                write(mode, line);
            });
        } catch (...) {
            m_queued_lines.fetch_sub(1);
            throw;
        }
    }

    /// Runs `change` on the "tracing" thread, after every line posted before.
    void post_setting(std::function<void()> change) {
        m_writer_thread.send([this, change = std::move(change)] {
            try {
                change();
            } catch (const std::exception& e) {
                report(std::string("Trace writer setting failed: ") + e.what());
            } catch (...) {
                report("Trace writer setting failed.");
            }
        });
    }

    void set_custom_writer(std::function<void(const std::string&)> writer) {
        post_setting([this, writer = std::move(writer)] { m_custom_writer = writer; });
    }
    void set_output_folder(std::string folder) {
        post_setting([this, folder = std::move(folder)] { m_output_folder = folder; });
    }
    void set_unique_id_suffix(std::string suffix) {
        post_setting([this, suffix = std::move(suffix)] { m_unique_id_suffix = suffix; });
    }
    void set_max_file_size(std::uint64_t bytes) {
        post_setting([this, bytes] { m_max_file_size = bytes; });
    }
    void set_file_retry_interval(std::chrono::milliseconds interval) {
        post_setting([this, interval] { m_file_retry_interval = interval; });
    }
    void set_executable_path_source(std::function<boost::filesystem::path()> source) {
        post_setting([this, source = std::move(source)] { m_executable_path = source; });
    }

    bool flush(std::chrono::milliseconds limit) {
        if (on_tracing_thread) {
            return false;  // it would wait for itself
        }
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> written = done->get_future();
        m_writer_thread.send([done] { done->set_value(); });
        return written.wait_for(limit) == std::future_status::ready;
    }

private:
    static ActiveTraceContext* create() {
        // What the "tracing" thread logs through is built first, so that it is destroyed only
        // after the exit handler registered below has drained the queue: the logging core, the
        // two loggers, and the per-thread severity slot of Boost.Log's severity loggers, which
        // Boost.Log otherwise builds at the first record (a static whose destruction deletes
        // the slot, after which every record throws).
        boost::log::core::get();
        logging::details::channel_logger<logging::verbose>();
        logging::details::channel_logger<logging::error>();
        boost::log::sources::aux::get_severity_level();
        auto* writers = new ActiveTraceContext();
        std::atexit(&ActiveTraceContext::at_exit);
        return writers;
    }

    ActiveTraceContext() : m_writer_thread("tracing", nullptr) {
        m_writer_thread.send([] { on_tracing_thread = true; });
    }

    // Writes what was posted before exit, then stops writing for good: later lines would reach
    // outputs (a host's writer, the logging core) that static destruction is taking down.
    static void at_exit() {
        ActiveTraceContext& writers = instance();
        if (on_tracing_thread) {
            writers.m_exiting = true;
            return;
        }
        if (writers.flush(EXIT_FLUSH_LIMIT)) {
            // Waits for at most the one line being written (posted after exit began).
            std::lock_guard<std::mutex> lock(writers.m_write_mutex);
            writers.m_exiting = true;
        } else {
            writers.m_exiting = true;  // the writer is stuck: do not wait for it
        }
    }

    // On the "tracing" thread only. Lets no exception out: one escaping would end the thread
    // (no later line would be written) or, from the handler, the process.
    void write(TraceMode mode, const std::string& line) noexcept {
        std::lock_guard<std::mutex> lock(m_write_mutex);
        if (m_exiting) {
            return;
        }
        try {
            report_overflow();
            switch (mode) {
                case TraceMode::verbose_log:
                    PLINX_LOG_VERBOSE << line;
                    break;
                case TraceMode::trace_file:
                    write_to_trace_file(line);
                    break;
                case TraceMode::standard_output:
                    std::cout << line << std::endl;
                    break;
                case TraceMode::standard_error:
                    std::cerr << line << std::endl;
                    break;
                case TraceMode::custom:
                    m_custom_writer(line);
                    break;
                default:
                    break;  // no output: dropped
            }
        } catch (const std::exception& e) {
            // A failing writer costs its line, not every later line of every domain.
            report_writer_failure(e.what());
        } catch (...) {
            report_writer_failure("unknown exception");
        }
    }

    void report_writer_failure(const char* reason) noexcept {
        if (!m_writer_failure_reported) {
            m_writer_failure_reported = true;
            report("Trace writer failed, line dropped: ", reason);
        }
    }

    void report_overflow() {
        const std::uint64_t dropped = m_overflow_dropped.exchange(0);
        if (dropped == 0 && m_overflow_unreported == 0) {
            return;
        }
        m_overflow_unreported += dropped;
        const auto now = std::chrono::steady_clock::now();
        if (m_overflow_reported && now - m_last_overflow_report < OVERFLOW_REPORT_INTERVAL) {
            return;
        }
        m_overflow_reported = true;
        m_last_overflow_report = now;
        const std::uint64_t count = m_overflow_unreported;
        m_overflow_unreported = 0;
        report(std::to_string(count) +
               " trace lines dropped: " + std::to_string(details::MAX_QUEUED_TRACE_LINES) +
               " lines were already waiting for their outputs");
    }

    // Through the error log; to standard error when logging fails as well (a host sink that
    // throws, or logging taken down at exit).
    static void report(const std::string& text, const char* reason) noexcept {
        try {
            PLINX_LOG_ERROR << text << reason;
            return;
        } catch (...) {
        }
        try {
            std::cerr << text << reason << std::endl;
        } catch (...) {
        }
    }
    static void report(const std::string& text) noexcept { report(text, ""); }

    void write_to_trace_file(const std::string& line) {
        if (m_file_write_failed) {
            // The same file is tried again once the interval has passed: a full disk must not
            // start a new file per line.
            if (std::chrono::steady_clock::now() < m_file_retry_at) {
                return;
            }
            m_file_write_failed = false;
            open_trace_file(m_file_path);
            if (m_trace_file < 0) {
                return;  // as any file that does not open: the next line starts file tracing
            }
        }
        if (m_trace_file >= 0) {
            // Appending writes at the end, so the end is the position. A position that cannot
            // be queried (a pipe) is no reason to change files.
            const off_t position = ::lseek(m_trace_file, 0, SEEK_END);
            if (position >= 0 && static_cast<std::uint64_t>(position) >= m_max_file_size) {
                set_next_trace_ofstream();
                if (m_trace_file < 0) {
                    return;
                }
            }
        }
        if (m_trace_file < 0) {
            initialise_file_tracing();
            if (m_trace_file < 0) {
                return;
            }
        }
        write_line(line);
    }

    // The line and its end in one write where the file system allows it. Nothing goes
    // through a buffer, so each line reaches the file as soon as it is written. A full disk
    // may take part of a line: the file is appended to again after the retry interval, so
    // that part is cut off, or the next line would continue the cut one.
    void write_line(const std::string& line) {
        const int error = append_whole_line(m_trace_file, line);
        if (error != 0) {
            trace_file_write_failed(error);
        }
    }

    void trace_file_write_failed(int error) {
        close_trace_file();
        m_file_write_failed = true;
        m_file_retry_at = std::chrono::steady_clock::now() + m_file_retry_interval;
        if (!m_file_failure_reported) {
            m_file_failure_reported = true;
            report("Writing trace file " + m_file_path + " failed" +
                   (error != 0 ? " (" + std::generic_category().message(error) + ")" : "") +
                   "; its lines are dropped, and it is tried again every " +
                   std::to_string(m_file_retry_interval.count()) + " ms");
        }
    }

    void initialise_file_tracing() {
        const std::time_t start = std::time(nullptr);
        std::string stem;
        try {
            stem = m_executable_path().stem().string();
        } catch (const std::exception& e) {
            // Without a name there is no file: the line is dropped, the next one tries again.
            if (!m_path_failure_reported) {
                m_path_failure_reported = true;
                report("Trace files cannot be named, trace file lines are dropped: ", e.what());
            }
            return;
        }
        m_file_base = details::trace_file_base(stem, m_unique_id_suffix, start);
        set_next_trace_ofstream();
    }

    void set_next_trace_ofstream() {
        close_trace_file();
        const std::string name = m_file_base + std::to_string(m_file_index) + FILE_EXTENSION;
        ++m_file_index;  // also when the file does not open: numbers are never reused
        open_trace_file((boost::filesystem::path(m_output_folder) / name).string());
    }

    void open_trace_file(const std::string& path) {
        m_file_path = path;
        // Appending: a file of this name keeps what it holds.
        m_trace_file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    }

    void close_trace_file() {
        if (m_trace_file >= 0) {
            ::close(m_trace_file);
            m_trace_file = -1;
        }
    }

    // Everything below m_write_mutex is used on the "tracing" thread only (settings arrive
    // through its queue); m_write_mutex and m_exiting are shared with the exit handler, the
    // two counters with the posting threads.
    std::uint64_t m_max_file_size = DEFAULT_MAX_FILE_SIZE;
    std::uint64_t m_file_index = 0;
    int m_trace_file = -1;  // descriptor of the open trace file
    std::string m_output_folder;
    std::string m_unique_id_suffix;
    std::string m_file_base;
    std::string m_file_path;  // of the open file, or of the one to try again
    bool m_file_write_failed = false;
    std::chrono::steady_clock::time_point m_file_retry_at;
    std::chrono::milliseconds m_file_retry_interval = DEFAULT_FILE_RETRY_INTERVAL;
    std::function<void(const std::string&)> m_custom_writer = [](const std::string&) {};
    std::function<boost::filesystem::path()> m_executable_path = &common::executable_path;
    bool m_writer_failure_reported = false;
    bool m_path_failure_reported = false;
    bool m_file_failure_reported = false;
    bool m_overflow_reported = false;
    std::uint64_t m_overflow_unreported = 0;
    std::chrono::steady_clock::time_point m_last_overflow_report;
    std::mutex m_write_mutex;
    std::atomic<bool> m_exiting{false};
    std::atomic<std::size_t> m_queued_lines{0};
    std::atomic<std::uint64_t> m_overflow_dropped{0};
    // Last, so that the members above exist before the thread runs.
    common::ActiveObject m_writer_thread;
};

class EnabledTraceContext final : public details::TraceContext {
public:
    EnabledTraceContext(std::string prefix, TraceMode mode)
        : m_prefix(std::move(prefix)), m_mode(mode) {}

    void write_entry(const std::string& method) override {
        post(details::decorate_output(now_stamp(), details::current_thread_id(), ENTER_TAG,
                                      m_prefix + method));
    }
    void write_exit(const std::string& method) override {
        post(details::decorate_output(now_stamp(), details::current_thread_id(), LEAVE_TAG,
                                      m_prefix + method));
    }
    void write_exit(const std::string& method, std::chrono::nanoseconds elapsed) override {
        post(details::decorate_output(now_stamp(), details::current_thread_id(), LEAVE_TAG,
                                      m_prefix + method, details::create_timestamp(elapsed)));
    }
    void write_message(const std::string& key, const std::string& text) override {
        post(details::decorate_output(now_stamp(), details::current_thread_id(), TRACE_TAG,
                                      m_prefix + key, text));
    }
    void write_message(const std::string& key, std::function<std::string()> text) override {
        // An empty function throws here, in the caller, before anything is posted.
        write_message(key, text());
    }
    void write_message(const std::string& key, const std::string& text,
                       std::chrono::nanoseconds elapsed) override {
        post(details::decorate_output(now_stamp(), details::current_thread_id(), TRACE_TAG,
                                      m_prefix + key,
                                      text + " " + details::create_timestamp(elapsed)));
    }

private:
    void post(std::string line) {
        ActiveTraceContext::instance().post_message(m_mode, std::move(line));
    }

    std::string m_prefix;
    TraceMode m_mode;
};

}  // namespace

namespace details {

std::string create_timestamp(std::chrono::nanoseconds duration) {
    const auto nanoseconds = duration.count();
    std::ostringstream text;
    text.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    text << nanoseconds / 1000000 << '.' << std::setw(3) << std::setfill('0')
         << (nanoseconds / 1000) % 1000 << "ms ";
    return text.str();
}

std::string current_thread_id() {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "thread:" << std::this_thread::get_id();
    return text.str();
}

std::string decorate_output(const std::string& stamp, const std::string& thread,
                            const std::string& tag, const std::string& name) {
    return stamp + " " + thread + " " + name + " " + tag;
}

std::string decorate_output(const std::string& stamp, const std::string& thread,
                            const std::string& tag, const std::string& name,
                            const std::string& text) {
    return decorate_output(stamp, thread, tag, name) + " " + text;
}

std::string trace_file_base(const std::string& executable_stem, const std::string& unique_id_suffix,
                            std::time_t start) {
    const std::tm utc = common::gmtimeThreadsafe(&start);
    char time_text[32];
    const std::size_t length = std::strftime(time_text, sizeof(time_text), "%F_T%H-%M-%S", &utc);
    return executable_stem + unique_id_suffix + "_" + std::string(time_text, length) + "_";
}

std::shared_ptr<TraceContext> create_enabled_trace_context(const std::string& domain_name,
                                                           TraceMode mode) {
    return std::make_shared<EnabledTraceContext>(domain_name + "::", mode);
}

void start_trace_writers() {
    ActiveTraceContext::instance();
}

void post_trace_line(TraceMode mode, std::string line) {
    ActiveTraceContext::instance().post_message(mode, std::move(line));
}

void set_custom_trace_writer(std::function<void(const std::string&)> writer) {
    ActiveTraceContext::instance().set_custom_writer(std::move(writer));
}

void set_trace_output_folder(std::string folder) {
    ActiveTraceContext::instance().set_output_folder(std::move(folder));
}

void set_trace_file_unique_id_suffix(std::string suffix) {
    ActiveTraceContext::instance().set_unique_id_suffix(std::move(suffix));
}

void set_max_trace_file_size(std::uint64_t bytes) {
    ActiveTraceContext::instance().set_max_file_size(bytes);
}

void set_executable_path_source(std::function<boost::filesystem::path()> source) {
    ActiveTraceContext::instance().set_executable_path_source(std::move(source));
}

void set_trace_file_retry_interval(std::chrono::milliseconds interval) {
    ActiveTraceContext::instance().set_file_retry_interval(interval);
}

bool flush_trace_writers(std::chrono::milliseconds limit) {
    return ActiveTraceContext::instance().flush(limit);
}

}  // namespace details
}  // namespace tracing
}  // namespace common
