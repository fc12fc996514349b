// Connection lifecycle: connect / finish / disconnect codes, the state-change handler, the
// configuration details and the SAM header.

#include "tests/api/api_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using api_test::Change;
using api_test::ChangeRecorder;
using api_test::FAST_CONFIG;
using plinx::ConnectionStatus;
using plinx::PlinxClient;
using plinx::Result;
using plinx_testing::Fault;
using namespace std::chrono_literals;

constexpr auto WAIT = 5000ms;  // bound for notifications that normally arrive at once

class Lifecycle : public api_test::SimServerTest {};

TEST_F(Lifecycle, ConnectDisconnectAndTheCodesAroundThem) {
    auto client = make_client();
    EXPECT_EQ(client->finish(0), Result::no_connection);
    EXPECT_EQ(client->disconnect(), Result::no_connection);

    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::connected);
    EXPECT_EQ(client->get_error_message(), "");
    EXPECT_EQ(client->connect(), Result::already_connected);
    EXPECT_EQ(client->get_status(), ConnectionStatus::connected);

    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client->get_error_message(), "");
    EXPECT_TRUE(server.log().wait_for_count(ipc_tools::DISCONNECT, 1, WAIT));
    EXPECT_EQ(client->disconnect(), Result::no_connection);
    EXPECT_EQ(client->finish(0), Result::no_connection);

    // Accepted again after disconnect, with a fresh registration.
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT), 2u);
    EXPECT_EQ(client->finish(0), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
}

// What connect answers for each way the engine can fail, and the error text it leaves.
struct ConnectCase {
    const char* name;
    std::function<void(plinx_testing::SimServer&, PlinxClient&)> arrange;
    Result expected;
    const char* error_prefix;  // of get_error_message afterwards; "" when not in error
};

void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectCodes : public Lifecycle, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectCodes, ConnectReportsTheEngineOutcome) {
    const ConnectCase& c = GetParam();
    auto client = make_client();
    c.arrange(server, *client);
    EXPECT_EQ(client->connect(), c.expected) << client->get_error_message();
    const std::string error = client->get_error_message();
    if (c.expected == Result::success) {
        EXPECT_EQ(client->get_status(), ConnectionStatus::connected);
        EXPECT_EQ(error, "");
        return;
    }
    EXPECT_EQ(client->get_status(), ConnectionStatus::error);
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
    EXPECT_EQ(client->connect(), Result::failed) << "connect in the error state";
    EXPECT_EQ(client->finish(0), Result::failed) << "finish in the error state";
    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client->get_error_message(), "");
    EXPECT_EQ(client->disconnect(), Result::no_connection);
}

INSTANTIATE_TEST_SUITE_P(
    EngineErrors, ConnectCodes,
    ::testing::Values(
        ConnectCase{"success", [](auto&, auto&) {}, Result::success, ""},
        ConnectCase{"config_refused",
                    [](auto& s, auto&) {
                        s.faults().add(Fault::reply(ipc_tools::LOAD_CONFIG,
                                                    ipc_tools::REQUEST_FAILED, 0,
                                                    "no such configuration"));
                    },
                    Result::basecall_config_unavailable, "[basecall_config_unavailable] "},
        ConnectCase{"unknown_barcode_kit",
                    [](auto&, auto& c) { c.set_barcode_kits("NO-SUCH-KIT"); },
                    Result::barcode_kit_unavailable, "[barcode_kit_unavailable] "},
        ConnectCase{"index_refused",
                    [](auto& s, auto& c) {
                        s.faults().add(Fault::reply(ipc_tools::LOAD_INDEX,
                                                    ipc_tools::REQUEST_FAILED, 0, "no such index"));
                        c.set_alignment_index_file("/no/such/index.mmi", "auto");
                    },
                    Result::align_index_unavailable, "[align_index_unavailable] "},
        ConnectCase{"bed_refused",
                    [](auto& s, auto& c) {
                        s.faults().add(Fault::reply(ipc_tools::LOAD_BED, ipc_tools::REQUEST_FAILED,
                                                    0, "no such BED file"));
                        c.set_alignment_index_file("/some/index.mmi", "auto");
                        c.set_bed_file("/some/file.bed");
                    },
                    Result::bed_file_unavailable, "[bed_file_unavailable] "},
        ConnectCase{"index_without_sequence",
                    [](auto& s, auto& c) {
                        s.faults().add(Fault::reply(ipc_tools::CONNECT, ipc_tools::INDEX_NO_SEQ));
                        c.set_alignment_index_file("/some/index.mmi", "full");
                    },
                    Result::align_index_no_seq, "[align_index_no_seq] "},
        ConnectCase{
            "bad_reply",
            [](auto& s, auto&) { s.faults().add(Fault::short_reply(ipc_tools::LOAD_CONFIG)); },
            Result::bad_reply, "[bad_reply] "},
        ConnectCase{"bad_request",
                    [](auto& s, auto&) {
                        s.faults().add(
                            Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::BAD_REQUEST));
                    },
                    Result::bad_request, "[bad_request] "},
        ConnectCase{"invalid_response",
                    [](auto& s, auto&) {
                        s.faults().add(Fault::reply(ipc_tools::CONNECT, ipc_tools::HEARTBEAT_ECHO));
                    },
                    Result::invalid_response, "[invalid_response] "},
        ConnectCase{"file_load_timeout",
                    [](auto& s, auto& c) {
                        // The server answers LOADING three times before the configuration
                        // is loaded; allowed no time, the client gives up at the first or
                        // second LOADING (a client that kept asking would connect).
                        s.set_loading_replies(3);
                        c.set_server_file_load_timeout(0);
                    },
                    Result::file_load_timeout, "[file_load_timeout] "},
        ConnectCase{"timed_out_without_reconnect_window",
                    [](auto& s, auto& c) {
                        s.faults().add(Fault::dropped(ipc_tools::LOAD_CONFIG));
                        c.set_timeout(20);
                        c.set_reconnect_timeout(0);
                    },
                    Result::timed_out, "[timed_out] "}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

TEST(LifecycleWithoutServer, NoServerAndNoReconnectWindowTimesOut) {
    api_test::TempDir dir;
    PlinxClient client(api_test::dead_address(dir), FAST_CONFIG);
    client.set_timeout(20);
    client.set_reconnect_timeout(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.connect(), Result::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(client.get_status(), ConnectionStatus::error);
    EXPECT_EQ(client.get_error_message().rfind("[timed_out] ", 0), 0u);
}

// ---- request time-outs too short for any reply -------------------------------------------

std::size_t open_descriptors() {
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

std::chrono::microseconds process_cpu_time() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto as_duration = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return as_duration(usage.ru_utime) + as_duration(usage.ru_stime);
}

struct ShortTimeoutCase {
    const char* name;
    bool live_server;
    std::uint32_t timeout_ms;
    std::chrono::milliseconds reply_delay;  // the server's, for every request
};

void PrintTo(const ShortTimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortRequestTimeout : public ::testing::TestWithParam<ShortTimeoutCase> {};

// Such a time-out leaves a reply no time as a rule, so attempt after attempt times out and
// connect ends timed_out once the reconnect window has passed. A client thread preempted
// between its request and its poll may still find the reply there, and a registration then
// succeeds: a right answer too. Either way the attempts are paced, so the sockets each one
// replaces do not pile up and the client does not spin; the client is watched for the whole
// window in both outcomes (after a success it goes on registering as its connections time
// out).
TEST_P(ShortRequestTimeout, ConnectTimesOutAfterTheWindowWithPacedAttempts) {
    constexpr std::uint32_t WINDOW_S = 2;
    constexpr std::chrono::seconds WINDOW(WINDOW_S);
    // The least time from the start of one registration attempt to the start of the next.
    constexpr auto ATTEMPT_SPACING = 100ms;
    const ShortTimeoutCase& c = GetParam();
    api_test::TempDir dir;
    std::unique_ptr<plinx_testing::SimServer> server;
    if (c.live_server) {
        server = std::make_unique<plinx_testing::SimServer>();
        server->start("tcp://127.0.0.1:*");
        if (c.reply_delay.count() > 0) {
            server->faults().add(Fault::delayed(ipc_tools::UNSET, c.reply_delay).repeat(0));
        }
    }
    const std::size_t descriptors_before = open_descriptors();
    ChangeRecorder recorder;
    auto client = std::make_unique<PlinxClient>(
        c.live_server ? server->address() : api_test::dead_address(dir), FAST_CONFIG);
    ASSERT_EQ(client->set_timeout(c.timeout_ms), Result::success);
    ASSERT_EQ(client->set_reconnect_timeout(WINDOW_S), Result::success);
    ASSERT_EQ(client->set_state_change_handler(recorder.handler()), Result::success);

    const auto cpu_before = process_cpu_time();
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration connect_took{};
    auto connecting = std::async(std::launch::async, [&] {
        const Result result = client->connect();
        connect_took = std::chrono::steady_clock::now() - start;
        return result;
    });
    std::size_t peak = descriptors_before;
    while ((connecting.wait_for(10ms) != std::future_status::ready ||
            std::chrono::steady_clock::now() - start < WINDOW) &&
           std::chrono::steady_clock::now() - start < 60s) {
        peak = std::max(peak, open_descriptors());
    }
    ASSERT_EQ(connecting.wait_for(0s), std::future_status::ready);
    const Result result = connecting.get();

    if (result == Result::success) {
        // A reply made it in time: only a live server can send one.
        EXPECT_TRUE(c.live_server);
        if (c.live_server) {
            EXPECT_GE(server->log().count(ipc_tools::CONNECT), 1u);
        }
    } else {
        EXPECT_EQ(result, Result::timed_out) << client->get_error_message();
        EXPECT_EQ(client->get_error_message().rfind("[timed_out] ", 0), 0u)
            << client->get_error_message();
        EXPECT_GE(connect_took, WINDOW)
            << "connect took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(connect_took).count() << " ms";
    }
    // The worker runs from connect until disconnect has joined it.
    EXPECT_EQ(client->disconnect(), Result::success);
    const auto ran = std::chrono::steady_clock::now() - start;
    const auto cpu = process_cpu_time() - cpu_before;
    EXPECT_LT(peak - descriptors_before, 60u) << "open descriptors while connecting";
    // Pacing keeps the client well below one busy core (it used to keep two busy).
    EXPECT_LT(cpu, ran) << "CPU time while connecting: " << cpu.count() << " us";

    client.reset();  // delivers every change still queued
    std::size_t attempts = 0;
    for (const Change& change : recorder.changes()) {
        attempts += change.to == ConnectionStatus::preparing_connection ? 1 : 0;
    }
    // Each attempt starts at least the spacing after the one before, up to the window's last
    // moment (a pause that ended early let attempts follow one another there). Unpaced
    // attempts number in the thousands over the window.
    const auto max_attempts = static_cast<std::size_t>(ran / ATTEMPT_SPACING) + 1;
    EXPECT_GE(attempts, result == Result::success ? 1u : 2u);
    EXPECT_LE(attempts, max_attempts)
        << "attempts in " << std::chrono::duration_cast<std::chrono::milliseconds>(ran).count()
        << " ms";
    if (c.live_server) {
        EXPECT_GE(server->log().count(ipc_tools::LOAD_CONFIG), 1u);
        EXPECT_LE(server->log().count(ipc_tools::LOAD_CONFIG), max_attempts);
    }

    // The closed sockets are released: ZeroMQ closes them on its own thread, so wait a little.
    const auto settle = std::chrono::steady_clock::now();
    while (open_descriptors() > descriptors_before + 2 &&
           std::chrono::steady_clock::now() - settle < 5s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(open_descriptors(), descriptors_before + 2) << "open descriptors afterwards";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ShortRequestTimeout,
    ::testing::Values(ShortTimeoutCase{"LiveServerTimeoutZero", true, 0, 0ms},
                      // A reply that takes longer than four polls of 1 ms.
                      ShortTimeoutCase{"SlowServerTimeoutOneMillisecond", true, 1, 20ms},
                      ShortTimeoutCase{"DeadAddressTimeoutZero", false, 0, 0ms}),
    [](const ::testing::TestParamInfo<ShortTimeoutCase>& info) {
        return std::string(info.param.name);
    });

TEST(LifecycleWithoutServer, UnresolvableRelativePathThrowsBeforeAnythingChanges) {
    PlinxClient client("5555", FAST_CONFIG);
    const std::string before = client.get_internal_state();
    ASSERT_EQ(client.set_alignment_index_file("no_such_dir_xyz/index.mmi", "auto"),
              Result::success);
    try {
        client.connect();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind(
                "Error while converting relative path no_such_dir_xyz/index.mmi to file: ", 0),
            0u)
            << e.what();
    }
    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    // No engine was created.
    EXPECT_NE(client.get_internal_state().find("\"client\": \"null\""), std::string::npos);
    wemb::data_wrappers::Metadata config;
    EXPECT_EQ(client.get_basecalling_config(config), Result::no_connection);
}

TEST_F(Lifecycle, RelativeBedPathThatDoesNotExistThrowsToo) {
    auto client = make_client();
    client->set_alignment_index_file("/abs/index.mmi", "auto");
    client->set_bed_file("missing_dir_xyz/file.bed");
    EXPECT_THROW(client->connect(), std::runtime_error);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(server.log().count(ipc_tools::LOAD_CONFIG), 0u);
}

// ---- state-change handler ---------------------------------------------------------------

const std::vector<std::pair<ConnectionStatus, ConnectionStatus>> CONNECT_CHANGES = {
    {ConnectionStatus::disconnected, ConnectionStatus::preparing_connection},
    {ConnectionStatus::preparing_connection, ConnectionStatus::loading_config},
    {ConnectionStatus::loading_config, ConnectionStatus::loading_alignment_index},
    {ConnectionStatus::loading_alignment_index, ConnectionStatus::loading_bed_file},
    {ConnectionStatus::loading_bed_file, ConnectionStatus::connecting},
    {ConnectionStatus::connecting, ConnectionStatus::connected},
};

TEST_F(Lifecycle, HandlerSeesTheSixConnectChangesInOrderThenDisconnect) {
    ChangeRecorder recorder;
    auto client = make_client();
    ASSERT_EQ(client->set_state_change_handler(recorder.handler()), Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    ASSERT_TRUE(recorder.wait_for(6, WAIT));
    ASSERT_EQ(client->disconnect(), Result::success);
    ASSERT_TRUE(recorder.wait_for(7, WAIT));

    const auto changes = recorder.changes();
    ASSERT_EQ(changes.size(), 7u);
    for (std::size_t i = 0; i < CONNECT_CHANGES.size(); ++i) {
        EXPECT_EQ(changes[i].from, CONNECT_CHANGES[i].first) << i;
        EXPECT_EQ(changes[i].to, CONNECT_CHANGES[i].second) << i;
        EXPECT_EQ(changes[i].error, "[no_error] ") << i;
    }
    EXPECT_EQ(changes[6].from, ConnectionStatus::connected);
    EXPECT_EQ(changes[6].to, ConnectionStatus::disconnected);
    EXPECT_EQ(changes[6].error, "[no_error] ");
}

TEST_F(Lifecycle, HandlerSeesTheErrorWithItsText) {
    server.faults().add(Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::REQUEST_FAILED, 0,
                                     "no such configuration"));
    ChangeRecorder recorder;
    auto client = make_client();
    client->set_state_change_handler(recorder.handler());
    ASSERT_EQ(client->connect(), Result::basecall_config_unavailable);
    ASSERT_TRUE(recorder.wait_for(3, WAIT));
    const auto changes = recorder.changes();
    EXPECT_EQ(changes.back().from, ConnectionStatus::loading_config);
    EXPECT_EQ(changes.back().to, ConnectionStatus::error);
    EXPECT_EQ(changes.back().error, client->get_error_message());
    EXPECT_EQ(changes.back().error.rfind("[basecall_config_unavailable] ", 0), 0u);
}

TEST_F(Lifecycle, ThrowingHandlerIsLoggedAndKeepsReceiving) {
    api_test::LogCapture log;
    std::atomic<int> calls{0};
    auto client = make_client();
    client->set_state_change_handler(
        [&calls](ConnectionStatus, ConnectionStatus, const std::string&) {
            ++calls;
            throw std::runtime_error("handler failure");
        });
    ASSERT_EQ(client->connect(), Result::success);
    ASSERT_EQ(client->disconnect(), Result::success);
    client.reset();  // the notifier delivers everything posted before it ends
    EXPECT_EQ(calls.load(), 7);
    EXPECT_TRUE(
        log.contains("Exception thrown in external client state change handler: handler failure"));
}

TEST_F(Lifecycle, HandlerSetWhileConnectedIsRefusedAndOneSetLaterIsUsedFromTheNextConnect) {
    ChangeRecorder recorder;
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(client->set_state_change_handler(recorder.handler()), Result::already_connected);
    ASSERT_EQ(client->disconnect(), Result::success);
    ASSERT_EQ(client->set_state_change_handler(recorder.handler()), Result::success);
    EXPECT_TRUE(recorder.changes().empty());
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_TRUE(recorder.wait_for(6, WAIT));
}

TEST_F(Lifecycle, ClearedHandlerIsNotCalled) {
    ChangeRecorder recorder;
    auto client = make_client();
    client->set_state_change_handler(recorder.handler());
    client->set_state_change_handler(nullptr);
    api_test::LogCapture log;
    ASSERT_EQ(client->connect(), Result::success);
    ASSERT_EQ(client->disconnect(), Result::success);
    client.reset();
    EXPECT_TRUE(recorder.changes().empty());
    // Nothing is called at all, not even the empty function in the handler's place.
    EXPECT_FALSE(log.contains("state change handler"));
}

// A handler that calls back into its client while connect replaces the engine and while the
// client is destroyed: neither may deadlock nor destroy an engine on its own thread.
TEST_F(Lifecycle, HandlerCallingBackDuringReconnectAndDestruction) {
    std::atomic<int> calls{0};
    PlinxClient* raw = nullptr;
    auto client = make_client();
    raw = client.get();
    client->set_state_change_handler(
        [&calls, &raw](ConnectionStatus, ConnectionStatus, const std::string&) {
            ++calls;
            (void)raw->get_status();
            (void)raw->get_error_message();
            (void)raw->get_internal_state();
            std::string header;
            (void)raw->get_alignment_sam_header(header);
        });
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(client->connect(), Result::success);
        ASSERT_EQ(client->disconnect(), Result::success);
    }
    ASSERT_EQ(client->connect(), Result::success);
    client.reset();  // destroyed while connected: the engine disconnects during destruction
    EXPECT_GE(calls.load(), 4 * 6);
}

TEST_F(Lifecycle, HandlerThatReconnectsFromTheNotifierThread) {
    std::atomic<bool> reconnect{false};
    std::promise<Result> reconnected;
    PlinxClient* raw = nullptr;
    auto client = make_client();
    raw = client.get();
    client->set_state_change_handler(
        [&](ConnectionStatus, ConnectionStatus to, const std::string&) {
            if (to == ConnectionStatus::disconnected && reconnect.exchange(false)) {
                // Replaces the engine whose notifier runs this call.
                reconnected.set_value(raw->connect());
            }
        });
    ASSERT_EQ(client->connect(), Result::success);
    reconnect = true;
    ASSERT_EQ(client->disconnect(), Result::success);
    auto result = reconnected.get_future();
    ASSERT_EQ(result.wait_for(WAIT), std::future_status::ready);
    EXPECT_EQ(result.get(), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::connected);
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT), 2u);
    client.reset();
}

// A handler that connects again whenever the connection drops, as a host that wants to stay
// connected would write it. Destroying the client ends the connection, so the handler runs
// during destruction: its connect must be refused, and no engine installed into the dying
// client.
TEST_F(Lifecycle, HandlerThatAlwaysReconnectsDoesNotOutliveDestruction) {
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> refused{0};
        PlinxClient* raw = nullptr;
        auto client = make_client();
        raw = client.get();
        client->set_state_change_handler(
            [&](ConnectionStatus, ConnectionStatus to, const std::string&) {
                if (to == ConnectionStatus::disconnected && raw->connect() != Result::success) {
                    ++refused;
                }
            });
        ASSERT_EQ(client->connect(), Result::success);
        client.reset();
        EXPECT_GE(refused.load(), 1);
    }
}

// Two host threads connect at once: one registration, one success, one already_connected.
TEST_F(Lifecycle, ConcurrentConnectsRegisterOnce) {
    for (int trial = 0; trial < 10; ++trial) {
        const std::size_t registrations = server.log().count(ipc_tools::CONNECT);
        auto client = make_client();
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        auto connect = [&] {
            start.wait();
            return client->connect();
        };
        auto first = std::async(std::launch::async, connect);
        auto second = std::async(std::launch::async, connect);
        go.set_value();
        const Result a = first.get();
        const Result b = second.get();
        EXPECT_TRUE((a == Result::success && b == Result::already_connected) ||
                    (a == Result::already_connected && b == Result::success))
            << plinx::to_string(a) << " / " << plinx::to_string(b);
        EXPECT_EQ(client->get_status(), ConnectionStatus::connected);
        EXPECT_EQ(server.log().count(ipc_tools::CONNECT), registrations + 1);
    }
}

// The server goes silent while reads are held; the worker keeps trying to register again
// within a 300 s window, each request waiting four polls of 2 s. Every way of stopping cuts
// that short, and the reads held come back.
struct StopWhileReconnecting {
    const char* name;
    std::function<void(std::unique_ptr<PlinxClient>&)> stop;
    bool collect;  // the client still exists to collect from
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const StopWhileReconnecting& c, std::ostream* os) {
    *os << c.name;
}

class StopsWhileReconnecting : public api_test::SimServerTest,
                               public ::testing::WithParamInterface<StopWhileReconnecting> {};

TEST_P(StopsWhileReconnecting, ReturnPromptlyWithTheReads) {
    auto client = std::make_unique<PlinxClient>(server.address(), FAST_CONFIG);
    client->set_timeout(2000);
    client->set_reconnect_timeout(300);
    ASSERT_EQ(client->connect(), Result::success);
    server.faults().add(Fault::dropped(ipc_tools::UNSET).repeat(0));
    for (std::uint32_t tag = 1; tag <= 3; ++tag) {
        plinx::Read read = api_test::make_read(tag, 2000);
        ASSERT_EQ(client->pass_read(read, 0), plinx::PassReadResult::success);
    }
    // Wait until the worker is inside a wait that would last seconds.
    ASSERT_TRUE(server.log().wait_for_count(ipc_tools::PASS_FIRST_RAW_BLOCK, 1, WAIT));
    const auto start = std::chrono::steady_clock::now();
    GetParam().stop(client);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    if (GetParam().collect) {
        std::list<plinx::Read> reads;
        client->get_completed_reads(reads);
        EXPECT_EQ(reads.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopsWhileReconnecting,
    ::testing::Values(StopWhileReconnecting{"Disconnect",
                                            [](std::unique_ptr<PlinxClient>& c) {
                                                EXPECT_EQ(c->disconnect(), Result::success);
                                                EXPECT_EQ(c->get_status(),
                                                          ConnectionStatus::disconnected);
                                            },
                                            true},
                      StopWhileReconnecting{"FinishWithATimeout",
                                            [](std::unique_ptr<PlinxClient>& c) {
                                                // Gives up after its own second, then stops at
                                                // once.
                                                EXPECT_EQ(c->finish(1), Result::not_ready);
                                            },
                                            true},
                      StopWhileReconnecting{"Destruction",
                                            [](std::unique_ptr<PlinxClient>& c) { c.reset(); },
                                            false}),
    [](const ::testing::TestParamInfo<StopWhileReconnecting>& info) {
        return std::string(info.param.name);
    });

// A host thread that stops the client (disconnect or finish) while connect is under way.
// A stop that comes before CONNECT is sent ends the attempt and sends none; once CONNECT is
// with the server, its reply is awaited (up to four polls of the request time-out) and a
// registration it brings is ended with DISCONNECT. Either way connect answers failed, the
// client is disconnected, get_error_message says why, and no further attempt is made.
enum class StopPoint {
    while_loading,       // the server holds the LOAD_CONFIG reply: CONNECT is never sent
    as_connect_arrives,  // at once when the server has the CONNECT
    while_reply_held,    // half-way through the client's wait for the CONNECT reply
};

struct StopDuringConnect {
    const char* name;
    StopPoint point;
    std::chrono::milliseconds connect_reply_delay;
    bool reply_in_time;  // the delay is well within four polls of the request time-out
    bool by_finish;      // finish(0) instead of disconnect
};

void PrintTo(const StopDuringConnect& c, std::ostream* os) {
    *os << c.name;
}

class StopsDuringConnect : public Lifecycle,
                           public ::testing::WithParamInterface<StopDuringConnect> {};

TEST_P(StopsDuringConnect, ConnectSaysSoAndEveryRegistrationItBroughtIsEnded) {
    constexpr std::uint32_t TIMEOUT_MS = 500;
    constexpr auto REPLY_AWAITED = 4 * std::chrono::milliseconds(TIMEOUT_MS);  // four polls
    const StopDuringConnect& c = GetParam();
    server.faults().add(Fault::delayed(ipc_tools::CONNECT, c.connect_reply_delay));
    if (c.point == StopPoint::while_loading) {
        server.faults().add(Fault::delayed(ipc_tools::LOAD_CONFIG, 1500ms));
    }
    auto client = make_client();
    ASSERT_EQ(client->set_timeout(TIMEOUT_MS), Result::success);
    ASSERT_EQ(client->set_reconnect_timeout(300), Result::success);
    auto connecting = std::async(std::launch::async, [&client] { return client->connect(); });

    std::vector<std::string> issued;  // the ids the server gave in reply to CONNECT
    if (c.point == StopPoint::while_loading) {
        ASSERT_TRUE(server.log().wait_for_count(ipc_tools::LOAD_CONFIG, 1, WAIT));
    } else {
        // The server logs a request once it has handled it: the registration exists now.
        ASSERT_TRUE(server.log().wait_for_count(ipc_tools::CONNECT, 1, WAIT));
        issued = server.connection_ids();
        ASSERT_EQ(issued.size(), 1u);
        if (c.point == StopPoint::while_reply_held) {
            // While the client still awaits the reply, also when it would come too late.
            std::this_thread::sleep_for(std::min(c.connect_reply_delay, REPLY_AWAITED) / 2);
        }
    }
    const Result stopped = c.by_finish ? client->finish(0) : client->disconnect();
    EXPECT_EQ(stopped, Result::success);

    const Result connected = connecting.get();
    EXPECT_EQ(connected, Result::failed);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client->get_error_message().rfind("[failed] Connect stopped: ", 0), 0u)
        << client->get_error_message();

    // The worker has ended (the stop joined it): no further attempt can start.
    EXPECT_EQ(server.log().count(ipc_tools::LOAD_CONFIG), 1u);
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT),
              c.point == StopPoint::while_loading ? 0u : 1u);
    if (c.point != StopPoint::while_loading && c.reply_in_time) {
        // Exactly one DISCONNECT, for the id the server gave, and the server took it.
        ASSERT_TRUE(server.log().wait_until(
            [](const std::vector<plinx_testing::LoggedRequest>& entries) {
                return std::any_of(entries.begin(), entries.end(),
                                   [](const auto& e) { return e.type == ipc_tools::DISCONNECT; });
            },
            WAIT));
        const auto farewells = server.log().entries(ipc_tools::DISCONNECT);
        ASSERT_EQ(farewells.size(), 1u);
        EXPECT_EQ(farewells[0].connection_id, issued[0]);
        EXPECT_EQ(farewells[0].reply, ipc_tools::DISCONNECTED);
        EXPECT_TRUE(server.connection_ids().empty());
    } else {
        // No CONNECTED reply reached the client: it has no id to say goodbye with.
        EXPECT_EQ(server.log().count(ipc_tools::DISCONNECT), 0u);
        EXPECT_EQ(server.connection_ids(), issued);
    }

    // The message stays until the next connect, which starts afresh.
    EXPECT_EQ(client->disconnect(), Result::no_connection);
    EXPECT_EQ(client->get_error_message().rfind("[failed] Connect stopped: ", 0), 0u);
    server.faults().clear();
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(client->get_error_message(), "");
    EXPECT_EQ(client->disconnect(), Result::success);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopsDuringConnect,
    ::testing::Values(
        StopDuringConnect{"WhileLoading", StopPoint::while_loading, 100ms, true, false},
        StopDuringConnect{"AsConnectArrivesQuickReply", StopPoint::as_connect_arrives, 100ms, true,
                          false},
        StopDuringConnect{"AsConnectArrivesSlowReply", StopPoint::as_connect_arrives, 800ms, true,
                          false},
        StopDuringConnect{"WhileTheReplyIsHeld", StopPoint::while_reply_held, 800ms, true, false},
        StopDuringConnect{"FinishWhileTheReplyIsHeld", StopPoint::while_reply_held, 800ms, true,
                          true},
        // Longer than four polls: the attempt times out, and the stop ends the attempts.
        StopDuringConnect{"AsConnectArrivesReplyTooLate", StopPoint::as_connect_arrives, 5000ms,
                          false, false},
        StopDuringConnect{"WhileATooLateReplyIsHeld", StopPoint::while_reply_held, 5000ms, false,
                          false}),
    [](const ::testing::TestParamInfo<StopDuringConnect>& info) {
        return std::string(info.param.name);
    });

// ---- a stop in the first moment of connect ------------------------------------------------
//
// connect on one thread, disconnect or finish(0) on another soon after. Until the new
// engine's worker has taken its first step the status still reads disconnected; the stop
// must stop that connect all the same, as a stop later in connect does.

struct FirstMomentStop {
    const char* name;
    bool live_server;  // else an address where nothing listens
    bool by_finish;    // finish(0) instead of disconnect
};

void PrintTo(const FirstMomentStop& c, std::ostream* os) {
    *os << c.name;
}

Result stop_client(PlinxClient& client, bool by_finish) {
    return by_finish ? client.finish(0) : client.disconnect();
}

// connect's answer when it comes within `bound`. A connect that goes on past it (the stop
// missed it) is stopped again, so that the test can end, and gives no answer.
std::optional<Result> connect_answer(std::future<Result>& connecting, PlinxClient& client,
                                     std::chrono::milliseconds bound) {
    if (connecting.wait_for(bound) == std::future_status::ready) {
        return connecting.get();
    }
    while (connecting.wait_for(10ms) != std::future_status::ready) {
        client.disconnect();
    }
    connecting.get();
    return std::nullopt;
}

// The host's start callback is a plain function; it reaches the test through this.
class WorkerHold {
public:
    void reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entered = m_stop_called = m_stop_returned = false;
    }
    bool wait_entered(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_entered; });
    }
    void stop_called() { set(m_stop_called); }
    void stop_returned() { set(m_stop_returned); }

    // On the worker: held until the stop has been called. A stop that stops the worker joins
    // it, so the worker is let go a little later; a stop that misses it returns, and the
    // worker goes on at once.
    static void hold() {
        WorkerHold& self = instance();
        std::unique_lock<std::mutex> lock(self.m_mutex);
        self.m_entered = true;
        self.m_changed.notify_all();
        self.m_changed.wait_for(lock, 10s, [&] { return self.m_stop_called; });
        self.m_changed.wait_for(lock, 200ms, [&] { return self.m_stop_returned; });
    }

    static WorkerHold& instance() {
        static WorkerHold hold;
        return hold;
    }

private:
    void set(bool& flag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_stop_called = false;
    bool m_stop_returned = false;
};

class FirstMomentOfConnect : public Lifecycle,
                             public ::testing::WithParamInterface<FirstMomentStop> {
protected:
    // With the default reconnect window (300 s): a connect that the stop misses goes on
    // for minutes against the address where nothing listens.
    std::unique_ptr<PlinxClient> make_case_client() {
        if (!GetParam().live_server) {
            return std::make_unique<PlinxClient>(api_test::dead_address(m_dir), FAST_CONFIG);
        }
        auto client = std::make_unique<PlinxClient>(server.address(), FAST_CONFIG);
        client->set_timeout(500);
        return client;
    }

private:
    api_test::TempDir m_dir;
};

// Each change follows the one before it, from disconnected, and the last one leaves the
// client disconnected; `connections` of them reach connected.
void expect_one_chain(const std::vector<Change>& changes, std::size_t connections) {
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().from, ConnectionStatus::disconnected);
    EXPECT_EQ(changes.back().to, ConnectionStatus::disconnected);
    std::size_t connected = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(changes[i].from, changes[i - 1].to) << "change " << i;
        }
        EXPECT_NE(changes[i].from, changes[i].to) << "change " << i;
        connected += changes[i].to == ConnectionStatus::connected ? 1 : 0;
    }
    EXPECT_EQ(connected, connections);
}

// A start callback holds the worker until the stop has been called: the engine exists, its
// worker runs, and the status has not moved yet.
TEST_P(FirstMomentOfConnect, AStopWhileTheWorkerHasNotMovedStopsTheConnect) {
    const FirstMomentStop& c = GetParam();
    WorkerHold& hold = WorkerHold::instance();
    hold.reset();
    ChangeRecorder recorder;
    auto client = make_case_client();
    ASSERT_EQ(client->set_state_change_handler(recorder.handler()), Result::success);
    ASSERT_EQ(client->set_callback_function(&WorkerHold::hold), Result::success);
    auto connecting = std::async(std::launch::async, [&client] { return client->connect(); });
    ASSERT_TRUE(hold.wait_entered(WAIT));
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);

    hold.stop_called();
    const Result stopped = stop_client(*client, c.by_finish);
    hold.stop_returned();
    EXPECT_EQ(stopped, Result::success);
    const auto connected = connect_answer(connecting, *client, 10s);
    ASSERT_TRUE(connected) << "connect went on after the stop";
    EXPECT_EQ(*connected, Result::failed);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client->get_error_message().rfind("[failed] Connect stopped: ", 0), 0u)
        << client->get_error_message();
    // The worker was stopped before its first request.
    EXPECT_EQ(server.log().size(), 0u);

    // A later connect starts afresh.
    ASSERT_EQ(client->set_callback_function(nullptr), Result::success);
    if (c.live_server) {
        ASSERT_EQ(client->connect(), Result::success);
        EXPECT_EQ(client->get_error_message(), "");
        EXPECT_EQ(stop_client(*client, c.by_finish), Result::success);
    }
    client.reset();  // delivers every change still queued
    expect_one_chain(recorder.changes(), c.live_server ? 1 : 0);
}

// finish waits for the reads passed before it, as it does later in connect: a read passed
// in the first moment is sent and called once the registration is through, and finish then
// answers success with the read back called.
TEST_F(Lifecycle, FinishInTheFirstMomentWaitsForTheReadsPassedBeforeIt) {
    WorkerHold& hold = WorkerHold::instance();
    hold.reset();
    auto client = make_client();
    ASSERT_EQ(client->set_callback_function(&WorkerHold::hold), Result::success);
    auto connecting = std::async(std::launch::async, [&client] { return client->connect(); });
    ASSERT_TRUE(hold.wait_entered(WAIT));
    plinx::Read read = api_test::make_read(1, 2000);
    ASSERT_EQ(client->pass_read(read, 0), plinx::PassReadResult::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);

    hold.stop_called();
    EXPECT_EQ(client->finish(0), Result::success);
    hold.stop_returned();
    const auto connected = connect_answer(connecting, *client, 10s);
    ASSERT_TRUE(connected);
    EXPECT_EQ(*connected, Result::success);
    std::list<plinx::Read> reads;
    client->get_completed_reads(reads);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads.front().get_read_tag(), 1u);
    EXPECT_TRUE(reads.front().get_datasets().count(dataset::sequence)) << "returned uncalled";
    EXPECT_EQ(server.log().count(ipc_tools::PASS_FIRST_RAW_BLOCK), 1u);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
}

// Times the thread `tid` of this process has lost its processor against its will so far;
// nothing once the thread has ended.
std::optional<long> preemptions_of(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "nonvoluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return std::nullopt;
}

// A stop 0 to 5 ms after connect began on another thread, round after round on one client.
// connect claims the client in its first few instructions, so a stop can come before that
// step only at once (a race with those instructions), or when the connecting thread lost its
// processor on the way there: then, and only then, the stop may answer no_connection (the
// connect then goes on, and is stopped again here).
TEST_P(FirstMomentOfConnect, AStopSoonAfterConnectBeganStopsIt) {
    const FirstMomentStop& c = GetParam();
    const std::chrono::microseconds delays[] = {0us, 100us, 250us, 500us, 1000us, 2000us, 5000us};
    auto client = make_case_client();
    for (int round = 0; round < 3; ++round) {
        for (const auto delay : delays) {
            SCOPED_TRACE("round " + std::to_string(round) + ", stop " +
                         std::to_string(delay.count()) + " us after connect began");
            struct Began {
                pid_t tid;
                std::optional<long> preemptions;
            };
            std::promise<Began> began;
            std::atomic<bool> entering{false};
            auto connecting = std::async(std::launch::async, [&] {
                const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
                began.set_value(Began{tid, preemptions_of(tid)});
                // No system call from here to connect's first step.
                entering.store(true);
                return client->connect();
            });
            const Began connector = began.get_future().get();
            while (!entering.load()) {
            }
            if (delay.count() > 0) {
                std::this_thread::sleep_for(delay);
            }
            const Result stopped = stop_client(*client, c.by_finish);
            const auto stop_returned = std::chrono::steady_clock::now();

            if (stopped == Result::no_connection) {
                // The connecting thread is in connect still, as a rule (a quick registration
                // may have ended it, and then nothing can be told).
                const std::optional<long> preemptions = preemptions_of(connector.tid);
                if (delay.count() > 0 && preemptions) {
                    EXPECT_NE(*preemptions, connector.preemptions)
                        << "the stop answered no_connection although the connecting thread ran "
                           "on without a break into connect";
                }
                // Stop the connect that began after all (and end a registration it made).
                connect_answer(connecting, *client, 0ms);
                client->disconnect();
                continue;
            }
            EXPECT_EQ(stopped, Result::success);
            const auto connected = connect_answer(connecting, *client, 10s);
            ASSERT_TRUE(connected) << "connect went on after the stop";
            if (*connected == Result::success) {
                // Only a registration that came before the stop (which then ended it): its
                // CONNECT reached the server before the stop returned. (A request sent before
                // the stop and abandoned by it may still arrive later: ZeroMQ sends on a
                // thread of its own.)
                EXPECT_TRUE(c.live_server);
                const auto registrations = server.log().entries(ipc_tools::CONNECT);
                ASSERT_FALSE(registrations.empty());
                EXPECT_LE(registrations.back().received, stop_returned)
                    << "registered after the stop";
            } else {
                EXPECT_EQ(*connected, Result::failed);
                EXPECT_EQ(client->get_error_message().rfind("[failed] Connect stopped: ", 0), 0u)
                    << client->get_error_message();
            }
            EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
            // Nothing stays registered.
            const auto settle = std::chrono::steady_clock::now();
            while (!server.connection_ids().empty() &&
                   std::chrono::steady_clock::now() - settle < WAIT) {
                std::this_thread::sleep_for(1ms);
            }
            EXPECT_TRUE(server.connection_ids().empty());
        }
    }
    // A later connect works.
    if (c.live_server) {
        ASSERT_EQ(client->connect(), Result::success);
        EXPECT_EQ(client->get_error_message(), "");
        EXPECT_EQ(stop_client(*client, c.by_finish), Result::success);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, FirstMomentOfConnect,
    ::testing::Values(FirstMomentStop{"DisconnectWithServer", true, false},
                      FirstMomentStop{"FinishWithServer", true, true},
                      FirstMomentStop{"DisconnectWithNobodyListening", false, false},
                      FirstMomentStop{"FinishWithNobodyListening", false, true}),
    [](const ::testing::TestParamInfo<FirstMomentStop>& info) {
        return std::string(info.param.name);
    });

// ---- finish -------------------------------------------------------------------------------

TEST_F(Lifecycle, FinishWithReadsTheServerNeverReturnsIsNotReady) {
    // Every pull is answered "nothing pending", so the read stays outstanding.
    server.faults().add(
        Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING).repeat(0));
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    plinx::Read read = api_test::make_read(1, 2000);
    ASSERT_EQ(client->pass_read(read, 0), plinx::PassReadResult::success);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->finish(1), Result::not_ready);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
}

TEST_F(Lifecycle, FinishWithAHugeTimeoutStillCompletes) {
    auto client = make_client();
    ASSERT_EQ(client->connect(), Result::success);
    plinx::Read read = api_test::make_read(1, 2000);
    ASSERT_EQ(client->pass_read(read, 0), plinx::PassReadResult::success);
    EXPECT_EQ(client->finish(static_cast<std::size_t>(-1)), Result::success);
}

// ---- configuration details and SAM header ------------------------------------------------

TEST(ConfigDetails, WithoutEngineNothingIsTouched) {
    PlinxClient client("5555", FAST_CONFIG);
    wemb::data_wrappers::Metadata config;
    config.insert("keep", std::string("me"));
    EXPECT_EQ(client.get_basecalling_config(config), Result::no_connection);
    EXPECT_EQ(config.size(), 1u);
    std::string header = "unchanged";
    EXPECT_EQ(client.get_alignment_sam_header(header), Result::no_connection);
    EXPECT_EQ(header, "unchanged");
}

template <typename T>
T typed(const wemb::data_wrappers::Metadata& map, const std::string& key) {
    T* value = nullptr;
    EXPECT_TRUE(map.extract(key, value)) << key << " has another type";
    return value ? *value : T();
}

TEST_F(Lifecycle, ConfigDetailsWithExactTypesAfterConnect) {
    auto client = make_client("dna_r10.3_450bps_rle");
    ASSERT_EQ(client->connect(), Result::success);
    wemb::data_wrappers::Metadata config;
    config.insert("model_stride", std::string("a string first"));
    config.insert("unrelated", 3);
    ASSERT_EQ(client->get_basecalling_config(config), Result::success);
    EXPECT_EQ(typed<std::string>(config, "config_name"), "dna_r10.3_450bps_rle");
    EXPECT_EQ(typed<std::string>(config, "model_type"), "runlength");
    EXPECT_EQ(typed<unsigned long>(config, "model_stride"), 10u);
    EXPECT_EQ(typed<unsigned long>(config, "label_length"), 4u);
    EXPECT_EQ(typed<float>(config, "qscore_offset"), 0.0f);
    EXPECT_EQ(typed<float>(config, "qscore_scale"), 1.0f);
    EXPECT_EQ(typed<float>(config, "temp_weight"), 1.0f);
    EXPECT_EQ(typed<float>(config, "temp_bias"), 0.0f);
    EXPECT_EQ(typed<float>(config, "beam_cut"), 100.0f);
    EXPECT_EQ(typed<unsigned long>(config, "beam_width"), 40u);
    EXPECT_EQ(typed<int>(config, "unrelated"), 3);
    EXPECT_EQ(config.size(), 11u);

    std::string header = "replaced";
    EXPECT_EQ(client->get_alignment_sam_header(header), Result::success);
    EXPECT_EQ(header, "");

    // Still answered after disconnect, from the engine that stays.
    ASSERT_EQ(client->disconnect(), Result::success);
    wemb::data_wrappers::Metadata after;
    ASSERT_EQ(client->get_basecalling_config(after), Result::success);
    EXPECT_EQ(typed<unsigned long>(after, "model_stride"), 10u);
}

TEST_F(Lifecycle, ConfigDetailsAreTheDefaultsAfterAFailedConnect) {
    server.faults().add(Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::REQUEST_FAILED, 0,
                                     "no such configuration"));
    auto client = make_client();
    ASSERT_NE(client->connect(), Result::success);
    wemb::data_wrappers::Metadata config;
    ASSERT_EQ(client->get_basecalling_config(config), Result::success);
    EXPECT_EQ(typed<float>(config, "qscore_scale"), 1.0f);
    EXPECT_EQ(typed<unsigned long>(config, "model_stride"), 1u);
    EXPECT_EQ(typed<unsigned long>(config, "label_length"), 1u);
    EXPECT_EQ(typed<std::string>(config, "config_name"), "");
    EXPECT_EQ(typed<std::string>(config, "model_type"), "");
    EXPECT_EQ(typed<float>(config, "beam_cut"), 100.0f);
    EXPECT_EQ(typed<unsigned long>(config, "beam_width"), 40u);
}

TEST_F(Lifecycle, SamHeaderOfTheAlignmentIndex) {
    auto client = make_client();
    client->set_alignment_index_file("/refs/genome.mmi", "auto");
    ASSERT_EQ(client->connect(), Result::success);
    std::string header;
    ASSERT_EQ(client->get_alignment_sam_header(header), Result::success);
    EXPECT_FALSE(header.empty());
    EXPECT_NE(server.log().count(ipc_tools::LOAD_INDEX), 0u);
}

}  // namespace
