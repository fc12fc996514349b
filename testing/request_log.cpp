/*
 * Keeps logged requests in a vector guarded by one mutex, with a condition variable for waiters.
 * append() adds an entry under the lock and then wakes every waiter. The readers copy, filter or
 * count the vector under the same lock, so callers never hold references into it. wait_until()
 * blocks on the condition variable and re-checks the caller's predicate against the live vector,
 * and wait_for_count() is a counting predicate built on it.
 */
#include "testing/request_log.h"

#include <algorithm>

namespace plinx_testing {

void RequestLog::append(LoggedRequest entry) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Notifying after the lock is released means woken waiters can take the mutex at once instead
    // of blocking on it again.
    m_changed.notify_all();
}

std::vector<LoggedRequest> RequestLog::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<LoggedRequest> RequestLog::entries(ipc_tools::MessageType type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LoggedRequest> result;
    std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(result),
                 [type](const LoggedRequest& e) { return e.type == type; });
    return result;
}

size_t RequestLog::count(ipc_tools::MessageType type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_entries.begin(), m_entries.end(),
                      [type](const LoggedRequest& e) { return e.type == type; }));
}

size_t RequestLog::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void RequestLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

bool RequestLog::wait_until(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for checks the predicate before the first wait and after every wake, so a condition
    // that already holds returns true at once; clear() sends no notification.
    return m_changed.wait_for(lock, timeout, [&] { return predicate(m_entries); });
}

bool RequestLog::wait_for_count(ipc_tools::MessageType type, size_t n,
                                std::chrono::milliseconds timeout) const {
    return wait_until(
        [type, n](const std::vector<LoggedRequest>& entries) {
            // The test is >= n, so n == 0 holds at once; extra matching requests still count as
            // success.
            return static_cast<size_t>(std::count_if(
                       entries.begin(), entries.end(),
                       [type](const LoggedRequest& e) { return e.type == type; })) >= n;
        },
        timeout);
}

}  // namespace plinx_testing
