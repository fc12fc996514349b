/*
 * Forwards each transport call of the engine to the wrapped request broker inside run(), which
 * turns the transport's exceptions into a false return and an ErrorState kept until the next call.
 * Every public operation goes through run(), so a caller checks error_state() after a false
 * return; exceptions run() does not catch, such as contract violations, reach the caller
 * unchanged.
 */
#include "client_engine/request_broker_adapter.h"

#include "common/tracing/trace_domain.h"
#include "common/tracing/vexil_tags.h"

#include <system_error>
#include <zmq.hpp>

namespace basecall_service {

namespace {
using Domain = common::tracing::TraceDomain<RequestBrokerAdapter>;
using HotDomain = common::tracing::TraceDomainHelper<vexil::basecall_service::RequestBrokerAdapter>;
}  // namespace

RequestBrokerAdapter::RequestBrokerAdapter() {
    auto trace = Domain::create_trace("RequestBrokerAdapter");
}

bool RequestBrokerAdapter::prepare_connection(const std::string& address, unsigned int timeout) {
    // The lambda copies address and timeout, while the other wrappers capture by reference; both
    // hold, because run calls the lambda before it returns.
    return run(
        [this, address, timeout]() { m_request_broker.prepare_connection(address, timeout); });
}

bool RequestBrokerAdapter::send_request(ipc_tools::Message& request, ipc_tools::Message& reply,
                                        const std::function<void()>& on_sent) {
    // on_sent is passed through unchanged; pull_from_server uses it to wake room waiters once its
    // request is out.
    return run([this, &request, &reply, &on_sent]() {
        m_request_broker.send_request(request, reply, on_sent);
    });
}

bool RequestBrokerAdapter::send_final_request(ipc_tools::Message& request,
                                              ipc_tools::Message& reply,
                                              std::chrono::milliseconds grace) {
    return run([this, &request, &reply, grace]() {
        m_request_broker.send_final_request(request, reply, grace);
    });
}

bool RequestBrokerAdapter::send_committed_request(ipc_tools::Message& request,
                                                  ipc_tools::Message& reply) {
    return run(
        [this, &request, &reply]() { m_request_broker.send_committed_request(request, reply); });
}

void RequestBrokerAdapter::set_stop_signal(
    std::shared_ptr<const common::synchronisation::StopSignal> signal) {
    m_request_broker.set_stop_signal(std::move(signal));
}

bool RequestBrokerAdapter::ping_server_if_quiet(const std::string& connection_id) {
    return run([this, &connection_id]() { m_request_broker.ping_server_if_quiet(connection_id); });
}

// Takes a std::function, unlike the template run, so code outside the adapter can pass any
// callable at the cost of one wrapper.
bool RequestBrokerAdapter::invoke(const std::function<void()>& operation) {
    return run(operation);
}

template <typename Operation>
bool RequestBrokerAdapter::run(const Operation& operation) {
    // Cleared first, so an error read after a true return never belongs to an earlier call.
    m_error_state = ErrorState{};
    try {
        operation();
        return true;
    } catch (const ipc_tools::BadReply& e) {
        m_error_state = {ConnectionError::bad_reply, e.what()};
    } catch (const ipc_tools::BadRequest& e) {
        m_error_state = {ConnectionError::bad_request, e.what()};
    } catch (const ipc_tools::TimeoutError& e) {
        m_error_state = {ConnectionError::timed_out, e.what()};
    } catch (const ipc_tools::InvalidResponse& e) {
        m_error_state = {ConnectionError::invalid_response, e.what()};
    } catch (const ipc_tools::Interrupted& e) {
        // Only the engine's own stop raises this; it does not record the text as an error.
        m_error_state = {ConnectionError::failed, e.what()};
    } catch (const std::system_error& e) {
        m_error_state = {ConnectionError::failed,
                         "std::system_error[" + std::string(e.code().category().name()) + ":" +
                             std::to_string(e.code().value()) + "] : " + e.what()};
    } catch (const zmq::error_t& e) {
        m_error_state = {ConnectionError::failed, std::string("zmq::error_t : ") + e.what()};
    }
    // Captured by value so the trace lambda builds its text from this call's error alone.
    const ErrorState error_state = m_error_state;
    HotDomain::write_trace("invoke", [error_state]() { return to_string(error_state); });
    return false;
}

}  // namespace basecall_service
