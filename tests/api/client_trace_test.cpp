// The public client and the server queries with tracing switched on, the way a developer
// switches it on to see what a host did: the records land in a trace file in a temporary
// folder, and each test reads them back from there. Linked against the static API library,
// whose tracing configuration these tests can reach.

#include "tests/api/api_test_support.h"

#include "plinx/server_query.h"

#include "common/tracing/trace_configuration.h"
#include "common/tracing/trace_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using plinx::PlinxClient;
using plinx::Result;
namespace sq = plinx::server_query;

// Prefixes that records() compares with the start of each record. Each ends in "::", so the client
// filter and the query filter, both under the enabled "plinx::" domain, pick out separate lists.
const std::string CLIENT_DOMAIN = "plinx::PlinxClientImpl::";
const std::string QUERY_DOMAIN = "plinx::server_query::Trace::";
const std::string ENGINE_DOMAIN = "basecall_service::BasecallClient::";

void no_op_callback() {}

// Fixture that points file tracing at a temporary folder it owns and reads the trace files back
// from it.
class ClientTracing : public api_test::SimServerTest {
protected:
    void SetUp() override {
        // Before any client or query exists: a domain reads the configuration at its first use.
        common::tracing::context()
            .with_default_trace_mode(common::tracing::TraceMode::trace_file)
            .with_enabled_trace_domains("plinx::,basecall_service::BasecallClient")
            .using_trace_output_folder(m_folder.path())
            .initialise();
        // Runs only after initialise(), so nothing the base setup creates reaches a trace domain
        // before the folder and the enabled domains are set.
        SimServerTest::SetUp();
    }

    // The records written so far into one domain, in order, each without its time stamp and
    // thread and without trailing blanks: "<domain>::<name> [TAG]  <text>".
    std::vector<std::string> records(const std::string& domain) {
        // Pending records are flushed first, waiting at most 10 s. A failed flush is reported, but
        // the files are still read, so the comparison shows what did arrive.
        EXPECT_TRUE(common::tracing::details::flush_trace_writers(std::chrono::seconds(10)));
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.path())) {
            files.push_back(entry.path());
        }
        // Directory iteration order is unspecified. The paths are sorted so that several trace
        // files are read in a repeatable order, because the comparisons depend on record order.
        std::sort(files.begin(), files.end());
        std::vector<std::string> found;
        for (const auto& file : files) {
            std::ifstream in(file);
            std::string line;
            while (std::getline(in, line)) {
                // The name starts after the first blank that follows " thread:". In "<stamp>
                // thread:<id> plinx::PlinxClientImpl::set_timeout [TRACE]  321" that is the blank
                // after <id>, which leaves "plinx::PlinxClientImpl::set_timeout [TRACE]  321".
                const auto thread = line.find(" thread:");
                const auto name = line.find(' ', thread + 1);
                // When " thread:" is missing, thread + 1 wraps to 0, so name can still be found.
                // Testing thread as well rejects such a line.
                if (thread == std::string::npos || name == std::string::npos) {
                    ADD_FAILURE() << "not a trace line: " << line;
                    continue;
                }
                std::string record = line.substr(name + 1);
                // Trims trailing blanks only. For a record made only of blanks, find_last_not_of
                // gives npos, npos + 1 wraps to 0, and the whole string is erased.
                record.erase(record.find_last_not_of(' ') + 1);
                // compare(0, domain.size(), domain) is 0 only when the record begins with the
                // whole domain.
                if (record.compare(0, domain.size(), domain) == 0) {
                    found.push_back(record);
                }
            }
        }
        return found;
    }

    // A member, so the folder exists before SetUp passes its path to the tracing context.
    api_test::TempDir m_folder;
};

// Builds the expected text of a client TRACE record. For example, trace("set_timeout", "321")
// gives "plinx::PlinxClientImpl::set_timeout [TRACE]  321", with the two blanks that records()
// keeps.
std::string trace(const std::string& key, const std::string& text) {
    return CLIENT_DOMAIN + key + " [TRACE]  " + text;
}

// The ENTER and LEAVE pair that a scope writes, in that order; neither carries text after the tag.
std::vector<std::string> scoped(const std::string& domain, const std::string& name) {
    return {domain + name + " [ENTER]", domain + name + " [LEAVE]"};
}

// Each setter writes one record named after itself with the value it was given, before it
// tests the status; two exceptions are marked.
TEST_F(ClientTracing, EverySetterWritesItsRecordAndTheClientItsScopes) {
    // Each row pairs a setter call with the records it should add; an empty list means the call
    // adds none.
    const struct {
        std::function<Result(PlinxClient&)> call;
        std::vector<std::string> expected;
    } setters[] = {
        {[](PlinxClient& c) { return c.set_priority(plinx::Read::Priority::LOW_PRIORITY); },
         {trace("set_priority", "2")}},
        {[](PlinxClient& c) { return c.set_connection_timeout_ms(1234); },
         {trace("set_connection_timeout_ms", "1234")}},
        {[](PlinxClient& c) { return c.set_timeout(321); }, {trace("set_timeout", "321")}},
        {[](PlinxClient& c) { return c.set_server_file_load_timeout(9); },
         {trace("set_server_file_load_timeout", "9")}},
        {[](PlinxClient& c) { return c.set_reconnect_timeout(8); },
         {trace("set_reconnect_timeout", "8")}},
        {[](PlinxClient& c) { return c.set_default_pass_read_timeout_ms(18446744073709551615u); },
         {trace("set_default_pass_read_timeout_ms", "18446744073709551615")}},
        {[](PlinxClient& c) { return c.set_block_size(100); }, {trace("set_block_size", "100")}},
        {[](PlinxClient& c) { return c.set_max_reads_queued(3); },
         {trace("set_max_reads_queued", "3")}},
        {[](PlinxClient& c) { return c.set_move_and_trace_enabled(true); },
         {trace("set_move_and_trace_enabled", "true")}},
        {[](PlinxClient& c) { return c.set_state_data_enabled(false); },
         {trace("set_state_data_enabled", "false")}},
        {[](PlinxClient& c) { return c.set_name("reporter"); }, {trace("set_name", "reporter")}},
        {[](PlinxClient& c) { return c.set_barcode_kits("EXP-NBD104,SQK-RBK004"); },
         {trace("set_barcode_kits", "EXP-NBD104,SQK-RBK004")}},
        {[](PlinxClient& c) { return c.set_alignment_index_file("/x/y.mmi", "full"); },
         {trace("set_alignment_index_file", "/x/y.mmi")}},
        {[](PlinxClient& c) { return c.set_bed_file("/x/y.bed"); },
         {trace("set_bed_file", "/x/y.bed")}},
        {[](PlinxClient& c) { return c.set_require_barcodes_both_ends(true); },
         {trace("set_require_barcodes_both_ends", "true")}},
        {[](PlinxClient& c) { return c.set_detect_mid_strand_barcodes(false); },
         {trace("set_detect_mid_strand_barcodes", "false")}},
        {[](PlinxClient& c) { return c.set_detect_mid_strand_adapter(true); },
         {trace("set_detect_mid_strand_adapter", "true")}},
        {[](PlinxClient& c) { return c.set_barcode_trimming_enabled(false); },
         {trace("set_barcode_trimming_enabled", "false")}},
        {[](PlinxClient& c) { return c.set_min_score_front_barcodes(61.5f); },
         {trace("set_min_score_front_barcodes", "61.500000")}},
        {[](PlinxClient& c) { return c.set_min_score_rear_barcodes(51.25f); },
         {trace("set_min_score_rear_barcodes", "51.250000")}},
        {[](PlinxClient& c) { return c.set_min_score_masks(41.5f); },
         {trace("set_min_score_masks", "41.500000")}},
        {[](PlinxClient& c) { return c.set_min_score_mid_barcodes(31.5f); },
         {trace("set_min_score_mid_barcodes", "31.500000")}},
        {[](PlinxClient& c) { return c.set_lamp_kit("SQK-LAMP002"); },
         {trace("set_lamp_kit", "SQK-LAMP002")}},
        {[](PlinxClient& c) { return c.set_min_score_lamp_barcodes(21.5f); },
         {trace("set_min_score_lamp_barcodes", "21.500000")}},
        {[](PlinxClient& c) { return c.set_min_score_lamp_masks(11.5f); },
         {trace("set_min_score_lamp_masks", "11.500000")}},
        {[](PlinxClient& c) { return c.set_min_score_lamp_targets(1.5f); },
         {trace("set_min_score_lamp_targets", "1.500000")}},
        // The one setter without a record.
        {[](PlinxClient& c) { return c.set_additional_context_bases(5); }, {}},
        {[](PlinxClient& c) { return c.set_min_length_lamp_contexts(6); },
         {trace("set_min_length_lamp_contexts", "6")}},
        {[](PlinxClient& c) { return c.set_min_length_lamp_targets(7); },
         {trace("set_min_length_lamp_targets", "7")}},
        {[](PlinxClient& c) {
             // The handler does nothing. Only its registration record is checked, and its text is
             // fixed rather than a value.
             return c.set_state_change_handler(
                 [](plinx::ConnectionStatus, plinx::ConnectionStatus, const std::string&) {});
         },
         {trace("set_state_change_handler", "state change handler registered")}},
        // A scope of its own instead of a record.
        {[](PlinxClient& c) { return c.set_callback_function(&no_op_callback); },
         scoped(CLIENT_DOMAIN, "set_callback_function")},
    };

    // The constructor's scope comes first because the client is built inside the block below.
    std::vector<std::string> expected = scoped(CLIENT_DOMAIN, "PlinxClientImpl");
    {
        // Never connected, so every setter is expected to succeed; once connected a setter is
        // refused, as the next test shows.
        PlinxClient client("5555", "cfg");
        for (const auto& setter : setters) {
            EXPECT_EQ(setter.call(client), Result::success);
            // Appended in table order, so a record in the wrong order, a missing one or an extra
            // one fails the final comparison.
            expected.insert(expected.end(), setter.expected.begin(), setter.expected.end());
        }
        // The report writes a scope pair rather than a TRACE record, and it comes after all the
        // setters.
        client.get_internal_state();
        const auto report = scoped(CLIENT_DOMAIN, "get_internal_state");
        expected.insert(expected.end(), report.begin(), report.end());
    }
    // The destructor's scope is written when the block closes, so it is appended last.
    const auto destruction = scoped(CLIENT_DOMAIN, "~PlinxClientImpl");
    expected.insert(expected.end(), destruction.begin(), destruction.end());

    // Exact equality: every record in the client domain, in the order written, and nothing else.
    EXPECT_EQ(records(CLIENT_DOMAIN), expected);
}

// The record comes before the status test: a refused setter still writes it.
TEST_F(ClientTracing, RefusedSetterStillWritesItsRecord) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(client->set_name("too late"), Result::already_connected);
    // Connect adds client records of its own, so the refused setter's record is searched for
    // rather than compared by position.
    const auto found = records(CLIENT_DOMAIN);
    EXPECT_NE(std::find(found.begin(), found.end(), trace("set_name", "too late")), found.end());
}

// The engine is handed the client's reconnect window: 300 s unless the host set another.
TEST_F(ClientTracing, EngineGetsTheReconnectWindow) {
    // Each case names itself for SCOPED_TRACE, adjusts the client before connect, and gives the
    // window text expected in the engine's record.
    const struct {
        const char* name;
        std::function<void(PlinxClient&)> set;
        const char* window;
    } cases[] = {
        {"default", [](PlinxClient&) {}, "300"},
        {"set", [](PlinxClient& c) { c.set_reconnect_timeout(8); }, "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlinxClient client(server.address(), api_test::FAST_CONFIG);
        client.set_timeout(500);
        c.set(client);
        ASSERT_EQ(client.connect(), Result::success) << client.get_error_message();
        // Records of the earlier case stay in the folder. Counting the exact window text keeps the
        // first case's "300" record out of the "8" count, which holds because the two windows
        // differ.
        const auto found = records(ENGINE_DOMAIN);
        EXPECT_EQ(std::count(found.begin(), found.end(),
                             ENGINE_DOMAIN + "set_reconnect_timeout [TRACE]  " + c.window),
                  1);
        ASSERT_EQ(client.disconnect(), Result::success);
    }
}

// Each query but the LAMP kits opens a scope named after itself, also when it fails.
TEST_F(ClientTracing, ServerQueriesOpenTheirScopes) {
    std::vector<sq::BarcodeKitDefinition> kits;
    EXPECT_EQ(sq::get_barcode_kits(server.address(), kits, 500), Result::success);
    std::vector<sq::LampKitDefinition> lamps;
    // The LAMP kit query succeeds but, as the expected list below shows, writes no scope.
    EXPECT_EQ(sq::get_lamp_kits(server.address(), lamps, 500), Result::success);
    sq::ServerStatistics statistics;
    EXPECT_EQ(sq::get_server_statistics(server.address(), statistics, 500), Result::success);
    std::string text;
    EXPECT_EQ(sq::get_server_information(server.address(), text, 500), Result::success);
    EXPECT_EQ(sq::get_server_internal_state(server.address(), text, 500), Result::success);
    // The server drops the next statistics request, so this call gives up after its 50 ms timeout;
    // it still writes its scope.
    server.faults().add(plinx_testing::Fault::dropped(ipc_tools::GET_STATISTICS));
    EXPECT_EQ(sq::get_server_statistics(server.address(), statistics, 50), Result::timed_out);

    std::vector<std::string> expected;
    // get_lamp_kits is absent, and get_server_statistics appears twice: once for the call that
    // succeeded and once for the one that timed out. The order is the order of the calls.
    for (const char* query : {"get_barcode_kits", "get_server_statistics", "get_server_information",
                              "get_server_internal_state", "get_server_statistics"}) {
        const auto scope = scoped(QUERY_DOMAIN, query);
        expected.insert(expected.end(), scope.begin(), scope.end());
    }
    EXPECT_EQ(records(QUERY_DOMAIN), expected);
}

}  // namespace
