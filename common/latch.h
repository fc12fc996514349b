#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace common {
namespace synchronisation {

/// Count-down latch: wait() returns once the count has reached zero. Count-downs beyond zero
/// are harmless no-ops. No time limit, no reset. Share it through std::shared_ptr.
class Latch {
public:
    explicit Latch(std::size_t count) : m_count(count) {}

    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;
    Latch(Latch&&) = delete;
    Latch& operator=(Latch&&) = delete;

    void count_down() {
        // Notified under the lock: a released waiter may destroy the latch as soon as it
        // returns, so nothing may touch the latch once the mutex is released.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count > 0 && --m_count == 0) {
            m_condition.notify_all();
        }
    }

    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_count == 0; });
    }

private:
    std::uint64_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

}  // namespace synchronisation
}  // namespace common
