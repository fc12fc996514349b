#include "ipc/request_broker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <locale>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/contract.h"
#include "common/logger/logger.h"
#include "common/tracing/vexil_tags.h"

namespace ipc_tools {

namespace {

using HotPath = common::tracing::TraceDomainHelper<vexil::ipc_tools::RequestBroker>;

constexpr int MAX_POLLS = 4;
constexpr int MAX_SOCKETS = 1024;
constexpr auto HEARTBEAT_QUIET_TIME = std::chrono::nanoseconds(999'999'999);
const std::string SCHEME_SEPARATOR = "://";

// True when the address begins with a transport name and "://" ("tcp://", "ipc://",
// "inproc://" ...): such an address is already a ZeroMQ endpoint. The name must be a URI
// scheme (a letter, then letters, digits, "+", "-" or "."), so "host:port" never counts.
bool names_transport(const std::string& address) {
    const auto separator = address.find(SCHEME_SEPARATOR);
    if (separator == std::string::npos || separator == 0 ||
        !std::isalpha(static_cast<unsigned char>(address[0]))) {
        return false;
    }
    for (std::size_t i = 1; i < separator; ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Why `endpoint` (as generate_server_address made it) cannot name a server; empty when it can.
std::string endpoint_problem(const std::string& endpoint) {
    const auto separator = endpoint.find(SCHEME_SEPARATOR);
    const std::string transport = endpoint.substr(0, separator);
    const std::string rest = endpoint.substr(separator + SCHEME_SEPARATOR.size());
    if (transport != "tcp") {
        return rest.empty() ? "nothing follows " + transport + SCHEME_SEPARATOR : std::string();
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) {
        return "no port in " + endpoint;
    }
    if (colon == 0) {
        return "no host in " + endpoint;
    }
    const std::string port = rest.substr(colon + 1);
    if (tcp_port_number(port) == 0) {
        return "port '" + port + "' is not a number from 1 to 65535 (endpoint " + endpoint + ")";
    }
    return std::string();
}

std::string to_string_zmq_error(int error) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    stream << "errno[" << error << "] : " << zmq_strerror(error);
    return stream.str();
}

// The whole u32 range as a duration: ZeroMQ takes a long, so nothing narrows and no
// time-out can turn into -1 (wait forever).
std::chrono::milliseconds poll_timeout(std::uint32_t timeout_ms) {
    return std::chrono::milliseconds(timeout_ms);
}

// Receives and drops whatever parts of a multi-part message are still queued, so that the
// REQ socket is ready for the next request. The parts of one message arrive together.
void drain_remaining_parts(zmq::socket_t& socket) {
    for (;;) {
        zmq::message_t part;
        const auto received = socket.recv(part, zmq::recv_flags::dontwait);
        if (!received || !part.more()) {
            return;
        }
    }
}

}  // namespace

unsigned tcp_port_number(const std::string& text) {
    constexpr unsigned LARGEST_PORT = 65535;
    if (text.empty()) {
        return 0;
    }
    unsigned port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
        if (port > LARGEST_PORT) {  // before it could overflow, however many digits follow
            return 0;
        }
    }
    return port;
}

std::string poll_result_as_string(int result, zmq_pollitem_t item) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << "num events: " << result << ". "
           << "zmq::pollitem_t: socket[" << item.socket << "], "
           << "fd[" << item.fd << "], "
           << "events[" << item.events << "], "
           << "revents[" << item.revents << "]";
    return stream.str();
}

RequestBroker::RequestBroker() : m_context(1, MAX_SOCKETS), m_timeout(0), m_last_request_time() {}

RequestBroker::~RequestBroker() {
    m_socket.reset();
    // zmq::context_t's destructor repeats termination while it fails with EINTR.
}

void RequestBroker::prepare_connection(const std::string& address, unsigned int timeout) {
    auto trace = create_trace("prepare_connection");
    std::string endpoint = generate_server_address(address);
    const std::string problem = endpoint_problem(endpoint);
    if (!problem.empty()) {
        const std::string text = "Invalid server address '" + address + "': " + problem;
        write_trace("prepare_connection", text);
        throw InvalidAddress(text);
    }
    m_server_address = std::move(endpoint);
    m_timeout = timeout;
    reset();
}

void RequestBroker::reset() {
    auto trace = create_trace("reset");
    // The old socket, if any, is closed by the replacement; with linger 0 whatever was
    // still queued on it is dropped.
    m_socket = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::req);
    m_socket->set(zmq::sockopt::linger, 0);
    m_socket->connect(m_server_address);
}

std::string RequestBroker::generate_server_address(std::string address) {
    auto trace = create_trace("generate_server_address");
    if (names_transport(address)) {
        return address;
    }
    if (address.find(':') != std::string::npos) {
        return "tcp://" + address;
    }
    return "tcp://localhost:" + address;
}

void RequestBroker::set_stop_signal(
    std::shared_ptr<const common::synchronisation::StopSignal> signal) {
    m_stop_signal = std::move(signal);
}

void RequestBroker::send_request(Message& request, Message& reply,
                                 const std::function<void()>& on_sent) {
    exchange(request, reply, Wait::interruptible, std::chrono::milliseconds::zero(), on_sent);
}

void RequestBroker::send_final_request(Message& request, Message& reply,
                                       std::chrono::milliseconds grace) {
    exchange(request, reply, Wait::final, grace, nullptr);
}

void RequestBroker::send_committed_request(Message& request, Message& reply) {
    exchange(request, reply, Wait::committed, std::chrono::milliseconds::zero(), nullptr);
}

void RequestBroker::exchange(Message& request, Message& reply, Wait wait,
                             std::chrono::milliseconds grace,
                             const std::function<void()>& on_sent) {
    common::contract::expects(m_socket != nullptr, "null socket");
    common::contract::expects(!request.empty() && request.type != UNSET, "invalid request");

    auto trace = HotPath::create_trace("send_request");
    const std::string& request_name = message_type_name(request.type);
    trace.message(request_name);

    // An interruptible exchange is abandoned when the stop signal is raised. A committed one
    // only does not leave once it is raised; after the send the stop is not listened to. The
    // farewell is never abandoned: a stop only bounds the rest of its wait to the grace (never
    // longer than a poll), whether the stop came before the farewell or while its reply was
    // awaited. Checking the signal once before sending would race a stop raised just after
    // the check.
    const std::chrono::milliseconds full_poll = poll_timeout(m_timeout);
    const std::chrono::milliseconds grace_poll = std::min(grace, full_poll);
    const bool stop_known = m_stop_signal != nullptr;
    const bool stopped_before = stop_known && m_stop_signal->raised();
    if (wait != Wait::final && stopped_before) {
        request = Message();
        const std::string text = "Stopped before sending request: " + request_name;
        write_trace("send_request", text);
        throw Interrupted(text);
    }
    bool listening = stop_known && !stopped_before && wait != Wait::committed;
    std::chrono::milliseconds poll = stopped_before ? grace_poll : full_poll;
    int max_polls = stopped_before ? 1 : MAX_POLLS;

    zmq::message_t outgoing;
    request.transfer_to_zmq(outgoing);

    m_last_request_time = std::chrono::steady_clock::now();
    if (!m_socket->send(outgoing, zmq::send_flags::none)) {
        const int error = zmq_errno();
        write_trace("send_request", "Client zmq_msg_send failed. " + to_string_zmq_error(error));
        throw std::system_error(error, std::system_category(), "Client zmq_msg_send failed");
    }
    if (on_sent) {
        on_sent();
    }

    // Item 0 is the socket; item 1, while listening, the stop signal's descriptor.
    zmq_pollitem_t items[2] = {{static_cast<void*>(*m_socket), 0, ZMQ_POLLIN, 0},
                               {nullptr, listening ? m_stop_signal->fd() : -1, ZMQ_POLLIN, 0}};
    zmq_pollitem_t& item = items[0];
    int result = 0;
    int polls = 0;
    while (polls < max_polls) {
        items[0].revents = 0;
        items[1].revents = 0;
        try {
            result = zmq::poll(items, listening ? 2 : 1, poll);
        } catch (const zmq::error_t& e) {
            if (e.num() == EINTR) {
                continue;  // an interrupted poll does not count
            }
            write_trace("send_request", "zmq::poll exception. " + to_string_zmq_error(e.num()));
            throw;
        }
        ++polls;
        trace.message([&result, &item] { return poll_result_as_string(result, item); });
        if (result > 0 && (item.revents & ZMQ_POLLIN) && !(item.revents & ZMQ_POLLERR)) {
            fetch_and_validate_reply(request_name, reply);
            return;
        }
        if (listening && (items[1].revents & ZMQ_POLLIN)) {
            if (wait == Wait::final) {
                // The farewell's reply is still owed: one last wait of the grace.
                listening = false;
                poll = grace_poll;
                max_polls = polls + 1;
                continue;
            }
            // The request is out and its reply would still arrive: only a fresh socket can
            // carry the next request.
            reset();
            const std::string text = "Stopped while waiting for reply to request: " + request_name;
            write_trace("send_request", text);
            throw Interrupted(text);
        }
    }

    if (!(item.revents & ZMQ_POLLIN)) {
        const std::string text = "Timeout waiting for reply to request: " + request_name;
        write_trace("send_request", text);
        throw TimeoutError(text);
    }
    if (result == 0) {
        write_trace("send_request",
                    poll_result_as_string(0, item) +
                        " Polling ambiguity waiting for reply to request: " + request_name);
        throw TimeoutError("Timeout waiting for reply to request {zero events}: " + request_name);
    }
    write_trace("send_request",
                poll_result_as_string(result, item) +
                    " Error on socket waiting for reply to request: " + request_name);
    throw TimeoutError("Timeout waiting for reply to request {error on socket}: " + request_name);
}

void RequestBroker::fetch_and_validate_reply(const std::string& request_name, Message& reply) {
    auto trace = HotPath::create_trace("fetch_and_validate_reply");
    trace.message(request_name);

    zmq::message_t received;
    if (!m_socket->recv(received, zmq::recv_flags::dontwait)) {
        const int error = zmq_errno();
        write_trace("fetch_and_validate_reply",
                    "Client zmq_msg_recv failed. " + to_string_zmq_error(error));
        throw std::system_error(error, std::system_category(), "Client zmq_msg_recv failed");
    }

    const auto fail = [](const std::string& text) {
        write_trace("fetch_and_validate_reply", text);
    };

    if (received.more()) {
        // The protocol's replies are single buffers. Take the rest of the message off the
        // socket so that it can carry the next request, and report the reply as unreadable.
        drain_remaining_parts(*m_socket);
        reply = Message();
        const std::string text =
            "Could not interpret message from server for request: " + request_name +
            ". Reply: " + message_type_as_string(UNSET);
        fail(text + " (multi-part reply)");
        throw BadReply(text);
    }

    try {
        reply = Message(received);
    } catch (const std::exception& e) {
        const std::string text =
            "Error parsing reply from server for request: " + request_name + ". " + e.what();
        fail(text);
        throw BadReply(text);
    }
    const std::string& reply_name = message_type_name(reply.type);
    trace.message(reply_name);

    switch (reply.type) {
        case CLIENT_NOT_RECOGNISED: {
            const std::string text =
                "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart.";
            fail(text);
            PLINX_LOG_INFO << text;
            throw TimeoutError(text);
        }
        case UNSET:
        case INVALID_PROTOCOL: {
            const std::string text =
                "Could not interpret message from server for request: " + request_name +
                ". Reply: " + reply_name;
            fail(text);
            throw BadReply(text);
        }
        case BAD_REQUEST: {
            // Classification guarantees the SimpleReplyData; its text may be absent.
            const auto* payload = reply.get_message_data()->content_as_SimpleReplyData();
            const auto* reason = payload != nullptr ? payload->text() : nullptr;
            const std::string text = "Bad request message: " + request_name + ". " +
                                     (reason != nullptr ? reason->str() : std::string());
            fail(text);
            throw BadRequest(text);
        }
        default:
            return;
    }
}

std::chrono::steady_clock::time_point RequestBroker::heartbeat_due() const {
    return m_last_request_time +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(HEARTBEAT_QUIET_TIME) +
           std::chrono::steady_clock::duration(1);
}

void RequestBroker::ping_server_if_quiet(const std::string& connection_id) {
    if (std::chrono::steady_clock::now() - m_last_request_time <= HEARTBEAT_QUIET_TIME) {
        return;
    }
    auto trace = HotPath::create_trace("ping_server_if_quiet");
    Message ping(HEARTBEAT_PING, connection_id, 0, std::string());
    Message reply;
    send_request(ping, reply);
    if (reply.type == HEARTBEAT_ECHO) {
        return;
    }
    const std::string reply_name = message_type_as_string(reply.type);
    write_trace("ping_server_if_quiet", "invalid response: " + reply_name);
    throw InvalidResponse("invalid response from server, expected: HEARTBEAT_ECHO, received: " +
                          reply_name);
}

}  // namespace ipc_tools
