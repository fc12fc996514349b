#pragma once

// Process helpers of the end-to-end benchmark: child servers started and stopped by their
// process id, and the CPU time and wake-ups of a process read from getrusage or /proc.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plinx_bench {

/// A child process whose first line of standard output is the endpoint it serves on.
class ChildServer {
public:
    /// Starts `argv` (argv[0] is the program path) and waits up to 10 s for its first line.
    /// Throws std::runtime_error when it cannot be started or prints nothing.
    explicit ChildServer(const std::vector<std::string>& argv);
    /// Stops the child (SIGTERM, then SIGKILL after 5 s) and reaps it.
    ~ChildServer();
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    const std::string& endpoint() const { return m_endpoint; }
    /// The next line the child prints (without its newline); waits up to 10 s, then throws.
    std::string next_line();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_endpoint;
};

/// CPU time (user + system, seconds) and voluntary context switches (wake-ups) of a process,
/// all its threads together.
struct Usage {
    double cpu_s = 0;
    std::uint64_t wakeups = 0;
};

/// This process, from getrusage (microsecond resolution).
Usage self_usage();
/// Another process, from /proc (CPU in clock ticks, usually 10 ms).
Usage process_usage(pid_t pid);

/// The difference of two readings.
inline Usage operator-(const Usage& a, const Usage& b) {
    return {a.cpu_s - b.cpu_s, a.wakeups - b.wakeups};
}

/// Directory of the running executable.
std::string executable_dir();

}  // namespace plinx_bench
