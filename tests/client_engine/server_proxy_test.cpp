/*
 * Checks the four server queries of the proxy namespace against a simulated server: the state,
 * barcode kits, lamp kits and statistics they decode from good replies, and the exception type and
 * text for each wrong, short, malformed, silent or missing reply. Every query takes only an
 * address and a poll time and makes its own connection, so the tests pass strings and the shared
 * POLL_MS. Faults added to the server before a query replace its answer to one request type, and
 * raw faults send hand-built flatbuffers to test lists whose entries share storage. Two tests also
 * connect a BasecallClient, to show that queries and the engine run side by side.
 */
#include "client_engine/server_proxy.h"

#include "client_engine/basecall_client.h"
#include "testing/sim_server.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <climits>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace proxy = basecall_service::server_proxy;
using plinx_testing::Fault;
using plinx_testing::Malformed;
using plinx_testing::SimServer;
using plinx_testing::SimServerOptions;

namespace {

// One poll for a reply; a silent server costs four. Long enough that a loaded CI machine
// running sanitizer builds in parallel still answers the ordinary requests in time.
constexpr unsigned POLL_MS = 100;

// Fixture with one simulated server per test. Subclasses pass their own options to change what the
// server reports, and SetUp then binds it to a free loopback port.
class ServerProxyTest : public ::testing::Test {
protected:
    // The options are moved into the server before SetUp runs, so a subclass has to choose its kit
    // lists in its constructor.
    explicit ServerProxyTest(SimServerOptions options = {}) : server(std::move(options)) {}
    void SetUp() override { server.start("tcp://127.0.0.1:*"); }
    SimServer server;
};

// Runs one query and discards its result, so a table can name any of the four.
using Query = std::function<void(const std::string& address)>;

// The four queries wrapped with one signature, so the failure table and message_of can call any of
// them. Each lambda throws away the result, because only what is thrown is compared.
const Query STATE = [](const std::string& a) { proxy::get_server_internal_state(a, POLL_MS); };
const Query BARCODE_KITS = [](const std::string& a) { proxy::get_barcode_kits(a, POLL_MS); };
const Query LAMP_KITS = [](const std::string& a) { proxy::get_lamp_kits(a, POLL_MS); };
const Query STATISTICS = [](const std::string& a) { proxy::get_server_statistics(a, POLL_MS); };

// Chooses which exception type message_of must catch for a row. A switch is needed because the
// type cannot be held in a value.
enum class Thrown { invalid_response, bad_request, bad_reply, timeout };

// One row of the query failure table: the query to run, the fault the server applies to that
// query's request type, the exception kind expected and its exact what() text.
struct FailureCase {
    std::string name;
    Query query;
    Fault fault;
    Thrown thrown;
    std::string message;
};

// gtest calls this to print a parameter, so failures show the row's name and not the function
// object or the fault.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class QueryFailure : public ServerProxyTest, public ::testing::WithParamInterface<FailureCase> {};

// Returns what() of an Exception thrown by the query. Exceptions of any other type are not caught
// here, so they reach gtest and fail the test. When nothing is thrown, the marker string comes
// back and makes the EXPECT_EQ fail with a readable value.
template <typename Exception>
std::string message_of(const Query& query, const std::string& address) {
    try {
        query(address);
    } catch (const Exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

}  // namespace

// The state query hands back the server's JSON text unchanged. The test parses it and checks one
// known field, and the empty connection id in the log shows that queries are sent without a
// client's id.
TEST_F(ServerProxyTest, InternalStateIsTheServersJson) {
    const auto text = proxy::get_server_internal_state(server.address(), POLL_MS);
    rapidjson::Document document;
    ASSERT_FALSE(document.Parse(text.c_str()).HasParseError()) << text;
    ASSERT_TRUE(document.HasMember("ServerInformation"));
    EXPECT_STREQ(document["ServerInformation"]["server_name"].GetString(), "plinx_sim_server");
    EXPECT_EQ(server.log().count(ipc_tools::GET_STATE), 1u);
    EXPECT_TRUE(server.log().entries(ipc_tools::GET_STATE)[0].connection_id.empty());
}

// Kits must come back in the server's order and with every field kept. The server holds the
// indices unsigned and the client exposes them as int, so each one is cast before the comparison.
TEST_F(ServerProxyTest, BarcodeKitsComeInTheServersOrder) {
    const auto kits = proxy::get_barcode_kits(server.address(), POLL_MS);
    const auto& expected = server.options().barcode_kits;
    ASSERT_EQ(kits.size(), expected.size());
    for (size_t i = 0; i < kits.size(); ++i) {
        SCOPED_TRACE(expected[i].kit_name);
        EXPECT_EQ(kits[i].kit_name, expected[i].kit_name);
        EXPECT_EQ(kits[i].first_index, static_cast<int>(expected[i].first_index));
        EXPECT_EQ(kits[i].last_index, static_cast<int>(expected[i].last_index));
        EXPECT_EQ(kits[i].first_inner_index, static_cast<int>(expected[i].first_inner_index));
        EXPECT_EQ(kits[i].last_inner_index, static_cast<int>(expected[i].last_inner_index));
        EXPECT_EQ(kits[i].is_dual, expected[i].is_dual);
        EXPECT_EQ(kits[i].is_both_ends, expected[i].is_both_ends);
        EXPECT_EQ(kits[i].uses_barcode_12a, expected[i].uses_barcode_12a);
        EXPECT_EQ(kits[i].barcode_name_format, expected[i].barcode_name_format);
    }
}

// Targets are compared as whole lists. This covers kits that have targets and kits that have none.
TEST_F(ServerProxyTest, LampKitsKeepTheirTargets) {
    const auto kits = proxy::get_lamp_kits(server.address(), POLL_MS);
    const auto& expected = server.options().lamp_kits;
    ASSERT_EQ(kits.size(), expected.size());
    for (size_t i = 0; i < kits.size(); ++i) {
        SCOPED_TRACE(expected[i].kit_name);
        EXPECT_EQ(kits[i].kit_name, expected[i].kit_name);
        EXPECT_EQ(kits[i].first_index, static_cast<int>(expected[i].first_index));
        EXPECT_EQ(kits[i].last_index, static_cast<int>(expected[i].last_index));
        EXPECT_EQ(kits[i].barcode_name_format, expected[i].barcode_name_format);
        EXPECT_EQ(kits[i].targets, expected[i].targets);  // a kit without targets: empty
    }
}

// A fresh server reports zeros and no clients. After one engine connects, exactly one client entry
// appears with zero read counts, which shows that the statistics query itself is not counted as a
// client.
TEST_F(ServerProxyTest, StatisticsCountEveryConnectedClient) {
    auto empty = proxy::get_server_statistics(server.address(), POLL_MS);
    EXPECT_EQ(empty.lifetime_reads_in, 0u);
    EXPECT_EQ(empty.lifetime_reads_out, 0u);
    EXPECT_EQ(empty.period_reads_in, 0u);
    EXPECT_EQ(empty.period_reads_out, 0u);
    EXPECT_TRUE(empty.client_statistics.empty());

    basecall_service::BasecallClient engine(50000, 20, true, false, nullptr);
    ipc_tools::ConnectionInfo info;
    info.config_name = server.options().configs[0].name;
    engine.connect(server.address(), POLL_MS, 1, info);
    ASSERT_EQ(engine.get_connection_state().get_status(),
              basecall_service::ClientStatus::connected);
    const auto one = proxy::get_server_statistics(server.address(), POLL_MS);
    ASSERT_EQ(one.client_statistics.size(), 1u);
    EXPECT_EQ(one.client_statistics[0].input_read_count, 0u);
    EXPECT_EQ(one.client_statistics[0].output_read_count, 0u);
}

// A RETURN_STATISTICS reply that carries none of the counters and no client list decodes as all
// zeros and an empty list, not as an error. Summing the four counters checks every one of them in
// a single assertion.
TEST_F(ServerProxyTest, AnEmptyStatisticsTableReadsAsZero) {
    // The server leaves out every counter and the client list.
    server.faults().add(Fault::reply(ipc_tools::GET_STATISTICS, ipc_tools::RETURN_STATISTICS));
    const auto stats = proxy::get_server_statistics(server.address(), POLL_MS);
    EXPECT_EQ(stats.lifetime_reads_in + stats.lifetime_reads_out + stats.period_reads_in +
                  stats.period_reads_out,
              0u);
    EXPECT_TRUE(stats.client_statistics.empty());
}

namespace {

// Options for a server with both kit lists empty. An empty list must come back as an empty vector
// and not be taken for a missing one.
SimServerOptions without_kits() {
    SimServerOptions options;
    options.barcode_kits.clear();
    options.lamp_kits.clear();
    return options;
}

class ServerWithoutKits : public ServerProxyTest {
protected:
    ServerWithoutKits() : ServerProxyTest(without_kits()) {}
};

// One barcode kit whose indices do not fit in int. 0x80000000 is 2147483648 and converts to
// INT_MIN, and 0xFFFFFFFF converts to -1 under two's complement.
SimServerOptions with_huge_indices() {
    SimServerOptions options;
    options.barcode_kits.resize(1);
    options.barcode_kits[0].first_index = 0x80000000u;
    options.barcode_kits[0].last_index = 0xFFFFFFFFu;
    return options;
}

class ServerWithHugeIndices : public ServerProxyTest {
protected:
    ServerWithHugeIndices() : ServerProxyTest(with_huge_indices()) {}
};

}  // namespace

TEST_F(ServerWithoutKits, EmptyListsAreNoError) {
    EXPECT_TRUE(proxy::get_barcode_kits(server.address(), POLL_MS).empty());
    EXPECT_TRUE(proxy::get_lamp_kits(server.address(), POLL_MS).empty());
}

// The proxy converts the unsigned indices to int without clamping them and without an error, so
// values of INT_MAX + 1 and above wrap around to negative numbers.
TEST_F(ServerWithHugeIndices, IndicesAboveIntMaxReadAsNegative) {
    const auto kits = proxy::get_barcode_kits(server.address(), POLL_MS);
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].first_index, INT_MIN);
    EXPECT_EQ(kits[0].last_index, -1);
}

// Each row's fault makes its query throw the expected exception with the exact text. The query
// that follows on the same address must still succeed, because every call makes its own connection
// and is not held up by the earlier request that never got a reply or was rejected.
TEST_P(QueryFailure, ReachesTheCaller) {
    const auto& param = GetParam();
    server.faults().add(param.fault);
    const auto address = server.address();
    switch (param.thrown) {
        case Thrown::invalid_response:
            EXPECT_EQ(message_of<ipc_tools::InvalidResponse>(param.query, address), param.message);
            break;
        case Thrown::bad_request:
            EXPECT_EQ(message_of<ipc_tools::BadRequest>(param.query, address), param.message);
            break;
        case Thrown::bad_reply:
            EXPECT_EQ(message_of<ipc_tools::BadReply>(param.query, address), param.message);
            break;
        case Thrown::timeout:
            EXPECT_EQ(message_of<ipc_tools::TimeoutError>(param.query, address), param.message);
            break;
    }
    // Every query has its own socket: the next one works although this one never got
    // (or rejected) its reply.
    EXPECT_NO_THROW(proxy::get_server_internal_state(address, POLL_MS));
}

// Three groups of rows. Reply types that do not fit the query become InvalidResponse naming the
// type received. Bad requests, silence and short replies keep their transport exception and its
// text. Replies of the right type that lack a needed field become InvalidResponse saying what is
// missing, and a missing payload gets the same text as a missing list.
INSTANTIATE_TEST_SUITE_P(
    Replies, QueryFailure,
    ::testing::Values(
        // Wrong reply types.
        FailureCase{"state_wrong_type", STATE,
                    Fault::reply(ipc_tools::GET_STATE, ipc_tools::SUCCESS),
                    Thrown::invalid_response,
                    "Could not retrieve state from server, invalid reply: SUCCESS"},
        FailureCase{"kits_wrong_type", BARCODE_KITS,
                    Fault::reply(ipc_tools::GET_BARCODE_KITS, ipc_tools::RETURN_STATISTICS),
                    Thrown::invalid_response,
                    "Could not retrieve barcode kits from server, invalid reply: "
                    "RETURN_STATISTICS"},
        FailureCase{"lamp_wrong_type", LAMP_KITS,
                    Fault::reply(ipc_tools::GET_LAMP_KITS, ipc_tools::RETURN_STATE, 0, "{}"),
                    Thrown::invalid_response,
                    "Could not retrieve lamp kits from server, invalid reply: "
                    "RETURN_STATE"},
        FailureCase{"stats_wrong_type", STATISTICS,
                    Fault::reply(ipc_tools::GET_STATISTICS, ipc_tools::RETURN_CONFIGS),
                    Thrown::invalid_response,
                    "Could not retrieve statistics from server, invalid reply: "
                    "RETURN_CONFIGS"},
        // Transport failures pass through unchanged.
        FailureCase{"state_bad_request", STATE,
                    Fault::reply(ipc_tools::GET_STATE, ipc_tools::BAD_REQUEST, 0, "busy"),
                    Thrown::bad_request, "Bad request message: GET_STATE. busy"},
        FailureCase{"kits_bad_request", BARCODE_KITS,
                    Fault::reply(ipc_tools::GET_BARCODE_KITS, ipc_tools::BAD_REQUEST),
                    Thrown::bad_request, "Bad request message: GET_BARCODE_KITS. "},
        FailureCase{"lamp_silent", LAMP_KITS, Fault::dropped(ipc_tools::GET_LAMP_KITS),
                    Thrown::timeout, "Timeout waiting for reply to request: GET_LAMP_KITS"},
        FailureCase{"stats_silent", STATISTICS, Fault::dropped(ipc_tools::GET_STATISTICS),
                    Thrown::timeout, "Timeout waiting for reply to request: GET_STATISTICS"},
        FailureCase{"state_short_reply", STATE, Fault::short_reply(ipc_tools::GET_STATE),
                    Thrown::bad_reply,
                    "Could not interpret message from server for request: GET_STATE. "
                    "Reply: UNSET"},
        // Replies of the right type that lack what is read from them.
        FailureCase{"state_without_text", STATE,
                    Fault::malformed_reply(ipc_tools::GET_STATE, Malformed::text_missing),
                    Thrown::invalid_response,
                    "Could not retrieve state from server, malformed reply: "
                    "RETURN_STATE without text"},
        FailureCase{
            "kits_list_missing", BARCODE_KITS,
            Fault::malformed_reply(ipc_tools::GET_BARCODE_KITS, Malformed::barcode_kits_missing),
            Thrown::invalid_response,
            "Could not retrieve barcode kits from server, malformed reply: "
            "RETURN_CONFIGS without a barcode kit list"},
        FailureCase{"kits_payload_missing", BARCODE_KITS,
                    Fault::malformed_reply(ipc_tools::GET_BARCODE_KITS, Malformed::payload_missing),
                    Thrown::invalid_response,
                    "Could not retrieve barcode kits from server, malformed reply: "
                    "RETURN_CONFIGS without a barcode kit list"},
        FailureCase{
            "kit_name_missing", BARCODE_KITS,
            Fault::malformed_reply(ipc_tools::GET_BARCODE_KITS, Malformed::kit_name_missing),
            Thrown::invalid_response,
            "Could not retrieve barcode kits from server, malformed reply: "
            "barcode kit entry without its name or name format"},
        FailureCase{
            "kit_format_missing", BARCODE_KITS,
            Fault::malformed_reply(ipc_tools::GET_BARCODE_KITS, Malformed::kit_format_missing),
            Thrown::invalid_response,
            "Could not retrieve barcode kits from server, malformed reply: "
            "barcode kit entry without its name or name format"},
        FailureCase{"lamp_list_missing", LAMP_KITS,
                    Fault::malformed_reply(ipc_tools::GET_LAMP_KITS, Malformed::lamp_kits_missing),
                    Thrown::invalid_response,
                    "Could not retrieve lamp kits from server, malformed reply: "
                    "RETURN_CONFIGS without a lamp kit list"},
        FailureCase{
            "lamp_kit_name_missing", LAMP_KITS,
            Fault::malformed_reply(ipc_tools::GET_LAMP_KITS, Malformed::lamp_kit_name_missing),
            Thrown::invalid_response,
            "Could not retrieve lamp kits from server, malformed reply: lamp "
            "kit entry without its name or name format"},
        FailureCase{
            "stats_table_missing", STATISTICS,
            Fault::malformed_reply(ipc_tools::GET_STATISTICS, Malformed::stats_payload_missing),
            Thrown::invalid_response,
            "Could not retrieve statistics from server, malformed reply: "
            "RETURN_STATISTICS without its table"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

namespace {

// A lists reply whose entries all point at one kit table, and whose texts all point at one
// long string: a few hundred kilobytes on the wire that would name gigabytes of copies.
std::string shared_entry_lists(bool lamp, std::size_t entries, std::size_t text_length) {
    // Builds the reply by hand so that entries can share offsets, which is something the simulated
    // server's own encoder gives no way to do.
    flatbuffers::FlatBufferBuilder fbb;
    const auto text = fbb.CreateString(std::string(text_length, 'k'));
    flatbuffers::Offset<plinx_ipc::ServerListsData> lists;
    if (lamp) {
        // All targets point at the single text offset. For lamp kits the sharing lies in one kit's
        // targets, not in the list of kits.
        const auto targets =
            fbb.CreateVector(std::vector<flatbuffers::Offset<flatbuffers::String>>(entries, text));
        // The kit's name and name format reuse the same string, so the decoded name is text_length
        // copies of 'k'.
        const auto kit = plinx_ipc::CreateLampKitDefinition(fbb, text, 1, 96, text, targets);
        lists = plinx_ipc::CreateServerListsData(
            fbb, 0, 0, 0,
            fbb.CreateVector(
                std::vector<flatbuffers::Offset<plinx_ipc::LampKitDefinition>>(1, kit)));
    } else {
        // The barcode list repeats this one kit offset entries times, so the reply grows by only 4
        // bytes per entry while every decoded kit copies the whole name twice.
        const auto kit = plinx_ipc::CreateBarcodeKitDefinition(fbb, text, false, false, false, 1,
                                                               12, 0, 0, text);
        lists = plinx_ipc::CreateServerListsData(
            fbb, 0, 0,
            fbb.CreateVector(
                std::vector<flatbuffers::Offset<plinx_ipc::BarcodeKitDefinition>>(entries, kit)));
    }
    // The zero offsets in CreateServerListsData leave those fields unset, so the reply carries
    // only the one list under test.
    const plinx_ipc::ProtocolVersion version(7, 0, 0);
    fbb.Finish(plinx_ipc::CreateMessageData(
                   fbb, &version, 0, plinx_ipc::MessageContent_ServerListsData, lists.Union()),
               plinx_ipc::MessageDataIdentifier());
    // Copies out the finished buffer, which carries MessageDataIdentifier, so that a raw fault can
    // send it as the whole reply.
    return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace

// Both lists are refused before anything is copied, with an InvalidResponse naming the memory
// check. The refusal is the same whether the sharing is across kits or across one kit's targets.
// 20000 times 65536 bytes is 1310720000 bytes of names to be built.
TEST_F(ServerProxyTest, KitListsThatWouldTakeFarMoreMemoryThanTheReplyCarryAreRefused) {
    // 20000 entries x 64 KiB of text each: over 1 GiB of copies from a reply of 144 KiB.
    server.faults().add(
        Fault::raw(ipc_tools::GET_BARCODE_KITS, shared_entry_lists(false, 20000, 64 * 1024)));
    server.faults().add(
        Fault::raw(ipc_tools::GET_LAMP_KITS, shared_entry_lists(true, 20000, 64 * 1024)));
    EXPECT_EQ(message_of<ipc_tools::InvalidResponse>(BARCODE_KITS, server.address()),
              "Could not retrieve barcode kits from server, malformed reply: the list takes "
              "more memory than the reply carries");
    EXPECT_EQ(message_of<ipc_tools::InvalidResponse>(LAMP_KITS, server.address()),
              "Could not retrieve lamp kits from server, malformed reply: the list takes more "
              "memory than the reply carries");
}

// The decoded copies come to 100 times 256, or 25600 bytes, for a reply of about 700 bytes.
// Together with the refused case this brackets the proxy's limit, and the kits must be returned in
// full.
TEST_F(ServerProxyTest, KitListsSharingTextsWithinTheReplysWorthAreRead) {
    // Sharing is allowed as such: 100 entries of one 256-byte name fit what the reply may hold.
    server.faults().add(
        Fault::raw(ipc_tools::GET_BARCODE_KITS, shared_entry_lists(false, 100, 256)));
    server.faults().add(Fault::raw(ipc_tools::GET_LAMP_KITS, shared_entry_lists(true, 100, 256)));
    const auto kits = proxy::get_barcode_kits(server.address(), POLL_MS);
    ASSERT_EQ(kits.size(), 100u);
    EXPECT_EQ(kits[99].kit_name, std::string(256, 'k'));
    const auto lamp_kits = proxy::get_lamp_kits(server.address(), POLL_MS);
    ASSERT_EQ(lamp_kits.size(), 1u);
    EXPECT_EQ(lamp_kits[0].targets.size(), 100u);
}

// A stopped server leaves the port with no listener, and the query ends in the same TimeoutError
// as a silent server rather than a connection error.
TEST(ServerProxy, NoServerAtTheAddressIsATimeout) {
    // Bind and stop a server, so that the port is known to be free of a listener.
    SimServer server;
    server.start("tcp://127.0.0.1:*");
    const auto address = server.address();
    server.stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(message_of<ipc_tools::TimeoutError>(STATE, address),
              "Timeout waiting for reply to request: GET_STATE");
    // With POLL_MS at 100, at least 400 ms must pass. This shows that the client waited through
    // all four polls before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * POLL_MS));
}

// Six threads each run five rounds of all four queries while an engine stays connected. The
// queries and the engine must not disturb each other, and every statistics reply must still list
// only the engine as a client.
TEST_F(ServerProxyTest, ManyQueriesAtOnceBesideAConnectedEngine) {
    basecall_service::BasecallClient engine(50000, 20, true, false, nullptr);
    ipc_tools::ConnectionInfo info;
    info.config_name = server.options().configs[0].name;
    engine.connect(server.address(), POLL_MS, 1, info);
    ASSERT_EQ(engine.get_connection_state().get_status(),
              basecall_service::ClientStatus::connected);

    const auto address = server.address();
    const size_t kit_count = server.options().barcode_kits.size();
    const size_t lamp_count = server.options().lamp_kits.size();
    std::vector<std::future<void>> runs;
    // 6 threads times 5 rounds gives the 30 GET_STATE requests checked below, which also shows
    // that the engine sent none of its own during the run.
    for (int i = 0; i < 6; ++i) {
        runs.push_back(std::async(std::launch::async, [=] {
            for (int round = 0; round < 5; ++round) {
                EXPECT_FALSE(proxy::get_server_internal_state(address, POLL_MS).empty());
                EXPECT_EQ(proxy::get_barcode_kits(address, POLL_MS).size(), kit_count);
                EXPECT_EQ(proxy::get_lamp_kits(address, POLL_MS).size(), lamp_count);
                EXPECT_EQ(proxy::get_server_statistics(address, POLL_MS).client_statistics.size(),
                          1u);
            }
        }));
    }
    for (auto& run : runs) {
        run.get();
    }
    // Exactly 30 requests shows that no query was retried or lost.
    EXPECT_EQ(server.log().count(ipc_tools::GET_STATE), 30u);
    // The engine's own connection is untouched by the queries.
    EXPECT_EQ(engine.get_connection_state().get_status(),
              basecall_service::ClientStatus::connected);
    // Disconnecting must send exactly one DISCONNECT. The wait allows for the server reading it
    // after disconnect has returned.
    engine.disconnect();
    // Sent as the worker ends; the server may read it a moment after disconnect returned.
    EXPECT_TRUE(server.log().wait_for_count(ipc_tools::DISCONNECT, 1, std::chrono::seconds(5)));
    EXPECT_EQ(server.log().count(ipc_tools::DISCONNECT), 1u);
}
