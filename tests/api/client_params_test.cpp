// Client parameters: defaults, the setter rule (only while disconnected), what reaches the
// server at registration, and the diagnostic registry entry.

#include "tests/api/api_test_support.h"

#include "ipc/connection_info.h"

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using api_test::FAST_CONFIG;
using plinx::ConnectionStatus;
using plinx::PlinxClient;
using plinx::Result;

// Does nothing, so the setter table can hand set_callback_function a plain function pointer whose
// running leaves no trace.
void no_op_callback() {}

// One entry per setter, with a value other than its default.
struct Setter {
    // Printed after a failed expectation so the message names the setter that broke.
    const char* name;
    // Applies one setter to the given client and returns its Result, so the same table serves the
    // disconnected, connected and error-state tests.
    std::function<Result(PlinxClient&)> call;
};

// Builds a new table on each call. The values differ from fresh_client_json's defaults (block size
// 100 against 50000, timeout 321 against 2000) so ReportedParametersTakeTheSetValues can tell them
// apart. The handler and callback entries never appear in the JSON, but they are listed so the
// refusal tests cover them too.
std::vector<Setter> all_setters() {
    return {
        {"set_priority",
         [](PlinxClient& c) { return c.set_priority(plinx::Read::Priority::HIGH_PRIORITY); }},
        {"set_connection_timeout_ms",
         [](PlinxClient& c) { return c.set_connection_timeout_ms(1234); }},
        {"set_timeout", [](PlinxClient& c) { return c.set_timeout(321); }},
        {"set_server_file_load_timeout",
         [](PlinxClient& c) { return c.set_server_file_load_timeout(9); }},
        {"set_reconnect_timeout", [](PlinxClient& c) { return c.set_reconnect_timeout(8); }},
        {"set_default_pass_read_timeout_ms",
         [](PlinxClient& c) { return c.set_default_pass_read_timeout_ms(7); }},
        {"set_block_size", [](PlinxClient& c) { return c.set_block_size(100); }},
        {"set_max_reads_queued", [](PlinxClient& c) { return c.set_max_reads_queued(3); }},
        {"set_move_and_trace_enabled",
         [](PlinxClient& c) { return c.set_move_and_trace_enabled(true); }},
        {"set_state_data_enabled", [](PlinxClient& c) { return c.set_state_data_enabled(true); }},
        {"set_name", [](PlinxClient& c) { return c.set_name("renamed"); }},
        {"set_barcode_kits", [](PlinxClient& c) { return c.set_barcode_kits("EXP-NBD104"); }},
        {"set_alignment_index_file",
         [](PlinxClient& c) { return c.set_alignment_index_file("/x/y.mmi", "full"); }},
        {"set_bed_file", [](PlinxClient& c) { return c.set_bed_file("/x/y.bed"); }},
        {"set_require_barcodes_both_ends",
         [](PlinxClient& c) { return c.set_require_barcodes_both_ends(true); }},
        {"set_detect_mid_strand_barcodes",
         [](PlinxClient& c) { return c.set_detect_mid_strand_barcodes(true); }},
        {"set_detect_mid_strand_adapter",
         [](PlinxClient& c) { return c.set_detect_mid_strand_adapter(true); }},
        {"set_barcode_trimming_enabled",
         [](PlinxClient& c) { return c.set_barcode_trimming_enabled(true); }},
        {"set_min_score_front_barcodes",
         [](PlinxClient& c) { return c.set_min_score_front_barcodes(61.5f); }},
        {"set_min_score_rear_barcodes",
         [](PlinxClient& c) { return c.set_min_score_rear_barcodes(51.5f); }},
        {"set_min_score_masks", [](PlinxClient& c) { return c.set_min_score_masks(41.5f); }},
        {"set_min_score_mid_barcodes",
         [](PlinxClient& c) { return c.set_min_score_mid_barcodes(31.5f); }},
        {"set_lamp_kit", [](PlinxClient& c) { return c.set_lamp_kit("SQK-LAMP002"); }},
        {"set_min_score_lamp_barcodes",
         [](PlinxClient& c) { return c.set_min_score_lamp_barcodes(21.5f); }},
        {"set_min_score_lamp_masks",
         [](PlinxClient& c) { return c.set_min_score_lamp_masks(11.5f); }},
        {"set_min_score_lamp_targets",
         [](PlinxClient& c) { return c.set_min_score_lamp_targets(1.5f); }},
        {"set_additional_context_bases",
         [](PlinxClient& c) { return c.set_additional_context_bases(5); }},
        {"set_min_length_lamp_contexts",
         [](PlinxClient& c) { return c.set_min_length_lamp_contexts(6); }},
        {"set_min_length_lamp_targets",
         [](PlinxClient& c) { return c.set_min_length_lamp_targets(7); }},
        {"set_state_change_handler",
         [](PlinxClient& c) {
             // The lambda matches the handler's signature of two ConnectionStatus values and a
             // string and ignores them, so only the setter's Result is under test.
             return c.set_state_change_handler(
                 [](ConnectionStatus, ConnectionStatus, const std::string&) {});
         }},
        {"set_callback_function",
         [](PlinxClient& c) { return c.set_callback_function(&no_op_callback); }},
    };
}

// The exact text get_internal_state is expected to return, down to the leading newline, four-space
// indents and the ", " before each line break. The address and config are spliced in without
// escaping, so callers must pass values free of quotes and backslashes. A default
// "m_disable_events": true means move-and-trace starts off.
std::string fresh_client_json(const std::string& address, const std::string& config) {
    return "\n{\n"
           "    \"PlinxClient\": {\n"
           "        \"status\": \"disconnected\", \n"
           "        \"priority\": 1, \n"
           "        \"m_connection_timeout_ms\": 15000, \n"
           "        \"m_address\": \"" +
           address +
           "\", \n"
           "        \"m_config_name\": \"" +
           config +
           "\", \n"
           "        \"m_barcode_kits\": \"\", \n"
           "        \"m_align_index_file\": \"\", \n"
           "        \"m_bed_file\": \"\", \n"
           "        \"m_timeout\": 2000, \n"
           "        \"m_server_file_load_timeout\": 30, \n"
           "        \"m_block_size\": 50000, \n"
           "        \"m_max_reads_queued\": 20, \n"
           "        \"m_disable_events\": true, \n"
           "        \"m_enable_state_data\": false, \n"
           "        \"BasecallClient\": {\n"
           "            \"client\": \"null\"\n"
           "        }\n"
           "    }\n"
           "}";
}

// The comparison is byte for byte, so any change to the state's formatting or field order fails
// this test.
TEST(ClientParameters, FreshClientReportsItsDefaultsAsExactJson) {
    PlinxClient client("127.0.0.1:5555", "some_config");
    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client.get_error_message(), "");
    EXPECT_EQ(client.get_internal_state(), fresh_client_json("127.0.0.1:5555", "some_config"));
}

// Each setter gets its own client so one setter's effect cannot mask another's result. The client
// is never connected, so an address without a host is enough.
TEST(ClientParameters, EverySetterSucceedsWhileDisconnected) {
    for (const Setter& setter : all_setters()) {
        PlinxClient client("5555", "cfg");
        EXPECT_EQ(setter.call(client), Result::success) << setter.name;
        EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected) << setter.name;
    }
}

// One client takes every setter in table order, so later entries act on a client the earlier ones
// already changed.
TEST(ClientParameters, ReportedParametersTakeTheSetValues) {
    PlinxClient client("5555", "cfg");
    for (const Setter& setter : all_setters()) {
        ASSERT_EQ(setter.call(client), Result::success) << setter.name;
    }
    const std::string state = client.get_internal_state();
    for (const char* expected :
         {"\"priority\": 0, ", "\"m_connection_timeout_ms\": 1234, ",
          "\"m_barcode_kits\": \"EXP-NBD104\", ", "\"m_align_index_file\": \"/x/y.mmi\", ",
          "\"m_bed_file\": \"/x/y.bed\", ", "\"m_timeout\": 321, ",
          "\"m_server_file_load_timeout\": 9, ", "\"m_block_size\": 100, ",
          "\"m_max_reads_queued\": 3, ",
          // set_move_and_trace_enabled(true) stores the negation
          "\"m_disable_events\": false, ", "\"m_enable_state_data\": true, "}) {
        // Each fragment ends in ", " so a value such as 321 cannot match a longer number like
        // 3210. Searching rather than comparing whole text keeps the check independent of the
        // fields this test does not set; the failure message prints the whole state.
        EXPECT_NE(state.find(expected), std::string::npos) << expected << " in " << state;
    }
}

// Setting false first, then true, shows the negation in both directions rather than just a return
// to the default.
TEST(ClientParameters, MoveAndTraceFlagStoresItsNegation) {
    PlinxClient client("5555", "cfg");
    ASSERT_EQ(client.set_move_and_trace_enabled(false), Result::success);
    EXPECT_NE(client.get_internal_state().find("\"m_disable_events\": true"), std::string::npos);
    ASSERT_EQ(client.set_move_and_trace_enabled(true), Result::success);
    EXPECT_NE(client.get_internal_state().find("\"m_disable_events\": false"), std::string::npos);
}

// The fixture supplies the simulated `server`, whose log and faults the tests inspect, and
// make_client(), whose client registers with FAST_CONFIG.
class ClientParametersWithServer : public api_test::SimServerTest {};

// Every setter must answer already_connected, and the whole state must match the snapshot taken
// before, so a refused setter may not even partly apply.
TEST_F(ClientParametersWithServer, EverySetterIsRefusedWhileConnectedAndChangesNothing) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    const std::string before = client->get_internal_state();
    for (const Setter& setter : all_setters()) {
        EXPECT_EQ(setter.call(*client), Result::already_connected) << setter.name;
    }
    EXPECT_EQ(client->get_internal_state(), before);

    // The barcoding options of the refused setters never reach the server either.
    ASSERT_EQ(client->disconnect(), Result::success);
    // Reconnecting registers again, so the log holds two CONNECT entries. Identical text shows no
    // refused value was held back and sent at the next registration.
    ASSERT_EQ(client->connect(), Result::success);
    // The log keeps entries across the connect cycles within one test, which is why exactly two
    // are expected here.
    const auto connects = server.log().entries(ipc_tools::CONNECT);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].text, connects[1].text);

    // After disconnect the setters are accepted again.
    ASSERT_EQ(client->disconnect(), Result::success);
    // The same table is accepted after disconnect, so the refusal depends on the status alone.
    for (const Setter& setter : all_setters()) {
        EXPECT_EQ(setter.call(*client), Result::success) << setter.name;
    }
}

// A failed reply to LOAD_CONFIG makes connect fail and leaves the status at error. Setters are
// still refused, with the same already_connected code as when connected.
TEST_F(ClientParametersWithServer, EverySetterIsRefusedInTheErrorState) {
    server.faults().add(plinx_testing::Fault::reply(ipc_tools::LOAD_CONFIG,
                                                    ipc_tools::REQUEST_FAILED, 0, "refused"));
    auto client = make_client();
    ASSERT_NE(client->connect(), Result::success);
    ASSERT_EQ(client->get_status(), ConnectionStatus::error);
    for (const Setter& setter : all_setters()) {
        EXPECT_EQ(setter.call(*client), Result::already_connected) << setter.name;
    }
    ASSERT_EQ(client->disconnect(), Result::success);
    // After disconnect from the error state, a single setter shows the client accepts changes
    // again.
    EXPECT_EQ(client->set_timeout(400), Result::success);
}

// The barcoding options as the server received them in the connection string.
interfaces::BarcodingOptions registered_options(plinx_testing::SimServer& server) {
    // Reads the last CONNECT entry, so in tests that connect repeatedly it sees the newest
    // registration. The helper uses EXPECT because it returns a value. On a parse failure it
    // returns default options, so the caller's checks fail rather than dereference an empty
    // result.
    const auto connects = server.log().entries(ipc_tools::CONNECT);
    EXPECT_FALSE(connects.empty());
    std::string error;
    const auto info = ipc_tools::ConnectionInfo::parse(connects.back().text, error);
    EXPECT_TRUE(info) << error << " in " << connects.back().text;
    return info ? info->barcoding_options : interfaces::BarcodingOptions();
}

// The cases show the rule. Front 60 alone registers rear 60. Front 60 then 70 registers front 70
// and rear 60, so only the first front setting is copied. Rear 50 before front 60 keeps rear 50,
// and rear 50 alone leaves front unset.
TEST_F(ClientParametersWithServer, RearBarcodeScoreFollowsTheFrontScoreUntilSetItself) {
    const struct {
        const char* name;
        std::function<void(PlinxClient&)> set;
        boost::optional<float> front;
        boost::optional<float> rear;
    } cases[] = {
        {"nothing set", [](PlinxClient&) {}, boost::none, boost::none},
        {"front 60", [](PlinxClient& c) { c.set_min_score_front_barcodes(60); }, 60.0f, 60.0f},
        {"front 60 then 70",
         [](PlinxClient& c) {
             c.set_min_score_front_barcodes(60);
             c.set_min_score_front_barcodes(70);
         },
         70.0f, 60.0f},
        {"rear 50 then front 60",
         [](PlinxClient& c) {
             c.set_min_score_rear_barcodes(50);
             c.set_min_score_front_barcodes(60);
         },
         60.0f, 50.0f},
        {"rear 50 alone", [](PlinxClient& c) { c.set_min_score_rear_barcodes(50); }, boost::none,
         50.0f},
    };
    // Each case uses a new client. The server log keeps growing across cases, but
    // registered_options reads only the last entry.
    for (const auto& c : cases) {
        auto client = make_client();
        c.set(*client);
        ASSERT_EQ(client->connect(), Result::success) << c.name;
        const auto options = registered_options(server);
        EXPECT_EQ(options.min_score, c.front) << c.name;
        EXPECT_EQ(options.min_score_rear_override, c.rear) << c.name;
        // The result of disconnect is not checked; it only frees the server for the next case's
        // connect.
        client->disconnect();
    }
}

// "nan" or "inf" in the connection string would make the server refuse the registration.
TEST_F(ClientParametersWithServer, NonFiniteBarcodeScoresAreRefusedAndChangeNothing) {
    using Options = interfaces::BarcodingOptions;
    // Member pointers pair each float setter with the BarcodingOptions field its value lands in,
    // so one loop covers all seven.
    const struct {
        const char* name;
        Result (PlinxClient::*set)(float);
        boost::optional<float> Options::*option;
    } setters[] = {
        {"front", &PlinxClient::set_min_score_front_barcodes, &Options::min_score},
        {"rear", &PlinxClient::set_min_score_rear_barcodes, &Options::min_score_rear_override},
        {"masks", &PlinxClient::set_min_score_masks, &Options::min_score_mask},
        {"mid", &PlinxClient::set_min_score_mid_barcodes, &Options::min_score_mid_barcodes},
        {"lamp", &PlinxClient::set_min_score_lamp_barcodes, &Options::min_score_lamp},
        {"lamp masks", &PlinxClient::set_min_score_lamp_masks, &Options::min_score_lamp_mask},
        {"lamp targets", &PlinxClient::set_min_score_lamp_targets, &Options::min_score_lamp_target},
    };
    // NaN, positive infinity and negative infinity are each tried against every setter, giving 21
    // runs.
    const float non_finite[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (const auto& setter : setters) {
        for (const float value : non_finite) {
            SCOPED_TRACE(std::string(setter.name) + " " + std::to_string(value));
            auto client = make_client();
            // A finite 40 is stored first, so the registered value can show that the refused value
            // left it unchanged.
            ASSERT_EQ(((*client).*setter.set)(40.0f), Result::success);
            // While disconnected, a non-finite value is refused with failed, not
            // already_connected.
            EXPECT_EQ(((*client).*setter.set)(value), Result::failed);
            ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
            EXPECT_EQ(registered_options(server).*setter.option, 40.0f);
            // While connected the status test answers first.
            EXPECT_EQ(((*client).*setter.set)(value), Result::already_connected);
            client->disconnect();
        }
    }
}

// All options are set before connect; the setters' Results are not checked here, because
// EverySetterSucceedsWhileDisconnected covers them.
TEST_F(ClientParametersWithServer, EveryOptionReachesTheConnectionString) {
    auto client = make_client();
    client->set_name("reporter");
    client->set_connection_timeout_ms(4321);
    client->set_priority(plinx::Read::Priority::HIGH_PRIORITY);
    client->set_barcode_kits("SQK-RBK004");
    client->set_require_barcodes_both_ends(true);
    client->set_detect_mid_strand_barcodes(false);
    client->set_detect_mid_strand_adapter(true);
    client->set_barcode_trimming_enabled(true);
    client->set_min_score_front_barcodes(61.5f);
    client->set_min_score_rear_barcodes(51.5f);
    client->set_min_score_masks(41.5f);
    client->set_min_score_mid_barcodes(31.5f);
    client->set_lamp_kit("SQK-LAMP002");
    client->set_min_score_lamp_barcodes(21.5f);
    client->set_min_score_lamp_masks(11.5f);
    client->set_min_score_lamp_targets(1.5f);
    client->set_additional_context_bases(5);
    client->set_min_length_lamp_contexts(6);
    client->set_min_length_lamp_targets(7);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();

    const auto connects = server.log().entries(ipc_tools::CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].value, 2u) << "high priority travels as CONNECT's value 2";
    std::string error;
    const auto info = ipc_tools::ConnectionInfo::parse(connects[0].text, error);
    ASSERT_TRUE(info) << error;
    // The config name comes from make_client, not from any setter in this test.
    EXPECT_EQ(info->config_name, FAST_CONFIG);
    EXPECT_EQ(info->client_name, "reporter");
    // The connection timeout set above arrives in the connection string as client_timeout.
    EXPECT_EQ(info->client_timeout, 4321u);
    EXPECT_EQ(info->barcode_kits, "SQK-RBK004");
    const auto& o = info->barcoding_options;
    EXPECT_EQ(o.require_barcodes_both_ends, true);
    EXPECT_EQ(o.detect_mid_strand_barcodes, false);
    EXPECT_EQ(o.detect_mid_strand_adapter, true);
    EXPECT_EQ(o.trim_barcodes, true);
    EXPECT_EQ(o.min_score, 61.5f);
    EXPECT_EQ(o.min_score_rear_override, 51.5f);
    EXPECT_EQ(o.min_score_mask, 41.5f);
    EXPECT_EQ(o.min_score_mid_barcodes, 31.5f);
    EXPECT_EQ(o.lamp_kit, std::string("SQK-LAMP002"));
    EXPECT_EQ(o.min_score_lamp, 21.5f);
    EXPECT_EQ(o.min_score_lamp_mask, 11.5f);
    EXPECT_EQ(o.min_score_lamp_target, 1.5f);
    EXPECT_EQ(o.additional_context_bases, std::uint64_t{5});
    EXPECT_EQ(o.min_length_lamp_context, std::uint64_t{6});
    EXPECT_EQ(o.min_length_lamp_target, std::uint64_t{7});
}

// The value of one ">key=value" item of a connection string as it was sent; none when the
// item is missing. Read from the text, not through the parser, which turns "" into "auto".
boost::optional<std::string> sent_item(const std::string& text, const std::string& key) {
    // For example, in "...>alignment_type=full>x=1" the marker is ">alignment_type=" and the value
    // is "full". If no '>' or ':' follows, find_first_of gives npos and substr clamps to the rest
    // of the text. An item with an empty value gives an optional holding "", which differs from
    // none.
    const std::string marker = ">" + key + "=";
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        return boost::none;
    }
    const auto begin = at + marker.size();
    return text.substr(begin, text.find_first_of(">:", begin) - begin);
}

// The set function runs before connect, and sent is the raw value expected after
// "alignment_type=".
struct AlignmentTypeCase {
    const char* name;
    std::function<void(PlinxClient&)> set;
    std::string sent;
};

// Lets GoogleTest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const AlignmentTypeCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the simulated server fixture with one AlignmentTypeCase per instance.
class AlignmentTypeAtConnect : public api_test::SimServerTest,
                               public ::testing::WithParamInterface<AlignmentTypeCase> {};

// The type set with the index travels in the connection string as given; "auto" by default.
TEST_P(AlignmentTypeAtConnect, ReachesTheServer) {
    auto client = make_client();
    GetParam().set(*client);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    const auto connects = server.log().entries(ipc_tools::CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    // The optional is compared with a string, so a missing item fails the test just as a wrong
    // value does.
    EXPECT_EQ(sent_item(connects[0].text, "alignment_type"), GetParam().sent) << connects[0].text;
}

// The last argument names each instance after param.name, so the names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignmentTypeAtConnect,
    ::testing::Values(
        AlignmentTypeCase{"default", [](PlinxClient&) {}, "auto"},
        AlignmentTypeCase{"full",
                          [](PlinxClient& c) { c.set_alignment_index_file("/refs/a.mmi", "full"); },
                          "full"},
        AlignmentTypeCase{"empty_sent_as_given",
                          [](PlinxClient& c) { c.set_alignment_index_file("/refs/a.mmi", ""); },
                          ""},
        AlignmentTypeCase{"last_setting_wins",
                          [](PlinxClient& c) {
                              // The second call replaces both the index and the type, so only
                              // "auto" reaches the server.
                              c.set_alignment_index_file("/refs/a.mmi", "full");
                              c.set_alignment_index_file("/refs/b.mmi", "auto");
                          },
                          "auto"},
        AlignmentTypeCase{"without_an_index",
                          [](PlinxClient& c) { c.set_alignment_index_file("", "full"); }, "full"}),
    [](const ::testing::TestParamInfo<AlignmentTypeCase>& info) { return info.param.name; });

// The counter is static so the captureless lambda can reach it and still convert to a function
// pointer. It is reset because a static keeps its value across repeated test runs, and it is
// atomic because the callback runs on the worker thread. The counts are read right after connect
// returns, so the test expects the callback to have finished by then.
TEST_F(ClientParametersWithServer, StartCallbackRunsOncePerConnectOnTheWorker) {
    static std::atomic<int> calls{0};
    calls = 0;
    auto client = make_client();
    ASSERT_EQ(client->set_callback_function([] { ++calls; }), Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(calls.load(), 1);
    ASSERT_EQ(client->disconnect(), Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(calls.load(), 2);
}

// The registry holds a single entry, the most recently constructed client, and get_internal_state
// on any client reports that entry.
TEST(ClientRegistry, TheMostRecentClientReportsAndDestroyingAnOlderOneKeepsIt) {
    auto first = std::make_unique<PlinxClient>("1111", "first_config");
    EXPECT_EQ(first->get_internal_state(), fresh_client_json("1111", "first_config"));
    auto second = std::make_unique<PlinxClient>("2222", "second_config");
    // Whichever client is asked, the registry names only the second.
    EXPECT_EQ(first->get_internal_state(), fresh_client_json("2222", "second_config"));
    EXPECT_EQ(second->get_internal_state(), fresh_client_json("2222", "second_config"));

    // Destroying the older client does not remove the newer client's entry.
    first.reset();  // its entry was replaced: the second's stays
    EXPECT_EQ(second->get_internal_state(), fresh_client_json("2222", "second_config"));
}

// Destroying the registered client clears the entry even though another client is alive.
// get_internal_state then returns just "\n{}".
TEST(ClientRegistry, DestroyingTheRegisteredClientLeavesNoEntry) {
    auto first = std::make_unique<PlinxClient>("1111", "first_config");
    auto second = std::make_unique<PlinxClient>("2222", "second_config");
    second.reset();
    // The first client is alive but no longer registered.
    EXPECT_EQ(first->get_internal_state(), "\n{}");
}

}  // namespace
