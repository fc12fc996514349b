#pragma once

#include "common/active_object_message_queue.h"

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace common {

/// One worker thread running posted functions one at a time, in posting order.
///
/// An exception escaping a message ends the worker: the handler is called once, on the
/// worker, and nothing posted afterwards ever runs. The handler should not throw; what it
/// throws all the same is dropped, so no exception leaves the worker.
/// join() and the destructor must not be called from the worker itself, and send() must not
/// race with destruction.
class ActiveObject {
public:
    /// Starts the worker, named `name` (at most 15 characters are shown). An empty handler
    /// is replaced by one that logs the exception's text at error (and drops it when logging
    /// fails too).
    ActiveObject(const std::string& name, std::function<void(const std::exception&)> handler);
    /// Named "active_object", with the default (logging) handler.
    ActiveObject();
    /// Runs every message posted before it, then joins the worker. Messages still queued
    /// are destroyed without being run.
    ~ActiveObject();

    ActiveObject(const ActiveObject&) = delete;
    ActiveObject& operator=(const ActiveObject&) = delete;
    ActiveObject(ActiveObject&&) = delete;
    ActiveObject& operator=(ActiveObject&&) = delete;

    /// Queues the message and wakes the worker; never waits for the worker. Accepted in every
    /// state; after the worker has ended, the message simply stays queued.
    void send(std::function<void()> message);

    /// Posts the stop message, then joins the worker (when it has not been joined yet).
    void join();

private:
    void run(std::string name);
    void handle(const std::exception& e) noexcept;

    // Member order matters: the handler and the stop flag exist before the worker starts
    // (it is started in the constructor body), and the queue outlives the worker.
    details::ActiveObjectMessageQueue<std::function<void()>> m_queue;
    std::thread m_worker;
    std::function<void(const std::exception&)> m_handler;
    bool m_stop = false;  // read and written only on the worker
};

}  // namespace common
