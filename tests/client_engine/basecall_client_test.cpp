// The engine's life against the simulated server: registration, refusal, silence,
// back-pressure, lost reads, server restarts, finishing and stopping from several threads.

#include "client_engine/read_processing_protocol.h"
#include "common/diagnostics/concrete_state_logger.h"
#include "tests/client_engine/engine_test_fixture.h"
#include "tests/common/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

using namespace read_test;
using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using basecall_service::PassReadResult;
using plinx_testing::Fault;

namespace {

bool log_contains(const test_support::LogCapture& capture, const std::string& text) {
    for (const auto& record : capture.records()) {
        if (record.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Records every status the engine's connection state announces. The handler shares the
// record, so it stays valid however the test and the engine end.
struct StatusRecorder {
    struct Record {
        std::mutex mutex;
        std::vector<ClientStatus> statuses;
    };
    void attach(basecall_service::ClientConnectionState& state) {
        state.register_change_handler(
            [record = record](
                ClientStatus,
                std::shared_ptr<basecall_service::ClientConnectionStateSnapshot> snapshot) {
                std::lock_guard<std::mutex> lock(record->mutex);
                record->statuses.push_back(snapshot->get_status());
            });
    }
    std::vector<ClientStatus> seen() const {
        std::lock_guard<std::mutex> lock(record->mutex);
        return record->statuses;
    }
    std::shared_ptr<Record> record = std::make_shared<Record>();
};

// The start callback is a plain function pointer, so its observations live here.
std::atomic<int> g_callback_calls{0};
std::string g_callback_thread_name;
void record_start() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    g_callback_thread_name = name;
    ++g_callback_calls;
}

void throwing_start() {
    throw std::runtime_error("boom");
}

std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = false;
void gated_start() {
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    g_gate_cv.wait(lock, [] { return g_gate_open; });
}

class EngineLife : public EngineFixture {};

}  // namespace

TEST_F(EngineLife, ConnectRegistersAndRunsTheStartCallbackOnTheWorker) {
    start_server();
    g_callback_calls = 0;
    ASSERT_TRUE(connect_engine(&record_start));
    EXPECT_EQ(1, g_callback_calls.load());
    EXPECT_EQ("client_worker", g_callback_thread_name);
    EXPECT_EQ(5u, model_stride());
    EXPECT_TRUE(engine->connection_status_is_active());
    ASSERT_EQ(PassReadResult::success, pass(1, 3000));
    auto reads = collect(1);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(oracle(1).sequence, dataset_text(*reads.front(), dataset::sequence));
}

TEST_F(EngineLife, RefusedConfigurationEndsInErrorWithoutDisconnect) {
    start_server();
    test_support::LogCapture capture;
    engine_options.config = "no_such_config";
    EXPECT_FALSE(connect_engine());
    EXPECT_EQ(ClientStatus::error, status());
    const auto error = engine->get_connection_state().get_error_state();
    EXPECT_EQ(ConnectionError::basecall_config_unavailable, error.code);
    EXPECT_TRUE(log_contains(capture, "Connection error. " + basecall_service::to_string(error)));
    EXPECT_EQ(0u, server->log().count(ipc_tools::DISCONNECT));
    EXPECT_EQ(1u, server->log().count(ipc_tools::LOAD_CONFIG));  // not retried

    auto read = new_read(1, 3000);
    EXPECT_EQ(PassReadResult::not_accepting_reads, engine->pass_read(read, 0));
    engine->disconnect();
    EXPECT_EQ(ClientStatus::disconnected, status());
    EXPECT_EQ(ConnectionError::no_error, engine->get_connection_state().get_error_state().code);
    engine->disconnect();
    EXPECT_EQ(ClientStatus::disconnected, status());
}

// Counts the registration attempts of a connect, as the statuses announce them (the server
// may not even see a request that times out at once).
std::size_t attempts_of_silent_connect(EngineFixture& fixture, StatusRecorder& recorder) {
    fixture.make_engine_for_test();
    recorder.attach(fixture.engine->get_connection_state());
    fixture.engine->connect(fixture.server->address(), 10, 5, fixture.connection_info_for_test());
    EXPECT_TRUE(wait_for(
        [&] {
            const auto seen = recorder.seen();
            return !seen.empty() && seen.back() == ClientStatus::error;
        },
        5s));
    const auto seen = recorder.seen();
    return static_cast<std::size_t>(
        std::count(seen.begin(), seen.end(), ClientStatus::preparing_connection));
}

TEST_F(EngineLife, SilentServerIsRetriedUntilTheWindowPassesThenTimesOut) {
    start_server();
    server->faults().add(Fault::dropped(ipc_tools::UNSET).repeat(0));
    engine_options.reconnect_window = std::chrono::seconds(1);
    StatusRecorder recorder;
    const auto start = std::chrono::steady_clock::now();
    const std::size_t attempts = attempts_of_silent_connect(*this, recorder);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 4s);
    EXPECT_EQ(ClientStatus::error, status());
    EXPECT_EQ(ConnectionError::timed_out, engine->get_connection_state().get_error_state().code);
    EXPECT_GT(attempts, 2u);  // attempts follow one another until the window passes
    EXPECT_EQ(0u, server->log().count(ipc_tools::DISCONNECT));
}

TEST_F(EngineLife, WithoutAWindowATimedOutRegistrationIsNotRepeated) {
    start_server();
    server->faults().add(Fault::dropped(ipc_tools::UNSET).repeat(0));
    engine_options.reconnect_window = std::chrono::seconds(0);
    StatusRecorder recorder;
    EXPECT_EQ(1u, attempts_of_silent_connect(*this, recorder));
    EXPECT_EQ(ConnectionError::timed_out, engine->get_connection_state().get_error_state().code);
}

TEST_F(EngineLife, ReadsAreRefusedBeforeConnectAndAfterFinish) {
    start_server();
    make_engine();
    auto early = make_read(1, 3000);
    EXPECT_EQ(PassReadResult::not_accepting_reads, engine->pass_read(early, 0));
    engine.reset();
    ASSERT_TRUE(connect_engine());
    EXPECT_TRUE(engine->finish_by(0));
    EXPECT_EQ(ClientStatus::disconnected, status());
    EXPECT_EQ(PassReadResult::not_accepting_reads, pass(2, 3000, 0));
    // Sent as the worker ends; the server may read it a moment after the stop returned.
    EXPECT_TRUE(server->log().wait_for_count(ipc_tools::DISCONNECT, 1, 5s));
    EXPECT_EQ(1u, server->log().count(ipc_tools::DISCONNECT));
}

TEST_F(EngineLife, UnusableTagsAreRefusedAtPassTimeAndTheConnectionGoesOn) {
    start_server();
    ASSERT_TRUE(connect_engine());
    auto wide = new_read((1ull << 32) + 1, 3000);
    EXPECT_THROW(engine->pass_read(wide, 0), std::invalid_argument);
    EXPECT_EQ(1u, wide.datasets.count(dataset::raw_data));
    server->faults().add(
        Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::NOT_READY).repeat(0));
    ASSERT_EQ(PassReadResult::success, pass(1, 3000));  // held until the server takes it
    auto twin = new_read(1, 3000);
    EXPECT_THROW(engine->pass_read(twin, 0), std::invalid_argument);
    server->faults().clear();
    auto reads = collect(1);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(oracle(1).sequence, dataset_text(*reads.front(), dataset::sequence));
    EXPECT_EQ(ClientStatus::connected, status());
}

TEST_F(EngineLife, FullQueueWithoutWaitIsQueueFull) {
    start_server();
    server->faults().add(
        Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::NOT_READY).repeat(0));
    engine_options.max_reads_queued = 1;
    ASSERT_TRUE(connect_engine());
    EXPECT_EQ(PassReadResult::success, pass(1, 3000, 0));
    EXPECT_EQ(PassReadResult::queue_full, pass(2, 3000, 0));
    // The server keeps refusing block 0 and the read keeps being offered, without error.
    EXPECT_TRUE(server->log().wait_for_count(ipc_tools::PASS_FIRST_RAW_BLOCK, 5, 2s));
    EXPECT_EQ(ClientStatus::connected, status());
    EXPECT_EQ(0u, server->log().count(ipc_tools::PASS_NEXT_RAW_BLOCK));
}

// With room for one read, every pass waits for the read before it to be pushed (the server
// takes 50 ms to accept each one); a waiter the worker failed to wake would sit out its whole
// time-out.
TEST_F(EngineLife, ACallerWaitingForRoomGetsInOnceTheReadBeforeItIsPushed) {
    start_server();
    server->faults().add(Fault::delayed(ipc_tools::PASS_FIRST_RAW_BLOCK, 50ms).repeat(0));
    engine_options.max_reads_queued = 1;
    ASSERT_TRUE(connect_engine());
    constexpr std::uint64_t READS = 6;
    for (std::uint64_t tag = 1; tag <= READS; ++tag) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(PassReadResult::success, pass(tag, 3000, 20000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "read " << tag;
    }
    EXPECT_EQ(READS, collect(READS).size());
}

TEST_F(EngineLife, NotReadyForBlockZeroIsOfferedAgain) {
    start_server();
    server->faults().add(
        Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::NOT_READY).repeat(5));
    engine_options.block_size = 200;  // three raw blocks per read
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(1, 2500));
    auto reads = collect(1);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(oracle(1).sequence, dataset_text(*reads.front(), dataset::sequence));
    EXPECT_EQ(6u, server->log().count(ipc_tools::PASS_FIRST_RAW_BLOCK));
    EXPECT_EQ(2u, server->log().count(ipc_tools::PASS_NEXT_RAW_BLOCK));
}

// While the server refuses, the worker asks again only after a pause that grows to a few
// milliseconds, not at once: in one second a few hundred requests at most, where asking at
// once makes thousands. Once the server takes the read, it completes without delay.
struct RefusalCase {
    const char* name;
    ipc_tools::MessageType request;
    ipc_tools::MessageType refusal;
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineRefused : public EngineFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EngineRefused, AsksAgainAtAModeratePaceAndGoesOnWhenServed) {
    start_server();
    const RefusalCase& c = GetParam();
    server->faults().add(Fault::reply(c.request, c.refusal, 0).repeat(0));
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(1, 2000));
    ASSERT_TRUE(server->log().wait_for_count(c.request, 10, 5s));
    const std::size_t before = server->log().count(c.request);
    std::this_thread::sleep_for(1s);  // the span the requests are counted over
    const std::size_t asked = server->log().count(c.request) - before;
    EXPECT_GE(asked, 20u);   // it keeps asking
    EXPECT_LE(asked, 1000u);  // but not at once (4 ms pauses: about 250)
    EXPECT_EQ(ClientStatus::connected, status());
    server->faults().clear();
    auto reads = collect(1, 2s);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(oracle(1).sequence, dataset_text(*reads.front(), dataset::sequence));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EngineRefused,
    ::testing::Values(
        RefusalCase{"NotReadyForTheFirstBlock", ipc_tools::PASS_FIRST_RAW_BLOCK,
                    ipc_tools::NOT_READY},
        RefusalCase{"NonePending", ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// An idle worker sleeps until a read comes, a stop, or the next heartbeat: it sends nothing
// but one heartbeat a second, takes a new read up at once, and a stop ends its sleep at once
// (the sleep before the first heartbeat lasts a second).
TEST_F(EngineLife, IdleWorkerSendsOnlyHeartbeatsAndWakesForAReadOrAStop) {
    start_server();
    ASSERT_TRUE(connect_engine());
    const std::size_t before = server->log().size();
    std::this_thread::sleep_for(2500ms);  // the span the requests are counted over
    const std::size_t pings = server->log().count(ipc_tools::HEARTBEAT_PING);
    EXPECT_GE(pings, 1u);
    EXPECT_LE(pings, 3u);
    EXPECT_EQ(pings, server->log().size() - before);  // nothing but heartbeats

    // Just after a heartbeat the next one is a second away: only the read can end the sleep.
    ASSERT_TRUE(server->log().wait_for_count(ipc_tools::HEARTBEAT_PING, pings + 1, 2s));
    const auto passed = std::chrono::steady_clock::now();
    ASSERT_EQ(PassReadResult::success, pass(1, 2000));
    ASSERT_EQ(1u, collect(1, 2s).size());
    EXPECT_LT(std::chrono::steady_clock::now() - passed, 500ms);

    ASSERT_TRUE(server->log().wait_for_count(ipc_tools::HEARTBEAT_PING, pings + 2, 2s));
    const auto stopping = std::chrono::steady_clock::now();
    engine->disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
    EXPECT_EQ(ClientStatus::disconnected, status());
}

TEST_F(EngineLife, ServerCapacityHoldsReadsBackWithoutLosingAny) {
    plinx_testing::SimServerOptions options;
    options.max_reads_per_client = 2;
    start_server(options);
    // Early pulls find nothing, so the server fills up and refuses further first blocks.
    server->faults().add(
        Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING, 0).repeat(8));
    ASSERT_TRUE(connect_engine());
    for (std::uint64_t tag = 1; tag <= 10; ++tag) {
        ASSERT_EQ(PassReadResult::success, pass(tag, 1500 + tag * 100));
    }
    auto reads = collect(10);
    ASSERT_EQ(10u, reads.size());
    for (const auto& read : reads) {
        EXPECT_EQ(oracle(read->read_tag).sequence, dataset_text(*read, dataset::sequence));
    }
    EXPECT_GT(server->log().count(ipc_tools::PASS_FIRST_RAW_BLOCK), 10u);  // some NOT_READY
}

TEST_F(EngineLife, NotReadyForALaterBlockEndsTheConnection) {
    start_server();
    server->faults().add(Fault::reply(ipc_tools::PASS_NEXT_RAW_BLOCK, ipc_tools::NOT_READY));
    engine_options.block_size = 200;
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(5, 2500));
    ASSERT_TRUE(wait_for_status(ClientStatus::error));
    const auto error = engine->get_connection_state().get_error_state();
    EXPECT_EQ(ConnectionError::bad_reply, error.code);
    EXPECT_EQ("Server accepted first block of read, but then rejected subsequent block for read: 5",
              error.message);
    EXPECT_EQ(1u, server->log().count(ipc_tools::PASS_NEXT_RAW_BLOCK));  // the third never sent
    EXPECT_TRUE(server->log().wait_for_count(ipc_tools::DISCONNECT, 1, 2s));
    EXPECT_FALSE(engine->finish_by(0));  // the read is still held
}

TEST_F(EngineLife, InvalidReplyToARawBlockNamesTypeTagAndConnection) {
    start_server();
    server->faults().add(Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::SHUTTING_DOWN));
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(7, 2500));
    ASSERT_TRUE(wait_for_status(ClientStatus::error));
    const auto error = engine->get_connection_state().get_error_state();
    EXPECT_EQ(ConnectionError::invalid_response, error.code);
    EXPECT_EQ(
        "Failed to push to server, invalid reply: SHUTTING_DOWN from basecall server when "
        "passing raw read data for read: 7. Connection id: " +
            server->log().entries(ipc_tools::PASS_FIRST_RAW_BLOCK).at(0).connection_id,
        error.message);
}

TEST_F(EngineLife, NonePendingWithoutLossJustDelaysTheRead) {
    start_server();
    test_support::LogCapture capture;
    server->faults().add(
        Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING, 0).repeat(3));
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(1, 3000));
    auto reads = collect(1);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(oracle(1).sequence, dataset_text(*reads.front(), dataset::sequence));
    EXPECT_FALSE(log_contains(capture, "One or more reads has been lost on the server."));
}

TEST_F(EngineLife, LostReadsComeBackUncalledAndTheConnectionGoesOn) {
    start_server();
    test_support::LogCapture capture;
    ASSERT_TRUE(connect_engine());
    server->faults().add(Fault::lose_reads_on());
    ASSERT_EQ(PassReadResult::success, pass(1, 3000));
    ASSERT_TRUE(wait_for(
        [&] { return log_contains(capture, "One or more reads has been lost on the server."); },
        5s));
    auto lost = collect(1, 2s);
    ASSERT_EQ(1u, lost.size());
    EXPECT_EQ(1u, lost.front()->read_tag);
    EXPECT_EQ(0u, lost.front()->datasets.count(dataset::sequence));
    EXPECT_EQ(passed.at(1).samples, dataset_values<std::int16_t>(*lost.front(), dataset::raw_data));
    ASSERT_EQ(PassReadResult::success, pass(2, 3000));
    auto reads = collect(1);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(2u, reads.front()->read_tag);
    EXPECT_EQ(oracle(2).sequence, dataset_text(*reads.front(), dataset::sequence));
    EXPECT_EQ(ClientStatus::connected, status());
    EXPECT_TRUE(engine->finish_by(1));
    std::list<std::unique_ptr<interfaces::ReadHolder>> rest;
    engine->get_completed_reads(rest, interfaces::ReadPriority::medium);
    EXPECT_TRUE(rest.empty());  // read 1 comes back once only
}

// The server loses its reads while the client pushes more: the client, which cannot tell
// which reads were lost, hands back every read awaiting results, and the server later returns
// one it did keep. That copy is dropped; the connection goes on and every read reaches the
// host exactly once, called or not.
TEST_F(EngineLife, ReadReturnedAfterALossIsDroppedAndEveryReadArrivesOnce) {
    plinx_testing::SimServerOptions options;
    options.called_blocks_per_read = 2;
    start_server(options);
    test_support::LogCapture capture;
    engine_options.max_reads_queued = 10;
    ASSERT_TRUE(connect_engine());
    server->faults().add(Fault::lose_reads_on(ipc_tools::PASS_FIRST_RAW_BLOCK).on(3));
    for (std::uint64_t tag = 1; tag <= 6; ++tag) {
        ASSERT_EQ(PassReadResult::success, pass(tag, 3000 + tag * 10));
    }
    auto reads = collect(6);
    ASSERT_EQ(6u, reads.size());
    std::set<std::uint64_t> tags;
    std::size_t uncalled = 0;
    for (const auto& read : reads) {
        EXPECT_TRUE(tags.insert(read->read_tag).second) << "read " << read->read_tag << " twice";
        if (read->datasets.count(dataset::sequence) == 0) {
            ++uncalled;
        } else {
            EXPECT_EQ(oracle(read->read_tag).sequence, dataset_text(*read, dataset::sequence));
        }
    }
    EXPECT_GE(uncalled, 1u);
    EXPECT_TRUE(wait_for([&] { return log_contains(capture, "no longer holds"); }, 5s));
    EXPECT_EQ(ClientStatus::connected, status());
    EXPECT_EQ(1u, server->log().count(ipc_tools::CONNECT));
    EXPECT_TRUE(engine->finish_by(1));
    std::list<std::unique_ptr<interfaces::ReadHolder>> rest;
    engine->get_completed_reads(rest, interfaces::ReadPriority::medium);
    EXPECT_TRUE(rest.empty());
}

TEST_F(EngineLife, ServerRestartBringsEveryReadBackExactlyOnce) {
    plinx_testing::SimServerOptions options;
    options.max_reads_per_client = 4;  // the rest wait in the client's queue
    options.called_blocks_per_read = 2;
    start_server(options);
    make_engine();
    StatusRecorder recorder;
    recorder.attach(engine->get_connection_state());
    engine->connect(server->address(), engine_options.request_timeout_ms, 5, connection_info());
    ASSERT_EQ(ClientStatus::connected, status());
    server->faults().add(Fault::restart_on(ipc_tools::GET_FIRST_CALLED_BLOCK).on(3));
    for (std::uint64_t tag = 1; tag <= 12; ++tag) {
        ASSERT_EQ(PassReadResult::success, pass(tag, 2000 + tag * 50));
    }
    auto reads = collect(12);
    ASSERT_EQ(12u, reads.size());
    std::set<std::uint64_t> tags;
    for (const auto& read : reads) {
        EXPECT_TRUE(tags.insert(read->read_tag).second) << "read " << read->read_tag << " twice";
        EXPECT_EQ(oracle(read->read_tag).sequence, dataset_text(*read, dataset::sequence));
    }
    EXPECT_EQ(2u, server->log().count(ipc_tools::CONNECT));
    EXPECT_EQ(ClientStatus::connected, status());
    EXPECT_TRUE(engine->finish_by(1));
    std::list<std::unique_ptr<interfaces::ReadHolder>> rest;
    engine->get_completed_reads(rest, interfaces::ReadPriority::medium);
    EXPECT_TRUE(rest.empty());
    const auto statuses = recorder.seen();
    const auto connected_again =
        std::search_n(statuses.begin(), statuses.end(), 1, ClientStatus::connected);
    ASSERT_NE(statuses.end(), connected_again);
    EXPECT_NE(statuses.end(),
              std::find(connected_again, statuses.end(), ClientStatus::preparing_connection));
}

// A pull that times out after the first called block leaves the read as it was passed: no
// result keys or datasets, its own model stride, no alignment table that would shadow the
// one of a later pull.
TEST_F(EngineLife, PullFailingPartWayLeavesTheReadUntouched) {
    plinx_testing::SimServerOptions options;
    options.called_blocks_per_read = 3;
    start_server(options);
    server->faults().add(Fault::dropped(ipc_tools::GET_NEXT_CALLED_BLOCK).on(2));
    engine_options.alignment_index = temp_file("ref.mmi");
    engine_options.reconnect_window = std::chrono::seconds(0);
    ASSERT_TRUE(connect_engine());
    auto read = new_read(3, 4000);
    read.metadata.insert("model_stride", 5ul);
    const auto keys_before = read.metadata.size();
    ASSERT_EQ(PassReadResult::success, engine->pass_read(read, 0));
    ASSERT_TRUE(wait_for_status(ClientStatus::error));
    EXPECT_EQ(ConnectionError::timed_out, engine->get_connection_state().get_error_state().code);
    // Handed back uncalled when the engine gave up, before the error showed.
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    engine->get_completed_reads(out, interfaces::ReadPriority::medium);
    ASSERT_EQ(1u, out.size());
    const interfaces::ReadHolder* held = out.front().get();
    EXPECT_EQ(keys_before, held->metadata.size());
    EXPECT_FALSE(held->metadata.exists("basecall_type"));
    EXPECT_FALSE(held->metadata.exists("alignment_sam_record"));
    EXPECT_EQ(5u, held->metadata.get_value<unsigned long>("model_stride"));
    EXPECT_EQ(1u, held->datasets.size());  // raw_data only
}

// The same failure inside the reconnect window: the read is pushed again under the new
// connection and comes back once, complete.
TEST_F(EngineLife, PullFailingPartWayIsRepeatedAfterReconnecting) {
    plinx_testing::SimServerOptions options;
    options.called_blocks_per_read = 3;
    start_server(options);
    server->faults().add(Fault::dropped(ipc_tools::GET_NEXT_CALLED_BLOCK).on(2));
    engine_options.alignment_index = temp_file("ref.mmi");
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(3, 4000));
    auto reads = collect(1);
    ASSERT_EQ(1u, reads.size());
    const auto expected = oracle(3);
    EXPECT_EQ(expected.sequence, dataset_text(*reads.front(), dataset::sequence));
    EXPECT_EQ(1u, reads.front()->datasets.count(dataset::align_results));
    EXPECT_EQ(2u, server->log().count(ipc_tools::CONNECT));
    EXPECT_TRUE(engine->finish_by(1));
    std::list<std::unique_ptr<interfaces::ReadHolder>> rest;
    engine->get_completed_reads(rest, interfaces::ReadPriority::medium);
    EXPECT_TRUE(rest.empty());
}

TEST_F(EngineLife, FinishWithoutOutstandingReadsReturnsAtOnce) {
    start_server();
    ASSERT_TRUE(connect_engine());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine->finish_by(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(ClientStatus::disconnected, status());
    // Sent as the worker ends; the server may read it a moment after the stop returned.
    EXPECT_TRUE(server->log().wait_for_count(ipc_tools::DISCONNECT, 1, 5s));
    EXPECT_EQ(1u, server->log().count(ipc_tools::DISCONNECT));
}

TEST_F(EngineLife, FinishWaitsForOutstandingReads) {
    start_server();
    ASSERT_TRUE(connect_engine());
    for (std::uint64_t tag = 1; tag <= 5; ++tag) {
        ASSERT_EQ(PassReadResult::success, pass(tag, 4000));
    }
    EXPECT_TRUE(engine->finish_by(10));
    EXPECT_EQ(5u, collect(5, 100ms).size());
}

TEST_F(EngineLife, FinishGivesUpOnReadsThatNeverComplete) {
    start_server();
    server->faults().add(
        Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::NOT_READY).repeat(0));
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(1, 3000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine->finish_by(1));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(ClientStatus::disconnected, status());
    // The read the server never took comes back uncalled, once.
    auto reads = collect(1, 100ms);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(1u, reads.front()->read_tag);
    EXPECT_EQ(0u, reads.front()->datasets.count(dataset::sequence));
    EXPECT_EQ(passed.at(1).samples, dataset_values<std::int16_t>(*reads.front(), dataset::raw_data));
    EXPECT_EQ(1u, engine->num_reads_returned_at_stop());
    EXPECT_TRUE(collect(1, 50ms).empty());
}

// A server that stops answering: the reads held when the reconnect window runs out are handed
// back uncalled before the error shows, so a host that sees the error can collect them.
TEST_F(EngineLife, ReadsHeldWhenTheWindowRunsOutComeBackBeforeTheError) {
    plinx_testing::SimServerOptions options;
    options.max_reads_per_client = 2;  // the others stay queued in the client
    start_server(options);
    engine_options.reconnect_window = std::chrono::seconds(1);
    ASSERT_TRUE(connect_engine());
    server->faults().add(
        Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING, 0).repeat(0));
    for (std::uint64_t tag = 1; tag <= 5; ++tag) {
        ASSERT_EQ(PassReadResult::success, pass(tag, 3000));
    }
    ASSERT_TRUE(server->log().wait_for_count(ipc_tools::GET_FIRST_CALLED_BLOCK, 1, 5s));
    server->faults().add(Fault::dropped(ipc_tools::UNSET).repeat(0));
    std::size_t seen_at_error = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            if (status() != ClientStatus::error) {
                return false;
            }
            std::list<std::unique_ptr<interfaces::ReadHolder>> out;
            engine->get_completed_reads(out, interfaces::ReadPriority::medium);
            seen_at_error = out.size();
            return true;
        },
        20s));
    EXPECT_EQ(ConnectionError::timed_out, engine->get_connection_state().get_error_state().code);
    EXPECT_EQ(5u, seen_at_error);
    EXPECT_EQ(5u, engine->num_reads_returned_at_stop());
}

// Wherever the worker waits when a stop comes, the stop ends the wait at once: not after the
// request time-out (2 s, four polls), the file-load time-out or the reconnect window (300 s).
// Every read held comes back uncalled, once.
class EngineStop;

struct StopCase {
    const char* name;
    // Sets the server up and brings the engine to the wait; returns the reads passed.
    std::function<std::size_t(EngineStop&)> reach_wait;
    bool registered;  // a registered connection still says DISCONNECT
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineStop : public EngineFixture, public ::testing::WithParamInterface<StopCase> {
public:
    // A connect that the server does not let finish, on a thread of its own; it returns only
    // when the stop comes.
    void connect_in_background() {
        const auto info = connection_info();
        connecting = std::async(std::launch::async, [this, info] {
            engine->connect(server->address(), engine_options.request_timeout_ms, 300, info);
        });
    }

    bool connect_now() {
        engine->connect(server->address(), engine_options.request_timeout_ms, 5,
                        connection_info());
        return status() == ClientStatus::connected;
    }

    std::size_t pass_reads(std::uint64_t count) {
        for (std::uint64_t tag = 1; tag <= count; ++tag) {
            EXPECT_EQ(PassReadResult::success, pass(tag, 3000));
        }
        return count;
    }

    std::future<void> connecting;
};

TEST_P(EngineStop, EndsTheWaitAtOnceAndHandsBackEveryRead) {
    start_server();
    engine_options.reconnect_window = std::chrono::seconds(300);
    engine_options.request_timeout_ms = 2000;
    make_engine();
    const std::size_t passed_reads = GetParam().reach_wait(*this);
    const auto start = std::chrono::steady_clock::now();
    engine->disconnect();
    const auto took = std::chrono::steady_clock::now() - start;
    // Far below what any of the waits would last on its own (8 s at least).
    EXPECT_LT(took, 3s);
    if (connecting.valid()) {
        EXPECT_EQ(std::future_status::ready, connecting.wait_for(1s));
    }
    EXPECT_EQ(ClientStatus::disconnected, status());
    EXPECT_EQ(ConnectionError::no_error, engine->get_connection_state().get_error_state().code);
    auto reads = collect(passed_reads, 100ms);
    std::set<std::uint64_t> tags;
    for (const auto& read : reads) {
        EXPECT_TRUE(tags.insert(read->read_tag).second);
        EXPECT_EQ(0u, read->datasets.count(dataset::sequence));
    }
    EXPECT_EQ(passed_reads, tags.size());
    EXPECT_TRUE(collect(1, 50ms).empty());
    if (GetParam().registered) {
        EXPECT_TRUE(server->log().wait_for_count(ipc_tools::DISCONNECT, 1, 5s));
    }
    EXPECT_EQ(GetParam().registered ? 1u : 0u, server->log().count(ipc_tools::DISCONNECT));
}

namespace {

const StopCase STOP_CASES[] = {
    {"SilentServerWhileRegistering",
     [](EngineStop& f) -> std::size_t {
         f.server->faults().add(Fault::dropped(ipc_tools::UNSET).repeat(0));
         f.connect_in_background();
         EXPECT_TRUE(f.server->log().wait_for_count(ipc_tools::LOAD_CONFIG, 1, 5s));
         return 0;
     },
     false},
    {"ServerLoadingForEver",
     [](EngineStop& f) -> std::size_t {
         f.server->faults().add(
             Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::LOADING).repeat(0));
         f.connect_in_background();
         EXPECT_TRUE(f.server->log().wait_for_count(ipc_tools::LOAD_CONFIG, 2, 5s));
         return 0;
     },
     false},
    {"AwaitingTheReplyToARawBlock",
     [](EngineStop& f) -> std::size_t {
         EXPECT_TRUE(f.connect_now());
         f.server->faults().add(Fault::dropped(ipc_tools::PASS_FIRST_RAW_BLOCK).repeat(0));
         const std::size_t n = f.pass_reads(3);
         EXPECT_TRUE(f.server->log().wait_for_count(ipc_tools::PASS_FIRST_RAW_BLOCK, 1, 5s));
         return n;
     },
     true},
    {"AwaitingACalledBlock",
     [](EngineStop& f) -> std::size_t {
         EXPECT_TRUE(f.connect_now());
         f.server->faults().add(Fault::dropped(ipc_tools::GET_FIRST_CALLED_BLOCK).repeat(0));
         const std::size_t n = f.pass_reads(2);
         // The pull of the first read pushed goes unanswered; the other read stays queued.
         EXPECT_TRUE(wait_for(
             [&] {
                 return f.engine->get_read_buffer()->num_submitted_reads() == 1 &&
                        f.server->log().count(ipc_tools::GET_FIRST_CALLED_BLOCK) >= 1;
             },
             5s));
         return n;
     },
     true},
    {"PausingWhileTheServerRefusesEveryFirstBlock",
     [](EngineStop& f) -> std::size_t {
         EXPECT_TRUE(f.connect_now());
         f.server->faults().add(
             Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::NOT_READY).repeat(0));
         const std::size_t n = f.pass_reads(2);
         EXPECT_TRUE(f.server->log().wait_for_count(ipc_tools::PASS_FIRST_RAW_BLOCK, 10, 5s));
         return n;
     },
     true},
    {"PausingWhileTheServerHasNoResults",
     [](EngineStop& f) -> std::size_t {
         EXPECT_TRUE(f.connect_now());
         f.server->faults().add(
             Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING).repeat(0));
         const std::size_t n = f.pass_reads(2);
         EXPECT_TRUE(f.server->log().wait_for_count(ipc_tools::GET_FIRST_CALLED_BLOCK, 10, 5s));
         return n;
     },
     true},
    {"ReconnectingAfterTheServerWentSilent",
     [](EngineStop& f) -> std::size_t {
         f.engine_options.request_timeout_ms = REQUEST_TIMEOUT_MS;  // to lose the server fast
         EXPECT_TRUE(f.connect_now());
         f.server->faults().add(Fault::dropped(ipc_tools::UNSET).repeat(0));
         const std::size_t n = f.pass_reads(2);
         // After four silent polls the worker registers again, within a 300 s window.
         EXPECT_TRUE(f.server->log().wait_for_count(ipc_tools::LOAD_CONFIG, 2, 15s));
         return n;
     },
     false},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Waits, EngineStop, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// The engine's read loop, except that its stop holds the stopping thread until the server
// has the farewell: the stop signal is then raised only while the farewell's reply is
// awaited, the moment at which a stop used to cut the farewell short.
class StopAfterTheFarewell : public basecall_service::AbstractReadProcessingProtocol {
public:
    StopAfterTheFarewell(plinx_testing::SimServer& server, std::size_t farewells)
        : m_server(server), m_farewells(farewells) {}

    basecall_service::ErrorState process_reads(
        basecall_service::ReadBuffer* buffer,
        basecall_service::RequestBrokerAdapter* adapter) override {
        return m_loop.process_reads(buffer, adapter);
    }
    void stop() override {
        m_loop.stop();
        m_server.log().wait_for_count(ipc_tools::DISCONNECT, m_farewells, 5s);
    }
    void set_connection_id(std::string id) override { m_loop.set_connection_id(std::move(id)); }
    void set_disable_events(bool flag) override { m_loop.set_disable_events(flag); }
    void set_pull_state_data(bool flag) override { m_loop.set_pull_state_data(flag); }

private:
    plinx_testing::SimServer& m_server;
    std::size_t m_farewells;  // DISCONNECTs the server has seen once this engine said its own
    basecall_service::ReadProcessingProtocol m_loop;
};

struct FarewellCase {
    const char* name;
    bool stop_after_the_farewell;
};

void PrintTo(const FarewellCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineFarewell : public EngineFixture, public ::testing::WithParamInterface<FarewellCase> {};

}  // namespace

// Connect and disconnect, many times: every stop waits for the farewell's reply (which the
// server holds back a little, well within the stop's grace), nothing is logged as a
// problem, and the server hears exactly one DISCONNECT from every connection.
TEST_P(EngineFarewell, EveryStopWaitsForTheReplyToItsFarewell) {
    constexpr std::size_t CYCLES = 60;
    start_server();
    server->faults().add(Fault::delayed(ipc_tools::DISCONNECT, 50ms).repeat(0));
    test_support::LogCapture capture;
    for (std::size_t cycle = 1; cycle <= CYCLES; ++cycle) {
        make_engine();
        if (GetParam().stop_after_the_farewell) {
            engine->set_read_processing_protocol(
                std::make_shared<StopAfterTheFarewell>(*server, cycle));
        }
        engine->connect(server->address(), engine_options.request_timeout_ms, 5, connection_info());
        ASSERT_EQ(ClientStatus::connected, status()) << "cycle " << cycle;
        engine->disconnect();
        ASSERT_EQ(ClientStatus::disconnected, status()) << "cycle " << cycle;
        engine.reset();
    }
    for (const auto& record : capture.records()) {
        EXPECT_LT(record.severity,
                  static_cast<int>(common::logging::attributes::SeverityLevel::warning))
            << record.message;
    }
    std::set<std::string> farewells;
    for (const auto& entry : server->log().entries(ipc_tools::DISCONNECT)) {
        EXPECT_EQ(ipc_tools::DISCONNECTED, entry.reply);
        EXPECT_TRUE(farewells.insert(entry.connection_id).second) << entry.connection_id;
    }
    EXPECT_EQ(CYCLES, farewells.size());
    EXPECT_EQ(CYCLES, server->log().count(ipc_tools::CONNECT));
    EXPECT_TRUE(server->connection_ids().empty());
}

INSTANTIATE_TEST_SUITE_P(Cycles, EngineFarewell,
                         ::testing::Values(FarewellCase{"StopRaisedAsTheLoopEnds", false},
                                           FarewellCase{"StopRaisedWhileTheReplyIsAwaited", true}),
                         [](const ::testing::TestParamInfo<FarewellCase>& info) {
                             return std::string(info.param.name);
                         });

// Intake opens only once the buffer the worker uses exists: a read passed while the worker
// is starting is not thrown away with a replaced buffer.
TEST_F(EngineLife, ReadsPassedWhileTheWorkerStartsAreKept) {
    start_server();
    {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        g_gate_open = false;
    }
    make_engine(&gated_start);
    auto connecting = std::async(std::launch::async, [&] {
        engine->connect(server->address(), engine_options.request_timeout_ms, 5, connection_info());
    });
    auto short_read = make_read(1, 20);  // shorter than 20 model strides of 1 or 5
    short_read.metadata.insert("model_stride", 5ul);
    ASSERT_TRUE(
        wait_for([&] { return engine->pass_read(short_read, 0) == PassReadResult::success; }, 5s));
    auto full_read = make_read(2, 3000);
    EXPECT_EQ(PassReadResult::success, engine->pass_read(full_read, 0));
    {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        g_gate_open = true;
    }
    g_gate_cv.notify_all();
    ASSERT_EQ(std::future_status::ready, connecting.wait_for(10s));
    auto reads = collect(2);
    ASSERT_EQ(2u, reads.size());
    std::set<std::uint64_t> tags;
    for (const auto& read : reads) {
        tags.insert(read->read_tag);
        if (read->read_tag == 2) {
            EXPECT_EQ(1u, read->datasets.count(dataset::sequence));
        }
    }
    EXPECT_EQ((std::set<std::uint64_t>{1, 2}), tags);
}

TEST_F(EngineLife, ExceptionOnTheWorkerIsRecordedNotFatal) {
    start_server();
    test_support::LogCapture capture;
    EXPECT_FALSE(connect_engine(&throwing_start));
    EXPECT_TRUE(
        log_contains(capture, "Connection error. [failed] Exception in client worker: boom"));
    EXPECT_EQ(ClientStatus::error, status());
    const auto error = engine->get_connection_state().get_error_state();
    EXPECT_EQ(ConnectionError::failed, error.code);
    EXPECT_EQ("Exception in client worker: boom", error.message);
    EXPECT_EQ(PassReadResult::not_accepting_reads, pass(1, 3000, 0));
    EXPECT_EQ(0u, server->log().count(ipc_tools::LOAD_CONFIG));
    engine->disconnect();
    EXPECT_EQ(ClientStatus::disconnected, status());
}

// A read loop that fails with something other than an error state, after registration.
class ThrowingReadLoop : public basecall_service::AbstractReadProcessingProtocol {
public:
    basecall_service::ErrorState process_reads(basecall_service::ReadBuffer*,
                                               basecall_service::RequestBrokerAdapter*) override {
        throw std::runtime_error("read loop broke");
    }
    void stop() override {}
    void set_connection_id(std::string) override {}
    void set_disable_events(bool) override {}
    void set_pull_state_data(bool) override {}
};

TEST_F(EngineLife, ExceptionFromTheReadLoopEndsTheConnectionAsFailed) {
    start_server();
    make_engine();
    engine->set_read_processing_protocol(std::make_shared<ThrowingReadLoop>());
    engine->connect(server->address(), engine_options.request_timeout_ms, 5, connection_info());
    ASSERT_TRUE(wait_for_status(ClientStatus::error));
    const auto error = engine->get_connection_state().get_error_state();
    EXPECT_EQ(ConnectionError::failed, error.code);
    EXPECT_EQ("Exception in client worker: read loop broke", error.message);
    EXPECT_EQ(PassReadResult::not_accepting_reads, pass(1, 3000, 0));
}

// Once stopped, an engine never starts a worker: a connect after a stop returns at once and
// intake stays closed.
TEST_F(EngineLife, ConnectAfterAStopStartsNothing) {
    start_server();
    make_engine();
    engine->disconnect();
    const auto start = std::chrono::steady_clock::now();
    engine->connect(server->address(), engine_options.request_timeout_ms, 5, connection_info());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(ClientStatus::disconnected, status());
    auto read = make_read(1, 3000);
    EXPECT_EQ(PassReadResult::not_accepting_reads, engine->pass_read(read, 0));
    EXPECT_EQ(0u, server->log().count(ipc_tools::LOAD_CONFIG));
}

TEST_F(EngineLife, StoppingFromSeveralThreadsJoinsOnceAndWaitsForTheEnd) {
    start_server();
    ASSERT_TRUE(connect_engine());
    ASSERT_EQ(PassReadResult::success, pass(1, 3000));
    std::vector<std::thread> stoppers;
    std::atomic<int> saw_active_after_stop{0};
    for (int i = 0; i < 6; ++i) {
        stoppers.emplace_back([&, i] {
            if (i % 2 == 0) {
                engine->disconnect();
            } else {
                engine->finish_by(0);
            }
            if (engine->connection_status_is_active()) {
                ++saw_active_after_stop;
            }
        });
    }
    for (auto& stopper : stoppers) {
        stopper.join();
    }
    EXPECT_EQ(0, saw_active_after_stop.load());
    EXPECT_EQ(ClientStatus::disconnected, status());
    // Sent as the worker ends; the server may read it a moment after the stop returned.
    EXPECT_TRUE(server->log().wait_for_count(ipc_tools::DISCONNECT, 1, 5s));
    EXPECT_EQ(1u, server->log().count(ipc_tools::DISCONNECT));
}

TEST_F(EngineLife, DestroyingAConnectedEngineDisconnectsAndNotifies) {
    start_server();
    make_engine();
    StatusRecorder recorder;
    recorder.attach(engine->get_connection_state());
    engine->connect(server->address(), engine_options.request_timeout_ms, 5, connection_info());
    ASSERT_EQ(ClientStatus::connected, status());
    engine.reset();
    // Sent as the worker ends; the server may read it a moment after the stop returned.
    EXPECT_TRUE(server->log().wait_for_count(ipc_tools::DISCONNECT, 1, 5s));
    EXPECT_EQ(1u, server->log().count(ipc_tools::DISCONNECT));
    const auto statuses = recorder.seen();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(ClientStatus::disconnected, statuses.back());
}

TEST_F(EngineLife, ReportStateNestsTheReadBuffer) {
    start_server();
    ASSERT_TRUE(connect_engine());
    std::vector<common::diagnostics::state::StateRecord> records;
    common::diagnostics::state::detail::ConcreteStateLogger logger(records);
    engine->report_state(logger);
    ASSERT_EQ(11u, records.size());
    EXPECT_EQ("m_client_connection_state", records[0].name);
    EXPECT_EQ("connected", boost::any_cast<std::string>(records[0].value));
    EXPECT_EQ("m_accept_data", records[1].name);
    EXPECT_TRUE(boost::any_cast<bool>(records[1].value));
    EXPECT_EQ("ReadBuffer", records[2].name);
    EXPECT_EQ("m_max_input_queue_size", records[7].name);
    EXPECT_EQ(20u, boost::any_cast<unsigned long>(records[7].value));
    EXPECT_EQ("m_connection_id ", records[9].name);
    EXPECT_EQ(server->connection_ids().at(0), boost::any_cast<std::string>(records[9].value));
    EXPECT_EQ("ReadBuffer", records[10].name);
}

// Host threads pass and collect reads while the worker pushes, pulls and registers again
// after server restarts. Meaningful under ThreadSanitizer (-DPLINX_TSAN=ON) as well.
TEST_F(EngineLife, HostThreadsPassAndCollectWhileTheWorkerReconnects) {
    plinx_testing::SimServerOptions options;
    options.called_blocks_per_read = 2;
    options.max_reads_per_client = 6;
    start_server(options);
    engine_options.max_reads_queued = 8;
    engine_options.block_size = 300;  // a few raw blocks per read
    ASSERT_TRUE(connect_engine());
    const unsigned long stride = model_stride();

    constexpr int HOSTS = 4;
    constexpr int READS_PER_HOST = 25;
    std::mutex collected_mutex;
    std::vector<std::unique_ptr<interfaces::ReadHolder>> collected;
    std::atomic<bool> passing_done{false};
    std::vector<std::thread> threads;
    for (int h = 0; h < HOSTS; ++h) {
        threads.emplace_back([&, h] {
            for (int i = 0; i < READS_PER_HOST; ++i) {
                const std::uint64_t tag = 1000 + h * 100 + i;
                auto read = make_read(tag, make_samples(1500 + 37 * i, tag), stride);
                while (engine->pass_read(read, 200) != PassReadResult::success &&
                       status() != ClientStatus::error) {
                }
            }
        });
    }
    threads.emplace_back([&] {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < give_up) {
            std::list<std::unique_ptr<interfaces::ReadHolder>> out;
            engine->get_completed_reads(out, interfaces::ReadPriority::medium);
            std::lock_guard<std::mutex> lock(collected_mutex);
            for (auto& read : out) {
                collected.push_back(std::move(read));
            }
            if (passing_done && collected.size() >= HOSTS * READS_PER_HOST) {
                return;
            }
            if (passing_done && engine->get_read_buffer()->all_reads_processed()) {
                std::list<std::unique_ptr<interfaces::ReadHolder>> last;
                engine->get_completed_reads(last, interfaces::ReadPriority::medium);
                for (auto& read : last) {
                    collected.push_back(std::move(read));
                }
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    // Restart the server three times while reads are flowing: after every 20 reads begun.
    for (std::size_t restart = 1; restart <= 3; ++restart) {
        server->log().wait_for_count(ipc_tools::PASS_FIRST_RAW_BLOCK, restart * 20, 10s);
        server->restart();
    }
    for (int h = 0; h < HOSTS; ++h) {
        threads[h].join();
    }
    passing_done = true;
    threads.back().join();

    ASSERT_EQ(static_cast<std::size_t>(HOSTS * READS_PER_HOST), collected.size());
    std::set<std::uint64_t> tags;
    for (const auto& read : collected) {
        EXPECT_TRUE(tags.insert(read->read_tag).second) << "read " << read->read_tag << " twice";
        EXPECT_EQ(1u, read->datasets.count(dataset::sequence));
    }
    EXPECT_GE(server->log().count(ipc_tools::CONNECT), 2u);
    EXPECT_EQ(ClientStatus::connected, status());
}

TEST(ReadProcessingProtocol, ReadLoopChecksItsInputsBeforeSendingAnything) {
    basecall_service::ReadProcessingProtocol protocol;
    basecall_service::ReadBuffer buffer;
    try {
        protocol.process_reads(&buffer, nullptr);
        FAIL() << "no contract violation";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("Contract violation. process_reads requires valid connection id", e.what());
    }
    protocol.set_connection_id("id");
    try {
        protocol.process_reads(&buffer, nullptr);
        FAIL() << "no contract violation";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("Contract violation. process_reads requires valid request_broker", e.what());
    }
}

TEST(ReconnectDeadline, IsOnTheSteadyClockAndSaturates) {
    using clock = std::chrono::steady_clock;
    const auto before = clock::now();
    const auto in_a_minute = basecall_service::calculate_reconnect_timeout_time(60s);
    EXPECT_GE(in_a_minute, before + 60s);
    EXPECT_LE(in_a_minute, clock::now() + 60s);
    const auto no_window = basecall_service::calculate_reconnect_timeout_time(0s);
    EXPECT_LE(no_window, clock::now());
    // A window beyond the clock's range is a deadline that never passes, not a wrapped one.
    EXPECT_EQ(clock::time_point::max(),
              basecall_service::calculate_reconnect_timeout_time(std::chrono::seconds::max()));
}

TEST(PassReadResult, HasItsNames) {
    EXPECT_EQ("success", basecall_service::to_string(PassReadResult::success));
    EXPECT_EQ("not_accepting_reads",
              basecall_service::to_string(PassReadResult::not_accepting_reads));
    EXPECT_EQ("queue_full", basecall_service::to_string(PassReadResult::queue_full));
    EXPECT_THROW(basecall_service::to_string(static_cast<PassReadResult>(3)), std::runtime_error);
}
