#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "ipc/message_type.h"
#include "testing/sim_reply.h"

namespace plinx_testing {

/// The simulated server's socket: a ZeroMQ ROUTER that receives requests, hands each to a
/// handler, and sends the replies, now or after their delay (other peers are served in the
/// meantime). open() and close() run on the owner's thread while no poll_once() runs;
/// poll_once() runs on the serving thread.
class SimTransport {
public:
    /// Answers one request: `payload` is its payload frame, or null when the peer sent
    /// `payload_parts` (0 or several) parts after its envelope instead of one.
    using Handler = std::function<SimReply(zmq::message_t* payload, size_t payload_parts)>;

    explicit SimTransport(Handler handler);

    /// Binds `endpoint` and returns the bound endpoint. Throws zmq::error_t when the bind fails.
    std::string open(const std::string& endpoint);
    /// Closes the socket; delayed replies not yet sent are dropped.
    void close();
    /// Waits up to a short idle interval (less when a delayed reply falls due), then answers
    /// everything that arrived and sends everything that is due.
    void poll_once();

private:
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::vector<zmq::message_t> envelope;
        std::string bytes;
        bool two_parts = false;
    };

    bool receive(std::vector<zmq::message_t>& frames);
    void handle(std::vector<zmq::message_t> frames);
    void send(std::vector<zmq::message_t>& envelope, const std::string& bytes, bool two_parts);
    void send_due();
    const std::string& simple_bytes(const SimReply& reply);

    Handler m_handler;
    zmq::context_t m_context;
    std::unique_ptr<zmq::socket_t> m_socket;  // used by the serving thread only while it runs
    std::vector<Delayed> m_delayed;           // serving thread only
    std::map<ipc_tools::MessageType, std::string> m_prebuilt;  // serving thread only
    std::string m_scratch;                                     // serving thread only
};

}  // namespace plinx_testing
