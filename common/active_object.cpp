#include "common/active_object.h"

#include "common/logger/logger.h"
#include "common/thread_name.h"

#include <stdexcept>
#include <utility>

namespace common {

namespace {
void default_exception_handler(const std::exception& e) {
    try {
        PLINX_LOG_ERROR << e.what();
    } catch (...) {
        // Logging failed as well (a host sink that throws, or logging taken down at exit):
        // the worker ends quietly, since an exception leaving it would end the process.
    }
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
        handle(e);
    } catch (...) {
        handle(std::runtime_error("Unhandled error thrown in thread: " + name));
    }
}

void ActiveObject::handle(const std::exception& e) noexcept {
    try {
        m_handler(e);
    } catch (...) {
        // A handler that throws after all: nothing may leave the worker.
    }
}

}  // namespace common
