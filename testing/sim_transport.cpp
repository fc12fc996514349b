#include "testing/sim_transport.h"

#include <algorithm>
#include <utility>

namespace plinx_testing {
namespace {

constexpr auto IDLE_POLL = std::chrono::milliseconds(10);
constexpr int MAX_MESSAGE_SIZE = 512 * 1024 * 1024;

}  // namespace

SimTransport::SimTransport(Handler handler) : m_handler(std::move(handler)), m_context(1) {}

std::string SimTransport::open(const std::string& endpoint) {
    auto socket = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::router);
    socket->set(zmq::sockopt::linger, 0);
    socket->set(zmq::sockopt::maxmsgsize, int64_t{MAX_MESSAGE_SIZE});
    socket->bind(endpoint);
    std::string bound = socket->get(zmq::sockopt::last_endpoint);
    m_socket = std::move(socket);
    return bound;
}

void SimTransport::close() {
    m_socket.reset();
    m_delayed.clear();
}

// Serving thread: one poll, then everything that arrived and everything that is due.
void SimTransport::poll_once() {
    auto timeout = IDLE_POLL;
    const auto now = std::chrono::steady_clock::now();
    for (const Delayed& d : m_delayed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now);
        timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, left));
    }
    zmq::pollitem_t item{m_socket->handle(), 0, ZMQ_POLLIN, 0};
    zmq::poll(&item, 1, timeout);
    if (item.revents & ZMQ_POLLIN) {
        // Drain what is queued, but let due delayed replies out between bursts.
        for (int i = 0; i < 64; ++i) {
            std::vector<zmq::message_t> frames;
            if (!receive(frames)) {
                break;
            }
            handle(std::move(frames));
        }
    }
    send_due();
}

// Receives one multipart message without waiting; false when nothing is queued.
bool SimTransport::receive(std::vector<zmq::message_t>& frames) {
    frames.clear();
    while (true) {
        zmq::message_t frame;
        const auto got = m_socket->recv(frame, zmq::recv_flags::dontwait);
        if (!got) {
            return !frames.empty();
        }
        const bool more = frame.more();
        frames.push_back(std::move(frame));
        if (!more) {
            return true;
        }
    }
}

void SimTransport::send(std::vector<zmq::message_t>& envelope, const std::string& bytes,
                        bool two_parts) {
    for (zmq::message_t& frame : envelope) {
        m_socket->send(frame, zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    }
    if (two_parts) {
        zmq::message_t first(bytes.data(), bytes.size());
        m_socket->send(first, zmq::send_flags::sndmore | zmq::send_flags::dontwait);
    }
    zmq::message_t payload(bytes.data(), bytes.size());
    m_socket->send(payload, zmq::send_flags::dontwait);
}

// Simple replies without value or text never change: build each type once.
const std::string& SimTransport::simple_bytes(const SimReply& reply) {
    if (reply.value != 0 || !reply.text.empty()) {
        m_scratch = build_simple_reply(reply.type, reply.value, reply.text);
        return m_scratch;
    }
    std::string& cached = m_prebuilt[reply.type];
    if (cached.empty()) {
        cached = build_simple_reply(reply.type, 0, {});
    }
    return cached;
}

void SimTransport::send_due() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_delayed.begin(); it != m_delayed.end();) {
        if (it->due <= now) {
            send(it->envelope, it->bytes, it->two_parts);
            it = m_delayed.erase(it);
        } else {
            ++it;
        }
    }
}

// One request: [identity] [empty delimiter] [payload] from a REQ peer. A peer that sends
// another shape is answered with the frames up to the first empty one as envelope, or
// ignored when there is no payload frame at all.
void SimTransport::handle(std::vector<zmq::message_t> frames) {
    size_t delimiter = 0;
    while (delimiter < frames.size() && frames[delimiter].size() != 0) {
        ++delimiter;
    }
    if (frames.size() < 2) {
        return;
    }
    std::vector<zmq::message_t> envelope;
    size_t payload_at = 0;
    if (delimiter < frames.size()) {
        payload_at = delimiter + 1;
        for (size_t i = 0; i < payload_at; ++i) {
            envelope.push_back(std::move(frames[i]));
        }
    } else {
        payload_at = 1;
        envelope.push_back(std::move(frames[0]));
    }

    const size_t payload_parts = frames.size() - payload_at;
    SimReply reply = m_handler(payload_parts == 1 ? &frames[payload_at] : nullptr, payload_parts);
    if (!reply.send) {
        return;
    }
    std::string bytes = reply.bytes ? std::move(*reply.bytes) : simple_bytes(reply);
    if (reply.delay.count() > 0) {
        m_delayed.push_back(Delayed{std::chrono::steady_clock::now() + reply.delay,
                                    std::move(envelope), std::move(bytes), reply.two_parts});
    } else {
        send(envelope, bytes, reply.two_parts);
    }
}

}  // namespace plinx_testing
