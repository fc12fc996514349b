// The simulated server over a real socket, where the client library cannot show that the
// server is right: the called blocks it sends reassemble into the oracle's result, its
// refusals, capacity, restart and fault script behave as scripted, and malformed requests
// never stop it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <thread>

#include <rapidjson/document.h>

#include "testing/sim_server.h"
#include "tests/testing/wire_client.h"

namespace plinx_testing {
namespace {

using namespace std::chrono_literals;
using ipc_tools::Message;
using ipc_tools::MessageType;

const std::string FAST = "dna_r9.4.1_450bps_fast";
const std::string HAC = "dna_r9.4.1_450bps_modbases_hac";
const std::string RLE = "dna_r10.3_450bps_rle";

std::vector<int16_t> signal(size_t n, uint32_t seed) {
    std::vector<int16_t> samples(n);
    uint32_t x = seed * 2654435761u + 1;
    for (int16_t& s : samples) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int16_t>(400 + (x >> 24));
    }
    return samples;
}

std::string connection_string(const std::string& config, const std::string& kits = {},
                              const std::string& index = {}, const std::string& bed = {},
                              const std::string& alignment_type = "auto") {
    std::string text =
        config + ":>timeout_interval=15000>client_name=sim_test>alignment_type=" + alignment_type +
        ":";
    text += kits.empty() ? std::string("::") : kits + ":false:";
    text += index;
    if (!index.empty() && !bed.empty()) {
        text += ";" + bed;
    }
    return text;
}

class SimServerTest : public ::testing::Test {
protected:
    void start(SimServerOptions options = {}) {
        m_server = std::make_unique<SimServer>(std::move(options));
        m_server->start();
        m_client = std::make_unique<WireClient>(m_server->endpoint());
    }

    // Loads what the connection string names and registers; returns the connection id.
    std::string register_client(const std::string& config, const std::string& kits = {},
                                const std::string& index = {}, const std::string& bed = {}) {
        EXPECT_EQ(m_client->simple(ipc_tools::LOAD_CONFIG, {}, 0, config).type, ipc_tools::SUCCESS);
        if (!index.empty()) {
            EXPECT_EQ(m_client->simple(ipc_tools::LOAD_INDEX, {}, 0, index).type,
                      ipc_tools::SUCCESS);
        }
        if (!bed.empty()) {
            EXPECT_EQ(m_client->simple(ipc_tools::LOAD_BED, {}, 0, bed).type, ipc_tools::SUCCESS);
        }
        const Message reply = m_client->simple(ipc_tools::CONNECT, {}, 1,
                                               connection_string(config, kits, index, bed));
        EXPECT_EQ(reply.type, ipc_tools::CONNECTED) << reply_text(reply);
        return reply_text(reply);
    }

    void push(const std::string& id, uint32_t tag, const std::vector<int16_t>& samples,
              size_t block_samples) {
        for (Message& block :
             raw_blocks(id, tag, "read-" + std::to_string(tag), samples, block_samples)) {
            ASSERT_EQ(m_client->exchange(block).type, ipc_tools::RAW_BLOCK_ACCEPTED);
        }
    }

    std::unique_ptr<SimServer> m_server;
    std::unique_ptr<WireClient> m_client;
};

// What a client rebuilds from the called blocks of one read.
struct Reassembled {
    uint32_t tag = 0;
    uint32_t num_blocks = 0;
    uint32_t rows = 0;
    std::string sequence, qstring;
    std::vector<uint8_t> moves, trace, rle_bases, probs;
    std::vector<uint32_t> rle_runlength;
    std::vector<float> state;
    size_t first_block_hits = 0;
    size_t later_block_hits = 0;
    bool first_has_scaling = false;
    bool first_has_barcoding = false;
};

Reassembled pull(WireClient& client, const std::string& id, uint32_t flags) {
    Reassembled out;
    Message reply = client.simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id, flags);
    EXPECT_EQ(reply.type, ipc_tools::RETURN_FIRST_CALLED_BLOCK);
    for (uint32_t i = 0;; ++i) {
        if (reply.empty()) {
            ADD_FAILURE() << "no called block " << i;
            return out;
        }
        const auto* block = reply.get_message_data()->content_as_ReadBlockData();
        const auto* cb = block->called_block();
        if (i == 0) {
            out.tag = block->read_tag();
            out.num_blocks = block->num_blocks();
            out.first_block_hits = cb->alignments()->size();
            out.first_has_scaling = cb->scaling() != nullptr;
            out.first_has_barcoding = cb->barcoding() != nullptr;
        } else {
            out.later_block_hits += cb->alignments()->size();
        }
        EXPECT_EQ(block->block_index(), i);
        out.rows += cb->block_trace_rows();
        out.sequence += cb->sequence()->str();
        out.qstring += cb->qstring()->str();
        if (const auto* ff = cb->trace_results_as_FlipflopTraceData()) {
            out.moves.insert(out.moves.end(), ff->move()->begin(), ff->move()->end());
            out.trace.insert(out.trace.end(), ff->trace()->begin(), ff->trace()->end());
        }
        if (const auto* rl = cb->trace_results_as_RunlengthTraceData()) {
            out.rle_bases.insert(out.rle_bases.end(), rl->bases()->begin(), rl->bases()->end());
            out.rle_runlength.insert(out.rle_runlength.end(), rl->runlength()->begin(),
                                     rl->runlength()->end());
            EXPECT_EQ(rl->bases()->size(), rl->scale()->size());
            EXPECT_EQ(rl->bases()->size(), rl->index()->size());
        }
        if (cb->base_mods()) {
            out.probs.insert(out.probs.end(), cb->base_mods()->probabilities()->begin(),
                             cb->base_mods()->probabilities()->end());
        }
        if (cb->state_data()) {
            EXPECT_EQ(cb->state_data()->size(), cb->block_trace_rows() * cb->state_size());
            out.state.insert(out.state.end(), cb->state_data()->begin(), cb->state_data()->end());
        }
        if (i + 1 >= out.num_blocks) {
            return out;
        }
        reply = client.simple(ipc_tools::GET_NEXT_CALLED_BLOCK, id, out.tag);
        EXPECT_EQ(reply.type, ipc_tools::RETURN_NEXT_CALLED_BLOCK);
    }
}

// ---------------------------------------------------------------------------------------
// Called blocks reassemble into the oracle's whole-read result.

struct ConversationCase {
    std::string name;
    std::string config;
    uint32_t blocks;  // called blocks per read
    uint32_t flags;   // GET_FIRST_CALLED_BLOCK value
    size_t samples;
    bool with_kits_and_index;
};

// Names the case in test listings (the default printer dumps the object's bytes).
void PrintTo(const ConversationCase& c, std::ostream* os) {
    *os << c.name;
}

class ConversationTest : public SimServerTest,
                         public ::testing::WithParamInterface<ConversationCase> {};

TEST_P(ConversationTest, CalledBlocksReassembleIntoTheOracleResult) {
    const ConversationCase& c = GetParam();
    SimServerOptions options;
    options.called_blocks_per_read = c.blocks;
    start(options);
    const std::string kits = c.with_kits_and_index ? "SQK-RBK004,EXP-NBD104" : "";
    const std::string index = c.with_kits_and_index ? "/data/ref.mmi" : "";
    const std::string bed = c.with_kits_and_index ? "/data/targets.bed" : "";
    const std::string id = register_client(c.config, kits, index, bed);

    const std::vector<int16_t> samples = signal(c.samples, 3);
    push(id, 7, samples, 500);
    const Reassembled got = pull(*m_client, id, c.flags);

    RawRead read;
    read.read_tag = 7;
    read.read_id = "read-7";
    read.samples = samples;
    const CalledRead want =
        fake_basecall(read, m_server->context(c.config, c.flags, kits, index, bed));
    EXPECT_EQ(got.tag, 7u);
    EXPECT_EQ(got.num_blocks, std::max<uint32_t>(1, c.blocks));
    EXPECT_EQ(got.rows, want.num_trace_rows);
    EXPECT_EQ(got.sequence, want.sequence);
    EXPECT_EQ(got.qstring, want.qstring);
    EXPECT_EQ(got.moves, want.moves);
    EXPECT_EQ(got.trace, want.trace);
    EXPECT_EQ(got.state, want.state_data);
    EXPECT_EQ(got.rle_bases, want.rle_bases);
    EXPECT_EQ(got.rle_runlength, want.rle_runlength);
    EXPECT_EQ(got.probs, want.base_mod_probs);
    EXPECT_EQ(got.first_block_hits, want.alignments.size());
    EXPECT_EQ(got.later_block_hits, 0u) << "hits travel in the first block only";
    EXPECT_TRUE(got.first_has_scaling);
    EXPECT_EQ(got.first_has_barcoding, c.with_kits_and_index);

    const auto kept = m_server->returned_read(7);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->sequence, want.sequence);
    EXPECT_EQ(m_client->simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id, c.flags).type,
              ipc_tools::NONE_PENDING);
    EXPECT_EQ(m_client->simple(ipc_tools::DISCONNECT, id).type, ipc_tools::DISCONNECTED);
    EXPECT_TRUE(m_server->connection_ids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversationTest,
    ::testing::Values(ConversationCase{"FlipflopOneBlock", FAST, 1, 0, 1237, false},
                      ConversationCase{"FlipflopThreeBlocks", FAST, 3, 0, 1237, true},
                      ConversationCase{"StateAndBaseMods", HAC, 4, 2, 2500, false},
                      ConversationCase{"EventsDisabled", HAC, 2, 3, 2500, true},
                      ConversationCase{"RunLength", RLE, 3, 0, 3001, false},
                      ConversationCase{"MoreBlocksThanRows", FAST, 6, 0, 22, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimServerTest, BlocksAreAssembledInArrivalOrder) {
    start();
    const std::string id = register_client(FAST);
    const std::vector<int16_t> samples = signal(1500, 5);
    std::vector<Message> blocks = raw_blocks(id, 9, "read-9", samples, 500);
    for (size_t i : {0, 2, 1}) {
        ASSERT_EQ(m_client->exchange(blocks[i]).type, ipc_tools::RAW_BLOCK_ACCEPTED);
    }
    const Reassembled got = pull(*m_client, id, 0);

    RawRead read;
    read.read_tag = 9;
    read.read_id = "read-9";
    read.samples.assign(samples.begin(), samples.begin() + 500);
    read.samples.insert(read.samples.end(), samples.begin() + 1000, samples.end());
    read.samples.insert(read.samples.end(), samples.begin() + 500, samples.begin() + 1000);
    const auto context = m_server->context(FAST);
    EXPECT_EQ(got.sequence, fake_basecall(read, context).sequence);
    read.samples = samples;
    EXPECT_NE(got.sequence, fake_basecall(read, context).sequence);

    const auto logged = m_server->log().entries(ipc_tools::PASS_NEXT_RAW_BLOCK);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].block_index, 2u);
    EXPECT_EQ(logged[0].num_samples, 500u);
    EXPECT_EQ(logged[0].connection_id, id);
}

// One block per read takes a path of its own (the pre-built block, no result kept).
class InstantModeTest : public SimServerTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(InstantModeTest, ReturnsOneFixedResultUnderEachTag) {
    SimServerOptions options;
    options.instant = true;
    options.called_blocks_per_read = GetParam();
    start(options);
    const std::string id = register_client(FAST);
    push(id, 11, signal(300, 1), 100);
    push(id, 12, signal(900, 2), 300);
    const Reassembled a = pull(*m_client, id, 0);
    const Reassembled b = pull(*m_client, id, 0);
    EXPECT_EQ(a.tag, 11u);
    EXPECT_EQ(b.tag, 12u);
    EXPECT_EQ(a.num_blocks, GetParam());
    EXPECT_FALSE(a.sequence.empty());
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(m_server->reads_out(), 2u);
    EXPECT_EQ(m_client->simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id, 0).type,
              ipc_tools::NONE_PENDING);
}

INSTANTIATE_TEST_SUITE_P(BlocksPerRead, InstantModeTest, ::testing::Values(1u, 2u, 3u));

// ---------------------------------------------------------------------------------------
// Loading and registration.

TEST_F(SimServerTest, LoadsAnswerLoadingThenSuccessOrFail) {
    SimServerOptions options;
    options.loading_replies = 2;
    options.unloadable_files = {"/bad/index.mmi"};
    start(options);
    for (MessageType expected :
         {ipc_tools::LOADING, ipc_tools::LOADING, ipc_tools::SUCCESS, ipc_tools::SUCCESS}) {
        EXPECT_EQ(m_client->simple(ipc_tools::LOAD_INDEX, {}, 0, "/data/ref.mmi").type, expected);
    }
    const Message failed = m_client->simple(ipc_tools::LOAD_INDEX, {}, 0, "/bad/index.mmi");
    EXPECT_EQ(failed.type, ipc_tools::REQUEST_FAILED);
    EXPECT_NE(reply_text(failed).find("/bad/index.mmi"), std::string::npos);
    EXPECT_EQ(m_client->simple(ipc_tools::LOAD_CONFIG, {}, 0, "no_such_config").type,
              ipc_tools::REQUEST_FAILED);

    const Message indices = m_client->simple(ipc_tools::GET_INDICES);
    ASSERT_EQ(indices.type, ipc_tools::RETURN_CONFIGS);
    const auto* list = indices.get_message_data()->content_as_ServerListsData()->indices();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->Get(0)->name()->str(), "/data/ref.mmi");
    EXPECT_EQ(list->Get(0)->header()->str().rfind("@HD", 0), 0u);
}

struct RefusalCase {
    std::string name;
    std::string connection_string;
    MessageType expected;
};

// Names the case in test listings (the default printer dumps the object's bytes).
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public SimServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ConnectIsRefused) {
    SimServerOptions options;
    options.indices_without_sequence = {"/data/ref.mmi"};
    start(options);
    ASSERT_EQ(m_client->simple(ipc_tools::LOAD_CONFIG, {}, 0, FAST).type, ipc_tools::SUCCESS);
    ASSERT_EQ(m_client->simple(ipc_tools::LOAD_INDEX, {}, 0, "/data/ref.mmi").type,
              ipc_tools::SUCCESS);
    const Message reply = m_client->simple(ipc_tools::CONNECT, {}, 1, GetParam().connection_string);
    EXPECT_EQ(reply.type, GetParam().expected) << reply_text(reply);
    EXPECT_TRUE(m_server->connection_ids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"ConfigNotLoaded", connection_string(HAC), ipc_tools::INVALID_CONFIG},
        RefusalCase{"UnknownKit", connection_string(FAST, "SQK-RBK004,NOPE"),
                    ipc_tools::INVALID_BARCODE_KIT},
        RefusalCase{"UnknownLampKit",
                    FAST + ":>timeout_interval=1>client_name=>alignment_type=>lamp_kit=X:::",
                    ipc_tools::INVALID_BARCODE_KIT},
        RefusalCase{"IndexNotLoaded", connection_string(FAST, "", "/other.mmi"),
                    ipc_tools::INVALID_INDEX},
        RefusalCase{"BedNotLoaded", connection_string(FAST, "", "/data/ref.mmi", "/t.bed"),
                    ipc_tools::INVALID_BED},
        RefusalCase{"FullAlignmentWithoutSequence",
                    connection_string(FAST, "", "/data/ref.mmi", "", "full"),
                    ipc_tools::INDEX_NO_SEQ},
        RefusalCase{"BrokenOptions", FAST + ":>timeout_interval=abc:::", ipc_tools::BAD_REQUEST}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimServerTest, UnknownOrForgottenConnectionsAreNotRecognised) {
    start();
    const std::string id = register_client(FAST);
    const auto types = {ipc_tools::HEARTBEAT_PING, ipc_tools::GET_FIRST_CALLED_BLOCK,
                        ipc_tools::GET_NEXT_CALLED_BLOCK, ipc_tools::DISCONNECT};
    for (MessageType type : types) {
        EXPECT_EQ(m_client->simple(type, "sim-0-999").type, ipc_tools::CLIENT_NOT_RECOGNISED)
            << ipc_tools::message_type_as_string(type);
    }
    std::vector<Message> blocks = raw_blocks("sim-0-999", 1, "r", signal(10, 1), 10);
    EXPECT_EQ(m_client->exchange(blocks[0]).type, ipc_tools::CLIENT_NOT_RECOGNISED);

    m_server->restart();
    EXPECT_EQ(m_client->simple(ipc_tools::HEARTBEAT_PING, id).type,
              ipc_tools::CLIENT_NOT_RECOGNISED);
    const std::string fresh = register_client(FAST);
    EXPECT_NE(fresh, id) << "a restarted server never hands out an old id again";
}

// ---------------------------------------------------------------------------------------
// Back-pressure and lost reads.

TEST_F(SimServerTest, FirstBlockBeyondCapacityIsNotReady) {
    SimServerOptions options;
    options.max_reads_per_client = 2;
    start(options);
    const std::string id = register_client(FAST);
    push(id, 1, signal(100, 1), 100);
    push(id, 2, signal(100, 2), 100);
    std::vector<Message> third = raw_blocks(id, 3, "read-3", signal(100, 3), 100);
    EXPECT_EQ(m_client->exchange(third[0]).type, ipc_tools::NOT_READY);
    pull(*m_client, id, 0);
    third = raw_blocks(id, 3, "read-3", signal(100, 3), 100);
    EXPECT_EQ(m_client->exchange(third[0]).type, ipc_tools::RAW_BLOCK_ACCEPTED);
}

TEST_F(SimServerTest, LostReadsAreReportedOnce) {
    start();
    const std::string id = register_client(FAST);
    push(id, 1, signal(100, 1), 100);
    m_server->faults().add(Fault::lose_reads_on());
    const Message lost = m_client->simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id);
    EXPECT_EQ(lost.type, ipc_tools::NONE_PENDING);
    EXPECT_EQ(reply_value(lost), 1u);
    const Message after = m_client->simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id);
    EXPECT_EQ(after.type, ipc_tools::NONE_PENDING);
    EXPECT_EQ(reply_value(after), 0u);
}

// ---------------------------------------------------------------------------------------
// Fault script.

struct SelectionCase {
    std::string name;
    std::vector<Fault> faults;
    std::vector<MessageType> requests;
    std::vector<int> fired;  // index of the fault that fires on each request, -1 for none
};

// Names the case in test listings (the default printer dumps the object's bytes).
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(FaultSelectionTest, PicksTheScriptedRequests) {
    FaultScript script;
    const SelectionCase& c = GetParam();
    for (size_t i = 0; i < c.faults.size(); ++i) {
        Fault f = c.faults[i];
        f.value = static_cast<uint32_t>(i);  // marks which fault fired
        script.add(f);
    }
    ASSERT_EQ(c.requests.size(), c.fired.size());
    for (size_t r = 0; r < c.requests.size(); ++r) {
        const auto fault = script.match(c.requests[r]);
        EXPECT_EQ(fault ? static_cast<int>(fault->value) : -1, c.fired[r]) << "request " << r;
    }
}

const auto PING = ipc_tools::HEARTBEAT_PING;
const auto STATE = ipc_tools::GET_STATE;
const auto ECHO = ipc_tools::HEARTBEAT_ECHO;

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultSelectionTest,
    ::testing::Values(
        SelectionCase{"FirstOnly", {Fault::reply(PING, ECHO)}, {PING, PING}, {0, -1}},
        SelectionCase{"NthOfItsType",
                      {Fault::reply(PING, ECHO).on(2)},
                      {STATE, PING, STATE, PING, PING},
                      {-1, -1, -1, 0, -1}},
        SelectionCase{"Window",
                      {Fault::reply(PING, ECHO).on(2).repeat(2)},
                      {PING, PING, PING, PING},
                      {-1, 0, 0, -1}},
        SelectionCase{"Forever",
                      {Fault::reply(PING, ECHO).on(3).repeat(0)},
                      {PING, PING, PING, PING, PING},
                      {-1, -1, 0, 0, 0}},
        SelectionCase{
            "AnyType", {Fault::reply(ipc_tools::UNSET, ECHO).on(2)}, {STATE, PING}, {-1, 0}},
        SelectionCase{
            "EarlierFaultWinsBothCount",
            {Fault::reply(PING, ECHO).repeat(2), Fault::reply(PING, ECHO).on(2).repeat(2)},
            {PING, PING, PING},
            {0, 0, 1}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimServerTest, DelayedReplyLetsOtherPeersThrough) {
    start();
    WireClient other(m_server->endpoint());
    // Connected and answered once, so its next exchange is one round trip.
    EXPECT_EQ(other.simple(ipc_tools::HEARTBEAT_PING, "x").type, ipc_tools::CLIENT_NOT_RECOGNISED);
    m_server->faults().add(Fault::delayed(ipc_tools::GET_STATE, 200ms));
    std::chrono::steady_clock::time_point slow_done;
    std::thread slow([&] {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(m_client->simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
        slow_done = std::chrono::steady_clock::now();
        EXPECT_GE(slow_done - t0, 200ms);
    });
    const bool delayed_one_arrived =
        m_server->log().wait_for_count(ipc_tools::GET_STATE, 1, 2000ms);
    EXPECT_EQ(other.simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
    const auto other_done = std::chrono::steady_clock::now();
    slow.join();
    ASSERT_TRUE(delayed_one_arrived);
    EXPECT_LT(other_done, slow_done) << "the delayed reply held up another peer";
}

TEST_F(SimServerTest, ScriptedRepliesOnTheWire) {
    start();
    auto& faults = m_server->faults();
    faults.add(Fault::dropped(ipc_tools::GET_STATE));
    Message dropped(ipc_tools::GET_STATE, "", 0, "");
    EXPECT_TRUE(m_client->exchange(dropped, 50ms).empty());
    // Resetting drops what the old socket still queues: make sure the server had it first.
    ASSERT_TRUE(m_server->log().wait_for_count(ipc_tools::GET_STATE, 1, 2000ms));
    m_client->reset();
    EXPECT_EQ(m_client->simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE)
        << "only the first is dropped";

    faults.add(Fault::wrong_identifier(ipc_tools::GET_STATE));
    Message state(ipc_tools::GET_STATE, "", 0, "");
    zmq::message_t raw;
    state.transfer_to_zmq(raw);
    const auto bytes = m_client->exchange_bytes(raw.to_string(), 2000ms);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->substr(4, 4), "0006");

    faults.add(Fault::reply(ipc_tools::GET_STATE, ipc_tools::REQUEST_FAILED, 3, "because"));
    const Message failed = m_client->simple(ipc_tools::GET_STATE);
    EXPECT_EQ(failed.type, ipc_tools::REQUEST_FAILED);
    EXPECT_EQ(reply_text(failed), "because");
    EXPECT_EQ(reply_value(failed), 3u);

    const auto log = m_server->log().entries(ipc_tools::GET_STATE);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].faulted);
    EXPECT_EQ(log[0].reply, ipc_tools::UNSET) << "dropped: nothing sent";
    EXPECT_FALSE(log[1].faulted);
    EXPECT_EQ(log[3].reply, ipc_tools::REQUEST_FAILED);
}

TEST_F(SimServerTest, TwoPartReplyLeavesAsTwoCopiesOfTheReply) {
    start();
    m_server->faults().add(Fault::two_part_reply(ipc_tools::GET_STATE));
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvtimeo, 2000);
    socket.connect(m_server->endpoint());
    Message request(ipc_tools::GET_STATE, "", 0, "");
    zmq::message_t out;
    request.transfer_to_zmq(out);
    socket.send(out, zmq::send_flags::none);

    std::vector<std::string> parts;
    bool more = true;
    while (more && parts.size() < 3) {
        zmq::message_t part;
        ASSERT_TRUE(socket.recv(part)) << "part " << parts.size() << " did not come";
        more = part.more();
        parts.push_back(part.to_string());
    }
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], parts[1]);
    zmq::message_t first(parts[0].data(), parts[0].size());
    EXPECT_EQ(Message(first).type, ipc_tools::RETURN_STATE);
    EXPECT_EQ(m_client->simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE)
        << "only the first is sent in two parts";
}

TEST_F(SimServerTest, CalledBlockFaultsCountReadsNotPolls) {
    start();
    const std::string id = register_client(FAST);
    m_server->faults().add(
        Fault::malformed_reply(ipc_tools::GET_FIRST_CALLED_BLOCK, Malformed::genome_name_253)
            .on(2));
    EXPECT_EQ(m_client->simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id).type,
              ipc_tools::NONE_PENDING);
    push(id, 1, signal(200, 1), 200);
    push(id, 2, signal(200, 2), 200);
    Message first = m_client->simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(first.type, ipc_tools::RETURN_FIRST_CALLED_BLOCK);
    EXPECT_EQ(
        first.get_message_data()->content_as_ReadBlockData()->called_block()->alignments()->size(),
        0u)
        << "first read untouched";
    Message second = m_client->simple(ipc_tools::GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(second.type, ipc_tools::RETURN_FIRST_CALLED_BLOCK);
    const auto* block = second.get_message_data()->content_as_ReadBlockData();
    EXPECT_EQ(block->read_tag(), 2u);
    ASSERT_EQ(block->called_block()->alignments()->size(), 1u);
    EXPECT_EQ(block->called_block()->alignments()->Get(0)->genome()->size(), 253u);
}

// Every named malformation still yields a buffer the verifier accepts, except those whose
// point is to be unreadable, and none stops the server.
TEST_F(SimServerTest, MalformedRepliesAreBuiltForEveryKind) {
    start();
    const std::string id = register_client(HAC);
    const std::vector<Malformed> unreadable = {
        Malformed::truncated, Malformed::root_offset_out_of_range, Malformed::wrong_payload_table};
    for (int k = static_cast<int>(Malformed::truncated);
         k <= static_cast<int>(Malformed::stats_payload_missing); ++k) {
        const auto kind = static_cast<Malformed>(k);
        push(id, 100 + k, signal(300, k), 300);
        m_server->faults().add(Fault::malformed_reply(ipc_tools::GET_FIRST_CALLED_BLOCK, kind));
        Message request(ipc_tools::GET_FIRST_CALLED_BLOCK, id, 2, "");
        zmq::message_t raw;
        request.transfer_to_zmq(raw);
        const auto bytes = m_client->exchange_bytes(raw.to_string(), 2000ms);
        ASSERT_TRUE(bytes.has_value()) << malformed_name(kind);
        const bool expect_readable =
            std::find(unreadable.begin(), unreadable.end(), kind) == unreadable.end();
        flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes->data()),
                                       bytes->size());
        EXPECT_EQ(plinx_ipc::VerifyMessageDataBuffer(verifier), expect_readable)
            << malformed_name(kind);
    }
    EXPECT_EQ(m_client->simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
}

// ---------------------------------------------------------------------------------------
// Robustness against malformed requests.

struct GarbageCase {
    std::string name;
    std::string bytes;
};

// Names the case in test listings (the default printer dumps the object's bytes).
void PrintTo(const GarbageCase& c, std::ostream* os) {
    *os << c.name;
}

class GarbageTest : public SimServerTest, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageTest, IsABadRequestAndServingGoesOn) {
    start();
    const auto reply = m_client->exchange_bytes(GetParam().bytes, 2000ms);
    ASSERT_TRUE(reply.has_value());
    ipc_tools::Message message = [&] {
        zmq::message_t z(reply->data(), reply->size());
        return ipc_tools::Message(z);
    }();
    EXPECT_EQ(message.type, ipc_tools::BAD_REQUEST);
    EXPECT_EQ(m_client->simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
    ASSERT_GE(m_server->log().size(), 1u);
    EXPECT_EQ(m_server->log().entries()[0].reply, ipc_tools::BAD_REQUEST);
}

std::string valid_request() {
    Message m(ipc_tools::LOAD_CONFIG, "", 0, "dna_r9.4.1_450bps_fast");
    zmq::message_t z;
    m.transfer_to_zmq(z);
    return z.to_string();
}

std::string lying_raw_block() {
    // A raw block whose sample vector claims 2^30 elements in a 100-byte buffer.
    std::vector<Message> blocks = raw_blocks("x", 1, "r", signal(8, 1), 8);
    zmq::message_t z;
    blocks[0].transfer_to_zmq(z);
    std::string bytes = z.to_string();
    const std::string samples(reinterpret_cast<const char*>(signal(8, 1).data()), 16);
    const size_t at = bytes.find(samples);
    if (at != std::string::npos && at >= 4) {
        bytes[at - 1] = 0x40;
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GarbageTest,
    ::testing::Values(GarbageCase{"Empty", ""}, GarbageCase{"ThreeBytes", "abc"},
                      GarbageCase{"WrongIdentifier", valid_request().replace(4, 4, "0006")},
                      GarbageCase{"Truncated", valid_request().substr(0, 20)},
                      GarbageCase{"RootPastTheEnd", std::string("\xff\0\0\0"
                                                                "0007",
                                                                8)},
                      GarbageCase{"VectorLongerThanBuffer", lying_raw_block()},
                      GarbageCase{"AReplyAsRequest",
                                  [] {
                                      Message m(ipc_tools::SUCCESS, "", 0, "");
                                      zmq::message_t z;
                                      m.transfer_to_zmq(z);
                                      return z.to_string();
                                  }()}),
    [](const auto& info) { return info.param.name; });

// Random damage to well-formed requests of every kind: each gets an answer, and the server
// still serves afterwards (under the sanitizers this also shows no read outside a buffer).
TEST_F(SimServerTest, SurvivesDamagedRequests) {
    start();
    const std::string id = register_client(FAST);
    std::vector<std::string> valid;
    const auto bytes_of = [](Message m) {
        zmq::message_t z;
        m.transfer_to_zmq(z);
        return z.to_string();
    };
    valid.push_back(
        bytes_of(Message(ipc_tools::CONNECT, "", 1, connection_string(FAST, "SQK-RBK004"))));
    valid.push_back(bytes_of(Message(ipc_tools::LOAD_INDEX, "", 0, "/x.mmi")));
    valid.push_back(bytes_of(Message(ipc_tools::GET_FIRST_CALLED_BLOCK, id, 3, "")));
    valid.push_back(bytes_of(Message(ipc_tools::GET_NEXT_CALLED_BLOCK, id, 5, "")));
    for (Message& block : raw_blocks(id, 5, "read-5", signal(300, 5), 200)) {
        valid.push_back(bytes_of(std::move(block)));
    }
    uint32_t x = 12345;
    const auto next = [&x](uint32_t bound) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % bound;
    };
    for (int round = 0; round < 400; ++round) {
        std::string bytes = valid[next(static_cast<uint32_t>(valid.size()))];
        const uint32_t damage = next(3);
        if (damage == 0) {
            bytes.resize(next(static_cast<uint32_t>(bytes.size())));
        } else {
            for (uint32_t i = 0, n = 1 + next(4); i < n; ++i) {
                bytes[next(static_cast<uint32_t>(bytes.size()))] = static_cast<char>(next(256));
            }
        }
        ASSERT_TRUE(m_client->exchange_bytes(bytes, 2000ms).has_value()) << "round " << round;
    }
    EXPECT_EQ(m_client->simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
}

// ---------------------------------------------------------------------------------------
// Queries.

TEST_F(SimServerTest, StateAndStatisticsDescribeTheServer) {
    start();
    const std::string id = register_client(FAST);
    push(id, 1, signal(100, 1), 100);
    push(id, 2, signal(100, 2), 100);
    pull(*m_client, id, 0);

    const Message state = m_client->simple(ipc_tools::GET_STATE);
    ASSERT_EQ(state.type, ipc_tools::RETURN_STATE);
    rapidjson::Document doc;
    doc.Parse(reply_text(state).c_str());
    ASSERT_FALSE(doc.HasParseError());
    ASSERT_TRUE(doc.HasMember("ServerInformation"));
    EXPECT_TRUE(doc["ServerInformation"].IsObject());

    const Message stats = m_client->simple(ipc_tools::GET_STATISTICS);
    ASSERT_EQ(stats.type, ipc_tools::RETURN_STATISTICS);
    const auto* s = stats.get_message_data()->content_as_ServerStats();
    EXPECT_EQ(s->lifetime_reads_in(), 2u);
    EXPECT_EQ(s->lifetime_reads_out(), 1u);
    ASSERT_EQ(s->client_statistics()->size(), 1u);
    EXPECT_EQ(s->client_statistics()->Get(0)->input_read_count(), 2u);
    EXPECT_EQ(s->client_statistics()->Get(0)->output_read_count(), 1u);
    const Message again = m_client->simple(ipc_tools::GET_STATISTICS);
    EXPECT_EQ(again.get_message_data()->content_as_ServerStats()->period_reads_in(), 0u)
        << "a period ends at each statistics request";

    const Message kits = m_client->simple(ipc_tools::GET_BARCODE_KITS);
    EXPECT_EQ(kits.get_message_data()->content_as_ServerListsData()->barcode_kits()->size(),
              m_server->options().barcode_kits.size());
    const Message lamp = m_client->simple(ipc_tools::GET_LAMP_KITS);
    EXPECT_EQ(lamp.get_message_data()->content_as_ServerListsData()->lamp_kits()->size(),
              m_server->options().lamp_kits.size());
}

TEST_F(SimServerTest, ServesOnAnIpcPathAndComesBackAfterStop) {
    const std::string dir = ::testing::TempDir() + "simserver_ipc_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    SimServer server;
    server.start("ipc://" + dir + "/sim.sock");
    EXPECT_EQ(server.address(), "ipc://" + dir + "/sim.sock");
    WireClient client(server.endpoint());
    EXPECT_EQ(client.simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
    server.stop();
    EXPECT_FALSE(server.running());
    server.start();
    // A request sent into the old connection may be lost with it (ZeroMQ drops what was
    // queued on a pipe that breaks), as the client library's time-out handles; a fresh
    // socket shows the server is back at the same path.
    WireClient again(server.endpoint());
    EXPECT_EQ(again.simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
    server.stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plinx_testing
