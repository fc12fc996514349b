#pragma once

#include <atomic>
#include <chrono>

namespace common {
namespace synchronisation {

/// A one-way "stop now" flag that a waiting thread can also poll as a file descriptor, so
/// that a stop ends a wait at once wherever the waiter sleeps: in a condition-free pause
/// (wait_for) or inside a socket poll that lists fd() beside its sockets.
///
/// Thread-safety: every member may be called from any thread. Once raised it stays raised.
class StopSignal {
public:
    /// Throws std::system_error when the kernel refuses the descriptor.
    StopSignal();
    ~StopSignal();

    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    StopSignal(StopSignal&&) = delete;
    StopSignal& operator=(StopSignal&&) = delete;

    /// Raises the signal; later calls do nothing.
    void raise();
    bool raised() const { return m_raised.load(std::memory_order_acquire); }

    /// Readable (POLLIN) from the moment the signal is raised, for good: nothing ever
    /// reads it back.
    int fd() const { return m_fd; }

    /// Sleeps up to `duration`; returns true (early) as soon as the signal is raised.
    bool wait_for(std::chrono::milliseconds duration) const;

private:
    int m_fd;
    std::atomic<bool> m_raised{false};
};

}  // namespace synchronisation
}  // namespace common
