#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <zmq.hpp>

#include "common/stop_signal.h"
#include "common/tracing/trace_domain.h"
#include "ipc/ipc_exceptions.h"
#include "ipc/message.h"

namespace ipc_tools {

// Trace text of one poll: its result and its poll item.
std::string poll_result_as_string(int result, zmq_pollitem_t item);

// The TCP port that `text` names: a decimal number from 1 to 65535 and nothing else ("0",
// "99999", "abc", "" and "5555 " name none). 0 when it names none.
unsigned tcp_port_number(const std::string& text);

// The client's transport: one ZeroMQ context and one REQ socket to the basecall server,
// exchanging exactly one request and one reply at a time. Every way the exchange can fail
// is an exception (see send_request). No lock: used by one thread at a time.
class RequestBroker : private common::tracing::TraceDomain<RequestBroker> {
public:
    // Creates the context (1 I/O thread, at most 1024 sockets); no socket yet.
    RequestBroker();
    // Closes the socket, then terminates the context.
    virtual ~RequestBroker();

    RequestBroker(const RequestBroker&) = delete;
    RequestBroker& operator=(const RequestBroker&) = delete;
    RequestBroker(RequestBroker&&) = delete;
    RequestBroker& operator=(RequestBroker&&) = delete;

    // Stores the endpoint made from `address` and the poll time-out (milliseconds; a reply
    // is awaited in up to four polls of this length), then reset(). An endpoint that cannot
    // name a server throws InvalidAddress and changes nothing: a tcp endpoint whose text after
    // its last ":" is not a port (tcp_port_number) or whose host is empty, any other transport
    // with nothing after "://". Left to ZeroMQ, such an address fails later and unclearly: a
    // port above 65535 wraps to another port, and "127.0.0.1" (a bare port by the rule below)
    // is waited on until every attempt has timed out.
    void prepare_connection(const std::string& address, unsigned int timeout);

    // Replaces the socket with a fresh REQ socket (linger 0) connected to the stored
    // endpoint. The only way to make a socket usable again after an exchange that sent a
    // request but received no reply.
    void reset();

    // An address that names its transport ("tcp://host:port", "ipc:///path") unchanged; any
    // other address holding ":" gets "tcp://" in front; anything else is a port on this
    // machine: "tcp://localhost:" + address.
    static std::string generate_server_address(std::string address);

    // Sends `request` (not empty, not UNSET; contract violation otherwise) and receives the
    // reply into `reply`. Once the preconditions hold, `request` is left empty whatever
    // happens. Throws TimeoutError (no reply in four polls, or CLIENT_NOT_RECOGNISED),
    // BadReply (reply unreadable), BadRequest (BAD_REQUEST), std::system_error or
    // zmq::error_t (messaging library failures), Interrupted (the stop signal was raised
    // before the request left or while its reply was awaited; the socket is then replaced).
    // Any other reply type is returned. `on_sent`, when given, runs once the request has
    // left, before its reply is awaited (not when the exchange ends before sending); it must
    // not throw.
    void send_request(Message& request, Message& reply,
                      const std::function<void()>& on_sent = nullptr);

    // The farewell an owner owes the server as it ends: like send_request, but the stop
    // signal never abandons it. It is sent also after a stop; once the stop is raised (before
    // the send or while the reply is awaited) the reply is awaited for at most `grace` more
    // (never longer than one poll of send_request), so it cannot hold the stop up.
    void send_final_request(Message& request, Message& reply, std::chrono::milliseconds grace);

    // A request whose effect the server keeps whether or not its reply is read (a
    // registration): like send_request, the stop signal keeps it from leaving, but once it
    // has left the stop no longer abandons it, and its reply is awaited as long as the poll
    // time-out allows (four polls), so that its owner learns what the server did.
    void send_committed_request(Message& request, Message& reply);

    // A signal whose raising abandons the exchange under way (see send_request); null, the
    // default, for none. Set before the exchanges it is to cover.
    void set_stop_signal(std::shared_ptr<const common::synchronisation::StopSignal> signal);

    // The receiving half of send_request; `request_name` is the request's type text.
    void fetch_and_validate_reply(const std::string& request_name, Message& reply);

    // When ping_server_if_quiet will next send a heartbeat: a second after the last request.
    std::chrono::steady_clock::time_point heartbeat_due() const;

    // Sends HEARTBEAT_PING when more than a second has passed since the last request;
    // throws InvalidResponse unless the server answers HEARTBEAT_ECHO.
    void ping_server_if_quiet(const std::string& connection_id);

private:
    enum class Wait { interruptible, committed, final };
    void exchange(Message& request, Message& reply, Wait wait, std::chrono::milliseconds grace,
                  const std::function<void()>& on_sent);

    // Declared before the socket: members are destroyed in reverse order, and the socket
    // must be closed before the context is terminated (termination waits for it).
    zmq::context_t m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    std::string m_server_address;
    std::uint32_t m_timeout;  // one poll, milliseconds
    std::chrono::steady_clock::time_point m_last_request_time;
    std::shared_ptr<const common::synchronisation::StopSignal> m_stop_signal;
};

}  // namespace ipc_tools
