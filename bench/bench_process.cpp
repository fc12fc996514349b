/*
 * Starts child server programs behind a pipe and reads their standard output line by line,
 * stopping and reaping them on destruction. Also measures CPU time and voluntary context switches,
 * for this process through getrusage and for another process through /proc. The constructor reads
 * the first line as the endpoint, so a child must print it before anything else. Each call to
 * next_line has its own 10 s limit.
 */
#include "bench/bench_process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace plinx_bench {

// The char pointers in args point into the caller's strings, which outlive the exec call because
// the child replaces its image before they go away.
ChildServer::ChildServer(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // In the child, the pipe's write end becomes stdout. If execv fails, the child exits with 127,
    // the parent's read then sees end of file, and the constructor throws.
    if (m_pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    m_stdout = pipe_fds[0];
    // The parent holds only the read end, so the pipe reports end of file once the child exits.
    m_endpoint = next_line();
}

// Reads one byte per call to read so that nothing past the newline leaves the pipe, and later
// lines stay there for later calls.
std::string ChildServer::next_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd item{m_stdout, POLLIN, 0};
        char c = 0;
        // The remaining time is recomputed each round. A timeout, a poll error or end of file
        // (read returning 0) all throw the same error.
        if (left.count() <= 0 || ::poll(&item, 1, static_cast<int>(left.count())) <= 0 ||
            ::read(m_stdout, &c, 1) != 1) {
            throw std::runtime_error("child server printed no line");
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

ChildServer::~ChildServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // Checks every 5 ms without blocking. A waitpid error (not 0) also ends the loop.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (m_stdout >= 0) {
        ::close(m_stdout);
    }
}

Usage self_usage() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    Usage out;
    // User and system time added, for example 1 s 500000 µs plus 0 s 250000 µs gives 1.75 s.
    out.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                usage.ru_stime.tv_usec * 1e-6;
    out.wakeups = static_cast<std::uint64_t>(usage.ru_nvcsw);
    return out;
}

Usage process_usage(pid_t pid) {
    Usage out;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold blanks) start after the last ')'.
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long utime = 0;
        unsigned long stime = 0;
        // The count starts at 3 because the first token after the name is stat field 3. utime and
        // stime are fields 14 and 15, in clock ticks.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::stoul(field);
            } else if (i == 15) {
                stime = std::stoul(field);
            }
        }
        // Ticks become seconds, for example 250 ticks at 100 ticks per second give 2.5 s. An
        // unreadable stat file leaves cpu_s at 0.
        out.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    // Wake-ups are summed over every thread under task/. The name check skips "." and "..".
    DIR* tasks = ::opendir((base + "/task").c_str());
    if (tasks != nullptr) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream status(base + "/task/" + entry->d_name + "/status");
            std::string line;
            while (std::getline(status, line)) {
                const std::string key = "voluntary_ctxt_switches:";
                if (line.compare(0, key.size(), key) == 0) {
                    out.wakeups += std::stoull(line.substr(key.size()));
                }
            }
        }
        ::closedir(tasks);
    }
    return out;
}

std::string executable_dir() {
    char path[4096];
    // readlink adds no terminator, so n is used as the length. On failure the current directory
    // "." is returned.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return ".";
    }
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/'));
}

}  // namespace plinx_bench
