// Stateless server queries against the simulated server and a dead address, and the naming
// of kit barcodes.

#include "tests/api/api_test_support.h"

#include "plinx/server_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace sq = plinx::server_query;
using plinx::Result;
using plinx_testing::Fault;
using namespace std::chrono_literals;

// Short enough that the dead-address and dropped-reply cases finish quickly, long enough for a
// local simulated server to answer.
constexpr std::uint32_t TIMEOUT_MS = 500;

// The fixture supplies a running simulated server and make_client, both used below.
class ServerQuery : public api_test::SimServerTest {};

// The simulated server lists three barcode kits; a second call must add three more behind the
// first three, in the same order, rather than replace them.
TEST_F(ServerQuery, BarcodeKitsInServerOrderAppendedEachTime) {
    std::vector<sq::BarcodeKitDefinition> kits;
    ASSERT_EQ(sq::get_barcode_kits(server.address(), kits, TIMEOUT_MS), Result::success);
    ASSERT_EQ(kits.size(), 3u);
    EXPECT_EQ(kits[0].kit_name(), "SQK-RBK004");
    EXPECT_EQ(kits[1].kit_name(), "EXP-NBD104");
    EXPECT_TRUE(kits[1].is_both_ends());
    EXPECT_EQ(kits[1].last_index(), 24);
    const auto& dual = kits[2];
    EXPECT_EQ(dual.kit_name(), "EXP-DUAL00");
    EXPECT_TRUE(dual.is_dual());
    EXPECT_EQ(dual.first_index(), 1);
    EXPECT_EQ(dual.last_index(), 96);
    EXPECT_EQ(dual.first_inner_index(), 1);
    EXPECT_EQ(dual.last_inner_index(), 12);
    EXPECT_EQ(dual.generate_barcode_name(7, 12), "barcode_external07_internal2a");
    // A single-ended kit ignores the inner argument: inner 99 still gives "barcode03".
    EXPECT_EQ(kits[0].generate_barcode_name(3, 99), "barcode03");

    ASSERT_EQ(sq::get_barcode_kits(server.address(), kits, TIMEOUT_MS), Result::success);
    ASSERT_EQ(kits.size(), 6u);
    EXPECT_EQ(kits[3].kit_name(), "SQK-RBK004");
    EXPECT_EQ(kits[5].kit_name(), "EXP-DUAL00");
}

// The second lamp kit has no targets, so an empty list is a valid result, not a failure.
TEST_F(ServerQuery, LampKitsWithTheirTargets) {
    std::vector<sq::LampKitDefinition> kits;
    ASSERT_EQ(sq::get_lamp_kits(server.address(), kits, TIMEOUT_MS), Result::success);
    ASSERT_EQ(kits.size(), 2u);
    EXPECT_EQ(kits[0].kit_name(), "SQK-LAMP001");
    EXPECT_EQ(kits[0].targets(), (std::vector<std::string>{"ENV", "ORF1ab", "N"}));
    // Lamp names never take the "a" suffix: index 12 gives "FIP12".
    EXPECT_EQ(kits[0].generate_barcode_name(12), "FIP12");
    EXPECT_TRUE(kits[1].targets().empty());
    EXPECT_EQ(kits[1].last_index(), 8);

    // Appended behind what the vector holds.
    ASSERT_EQ(sq::get_lamp_kits(server.address(), kits, TIMEOUT_MS), Result::success);
    ASSERT_EQ(kits.size(), 4u);
    EXPECT_EQ(kits[2].kit_name(), "SQK-LAMP001");
    EXPECT_EQ(kits[3].kit_name(), "SQK-LAMP002");
    // Both calls fill targets from the same server data, so the appended copy matches the first.
    EXPECT_EQ(kits[0].targets(), kits[2].targets());
}

// Passes `count` reads, tags from `first` on, each short enough for one raw block, and waits
// until the server has accepted `accepted_in_total` reads over its life.
void pass_accepted(plinx::PlinxClient& client, plinx_testing::SimServer& server,
                   std::uint32_t first, std::uint32_t count, std::size_t accepted_in_total) {
    // The total is counted over the server's whole log, so callers pass running totals: 3, then 4
    // after one more read, then 6 after two reads from a second client.
    for (std::uint32_t tag = first; tag < first + count; ++tag) {
        plinx::Read read = api_test::make_read(tag, 1500);
        ASSERT_EQ(client.pass_read(read, 1000), plinx::PassReadResult::success);
    }
    // The ASSERTs here return only from this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE so
    // a failed pass or a 10 s wait with too few accepted blocks also stops the test.
    ASSERT_TRUE(server.log().wait_until(
        [&](const std::vector<plinx_testing::LoggedRequest>& entries) {
            return static_cast<std::size_t>(
                       std::count_if(entries.begin(), entries.end(), [](const auto& e) {
                           return e.type == ipc_tools::PASS_FIRST_RAW_BLOCK &&
                                  e.reply == ipc_tools::RAW_BLOCK_ACCEPTED;
                       })) >= accepted_in_total;
        },
        10s));
}

// The server's counters, each a different number, and one entry per connected client in
// the server's order (its input and output counts differ too), behind the caller's entries.
TEST_F(ServerQuery, StatisticsOverwriteCountersAndAppendClients) {
    // Reads go out as well as in during the first period, so the first statistics show equal input
    // and output counts.
    auto first = make_client();
    ASSERT_EQ(first->connect(), Result::success);
    ASSERT_NO_FATAL_FAILURE(pass_accepted(*first, server, 1, 3, 3));
    std::list<plinx::Read> reads;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls for completed reads; between polls it waits up to 50 ms for one more called-block
    // request, so the loop neither spins nor outlives the 10 s deadline.
    while (reads.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        first->get_completed_reads(reads);
        server.log().wait_for_count(ipc_tools::GET_FIRST_CALLED_BLOCK,
                                    server.log().count(ipc_tools::GET_FIRST_CALLED_BLOCK) + 1,
                                    50ms);
    }
    ASSERT_EQ(reads.size(), 3u);

    // A period runs from one statistics request to the next.
    sq::ServerStatistics stats;
    // This request also ends the first period, so period counts start again from zero after it.
    ASSERT_EQ(sq::get_server_statistics(server.address(), stats, TIMEOUT_MS), Result::success);
    EXPECT_EQ(stats.lifetime_reads_in, 3u);
    EXPECT_EQ(stats.lifetime_reads_out, 3u);
    EXPECT_EQ(stats.period_reads_in, 3u);
    EXPECT_EQ(stats.period_reads_out, 3u);
    ASSERT_EQ(stats.client_statistics.size(), 1u);
    EXPECT_EQ(stats.client_statistics[0].input_read_count, 3u);
    EXPECT_EQ(stats.client_statistics[0].output_read_count, 3u);

    // From here on the server keeps what it is given.
    server.faults().add(
        Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING).repeat(0));
    // Tags restart at 1 for the second client, since each read belongs to its own client.
    ASSERT_NO_FATAL_FAILURE(pass_accepted(*first, server, 4, 1, 4));
    auto second = make_client();
    ASSERT_EQ(second->connect(), Result::success);
    ASSERT_NO_FATAL_FAILURE(pass_accepted(*second, server, 1, 2, 6));

    // Poisoned counters show they are overwritten; the two preset client entries show the client
    // list is appended to.
    stats.lifetime_reads_in = 999;
    stats.period_reads_out = 999;
    stats.client_statistics = {{11, 12}, {21, 22}};
    ASSERT_EQ(sq::get_server_statistics(server.address(), stats, TIMEOUT_MS), Result::success);
    // Expected values: lifetime in 3+1+2 = 6; lifetime out stays 3, since no read left after the
    // fault; period in 1+2 = 3 and period out 0 since the last request; the clients follow the two
    // preset entries as {4,3} and {2,0}.
    EXPECT_EQ(stats.lifetime_reads_in, 6u);
    EXPECT_EQ(stats.lifetime_reads_out, 3u);
    EXPECT_EQ(stats.period_reads_in, 3u);
    EXPECT_EQ(stats.period_reads_out, 0u);
    ASSERT_EQ(stats.client_statistics.size(), 4u);
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{11, 12}, {21, 22}, {4, 3}, {2, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stats.client_statistics[i].input_read_count, expected[i].first) << i;
        EXPECT_EQ(stats.client_statistics[i].output_read_count, expected[i].second) << i;
    }
}

// With no client connected, the counters are still overwritten, so the preset 7 becomes 0, while
// the client list gets nothing appended and keeps what the caller put in.
TEST_F(ServerQuery, NoConnectedClientsAppendNothing) {
    sq::ServerStatistics stats;
    stats.period_reads_in = 7;
    ASSERT_EQ(sq::get_server_statistics(server.address(), stats, TIMEOUT_MS), Result::success);
    EXPECT_TRUE(stats.client_statistics.empty());
    EXPECT_EQ(stats.period_reads_in, 0u);

    stats.client_statistics = {{1, 2}};
    ASSERT_EQ(sq::get_server_statistics(server.address(), stats, TIMEOUT_MS), Result::success);
    ASSERT_EQ(stats.client_statistics.size(), 1u);
    EXPECT_EQ(stats.client_statistics[0].input_read_count, 1u);
    EXPECT_EQ(stats.client_statistics[0].output_read_count, 2u);
}

// Leading and trailing spaces, newlines and odd spacing must survive: the internal state is handed
// back byte for byte, not reparsed.
TEST_F(ServerQuery, InternalStateIsPassedThroughExactly) {
    const std::string text = "  {\n  \"ServerInformation\" : { \"a\" : 1 } ,\n \"x\": [1, 2]}\n ";
    server.faults().add(Fault::reply(ipc_tools::GET_STATE, ipc_tools::RETURN_STATE, 0, text));
    std::string state;
    ASSERT_EQ(sq::get_server_internal_state(server.address(), state, TIMEOUT_MS), Result::success);
    EXPECT_EQ(state, text);
}

TEST_F(ServerQuery, ServerInformationOfTheSimulatedServer) {
    std::string information;
    ASSERT_EQ(sq::get_server_information(server.address(), information, TIMEOUT_MS),
              Result::success);
    // The server information is the state's ServerInformation value written back compact: it must
    // start with the server_name member and hold no spaces or newlines.
    EXPECT_EQ(information.rfind("{\"server_name\":\"plinx_sim_server\",", 0), 0u) << information;
    EXPECT_EQ(information.find(' '), std::string::npos);
    EXPECT_EQ(information.find('\n'), std::string::npos);
}

// state is the text the server returns for its internal state; information is checked only when
// expected is success.
struct InformationCase {
    const char* name;
    std::string state;
    Result expected;
    std::string information;  // for success
};

void PrintTo(const InformationCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerInformation : public api_test::SimServerTest,
                          public ::testing::WithParamInterface<InformationCase> {};

TEST_P(ServerInformation, StateTextTable) {
    const InformationCase& c = GetParam();
    server.faults().add(Fault::reply(ipc_tools::GET_STATE, ipc_tools::RETURN_STATE, 0, c.state));
    // The preset "unchanged" shows that every failing case leaves the out-parameter as it was.
    std::string information = "unchanged";
    EXPECT_EQ(sq::get_server_information(server.address(), information, TIMEOUT_MS), c.expected);
    EXPECT_EQ(information,
              c.expected == Result::success ? c.information : std::string("unchanged"));
}

// Builds depth opening brackets followed by as many closing ones: depth 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Taken together, the cases require a root object whose first member named ServerInformation is
// written back compact, and fail on a missing member, an array root, non-JSON text or trailing
// text. Depth 200 is written back, depth 100000 fails, and depth 200000 in another member still
// succeeds because only the chosen value is written back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerInformation,
    ::testing::Values(
        InformationCase{"object_written_compact",
                        "{ \"ServerInformation\" : { \"n\" : 1 , \"s\" : [ true, null ] } }",
                        Result::success, "{\"n\":1,\"s\":[true,null]}"},
        InformationCase{"first_member_of_the_name_counts",
                        "{\"ServerInformation\": 1, \"ServerInformation\": 2}", Result::success,
                        "1"},
        InformationCase{"member_missing", "{\"Other\": {}}", Result::failed, ""},
        InformationCase{"root_is_an_array", "[{\"ServerInformation\": {}}]", Result::failed, ""},
        // Laid out in memory as an object's one member would be.
        InformationCase{"root_is_an_array_of_name_and_value", "[\"ServerInformation\", {\"a\": 1}]",
                        Result::failed, ""},
        InformationCase{"not_json", "ServerInformation", Result::failed, ""},
        InformationCase{"trailing_text", "{\"ServerInformation\": {}} x", Result::failed, ""},
        InformationCase{"deep_but_allowed", "{\"ServerInformation\": " + nested_arrays(200) + "}",
                        Result::success, nested_arrays(200)},
        InformationCase{"too_deep_to_write_back",
                        "{\"ServerInformation\": " + nested_arrays(100000) + "}", Result::failed,
                        ""},
        InformationCase{"too_deep_to_parse_recursively",
                        "{\"ServerInformation\": 1, \"x\": " + nested_arrays(200000) + "}",
                        Result::success, "1"}),
    [](const ::testing::TestParamInfo<InformationCase>& info) { return info.param.name; });

// Every query maps the transport's failures to codes and leaves its out-parameter alone.
struct FailureCase {
    const char* name;
    // Installs a fault on the server before the query runs; some cases need no live reply at all.
    std::function<void(plinx_testing::SimServer&)> arrange;
    Result expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class QueryFailures : public api_test::SimServerTest,
                      public ::testing::WithParamInterface<FailureCase> {};

// A preset "mine" kit must survive every failure untouched; the 50 ms time-out keeps the no_reply
// case short.
TEST_P(QueryFailures, CodeAndUntouchedOutParameters) {
    const FailureCase& c = GetParam();
    c.arrange(server);
    std::vector<sq::BarcodeKitDefinition> kits{
        sq::BarcodeKitDefinition("mine", 1, 2, 0, 0, false, false, false, "b%d")};
    EXPECT_EQ(sq::get_barcode_kits(server.address(), kits, 50), c.expected);
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].kit_name(), "mine");
}

// Mapping under test: a reply of the wrong type or one without the list gives invalid_response, a
// reply that is not a message gives bad_reply, a BAD_REQUEST reply gives bad_request, and no reply
// gives timed_out.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryFailures,
    ::testing::Values(
        FailureCase{"unexpected_reply_type",
                    [](auto& s) {
                        s.faults().add(Fault::reply(ipc_tools::GET_BARCODE_KITS,
                                                    ipc_tools::RETURN_STATISTICS));
                    },
                    Result::invalid_response},
        FailureCase{"reply_without_the_list",
                    [](auto& s) {
                        s.faults().add(
                            Fault::malformed_reply(ipc_tools::GET_BARCODE_KITS,
                                                   plinx_testing::Malformed::barcode_kits_missing));
                    },
                    Result::invalid_response},
        FailureCase{
            "not_a_message",
            [](auto& s) { s.faults().add(Fault::short_reply(ipc_tools::GET_BARCODE_KITS)); },
            Result::bad_reply},
        FailureCase{"rejected",
                    [](auto& s) {
                        s.faults().add(
                            Fault::reply(ipc_tools::GET_BARCODE_KITS, ipc_tools::BAD_REQUEST));
                    },
                    Result::bad_request},
        FailureCase{"no_reply",
                    [](auto& s) { s.faults().add(Fault::dropped(ipc_tools::GET_BARCODE_KITS)); },
                    Result::timed_out}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// With a 20 ms time-out, five queries of at most four polls each take about 400 ms, far below the
// 5 s bound; each out-parameter is preset so its survival can be checked.
TEST(ServerQueryWithoutServer, EveryQueryTimesOutAndLeavesItsOutParameter) {
    api_test::TempDir dir;
    const std::string address = api_test::dead_address(dir);
    const auto start = std::chrono::steady_clock::now();

    std::vector<sq::BarcodeKitDefinition> kits{
        sq::BarcodeKitDefinition("mine", 1, 2, 0, 0, false, false, false, "b%d")};
    EXPECT_EQ(sq::get_barcode_kits(address, kits, 20), Result::timed_out);
    EXPECT_EQ(kits.size(), 1u);

    std::vector<sq::LampKitDefinition> lamps{sq::LampKitDefinition("lamp", 1, 2, "L%d", {"T"})};
    EXPECT_EQ(sq::get_lamp_kits(address, lamps, 20), Result::timed_out);
    EXPECT_EQ(lamps.size(), 1u);

    sq::ServerStatistics stats;
    stats.period_reads_out = 5;
    stats.client_statistics = {{1, 2}};
    EXPECT_EQ(sq::get_server_statistics(address, stats, 20), Result::timed_out);
    EXPECT_EQ(stats.period_reads_out, 5u);
    EXPECT_EQ(stats.client_statistics.size(), 1u);

    std::string text = "kept";
    EXPECT_EQ(sq::get_server_information(address, text, 20), Result::timed_out);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(sq::get_server_internal_state(address, text, 20), Result::timed_out);
    EXPECT_EQ(text, "kept");

    // Five queries of up to four polls of 20 ms each.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// ---- address forms ------------------------------------------------------------------------

// The bound endpoint, transport included, goes to a query and to a client as it is.
TEST(ServerAddressForms, EndpointsThatNameTheirTransportReachTheServer) {
    api_test::TempDir dir;
    // The server is created inside the loop, so each transport gets a fresh server, and one
    // CONNECT in its log proves the client reached that server.
    for (const std::string& bind :
         {std::string("tcp://127.0.0.1:*"), "ipc://" + dir.path() + "/sim.sock"}) {
        plinx_testing::SimServer server;
        server.start(bind);
        const std::string endpoint = server.endpoint();
        // Every failure in the iteration is tagged with the endpoint under test.
        SCOPED_TRACE(endpoint);

        std::vector<sq::LampKitDefinition> kits;
        EXPECT_EQ(sq::get_lamp_kits(endpoint, kits, TIMEOUT_MS), Result::success);
        EXPECT_EQ(kits.size(), 2u);

        plinx::PlinxClient client(endpoint, api_test::FAST_CONFIG);
        client.set_timeout(TIMEOUT_MS);
        client.set_reconnect_timeout(1);
        EXPECT_EQ(client.connect(), Result::success) << client.get_error_message();
        EXPECT_EQ(client.get_status(), plinx::ConnectionStatus::connected);
        EXPECT_EQ(client.disconnect(), Result::success);
        EXPECT_EQ(server.log().entries(ipc_tools::CONNECT).size(), 1u);
    }
}

// ---- kit naming ---------------------------------------------------------------------------

struct NamingCase {
    const char* name;
    sq::BarcodeKitDefinition kit;
    int outer;
    int inner;
    const char* expected;  // the name, or the exception text ("" for any text)
    // Chooses the check: an exact name, std::out_of_range (with its exact text unless expected is
    // empty), or std::invalid_argument.
    enum { NAME, OUT_OF_RANGE, INVALID_FORMAT } outcome;
};

void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.name;
}

class BarcodeNaming : public ::testing::TestWithParam<NamingCase> {};

// An exception of any other type escapes the switch and gtest reports it as a failure.
TEST_P(BarcodeNaming, Table) {
    const NamingCase& c = GetParam();
    switch (c.outcome) {
        case NamingCase::NAME:
            EXPECT_EQ(c.kit.generate_barcode_name(c.outer, c.inner), c.expected);
            break;
        case NamingCase::OUT_OF_RANGE:
            try {
                c.kit.generate_barcode_name(c.outer, c.inner);
                ADD_FAILURE() << "no exception";
            } catch (const std::out_of_range& e) {
                if (*c.expected != '\0') {
                    EXPECT_EQ(std::string(e.what()), c.expected);
                }
            }
            break;
        case NamingCase::INVALID_FORMAT:
            EXPECT_THROW(c.kit.generate_barcode_name(c.outer, c.inner), std::invalid_argument);
            break;
    }
}

// Builds a single-ended kit with inner range 0..0, both preceding flags false, and use_12a passed
// as given.
sq::BarcodeKitDefinition single(int first, int last, bool use_12a, std::string format) {
    return sq::BarcodeKitDefinition("kit", first, last, 0, 0, false, false, use_12a,
                                    std::move(format));
}

// Outer indexes run 1..96 and inner 1..12, with the kit named by the fixed "barcode%02i" format.
sq::BarcodeKitDefinition dual(bool use_12a) {
    return sq::BarcodeKitDefinition("dual", 1, 96, 1, 12, true, true, use_12a, "barcode%02i");
}

// Rules shown by the table: index 12 gains an "a" only when use_12a is set. Range errors name the
// bounds as "[first .. last]". A negative first index or a first above last skips the range check
// and names by the format as plain text. With both indexes out of range, a dual kit reports the
// inner one. A format may hold at most one integer conversion, with no star width, huge width,
// long length modifier or string or write-back conversion. The short modifiers hh and h are
// allowed, "%%" becomes "%", and a format with no conversion is literal text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarcodeNaming,
    ::testing::Values(
        NamingCase{"twelve_with_a", single(1, 12, true, "barcode%02i"), 12, 0, "barcode12a",
                   NamingCase::NAME},
        NamingCase{"eleven", single(1, 12, true, "barcode%02i"), 11, 0, "barcode11",
                   NamingCase::NAME},
        NamingCase{"twelve_without_a", single(1, 12, false, "barcode%02i"), 12, 0, "barcode12",
                   NamingCase::NAME},
        NamingCase{"above_range", single(1, 12, true, "barcode%02i"), 13, 0,
                   "get_outer_barcode index 13 out of range [1 .. 12]", NamingCase::OUT_OF_RANGE},
        NamingCase{"below_range", single(1, 12, true, "barcode%02i"), 0, 0,
                   "get_outer_barcode index 0 out of range [1 .. 12]", NamingCase::OUT_OF_RANGE},
        NamingCase{"negative_first_index_names_by_format", single(-1, 12, true, "any text %s %n"),
                   500, -500, "any text %s %n", NamingCase::NAME},
        NamingCase{"first_above_last_names_by_format", single(5, 4, false, "fmt"), 1, 1, "fmt",
                   NamingCase::NAME},
        NamingCase{"dual_pair", dual(false), 1, 5, "barcode_external01_internal05",
                   NamingCase::NAME},
        NamingCase{"dual_inner_twelve_a", dual(true), 96, 12, "barcode_external96_internal2a",
                   NamingCase::NAME},
        NamingCase{"dual_both_out_of_range_reports_inner", dual(false), 97, 13,
                   "get_inner_barcode index 13 out of range [1 .. 12]", NamingCase::OUT_OF_RANGE},
        NamingCase{"dual_outer_out_of_range", dual(false), 0, 3,
                   "get_outer_barcode index 0 out of range [1 .. 96]", NamingCase::OUT_OF_RANGE},
        NamingCase{"dual_name_too_short",
                   sq::BarcodeKitDefinition("d", 1, 9, 1, 9, true, false, false, "%d"), 3, 4, "",
                   NamingCase::OUT_OF_RANGE},
        NamingCase{"string_conversion", single(1, 12, false, "barcode%s"), 1, 0, "",
                   NamingCase::INVALID_FORMAT},
        NamingCase{"write_back_conversion", single(1, 12, false, "bc%n"), 1, 0, "",
                   NamingCase::INVALID_FORMAT},
        NamingCase{"two_conversions", single(1, 12, false, "%d%d"), 1, 0, "",
                   NamingCase::INVALID_FORMAT},
        NamingCase{"huge_width", single(1, 12, false, "%999999999d"), 1, 0, "",
                   NamingCase::INVALID_FORMAT},
        NamingCase{"star_width", single(1, 12, false, "%*d"), 1, 0, "", NamingCase::INVALID_FORMAT},
        NamingCase{"length_modifier", single(1, 12, false, "%lld"), 1, 0, "",
                   NamingCase::INVALID_FORMAT},
        NamingCase{"no_conversion_is_literal_text", single(1, 12, true, "unclassified"), 12, 0,
                   "unclassifieda", NamingCase::NAME},
        NamingCase{"short_length_modifiers", single(1, 12, false, "bc%02hhu_%%h"), 5, 0, "bc05_%h",
                   NamingCase::NAME},
        NamingCase{"string_after_short_modifier", single(1, 12, false, "bc%hs"), 1, 0, "",
                   NamingCase::INVALID_FORMAT}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return info.param.name; });

// Lamp kits follow the barcode rules without the 12a suffix: range errors say "get_barcode", a
// negative first index names by the literal format, and a "%s" format is rejected.
TEST(LampNaming, NeverAppendsAAndChecksItsRange) {
    sq::LampKitDefinition lamp("lamp", 1, 96, "FIP%02i", {"a", "b"});
    EXPECT_EQ(lamp.generate_barcode_name(12), "FIP12");
    EXPECT_EQ(lamp.generate_barcode_name(96), "FIP96");
    try {
        lamp.generate_barcode_name(0);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "get_barcode index 0 out of range [1 .. 96]");
    }
    sq::LampKitDefinition unranged("lamp", -1, 5, "literal", {});
    EXPECT_EQ(unranged.generate_barcode_name(3), "literal");
    sq::LampKitDefinition hostile("lamp", 1, 5, "%s", {});
    EXPECT_THROW(hostile.generate_barcode_name(3), std::invalid_argument);
}

// Matching addresses of targets() show that a copy refers to the same stored record instead of
// holding its own list.
TEST(KitDefinitions, CopiesShareOneImmutableRecord) {
    const sq::LampKitDefinition lamp("lamp", 1, 2, "L%d", {"t1"});
    const sq::LampKitDefinition copy = lamp;
    EXPECT_EQ(&lamp.targets(), &copy.targets());
    EXPECT_EQ(copy.kit_name(), "lamp");
}

}  // namespace
