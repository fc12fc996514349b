#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace common {
namespace details {

/// Unbounded FIFO queue shared by the posting threads and one active object's worker.
/// No size limit and no close operation: receive() waits for as long as it takes.
template <typename Element>
class ActiveObjectMessageQueue {
public:
    void send(Element element) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(element));
        }
        m_condition.notify_one();
    }

    Element receive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return !m_queue.empty(); });
        Element element = std::move(m_queue.front());
        m_queue.pop_front();
        return element;
    }

private:
    std::mutex m_mutex;
    std::deque<Element> m_queue;
    std::condition_variable m_condition;
};

}  // namespace details
}  // namespace common
