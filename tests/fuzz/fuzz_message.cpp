// The message envelope over arbitrary received bytes: whatever arrives, a message is either
// refused whole (empty, the received bytes left as they were) or adopted whole (the same
// bytes, verified, aligned, classified as its payload says).

#include "tests/fuzz/fuzz_support.h"

#include "ipc/message_type.h"

#include <cstring>
#include <string>

namespace {

// Equal sizes and bytes; memcmp is skipped at size 0, where the data pointer may be null.
bool same_bytes(const void* data, std::size_t size, const std::uint8_t* expected,
                std::size_t expected_size) {
    return size == expected_size && (size == 0 || std::memcmp(data, expected, size) == 0);
}

void check_adopted(const ipc_tools::Message& message, const std::uint8_t* data, std::size_t size) {
    const auto* root = message.get_message_data();
    PLINX_FUZZ_CHECK(root != nullptr, "an adopted message has a root table");
    PLINX_FUZZ_CHECK(message.size() == size, "the whole payload is adopted");
    PLINX_FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(root) % 4 == 0, "root table aligned");
    // The four bytes at offset 4 are where FlatBuffers keeps a file identifier; an adopted message
    // must carry 0007 there.
    PLINX_FUZZ_CHECK(std::memcmp(data + 4, "0007", 4) == 0, "adopted without the identifier");
    PLINX_FUZZ_CHECK(message.type == ipc_tools::Message::check_message_type(root),
                     "type is derived from the payload");
    const auto version = message.get_protocol_version();
    // Compared only when the type is set and the payload carries a version table.
    if (message.type != ipc_tools::UNSET && root->version() != nullptr) {
        PLINX_FUZZ_CHECK(version.major() == root->version()->major() &&
                             version.minor() == root->version()->minor() &&
                             version.patch() == root->version()->patch(),
                         "protocol version read from the payload");
    }
    (void)ipc_tools::message_type_as_string(message.type);

    // The copy is deep, keeps the type and the bytes, and is itself a valid, aligned buffer.
    ipc_tools::Message copy = message.copy();
    PLINX_FUZZ_CHECK(copy.type == message.type, "a copy keeps the type");
    PLINX_FUZZ_CHECK(copy.size() == size, "a copy keeps the size");
    // A different root pointer shows the copy has its own buffer.
    PLINX_FUZZ_CHECK(copy.get_message_data() != root, "a copy owns its bytes");
    zmq::message_t copied;
    copy.transfer_to_zmq(copied);
    PLINX_FUZZ_CHECK(same_bytes(copied.data(), copied.size(), data, size),
                     "a copy holds the same bytes");
    // Eight-byte alignment covers every scalar a FlatBuffer may hold.
    PLINX_FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(copied.data()) % 8 == 0,
                     "a copy is aligned for every scalar");
    flatbuffers::Verifier verifier(static_cast<const std::uint8_t*>(copied.data()), size);
    PLINX_FUZZ_CHECK(plinx_ipc::VerifyMessageDataBuffer(verifier), "a copy verifies");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzz bytes are copied into a ZeroMQ message, as a received frame would arrive.
    zmq::message_t received(data, size);
    ipc_tools::Message message(received);
    if (message.empty()) {
        PLINX_FUZZ_CHECK(
            message.type == ipc_tools::UNSET || message.type == ipc_tools::INVALID_PROTOCOL,
            "a refused message is UNSET or INVALID_PROTOCOL");
        // INVALID_PROTOCOL is allowed only when at least eight bytes arrived and their identifier
        // differs from 0007.
        PLINX_FUZZ_CHECK(message.type != ipc_tools::INVALID_PROTOCOL ||
                             (size >= 8 && std::memcmp(data + 4, "0007", 4) != 0),
                         "INVALID_PROTOCOL only for a wrong identifier");
        PLINX_FUZZ_CHECK(same_bytes(received.data(), received.size(), data, size),
                         "a refused message leaves the received bytes untouched");
        PLINX_FUZZ_CHECK(message.get_message_data() == nullptr && message.size() == 0,
                         "a refused message holds nothing");
        return 0;
    }
    // Adoption takes the received buffer, leaving the ZeroMQ message with size 0.
    PLINX_FUZZ_CHECK(received.size() == 0, "an adopted payload leaves the received message empty");
    check_adopted(message, data, size);

    // Handing the payload to ZeroMQ moves the very bytes and leaves an empty UNSET message.
    zmq::message_t out;
    // Moves the same bytes out, not a copy, and resets the message to empty and UNSET.
    message.transfer_to_zmq(out);
    PLINX_FUZZ_CHECK(same_bytes(out.data(), out.size(), data, size), "transfer moves the bytes");
    PLINX_FUZZ_CHECK(message.empty() && message.type == ipc_tools::UNSET,
                     "transfer empties the message");
    return 0;
}
