/*
 * Tests ipc_tools::Message. It checks how a buffer, built locally or received from ZeroMQ, is
 * classified into a MessageType from its content tag and the payload's type field. Received bytes
 * that are too short, carry the wrong identifier, are corrupt, oversized, or share LAMP kit data
 * too much must be refused without being read or taken over. Unaligned received data must still
 * read. Other suites fix what the simple-message constructor writes for each type, how moves,
 * copies, shares and transfers hand the payload on, and the version and type-name helpers. Many
 * checks compare wire_bytes, which sends a copy so the message under test is left as it was.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/message.h"

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;

// Copies the bytes into a vector for comparison; the ZeroMQ message keeps its own data.
std::vector<std::uint8_t> bytes_of(const zmq::message_t& message) {
    const auto* data = static_cast<const std::uint8_t*>(message.data());
    return {data, data + message.size()};
}

// The bytes a message would put on the wire (the message itself is left untouched).
std::vector<std::uint8_t> wire_bytes(const Message& message) {
    // transfer_to_zmq empties the message it is called on (see TransferOfFullEmptiesTheMessage),
    // so a copy is sent instead.
    Message copy = message.copy();
    zmq::message_t out;
    copy.transfer_to_zmq(out);
    return bytes_of(out);
}

// The ZeroMQ message copies the bytes out of the vector, so Message may take that copy over
// without touching the caller's vector.
Message receive(const std::vector<std::uint8_t>& bytes) {
    zmq::message_t received(bytes.data(), bytes.size());
    return Message(received);
}

// Whether field `voffset` is stored in a table (present in its vtable with a non-zero entry).
template <typename T>
bool stored(const T* table, flatbuffers::voffset_t voffset) {
    // Generated FlatBuffers tables inherit privately from flatbuffers::Table, so the cast is
    // needed to reach CheckField.
    return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(voffset);
}

// ----------------------------------------------------------------------------------------
// Classification of buffers, built and received.

enum class Payload { none, request, reply, block, lists, stats };

struct ClassificationCase {
    std::string name;
    std::uint8_t tag;
    Payload payload;
    std::optional<std::uint32_t> type_field;  // absent: the payload's type field not stored
    MessageType expected;
};

std::ostream& operator<<(std::ostream& os, const ClassificationCase& c) {
    return os << c.name;
}

// Builds a MessageData buffer with the case's raw tag and, if any, a payload table. Because the
// tag is a cast byte, tags with no table, tags outside the union and tags paired with the wrong
// table can all be built.
void build(flatbuffers::FlatBufferBuilder& builder, const ClassificationCase& c) {
    // An offset of 0 stores no content, as in the cases for a tag without a table.
    flatbuffers::Offset<void> content = 0;
    const std::uint32_t field = c.type_field.value_or(0);
    switch (c.payload) {
        case Payload::none:
            break;
        case Payload::request: {
            plinx_ipc::SimpleRequestDataBuilder table(builder);
            // Without a value the field is left out entirely, so the reader sees the schema
            // default.
            if (c.type_field)
                table.add_request_type(plinx_ipc::SimpleRequestType(field));
            content = table.Finish().Union();
            break;
        }
        case Payload::reply: {
            plinx_ipc::SimpleReplyDataBuilder table(builder);
            if (c.type_field)
                table.add_reply_type(plinx_ipc::SimpleReplyType(field));
            content = table.Finish().Union();
            break;
        }
        case Payload::block: {
            plinx_ipc::ReadBlockDataBuilder table(builder);
            if (c.type_field)
                table.add_block_type(plinx_ipc::ReadBlockType(field));
            content = table.Finish().Union();
            break;
        }
        case Payload::lists:
            content = plinx_ipc::CreateServerListsData(builder).Union();
            break;
        case Payload::stats:
            content = plinx_ipc::CreateServerStats(builder).Union();
            break;
    }
    // The current protocol version and no connection id; only the tag and content vary between
    // cases.
    auto root = plinx_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0,
                                             plinx_ipc::MessageContent(c.tag), content);
    plinx_ipc::FinishMessageDataBuffer(builder, root);
}

// An empty payload table classifies as the first type of its group: CONNECT, CONNECTED or
// PASS_FIRST_RAW_BLOCK. A type field past the group's range gives UNSET, as do a tag without its
// table and a tag outside the union. The lists tag is the exception: it gives RETURN_CONFIGS even
// with no table.
const std::vector<ClassificationCase> CLASSIFICATION_CASES = {
    {"NoContent", 0, Payload::none, {}, ipc_tools::UNSET},
    {"EmptyRequestIsConnect", 1, Payload::request, {}, ipc_tools::CONNECT},
    {"RequestDisconnect", 1, Payload::request, 1u, ipc_tools::DISCONNECT},
    {"RequestGetFirstCalledBlock", 1, Payload::request, 6u, ipc_tools::GET_FIRST_CALLED_BLOCK},
    {"RequestLoadIndex", 1, Payload::request, 8u, ipc_tools::LOAD_INDEX},
    {"RequestGetState", 1, Payload::request, 14u, ipc_tools::GET_STATE},
    {"RequestTypeOutOfRange", 1, Payload::request, 15u, ipc_tools::UNSET},
    {"RequestTypeHuge", 1, Payload::request, 0xFFFFFFFFu, ipc_tools::UNSET},
    {"RequestTagWithoutTable", 1, Payload::none, {}, ipc_tools::UNSET},
    {"EmptyReplyIsConnected", 2, Payload::reply, {}, ipc_tools::CONNECTED},
    {"ReplyInvalidConfig", 2, Payload::reply, 3u, ipc_tools::INVALID_CONFIG},
    {"ReplyClientNotRecognised", 2, Payload::reply, 5u, ipc_tools::CLIENT_NOT_RECOGNISED},
    {"ReplyBadRequest", 2, Payload::reply, 9u, ipc_tools::BAD_REQUEST},
    {"ReplyRequestFailed", 2, Payload::reply, 17u, ipc_tools::REQUEST_FAILED},
    {"ReplyTypeOutOfRange", 2, Payload::reply, 18u, ipc_tools::UNSET},
    {"ReplyTagWithoutTable", 2, Payload::none, {}, ipc_tools::UNSET},
    {"EmptyBlockIsFirstRawBlock", 3, Payload::block, {}, ipc_tools::PASS_FIRST_RAW_BLOCK},
    {"BlockNextRaw", 3, Payload::block, 1u, ipc_tools::PASS_NEXT_RAW_BLOCK},
    {"BlockFirstCalled", 3, Payload::block, 2u, ipc_tools::RETURN_FIRST_CALLED_BLOCK},
    {"BlockNextCalled", 3, Payload::block, 3u, ipc_tools::RETURN_NEXT_CALLED_BLOCK},
    {"BlockTypeOutOfRange", 3, Payload::block, 4u, ipc_tools::UNSET},
    {"BlockTagWithoutTable", 3, Payload::none, {}, ipc_tools::UNSET},
    {"EmptyListsAreReturnConfigs", 4, Payload::lists, {}, ipc_tools::RETURN_CONFIGS},
    {"ListsTagWithoutTable", 4, Payload::none, {}, ipc_tools::RETURN_CONFIGS},
    {"StatsAreReturnStatistics", 5, Payload::stats, {}, ipc_tools::RETURN_STATISTICS},
    {"TagSixIsNotAMember", 6, Payload::stats, {}, ipc_tools::UNSET},
    {"TagMaxIsNotAMember", 255, Payload::none, {}, ipc_tools::UNSET},
};

class ClassificationTest : public ::testing::TestWithParam<ClassificationCase> {};

TEST_P(ClassificationTest, BuiltBufferClassifies) {
    flatbuffers::FlatBufferBuilder builder;
    build(builder, GetParam());
    Message message(builder);
    EXPECT_EQ(message.type, GetParam().expected);
    // A built buffer is kept even when it classifies as UNSET.
    EXPECT_FALSE(message.empty());
}

TEST_P(ClassificationTest, ReceivedBufferClassifies) {
    flatbuffers::FlatBufferBuilder builder;
    build(builder, GetParam());
    const std::vector<std::uint8_t> bytes(builder.GetBufferPointer(),
                                          builder.GetBufferPointer() + builder.GetSize());
    zmq::message_t received(bytes.data(), bytes.size());
    // Every buffer in this table passes verification, so Message takes the payload from the ZeroMQ
    // message and leaves it with size 0, even for UNSET.
    Message message(received);
    EXPECT_EQ(message.type, GetParam().expected);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(received.size(), 0u) << "an accepted payload is taken over";
}

INSTANTIATE_TEST_SUITE_P(Table, ClassificationTest, ::testing::ValuesIn(CLASSIFICATION_CASES),
                         [](const auto& info) { return info.param.name; });

// Each static classifier gives UNSET for a null root.
TEST(Classification, NullRootIsUnset) {
    EXPECT_EQ(Message::check_message_type(nullptr), ipc_tools::UNSET);
    EXPECT_EQ(Message::simple_request_type(nullptr), ipc_tools::UNSET);
    EXPECT_EQ(Message::simple_reply_type(nullptr), ipc_tools::UNSET);
    EXPECT_EQ(Message::read_block_type(nullptr), ipc_tools::UNSET);
}

// ----------------------------------------------------------------------------------------
// Received buffers that must not be read.

TEST(ReceivedMessage, SevenBytesAreUnsetAndLeftInPlace) {
    // Seven bytes cannot hold both the four-byte root offset and a four-byte identifier. The
    // buffer is not read and stays in the ZeroMQ message.
    const std::vector<std::uint8_t> bytes = {8, 0, 0, 0, '0', '0', '0'};
    zmq::message_t received(bytes.data(), bytes.size());
    Message message(received);
    EXPECT_EQ(message.type, ipc_tools::UNSET);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(bytes_of(received), bytes);
}

TEST(ReceivedMessage, WrongIdentifierIsInvalidProtocolAndLeftInPlace) {
    // Eight bytes with an identifier other than the expected one give INVALID_PROTOCOL rather than
    // UNSET. The bytes are still left in place.
    const std::vector<std::uint8_t> bytes = {8, 0, 0, 0, '0', '0', '0', '6'};
    zmq::message_t received(bytes.data(), bytes.size());
    Message message(received);
    EXPECT_EQ(message.type, ipc_tools::INVALID_PROTOCOL);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(bytes_of(received), bytes);
}

TEST(ReceivedMessage, EmptyZmqMessageIsUnset) {
    // A default zmq::message_t has no bytes at all.
    zmq::message_t received;
    Message message(received);
    EXPECT_EQ(message.type, ipc_tools::UNSET);
    EXPECT_TRUE(message.empty());
}

// Buffers that carry the identifier but whose offsets lead outside the bytes: the verifier
// must stop them before a reader follows an offset.
struct CorruptCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::ostream& operator<<(std::ostream& os, const CorruptCase& c) {
    return os << c.name;
}

// A real RETURN_STATE reply with JSON text, used as the base for corrupting.
std::vector<std::uint8_t> valid_reply_bytes() {
    return wire_bytes(Message(ipc_tools::RETURN_STATE, "conn", 0, "{\"state\": 1}"));
}

std::vector<CorruptCase> corrupt_cases() {
    std::vector<CorruptCase> cases;
    // A root offset far beyond the eight bytes that exist.
    cases.push_back({"RootOffsetPastEnd", {0xF0, 0xFF, 0, 0, '0', '0', '0', '7'}});
    // A root offset of 4 would read the table from the identifier's own bytes.
    cases.push_back({"RootOffsetIntoIdentifier", {4, 0, 0, 0, '0', '0', '0', '7'}});
    {
        auto bytes = valid_reply_bytes();
        // Dropping the last 8 bytes leaves offsets near the end pointing past it.
        bytes.resize(bytes.size() - 8);
        cases.push_back({"Truncated", bytes});
    }
    {
        // The vtable offset of the root table points far outside the buffer.
        auto bytes = valid_reply_bytes();
        std::uint32_t root = 0;
        // The first four bytes hold the root offset, which is where the root table starts.
        std::memcpy(&root, bytes.data(), 4);
        const std::int32_t far = -0x7FFFFFF0;
        // A table starts with its signed offset to the vtable. This large negative value puts the
        // vtable about 2 GiB past the table.
        std::memcpy(bytes.data() + root, &far, 4);
        cases.push_back({"VtableOutside", bytes});
    }
    {
        // The string length of the text claims more bytes than there are.
        auto bytes = valid_reply_bytes();
        const std::string text = "{\"state\": 1}";
        auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        EXPECT_NE(it, bytes.end());
        const std::uint32_t huge = 0x00FFFFFF;
        // A FlatBuffers string is preceded by its four-byte length. The text is located by search,
        // and that length is raised far above the buffer size.
        std::memcpy(&*(it - 4), &huge, 4);
        cases.push_back({"StringLengthPastEnd", bytes});
    }
    return cases;
}

class CorruptBufferTest : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptBufferTest, IsUnsetEmptyAndLeftInPlace) {
    const auto& bytes = GetParam().bytes;
    zmq::message_t received(bytes.data(), bytes.size());
    Message message(received);
    EXPECT_EQ(message.type, ipc_tools::UNSET);
    EXPECT_TRUE(message.empty());
    // A refused buffer exposes no root either.
    EXPECT_EQ(message.get_message_data(), nullptr);
    // The ZeroMQ message still holds its bytes unchanged.
    EXPECT_EQ(bytes_of(received), bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptBufferTest, ::testing::ValuesIn(corrupt_cases()),
                         [](const auto& info) { return info.param.name; });

// LAMP kit lists whose entries share what they refer to. The verifier checks a kit's
// targets again for every entry that leads to it, so sharing must not turn a reply of a few
// hundred kilobytes into billions of checks; the sharing a sender could have a reason for
// still reads.
struct LampKitSharingCase {
    std::string name;
    std::size_t kits;
    std::size_t targets_per_kit;
    bool share_table;    // every entry is one kit table
    bool share_targets;  // distinct kit tables, one targets vector
    // Whether the reply must be received and read, or refused as UNSET.
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const LampKitSharingCase& c) {
    return os << c.name;
}

// Worked counts of target checks. Unshared has 500 × 20 = 10,000 targets, and four entries on one
// kit of 8 targets are small; both are accepted. One kit of 20000 targets reached through 20000
// entries means 400,000,000 checks, and 10000 kits on one 20000-target vector mean 200,000,000;
// both are refused.
const LampKitSharingCase LAMP_KIT_SHARING_CASES[] = {
    {"Unshared", 500, 20, false, false, true},
    {"FewEntriesShareOneKit", 4, 8, true, false, true},
    {"EntriesShareOneKitOfManyTargets", 20000, 20000, true, false, false},
    {"KitsShareOneTargetsVector", 10000, 20000, false, true, false},
};

// Builds a ServerListsData reply whose lamp_kits vector has c.kits entries. Sharing reuses one
// offset, so the references multiply while the buffer stays small.
std::vector<std::uint8_t> lamp_kit_list(const LampKitSharingCase& c) {
    namespace fb = flatbuffers;
    fb::FlatBufferBuilder builder;
    // A single string is referenced by every target slot in every case.
    const auto target = builder.CreateString("target");
    const auto make_targets = [&]() {
        return builder.CreateVector(std::vector<fb::Offset<fb::String>>(c.targets_per_kit, target));
    };
    const auto shared_targets = make_targets();
    const auto make_kit = [&]() {
        return plinx_ipc::CreateLampKitDefinition(builder, 0, 1, 2, 0,
                                                  c.share_targets ? shared_targets : make_targets());
    };
    std::vector<fb::Offset<plinx_ipc::LampKitDefinition>> kits;
    if (c.share_table) {
        // assign copies the same table offset into each of the c.kits entries.
        kits.assign(c.kits, make_kit());
    } else {
        for (std::size_t i = 0; i < c.kits; ++i) {
            kits.push_back(make_kit());
        }
    }
    const auto list = builder.CreateVector(kits);
    plinx_ipc::ServerListsDataBuilder lists(builder);
    lists.add_lamp_kits(list);
    const auto content = lists.Finish();
    // Version 7.0.0 is given directly; it matches current_version, as Version.TextAndStructure
    // checks.
    const plinx_ipc::ProtocolVersion version(7, 0, 0);
    plinx_ipc::FinishMessageDataBuffer(
        builder, plinx_ipc::CreateMessageData(builder, &version, 0,
                                              plinx_ipc::MessageContent_ServerListsData,
                                              content.Union()));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

class LampKitSharingTest : public ::testing::TestWithParam<LampKitSharingCase> {};

TEST_P(LampKitSharingTest, SharingBeyondTheReplySizeIsRefused) {
    const LampKitSharingCase& c = GetParam();
    const Message message = receive(lamp_kit_list(c));
    // Refused replies come back UNSET and empty, whatever their content tag.
    if (!c.accepted) {
        EXPECT_EQ(message.type, ipc_tools::UNSET);
        EXPECT_TRUE(message.empty());
        return;
    }
    ASSERT_FALSE(message.empty());
    const auto* lists = message.get_message_data()->content_as_ServerListsData();
    ASSERT_NE(lists, nullptr);
    ASSERT_NE(lists->lamp_kits(), nullptr);
    ASSERT_EQ(lists->lamp_kits()->size(), c.kits);
    for (const auto* kit : *lists->lamp_kits()) {
        // Each entry must lead to its full targets vector once the reply has been accepted.
        ASSERT_EQ(kit->targets()->size(), c.targets_per_kit);
        EXPECT_EQ(kit->targets()->Get(0)->str(), "target");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LampKitSharingTest, ::testing::ValuesIn(LAMP_KIT_SHARING_CASES),
                         [](const auto& info) { return info.param.name; });

TEST(ReceivedMessage, OversizedMessageIsUnsetAndNotRead) {
    // Only the first 16 bytes exist; the size claims more than any FlatBuffers buffer holds.
    // Nothing past the identifier may be touched.
    std::array<std::uint64_t, 2> storage{};
    // Root offset 8 points at the table's vtable offset of -8, which places the vtable at byte 16,
    // past the twelve head bytes.
    const std::uint8_t head[] = {8, 0, 0, 0, '0', '0', '0', '7', 0xF8, 0xFF, 0xFF, 0xFF};
    std::memcpy(storage.data(), head, sizeof(head));
    // 2^31 = 2147483648, one more byte than the largest FlatBuffers buffer, so the refusal must
    // come from the size before any verification reads.
    const std::size_t claimed = std::size_t{1} << 31;
    // A null free function makes ZeroMQ use the storage without owning or freeing it.
    zmq::message_t received(storage.data(), claimed, nullptr, nullptr);  // borrowed
    Message message(received);
    EXPECT_EQ(message.type, ipc_tools::UNSET);
    EXPECT_TRUE(message.empty());
    // The refused message keeps both its pointer and the claimed size.
    EXPECT_EQ(received.data(), static_cast<void*>(storage.data()));
    EXPECT_EQ(received.size(), claimed);
}

// ZeroMQ gives received data at any address (small messages inline, zero-copy receive in
// the middle of its buffer). Scalars must still be read from aligned storage.
TEST(ReceivedMessage, UnalignedPayloadIsReadable) {
    Message original(ipc_tools::NONE_PENDING, "conn-1", 1, "reason");
    const auto bytes = wire_bytes(original);
    std::vector<std::uint8_t> storage(bytes.size() + 16);
    // Starting from storage.data() + 1, step once more if that address is even, so the payload
    // begins at an odd address and is misaligned for every scalar wider than a byte.
    std::uint8_t* odd = storage.data() + 1;
    if (reinterpret_cast<std::uintptr_t>(odd) % 2 == 0)
        ++odd;
    std::memcpy(odd, bytes.data(), bytes.size());
    zmq::message_t received(odd, bytes.size(), nullptr, nullptr);  // borrowed, unaligned

    Message message(received);
    ASSERT_EQ(message.type, ipc_tools::NONE_PENDING);
    const auto* root = message.get_message_data();
    ASSERT_NE(root, nullptr);
    // The root is on a 4-byte boundary although the received bytes start at an odd address, so
    // Message reads from storage of its own.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(root) % alignof(std::uint32_t), 0u);
    EXPECT_EQ(root->connection_id()->str(), "conn-1");
    EXPECT_EQ(root->content_as_SimpleReplyData()->value(), 1u);
    EXPECT_EQ(root->version()->major(), 7u);
    // Sending the message again reproduces the original bytes exactly.
    EXPECT_EQ(wire_bytes(message), bytes);
}

TEST(ReceivedMessage, SmallInlinePayloadIsReadable) {
    // Small enough for ZeroMQ to keep inline in the zmq_msg_t, at an unaligned offset.
    flatbuffers::FlatBufferBuilder builder;
    plinx_ipc::MessageDataBuilder root(builder);
    root.add_content_type(plinx_ipc::MessageContent_ServerListsData);
    plinx_ipc::FinishMessageDataBuffer(builder, root.Finish());
    // Guards the premise: the buffer must stay small enough for the inline case this test is
    // about.
    ASSERT_LE(builder.GetSize(), 33u);
    const std::vector<std::uint8_t> bytes(builder.GetBufferPointer(),
                                          builder.GetBufferPointer() + builder.GetSize());

    Message message = receive(bytes);
    ASSERT_EQ(message.type, ipc_tools::RETURN_CONFIGS);
    const auto* data = message.get_message_data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->content_type(), plinx_ipc::MessageContent_ServerListsData);
    // Only the tag is set, with no table and no version; it still classifies as RETURN_CONFIGS, as
    // in the classification table.
    EXPECT_EQ(data->content_as_ServerListsData(), nullptr);
    EXPECT_EQ(data->version(), nullptr);
    EXPECT_EQ(wire_bytes(message), bytes);
}

// ----------------------------------------------------------------------------------------
// The simple-message constructor, for every type.

const std::set<std::uint32_t> NOT_SIMPLE = {0, 1, 15, 18, 22, 24, 28, 31};
// Simple types built as SimpleRequestData; every other simple type is built as SimpleReplyData.
const std::set<std::uint32_t> REQUESTS = {3,  10, 12, 14, 16, 17, 27, 30,
                                          19, 20, 21, 32, 33, 34, 36};
// Payload type-field value of each simple type, by the protocol's tables.
const std::array<int, 41> TYPE_FIELD = {-1, -1, 9, 0,  0,  3,  4,  10, 11, 12, 1,  1,  2, 2,
                                        3,  -1, 4, 5,  -1, 8,  9,  10, -1, 7,  -1, 5,  6, 6,
                                        -1, 8,  7, -1, 11, 12, 13, 13, 14, 14, 15, 16, 17};

class SimpleMessageTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SimpleMessageTest, RoundTripsOrIsRefused) {
    const auto type = static_cast<MessageType>(GetParam());
    // Types in NOT_SIMPLE, and values at or past MESSAGE_TYPE_COUNT, must throw this
    // runtime_error. The range 0 to 41 covers both kinds.
    if (NOT_SIMPLE.count(GetParam()) != 0 || GetParam() >= ipc_tools::MESSAGE_TYPE_COUNT) {
        try {
            Message message(type, "c", 1, "t");
            // Reached only if the constructor accepted the type.
            FAIL() << "built a simple message of type " << ipc_tools::message_type_as_string(type);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid MessageType for simple message constructor.");
        }
        return;
    }

    // A non-zero value and non-empty text, so that both are stored and can be read back.
    Message built(type, "conn-7", 4242, "some text");
    ASSERT_EQ(built.type, type);
    // Through the wire and back.
    zmq::message_t wire;
    built.transfer_to_zmq(wire);
    // Sending empties the built message.
    EXPECT_TRUE(built.empty());
    Message message(wire);
    ASSERT_EQ(message.type, type);

    const auto* root = message.get_message_data();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->connection_id()->str(), "conn-7");
    const auto version = message.get_protocol_version();
    EXPECT_EQ(version.major(), 7u);
    EXPECT_EQ(version.minor(), 0u);
    EXPECT_EQ(version.patch(), 0u);
    if (REQUESTS.count(GetParam()) != 0) {
        const auto* payload = root->content_as_SimpleRequestData();
        ASSERT_NE(payload, nullptr);
        // The -1 entries of TYPE_FIELD sit exactly at the NOT_SIMPLE indices, so they are never
        // compared.
        EXPECT_EQ(static_cast<int>(payload->request_type()), TYPE_FIELD[GetParam()]);
        EXPECT_EQ(payload->value(), 4242u);
        EXPECT_EQ(payload->text()->str(), "some text");
    } else {
        const auto* payload = root->content_as_SimpleReplyData();
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(static_cast<int>(payload->reply_type()), TYPE_FIELD[GetParam()]);
        EXPECT_EQ(payload->value(), 4242u);
        EXPECT_EQ(payload->text()->str(), "some text");
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, SimpleMessageTest, ::testing::Range<std::uint32_t>(0, 42), [](const auto& info) {
        // Each instance is named after its type, or "Unknown" plus the number when there is no
        // name, so names stay unique and valid for gtest.
        return ipc_tools::message_type_as_string(static_cast<MessageType>(info.param)) ==
                       "<unknown>"
                   ? std::string("Unknown") + std::to_string(info.param)
                   : ipc_tools::message_type_as_string(static_cast<MessageType>(info.param));
    });

TEST(SimpleMessage, HeartbeatGoldenBytes) {
    // HEARTBEAT_PING from connection "abc": what goes on the wire, byte for byte.
    const std::vector<std::uint8_t> expected = {
        0x14, 0x00, 0x00, 0x00, '0',  '0',  '0',  '7',   // root at 20, identifier
        0x0c, 0x00, 0x1c, 0x00,                          // MessageData vtable: 12 bytes, table 28
        0x08, 0x00, 0x14, 0x00, 0x07, 0x00, 0x18, 0x00,  // version 8, conn 20, tag 7, content 24
        0x0c, 0x00, 0x00, 0x00,                          // root table: vtable 12 bytes back
        0x00, 0x00, 0x00, 0x01,                          // padding, content_type 1
        0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // version {7,
        0x00, 0x00, 0x00, 0x00,                          //          0, 0}
        0x08, 0x00, 0x00, 0x00,                          // connection_id -> 48
        0x14, 0x00, 0x00, 0x00,                          // content -> 64
        0x03, 0x00, 0x00, 0x00, 'a',  'b',  'c',  0x00,  // "abc"
        0x00, 0x00,                                      // padding
        0x06, 0x00, 0x08, 0x00, 0x04, 0x00,              // request vtable: only request_type
        0x06, 0x00, 0x00, 0x00,                          // request table: vtable 6 bytes back
        0x0d, 0x00, 0x00, 0x00,                          // request_type 13 (HEARTBEAT_PING)
    };
    // Value 0 and empty text are not stored, which is why the request table in the expected bytes
    // holds only request_type.
    Message message(ipc_tools::HEARTBEAT_PING, "abc", 0, "");
    EXPECT_EQ(wire_bytes(message), expected);
}

TEST(SimpleMessage, ZeroValueAndEmptyTextStoreNothing) {
    // With every argument empty, CONNECT stores neither a connection id nor any payload field.
    // HEARTBEAT_PING below does store its type field.
    Message connect(ipc_tools::CONNECT, "", 0, "");
    ASSERT_EQ(connect.type, ipc_tools::CONNECT);
    const auto* root = connect.get_message_data();
    EXPECT_EQ(root->connection_id(), nullptr) << "an empty connection id is not stored";
    const auto* payload = root->content_as_SimpleRequestData();
    ASSERT_NE(payload, nullptr);
    using T = plinx_ipc::SimpleRequestData;
    EXPECT_FALSE(stored(payload, T::VT_REQUEST_TYPE));
    EXPECT_FALSE(stored(payload, T::VT_VALUE));
    EXPECT_FALSE(stored(payload, T::VT_TEXT));
    EXPECT_EQ(payload->text(), nullptr);

    Message heartbeat(ipc_tools::HEARTBEAT_PING, "id-1", 0, "");
    const auto* ping = heartbeat.get_message_data()->content_as_SimpleRequestData();
    EXPECT_TRUE(stored(ping, T::VT_REQUEST_TYPE));
    EXPECT_FALSE(stored(ping, T::VT_VALUE));
    EXPECT_FALSE(stored(ping, T::VT_TEXT));
    EXPECT_EQ(heartbeat.get_message_data()->connection_id()->str(), "id-1");
}

TEST(SimpleMessage, NoneLostStoresNoValue) {
    using T = plinx_ipc::SimpleReplyData;
    // Value 0 is left out of the reply table, while value 1 is stored and read back.
    Message none(ipc_tools::NONE_PENDING, "", 0, "");
    EXPECT_FALSE(stored(none.get_message_data()->content_as_SimpleReplyData(), T::VT_VALUE));
    Message lost(ipc_tools::NONE_PENDING, "", 1, "");
    EXPECT_EQ(lost.get_message_data()->content_as_SimpleReplyData()->value(), 1u);
}

TEST(SimpleMessage, TextStopsAtNulButConnectionIdIsWhole) {
    // The text is cut at its first NUL, but the connection id keeps all 7 bytes including the NUL.
    const std::string text("before\0after", 12);
    const std::string connection_id("id\0tail", 7);
    Message message(ipc_tools::LOAD_CONFIG, connection_id, 0, text);
    const auto* root = message.get_message_data();
    EXPECT_EQ(root->content_as_SimpleRequestData()->text()->str(), "before");
    EXPECT_EQ(root->connection_id()->str(), connection_id);
}

TEST(SimpleMessage, TextStartingWithNulIsStoredEmpty) {
    // A text starting with NUL is still stored, as an empty string, unlike an empty text, which is
    // left out.
    Message message(ipc_tools::LOAD_BED, "", 0, std::string("\0x", 2));
    const auto* text = message.get_message_data()->content_as_SimpleRequestData()->text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size(), 0u);
}

// ----------------------------------------------------------------------------------------
// Ownership: moves, copies, transfers.

TEST(MessageOwnership, DefaultIsEmptyUnsetWithoutData) {
    Message message;
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(message.type, ipc_tools::UNSET);
    EXPECT_EQ(message.get_message_data(), nullptr);
    const auto version = message.get_protocol_version();
    // All three version parts are zero when there is no data.
    EXPECT_EQ(version.major() + version.minor() + version.patch(), 0u);
}

// The size is what the payload takes on the wire: the decoder of called blocks bounds what a
// read may hold by it.
TEST(MessageOwnership, SizeIsThePayloadsBytes) {
    EXPECT_EQ(0u, Message().size());
    const Message built(ipc_tools::HEARTBEAT_ECHO, "connection", 3, "text");
    const auto bytes = wire_bytes(built);
    EXPECT_EQ(bytes.size(), built.size());
    // A received message reports the same size as the one it was sent from.
    EXPECT_EQ(bytes.size(), receive(bytes).size());
}

TEST(MessageOwnership, MovesTransferPayloadAndType) {
    Message source(ipc_tools::GET_STATE, "", 0, "");
    const auto bytes = wire_bytes(source);

    Message constructed(std::move(source));
    // Move construction leaves the source empty and UNSET.
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.type, ipc_tools::UNSET);
    EXPECT_EQ(constructed.type, ipc_tools::GET_STATE);
    EXPECT_EQ(wire_bytes(constructed), bytes);

    Message assigned(ipc_tools::DISCONNECT, "x", 0, "");
    // Move assignment drops the target's DISCONNECT payload and takes over the source's.
    assigned = std::move(constructed);
    EXPECT_TRUE(constructed.empty());
    EXPECT_EQ(constructed.type, ipc_tools::UNSET);
    EXPECT_EQ(assigned.type, ipc_tools::GET_STATE);
    EXPECT_EQ(wire_bytes(assigned), bytes);
}

TEST(MessageOwnership, SelfMoveKeepsPayload) {
    Message message(ipc_tools::SUCCESS, "id", 3, "ok");
    const auto bytes = wire_bytes(message);
    Message& alias = message;
    // Self-move through an alias must leave the payload and type in place.
    message = std::move(alias);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.type, ipc_tools::SUCCESS);
    EXPECT_EQ(wire_bytes(message), bytes);
}

TEST(MessageOwnership, CopyIsDeepAndIndependent) {
    Message original(ipc_tools::LOAD_INDEX, "id", 0, "/x/ref.idx");
    Message copy = original.copy();
    EXPECT_EQ(copy.type, ipc_tools::LOAD_INDEX);
    // Different root addresses show that the copy has its own buffer.
    EXPECT_NE(copy.get_message_data(), original.get_message_data());
    EXPECT_EQ(wire_bytes(copy), wire_bytes(original));

    zmq::message_t sent;
    original.transfer_to_zmq(sent);  // the original's payload goes away
    EXPECT_EQ(copy.get_message_data()->content_as_SimpleRequestData()->text()->str(), "/x/ref.idx");
}

// A shared message reads the very same payload (nothing copied) and keeps it alive after
// the original was sent and destroyed; a payload of a few bytes is copied instead.
TEST(MessageOwnership, ShareUsesTheSamePayloadAndOutlivesTheOriginal) {
    // 4000 bytes keep the payload large enough to be shared, while the GET_STATE message below is
    // under 64 bytes and is copied.
    const std::string long_text(4000, 'p');
    // std::optional lets the test destroy the original while the shared message lives on.
    std::optional<Message> original(std::in_place, ipc_tools::LOAD_INDEX, "id", 0, long_text);
    const auto bytes = wire_bytes(*original);
    Message shared = original->share();
    EXPECT_EQ(shared.type, ipc_tools::LOAD_INDEX);
    EXPECT_EQ(shared.get_message_data(), original->get_message_data());

    zmq::message_t sent;
    original->transfer_to_zmq(sent);
    original.reset();
    EXPECT_EQ(shared.get_message_data()->content_as_SimpleRequestData()->text()->str(), long_text);
    // Releasing the sent ZeroMQ message as well leaves the shared message as the last holder of
    // the payload.
    sent = zmq::message_t();
    EXPECT_EQ(wire_bytes(shared), bytes);

    Message small(ipc_tools::GET_STATE, "", 0, "");
    ASSERT_LT(small.size(), 64u);
    Message small_shared = small.share();
    EXPECT_NE(small_shared.get_message_data(), small.get_message_data());
    EXPECT_EQ(wire_bytes(small_shared), wire_bytes(small));
}

TEST(MessageOwnership, CopyOfEmptyKeepsType) {
    Message empty;
    // type is a public field, so an empty message can carry any type.
    empty.type = ipc_tools::GET_STATE;
    Message copy = empty.copy();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.type, ipc_tools::GET_STATE);
}

TEST(MessageOwnership, TransferOfEmptyGivesZeroBytesAndKeepsType) {
    Message empty;
    empty.type = ipc_tools::HEARTBEAT_ECHO;
    // out starts with stale bytes to show that the transfer replaces them with none.
    zmq::message_t out(std::string("stale"));
    empty.transfer_to_zmq(out);
    EXPECT_EQ(out.size(), 0u);
    // An empty message keeps its type after a transfer, whereas a full one becomes UNSET (see the
    // next test).
    EXPECT_EQ(empty.type, ipc_tools::HEARTBEAT_ECHO);
}

TEST(MessageOwnership, TransferOfFullEmptiesTheMessage) {
    Message message(ipc_tools::CONNECTED, "", 0, "conn-id");
    const auto bytes = wire_bytes(message);
    zmq::message_t out;
    message.transfer_to_zmq(out);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(message.type, ipc_tools::UNSET);
    EXPECT_EQ(bytes_of(out), bytes);
}

TEST(MessageOwnership, BuilderBufferIsAdoptedAndOutlivesTheMessage) {
    flatbuffers::FlatBufferBuilder builder;
    auto read_id = builder.CreateString("read-1");
    const std::vector<std::int16_t> samples = {1, -2, 3};
    auto raw = builder.CreateVector(samples);
    plinx_ipc::ReadBlockDataBuilder block(builder);
    block.add_block_type(plinx_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK);
    block.add_read_id(read_id);
    block.add_raw_data(raw);
    auto content = block.Finish();
    auto root =
        plinx_ipc::CreateMessageData(builder, &ipc_tools::current_version(), 0,
                                     plinx_ipc::MessageContent_ReadBlockData, content.Union());
    plinx_ipc::FinishMessageDataBuffer(builder, root);

    zmq::message_t out;
    {
        Message message(builder);
        // Constructing from the builder takes its finished buffer, so the buffer no longer belongs
        // to the builder.
        EXPECT_EQ(builder.GetSize(), 0u) << "the builder no longer holds the buffer";
        EXPECT_EQ(message.type, ipc_tools::PASS_NEXT_RAW_BLOCK);
        // The transfer happens inside the scope, so the Message is destroyed before the ZeroMQ
        // message is read.
        message.transfer_to_zmq(out);
    }
    // The ZeroMQ message still owns the adopted memory.
    Message received(out);
    ASSERT_EQ(received.type, ipc_tools::PASS_NEXT_RAW_BLOCK);
    const auto* read = received.get_message_data()->content_as_ReadBlockData();
    EXPECT_EQ(read->read_id()->str(), "read-1");
    ASSERT_EQ(read->raw_data()->size(), 3u);
    // Index 1 checks that a negative int16 sample survives the adoption.
    EXPECT_EQ(read->raw_data()->Get(1), -2);
}

// Counts the buffers given back, so a test sees whether the free callback released one.
class CountingAllocator : public flatbuffers::Allocator {
public:
    std::uint8_t* allocate(std::size_t size) override { return new std::uint8_t[size]; }
    void deallocate(std::uint8_t* p, std::size_t) override {
        // Counted before the memory is deleted, so a test sees each release exactly once.
        ++released;
        delete[] p;
    }
    int released = 0;
};

// ZeroMQ passes the data pointer and the hint; only the hint names what to free.
TEST(MessageOwnership, FreeCallbackIgnoresNullHint) {
    CountingAllocator allocator;
    flatbuffers::FlatBufferBuilder builder(64, &allocator);
    builder.Finish(builder.CreateString("payload"));
    // Heap-allocated so that the hint can point at it, the way a ZeroMQ free callback receives it.
    auto* buffer = new flatbuffers::DetachedBuffer(builder.Release());
    const std::string before(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    const int released_before = allocator.released;

    // Called with a null hint, free_builder_buffer must leave both the allocator and the bytes
    // untouched.
    Message::free_builder_buffer(buffer->data(), nullptr);
    EXPECT_EQ(allocator.released, released_before) << "a null hint frees nothing";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()), before);

    // Called with the DetachedBuffer as hint, it frees that buffer, and the allocator records
    // exactly one release.
    Message::free_builder_buffer(buffer->data(), buffer);
    EXPECT_EQ(allocator.released, released_before + 1) << "the hint's buffer is freed once";
}

// ----------------------------------------------------------------------------------------
// Versions and names.

TEST(Version, TextAndStructure) {
    EXPECT_EQ(ipc_tools::current_version_as_string(), "7.0.0");
    EXPECT_EQ(ipc_tools::current_version().major(), 7u);
}

TEST(Version, UnclassifiedMessageReportsNoVersion) {
    flatbuffers::FlatBufferBuilder builder;
    // Type field 99 is out of range, so the message is UNSET and reports version 0 even though the
    // buffer carries the current version.
    build(builder, {"", 1, Payload::request, 99u, ipc_tools::UNSET});
    Message message(builder);
    ASSERT_EQ(message.type, ipc_tools::UNSET);
    EXPECT_EQ(message.get_protocol_version().major(), 0u);
}

TEST(Version, AbsentVersionReadsZero) {
    flatbuffers::FlatBufferBuilder builder;
    auto content = plinx_ipc::CreateSimpleReplyData(builder);
    // A null version leaves the field out of the root table.
    auto root = plinx_ipc::CreateMessageData(
        builder, nullptr, 0, plinx_ipc::MessageContent_SimpleReplyData, content.Union());
    plinx_ipc::FinishMessageDataBuffer(builder, root);
    Message message(builder);
    // An empty reply table classifies as CONNECTED, so the zero version comes from the missing
    // field, not from classification.
    ASSERT_EQ(message.type, ipc_tools::CONNECTED);
    EXPECT_EQ(message.get_protocol_version().major(), 0u);
}

TEST(MessageTypeNames, EdgesOfTheTable) {
    EXPECT_EQ(ipc_tools::message_type_as_string(ipc_tools::UNSET), "UNSET");
    EXPECT_EQ(ipc_tools::message_type_as_string(ipc_tools::INVALID_PROTOCOL), "INVALID_PROTOCOL");
    EXPECT_EQ(ipc_tools::message_type_as_string(ipc_tools::CLIENT_NOT_RECOGNISED),
              "CLIENT_NOT_RECOGNISED");
    EXPECT_EQ(ipc_tools::message_type_as_string(ipc_tools::REQUEST_FAILED), "REQUEST_FAILED");
    // Neither 41 nor the all-ones value has a name.
    EXPECT_EQ(ipc_tools::message_type_as_string(static_cast<MessageType>(41)), "<unknown>");
    EXPECT_EQ(ipc_tools::message_type_as_string(static_cast<MessageType>(0xFFFFFFFF)), "<unknown>");
}

// The kept names read as the made ones, unknown values included, and stay where they are.
TEST(MessageTypeName, MatchesTheMadeTextForEveryValue) {
    // Runs two values past MESSAGE_TYPE_COUNT, so unknown values are covered too.
    for (std::uint32_t value = 0; value <= ipc_tools::MESSAGE_TYPE_COUNT + 1; ++value) {
        const auto type = static_cast<MessageType>(value);
        const std::string& name = ipc_tools::message_type_name(type);
        EXPECT_EQ(name, ipc_tools::message_type_as_string(type)) << value;
        // The same address on each call: message_type_name returns stored strings, not
        // temporaries.
        EXPECT_EQ(&name, &ipc_tools::message_type_name(type)) << value;
    }
    EXPECT_EQ(ipc_tools::message_type_name(static_cast<MessageType>(0xFFFFFFFFu)), "<unknown>");
}

}  // namespace
