#pragma once

// A bare REQ peer for the simulated server's own tests: it shows exactly what the server
// answered, without the client library's interpretation of the reply.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "ipc/message.h"

namespace plinx_testing {

class WireClient {
public:
    explicit WireClient(const std::string& endpoint) : m_context(1), m_endpoint(endpoint) {
        reset();
    }

    // A fresh socket: the only way on after a request that got no reply.
    void reset() {
        m_socket = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::req);
        m_socket->set(zmq::sockopt::linger, 0);
        m_socket->connect(m_endpoint);
    }

    // Sends raw bytes; returns the raw reply, or nothing after `timeout`.
    std::optional<std::string> exchange_bytes(const std::string& bytes,
                                              std::chrono::milliseconds timeout) {
        zmq::message_t out(bytes.data(), bytes.size());
        m_socket->send(out, zmq::send_flags::none);
        zmq::pollitem_t item{m_socket->handle(), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, timeout);
        if (!(item.revents & ZMQ_POLLIN)) {
            return std::nullopt;
        }
        zmq::message_t in;
        if (!m_socket->recv(in, zmq::recv_flags::dontwait)) {
            return std::nullopt;
        }
        return in.to_string();
    }

    // Sends a message; the reply as a Message (UNSET and empty when none came in time).
    ipc_tools::Message exchange(ipc_tools::Message& request, std::chrono::milliseconds timeout =
                                                                 std::chrono::milliseconds(2000)) {
        zmq::message_t out;
        request.transfer_to_zmq(out);
        m_socket->send(out, zmq::send_flags::none);
        zmq::pollitem_t item{m_socket->handle(), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, timeout);
        if (!(item.revents & ZMQ_POLLIN)) {
            return ipc_tools::Message();
        }
        zmq::message_t in;
        if (!m_socket->recv(in, zmq::recv_flags::dontwait)) {
            return ipc_tools::Message();
        }
        return ipc_tools::Message(in);
    }

    ipc_tools::Message simple(ipc_tools::MessageType type, const std::string& connection_id = {},
                              uint32_t value = 0, const std::string& text = {}) {
        ipc_tools::Message request(type, connection_id, value, text);
        return exchange(request);
    }

private:
    zmq::context_t m_context;
    std::string m_endpoint;
    std::unique_ptr<zmq::socket_t> m_socket;
};

// The text of a simple reply ("" when absent or not a simple reply).
inline std::string reply_text(const ipc_tools::Message& reply) {
    if (reply.empty()) {
        return {};
    }
    const auto* simple = reply.get_message_data()->content_as_SimpleReplyData();
    return simple && simple->text() ? simple->text()->str() : std::string();
}

inline uint32_t reply_value(const ipc_tools::Message& reply) {
    if (reply.empty()) {
        return 0;
    }
    const auto* simple = reply.get_message_data()->content_as_SimpleReplyData();
    return simple ? simple->value() : 0;
}

// The raw blocks of one read, as the client encodes them: block size in samples.
inline std::vector<ipc_tools::Message> raw_blocks(const std::string& connection_id, uint32_t tag,
                                                  const std::string& read_id,
                                                  const std::vector<int16_t>& samples,
                                                  size_t block_samples, float offset = 0.0f,
                                                  float scaling = 1.0f) {
    std::vector<ipc_tools::Message> blocks;
    const size_t count = (samples.size() + block_samples - 1) / block_samples;
    for (size_t i = 0; i < count; ++i) {
        flatbuffers::FlatBufferBuilder fbb;
        const size_t first = i * block_samples;
        const size_t n = std::min(block_samples, samples.size() - first);
        const auto raw = fbb.CreateVector(samples.data() + first, n);
        const auto id = fbb.CreateString(read_id);
        plinx_ipc::ReadBlockDataBuilder b(fbb);
        b.add_raw_data(raw);
        b.add_read_id(id);
        b.add_daq_scaling(scaling);
        b.add_daq_offset(offset);
        b.add_duration(static_cast<uint32_t>(samples.size()));
        b.add_num_blocks(static_cast<uint32_t>(count));
        b.add_block_index(static_cast<uint32_t>(i));
        b.add_read_tag(tag);
        b.add_block_type(i == 0 ? plinx_ipc::ReadBlockType_PASS_FIRST_RAW_BLOCK
                                : plinx_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK);
        const auto block = b.Finish();
        const auto conn = fbb.CreateString(connection_id);
        const plinx_ipc::ProtocolVersion version(7, 0, 0);
        const auto root = plinx_ipc::CreateMessageData(
            fbb, &version, conn, plinx_ipc::MessageContent_ReadBlockData, block.Union());
        plinx_ipc::FinishMessageDataBuffer(fbb, root);
        blocks.emplace_back(fbb);
    }
    return blocks;
}

}  // namespace plinx_testing
