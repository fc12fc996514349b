#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <zmq.hpp>

#include "ipc/message_type.h"
#include "ipc/plinx_ipc_generated.h"

namespace ipc_tools {

// The protocol version written into every message this library builds: {7, 0, 0}.
const plinx_ipc::ProtocolVersion& current_version();

// "7.0.0".
std::string current_version_as_string();

// One IPC message: exactly one FlatBuffers buffer (root plinx_ipc::MessageData) held in one
// ZeroMQ message, plus its type as derived from the payload. Move-only; copy() is the one
// explicit deep copy. Built buffers and received payloads are adopted without copying.
// No lock: one thread at a time, handed between threads by moving.
class Message {
public:
    // Empty and UNSET.
    Message();

    // Adopts the finished buffer of `builder` without copying it; the builder is left
    // without a buffer. The builder's own output is trusted (not verified).
    explicit Message(flatbuffers::FlatBufferBuilder& builder);

    // Takes a message received from ZeroMQ. The payload is verified (structure and the
    // identifier "0007") before anything is read from it:
    //  - null, or 7 bytes or fewer: empty, UNSET, `received` untouched;
    //  - without the identifier: empty, INVALID_PROTOCOL, `received` untouched;
    //  - failing verification: empty, UNSET, `received` untouched;
    //  - otherwise the payload is adopted and `received` is left empty.
    explicit Message(zmq::message_t& received);

    // The simple-message constructor: a SimpleRequestData or SimpleReplyData of `type`.
    // `text` is sent up to its first NUL and only when not empty; `connection_id` is sent
    // whole and only when not empty. Throws std::runtime_error for a type that is not a
    // simple request or reply.
    Message(MessageType type, const std::string& connection_id, unsigned int value,
            const std::string& text);

    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    // Deep copy with the same type; an empty source (or a 0-byte payload) gives an empty
    // copy that keeps the type.
    Message copy() const;

    // A second message over the same payload, with the same type: ZeroMQ shares the buffer
    // by reference count instead of copying it (a payload of a few bytes is copied). Either
    // may be sent or destroyed first, on any thread; the payload is never changed in place.
    Message share() const;

    bool empty() const { return !m_message; }

    // Root table of the payload; null when the message is empty.
    const plinx_ipc::MessageData* get_message_data() const;

    // Bytes of the payload; 0 when the message is empty.
    std::size_t size() const;

    // Moves the payload into `out` (releasing what `out` held); the message becomes UNSET
    // and empty. Without a payload `out` becomes a 0-byte message and the type is kept.
    void transfer_to_zmq(zmq::message_t& out);

    // The payload's `version`; {0, 0, 0} when empty, UNSET, INVALID_PROTOCOL or absent.
    plinx_ipc::ProtocolVersion get_protocol_version() const;

    // Classification of a root table that is known to be readable (built here, or
    // verified). Never follows an absent offset: a union tag whose table is missing is UNSET.
    static MessageType check_message_type(const plinx_ipc::MessageData* root);
    static MessageType simple_request_type(const plinx_ipc::SimpleRequestData* payload);
    static MessageType simple_reply_type(const plinx_ipc::SimpleReplyData* payload);
    static MessageType read_block_type(const plinx_ipc::ReadBlockData* payload);

    // ZeroMQ free callback of adopted builder buffers; `hint` owns the buffer (null: no-op).
    // May run on a ZeroMQ I/O thread; touches nothing but that buffer.
    static void free_builder_buffer(void* data, void* hint);

    // Derived from the payload; never sent.
    MessageType type;

private:
    // Null when the message is empty.
    std::unique_ptr<zmq::message_t> m_message;
};

}  // namespace ipc_tools
