#include "ipc/message.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace ipc_tools {

namespace {

constexpr char FILE_IDENTIFIER[] = "0007";
constexpr std::size_t IDENTIFIER_OFFSET = 4;
constexpr std::size_t MIN_RECEIVED_SIZE = 8;  // root offset + identifier
constexpr flatbuffers::uoffset_t SIMPLE_MESSAGE_INITIAL_SIZE = 256;

// Readers load scalars straight from the buffer, so the buffer start must be aligned for
// the widest scalar of the schema (u64). ZeroMQ gives no such promise for received data:
// small messages live inside the zmq_msg_t at an odd offset, and zero-copy receive points
// into the middle of its socket buffer.
constexpr std::size_t BUFFER_ALIGNMENT = alignof(std::uint64_t);

// Payload type field -> MessageType, one table per payload table.
constexpr std::array<MessageType, 15> REQUEST_TYPES = {
    CONNECT,
    DISCONNECT,
    TERMINATE,
    GET_STATISTICS,
    LOAD_CONFIG,
    GET_CONFIGS,
    GET_FIRST_CALLED_BLOCK,
    GET_NEXT_CALLED_BLOCK,
    LOAD_INDEX,
    GET_INDICES,
    LOAD_BED,
    GET_BARCODE_KITS,
    GET_LAMP_KITS,
    HEARTBEAT_PING,
    GET_STATE,
};
constexpr std::array<MessageType, 18> REPLY_TYPES = {
    CONNECTED,
    DISCONNECTED,
    SHUTTING_DOWN,
    INVALID_CONFIG,
    INVALID_BARCODE_KIT,
    CLIENT_NOT_RECOGNISED,
    RAW_BLOCK_ACCEPTED,
    NOT_READY,
    NONE_PENDING,
    BAD_REQUEST,
    INVALID_INDEX,
    INVALID_BED,
    INDEX_NO_SEQ,
    HEARTBEAT_ECHO,
    RETURN_STATE,
    LOADING,
    SUCCESS,
    REQUEST_FAILED,
};
constexpr std::array<MessageType, 4> BLOCK_TYPES = {
    PASS_FIRST_RAW_BLOCK,
    PASS_NEXT_RAW_BLOCK,
    RETURN_FIRST_CALLED_BLOCK,
    RETURN_NEXT_CALLED_BLOCK,
};

template <std::size_t N>
MessageType lookup(const std::array<MessageType, N>& table, std::uint32_t value) {
    return value < N ? table[value] : UNSET;
}

// Index of `type` in `table`, or -1.
template <std::size_t N>
int reverse_lookup(const std::array<MessageType, N>& table, MessageType type) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == type) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool is_aligned(const void* data) {
    return reinterpret_cast<std::uintptr_t>(data) % BUFFER_ALIGNMENT == 0;
}

void free_aligned_copy(void* data, void* /*hint*/) {
    std::free(data);
}

struct MallocDeleter {
    void operator()(void* data) const { std::free(data); }
};
using AlignedBytes = std::unique_ptr<std::uint8_t, MallocDeleter>;

// malloc's alignment covers every scalar of the schema.
AlignedBytes make_aligned_bytes(const void* data, std::size_t size) {
    AlignedBytes bytes(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
    if (!bytes) {
        throw std::bad_alloc();
    }
    std::memcpy(bytes.get(), data, size);
    return bytes;
}

// A ZeroMQ message that owns `bytes` (freed by ZeroMQ once it is done with them). The
// data pointer of such a message is the given pointer, so it keeps its alignment.
std::unique_ptr<zmq::message_t> wrap_aligned_bytes(AlignedBytes bytes, std::size_t size) {
    auto message = std::make_unique<zmq::message_t>(bytes.get(), size, &free_aligned_copy, nullptr);
    bytes.release();  // ZeroMQ owns it now
    return message;
}

using OffsetVector = flatbuffers::Vector<flatbuffers::uoffset_t>;

// The table that the offset stored at `position` leads to, checked as the verifier checks a
// table's start (the table and its vtable lie in the buffer); null when it does not.
const flatbuffers::Table* table_at(flatbuffers::Verifier& verifier, const std::uint8_t* data,
                                   std::size_t position) {
    const flatbuffers::uoffset_t offset = verifier.VerifyOffset(position);
    if (offset == 0) {
        return nullptr;
    }
    const auto* table = reinterpret_cast<const flatbuffers::Table*>(data + position + offset);
    if (!table->VerifyTableStart(verifier)) {
        return nullptr;
    }
    verifier.EndTable();
    return table;
}

// Where a table stores the offset of `field`; 0 when the field is absent.
std::size_t field_position(const std::uint8_t* data, const flatbuffers::Table& table,
                           flatbuffers::voffset_t field) {
    const flatbuffers::voffset_t at = table.GetOptionalFieldOffset(field);
    return at == 0 ? 0 : static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(&table) -
                                                  data) + at;
}

// The vector of offsets that a table's field leads to, every element inside the buffer; null
// when absent or when it does not fit.
const OffsetVector* vector_field(const flatbuffers::Verifier& verifier,
                                 const flatbuffers::Table& table, flatbuffers::voffset_t field) {
    if (!table.VerifyOffset(verifier, field)) {
        return nullptr;
    }
    const auto* vector = table.GetPointer<const OffsetVector*>(field);
    return vector != nullptr && verifier.VerifyVector(vector) ? vector : nullptr;
}

// The verifier checks a table again for every offset that leads to it. Every table of the
// schema costs it a bounded amount of work per visit but a LAMP kit, whose targets are a
// vector of strings checked one by one on each visit: kits sharing one table, or one targets
// vector, would make a reply of S bytes cost it about (S / 8)^2 checks, minutes for a few
// megabytes. A buffer written without sharing holds at most one target per four bytes, so
// kits that refer to more targets in all than the buffer has bytes are refused here, before
// the verifier runs. Anything malformed on the way is left for the verifier to refuse.
bool lamp_kit_targets_fit(const std::uint8_t* data, std::size_t size) {
    using plinx_ipc::MessageData;
    flatbuffers::Verifier verifier(data, size);
    const flatbuffers::Table* root = table_at(verifier, data, 0);
    if (root == nullptr ||
        !root->VerifyField<std::uint8_t>(verifier, MessageData::VT_CONTENT_TYPE, 1) ||
        root->GetField<std::uint8_t>(MessageData::VT_CONTENT_TYPE, 0) !=
            plinx_ipc::MessageContent_ServerListsData) {
        return true;
    }
    const std::size_t content_at = field_position(data, *root, MessageData::VT_CONTENT);
    const flatbuffers::Table* lists = content_at == 0 ? nullptr : table_at(verifier, data, content_at);
    const OffsetVector* kits =
        lists == nullptr ? nullptr
                         : vector_field(verifier, *lists, plinx_ipc::ServerListsData::VT_LAMP_KITS);
    if (kits == nullptr) {
        return true;
    }
    const auto kits_at = static_cast<std::size_t>(kits->Data() - data);
    std::size_t targets = 0;
    for (flatbuffers::uoffset_t i = 0; i < kits->size(); ++i) {
        const flatbuffers::Table* kit =
            table_at(verifier, data, kits_at + i * sizeof(flatbuffers::uoffset_t));
        if (kit == nullptr) {
            return true;
        }
        const OffsetVector* kit_targets =
            vector_field(verifier, *kit, plinx_ipc::LampKitDefinition::VT_TARGETS);
        if (kit_targets != nullptr) {
            targets += kit_targets->size();
            if (targets > size) {
                return false;
            }
        }
    }
    return true;
}

bool verify_buffer(const std::uint8_t* data, std::size_t size) {
    if (!lamp_kit_targets_fit(data, size)) {
        return false;
    }
    flatbuffers::Verifier verifier(data, size);
    return plinx_ipc::VerifyMessageDataBuffer(verifier);
}

const plinx_ipc::ProtocolVersion NO_VERSION(0, 0, 0);

}  // namespace

const plinx_ipc::ProtocolVersion& current_version() {
    static const plinx_ipc::ProtocolVersion version(7, 0, 0);
    return version;
}

std::string current_version_as_string() {
    const auto& version = current_version();
    return std::to_string(version.major()) + "." + std::to_string(version.minor()) + "." +
           std::to_string(version.patch());
}

Message::Message() : type(UNSET) {}

Message::Message(flatbuffers::FlatBufferBuilder& builder) : type(UNSET) {
    // The record that owns the memory travels as the free callback's hint; if ZeroMQ
    // refuses the message it is released here instead.
    auto adopted = std::make_unique<flatbuffers::DetachedBuffer>(builder.Release());
    m_message = std::make_unique<zmq::message_t>(adopted->data(), adopted->size(),
                                                 &Message::free_builder_buffer, adopted.get());
    adopted.release();
    type = check_message_type(get_message_data());
}

Message::Message(zmq::message_t& received) : type(UNSET) {
    const auto* data = static_cast<const std::uint8_t*>(received.data());
    const std::size_t size = received.size();
    if (data == nullptr || size < MIN_RECEIVED_SIZE) {
        return;
    }
    if (std::memcmp(data + IDENTIFIER_OFFSET, FILE_IDENTIFIER, 4) != 0) {
        type = INVALID_PROTOCOL;
        return;
    }
    if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        // No FlatBuffers buffer is this large, and the verifier only takes smaller ones.
        return;
    }

    if (is_aligned(data)) {
        if (!verify_buffer(data, size)) {
            return;
        }
        m_message = std::make_unique<zmq::message_t>();
        m_message->move(received);
        if (!is_aligned(m_message->data())) {
            // The move put small data inline at an unaligned place.
            m_message = wrap_aligned_bytes(make_aligned_bytes(m_message->data(), size), size);
        }
    } else {
        AlignedBytes bytes = make_aligned_bytes(data, size);
        if (!verify_buffer(bytes.get(), size)) {
            return;
        }
        m_message = wrap_aligned_bytes(std::move(bytes), size);
        received.rebuild();
    }
    type = check_message_type(get_message_data());
}

Message::Message(MessageType message_type, const std::string& connection_id, unsigned int value,
                 const std::string& text)
    : type(UNSET) {
    flatbuffers::FlatBufferBuilder builder(SIMPLE_MESSAGE_INITIAL_SIZE);

    flatbuffers::Offset<flatbuffers::String> text_offset = 0;
    if (!text.empty()) {
        // Taken as a C string: a NUL ends the text.
        text_offset = builder.CreateString(text.c_str());
    }

    flatbuffers::Offset<void> content = 0;
    plinx_ipc::MessageContent content_type = plinx_ipc::MessageContent_NONE;
    const int request_index = reverse_lookup(REQUEST_TYPES, message_type);
    const int reply_index = reverse_lookup(REPLY_TYPES, message_type);
    if (request_index >= 0) {
        content = plinx_ipc::CreateSimpleRequestData(
                      builder, static_cast<plinx_ipc::SimpleRequestType>(request_index), value,
                      text_offset)
                      .Union();
        content_type = plinx_ipc::MessageContent_SimpleRequestData;
    } else if (reply_index >= 0) {
        content =
            plinx_ipc::CreateSimpleReplyData(
                builder, static_cast<plinx_ipc::SimpleReplyType>(reply_index), value, text_offset)
                .Union();
        content_type = plinx_ipc::MessageContent_SimpleReplyData;
    } else {
        throw std::runtime_error("Invalid MessageType for simple message constructor.");
    }

    flatbuffers::Offset<flatbuffers::String> connection_id_offset = 0;
    if (!connection_id.empty()) {
        connection_id_offset = builder.CreateString(connection_id);  // whole, NULs included
    }

    const auto root = plinx_ipc::CreateMessageData(builder, &current_version(),
                                                   connection_id_offset, content_type, content);
    plinx_ipc::FinishMessageDataBuffer(builder, root);

    Message built(builder);
    type = built.type;
    m_message = std::move(built.m_message);
    built.type = UNSET;
}

Message::Message(Message&& other) noexcept
    : type(other.type), m_message(std::move(other.m_message)) {
    other.type = UNSET;
}

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        type = other.type;
        m_message = std::move(other.m_message);
        other.type = UNSET;
    }
    return *this;
}

Message::~Message() = default;

Message Message::copy() const {
    Message result;
    result.type = type;
    if (m_message && m_message->size() > 0) {
        const std::size_t size = m_message->size();
        result.m_message = wrap_aligned_bytes(make_aligned_bytes(m_message->data(), size), size);
    }
    return result;
}

Message Message::share() const {
    // A very short payload may be held inside the ZeroMQ message itself, where a copy would
    // not keep the alignment a reader needs; those few bytes are copied instead.
    constexpr std::size_t SHORTEST_SHARED = 64;
    if (!m_message || m_message->size() < SHORTEST_SHARED) {
        return copy();
    }
    Message result;
    result.type = type;
    result.m_message = std::make_unique<zmq::message_t>();
    result.m_message->copy(*m_message);
    return result;
}

const plinx_ipc::MessageData* Message::get_message_data() const {
    if (!m_message) {
        return nullptr;
    }
    return plinx_ipc::GetMessageData(m_message->data());
}

std::size_t Message::size() const {
    return m_message ? m_message->size() : 0;
}

void Message::transfer_to_zmq(zmq::message_t& out) {
    if (m_message) {
        out.move(*m_message);
        m_message.reset();
        type = UNSET;
    } else {
        out.rebuild();
    }
}

plinx_ipc::ProtocolVersion Message::get_protocol_version() const {
    if (!m_message || type == UNSET || type == INVALID_PROTOCOL) {
        return NO_VERSION;
    }
    const auto* version = get_message_data()->version();
    return version ? *version : NO_VERSION;
}

MessageType Message::check_message_type(const plinx_ipc::MessageData* root) {
    if (root == nullptr) {
        return UNSET;
    }
    switch (root->content_type()) {
        case plinx_ipc::MessageContent_ServerListsData:
            return RETURN_CONFIGS;
        case plinx_ipc::MessageContent_ServerStats:
            return RETURN_STATISTICS;
        case plinx_ipc::MessageContent_SimpleRequestData:
            return simple_request_type(root->content_as_SimpleRequestData());
        case plinx_ipc::MessageContent_SimpleReplyData:
            return simple_reply_type(root->content_as_SimpleReplyData());
        case plinx_ipc::MessageContent_ReadBlockData:
            return read_block_type(root->content_as_ReadBlockData());
        default:  // none, or a tag that is not a member
            return UNSET;
    }
}

MessageType Message::simple_request_type(const plinx_ipc::SimpleRequestData* payload) {
    if (payload == nullptr) {
        return UNSET;
    }
    return lookup(REQUEST_TYPES, static_cast<std::uint32_t>(payload->request_type()));
}

MessageType Message::simple_reply_type(const plinx_ipc::SimpleReplyData* payload) {
    if (payload == nullptr) {
        return UNSET;
    }
    return lookup(REPLY_TYPES, static_cast<std::uint32_t>(payload->reply_type()));
}

MessageType Message::read_block_type(const plinx_ipc::ReadBlockData* payload) {
    if (payload == nullptr) {
        return UNSET;
    }
    return lookup(BLOCK_TYPES, static_cast<std::uint32_t>(payload->block_type()));
}

void Message::free_builder_buffer(void* /*data*/, void* hint) {
    delete static_cast<flatbuffers::DetachedBuffer*>(hint);
}

}  // namespace ipc_tools
