#pragma once

#include "client_engine/error_state.h"
#include "ipc/message.h"
#include "ipc/request_broker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace basecall_service {

// The engine's only way to the server. Wraps the request broker so that every transport
// operation returns a success flag instead of throwing; the reason for a failure is left
// in error_state() until the next call, which clears it first.
//
// Used by one thread at a time (the engine's worker). Contract violations and allocation
// failures are not translated and propagate to the caller.
class RequestBrokerAdapter {
public:
    RequestBrokerAdapter();
    RequestBrokerAdapter(const RequestBrokerAdapter&) = delete;
    RequestBrokerAdapter& operator=(const RequestBrokerAdapter&) = delete;

    // Opens a fresh REQ socket on the resolved address, replacing any earlier one.
    // timeout: how long one poll for a reply waits, in milliseconds.
    bool prepare_connection(const std::string& address, unsigned int timeout);
    // On success reply holds the server's answer; the caller checks its type. `on_sent` as
    // for RequestBroker::send_request.
    bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply,
                      const std::function<void()>& on_sent = nullptr);
    // The farewell of an ending engine: never abandoned by the stop signal; once a stop is
    // raised (before or during it) its reply is awaited for at most `grace` more.
    bool send_final_request(ipc_tools::Message& request, ipc_tools::Message& reply,
                            std::chrono::milliseconds grace);
    // A registration: not sent once a stop is raised, but once sent its reply is awaited for
    // the full time-out whatever the stop signal does (RequestBroker::send_committed_request).
    bool send_committed_request(ipc_tools::Message& request, ipc_tools::Message& reply);
    // Sends a heartbeat only when nothing has been sent for a second.
    bool ping_server_if_quiet(const std::string& connection_id);
    // When ping_server_if_quiet will next send one.
    std::chrono::steady_clock::time_point heartbeat_due() const {
        return m_request_broker.heartbeat_due();
    }

    // A raised signal abandons the exchange under way (failed, "Stopped ..."); see
    // ipc_tools::RequestBroker::set_stop_signal.
    void set_stop_signal(std::shared_ptr<const common::synchronisation::StopSignal> signal);

    const ErrorState& error_state() const { return m_error_state; }

    // Runs operation, translating the transport's exceptions into m_error_state.
    bool invoke(const std::function<void()>& operation);

private:
    // invoke for the adapter's own calls: one runs for every request, and wrapping it in a
    // std::function would allocate each time.
    template <typename Operation>
    bool run(const Operation& operation);

    ipc_tools::RequestBroker m_request_broker;
    ErrorState m_error_state;
};

}  // namespace basecall_service
