#include "common/active_object.h"

#include "common/logger/logger.h"
#include "common/thread_name.h"

#include <stdexcept>
#include <utility>

namespace common {

namespace {
void default_exception_handler(const std::exception& e) {
    PLINX_LOG_ERROR << e.what();
}
}  // namespace

ActiveObject::ActiveObject(const std::string& name,
                           std::function<void(const std::exception&)> handler)
    : m_handler(handler ? std::move(handler) : default_exception_handler) {
    m_worker = std::thread(&ActiveObject::run, this, name);
}

ActiveObject::ActiveObject() : ActiveObject("active_object", nullptr) {}

ActiveObject::~ActiveObject() {
    try {
        join();
    } catch (...) {
        // Posting the stop message can only fail on allocation; nothing sensible is left.
    }
}

void ActiveObject::send(std::function<void()> message) {
    m_queue.send(std::move(message));
}

void ActiveObject::join() {
    send([this] { m_stop = true; });
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void ActiveObject::run(std::string name) {
    wemb::util::set_thread_name(name.c_str());
    try {
        while (!m_stop) {
            std::function<void()> message = m_queue.receive();
            message();
        }
    } catch (const std::exception& e) {
        m_handler(e);
    } catch (...) {
        m_handler(std::runtime_error("Unhandled error thrown in thread: " + name));
    }
}

}  // namespace common
