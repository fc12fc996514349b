// Lifecycle, diagnostics and state-change handlers from several threads at once. Meant for
// the sanitizer builds: it checks that nothing races, deadlocks or is used after free, not
// throughput. Bounded loops keep it short.

#include "tests/api/api_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using plinx::ConnectionStatus;
using plinx::PlinxClient;
using plinx::Result;

class ClientStress : public api_test::SimServerTest {};

TEST_F(ClientStress, LifecycleDiagnosticsAndHandlersAcrossThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> notifications{0};

    // Threads that only ask for the diagnostic state, on a client of their own, while other
    // clients come and go (and replace and remove the registry entry).
    PlinxClient observer(server.address(), api_test::FAST_CONFIG);
    std::vector<std::thread> observers;
    for (int i = 0; i < 2; ++i) {
        observers.emplace_back([&] {
            while (!stop) {
                const std::string state = observer.get_internal_state();
                EXPECT_EQ(state.front(), '\n');
            }
        });
    }

    // Threads that run whole client lifecycles, each with a handler that calls back into
    // its own client from the notifier thread.
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 4; ++round) {
                auto client = make_client();
                PlinxClient* raw = client.get();
                client->set_state_change_handler(
                    [raw, &notifications](ConnectionStatus, ConnectionStatus, const std::string&) {
                        ++notifications;
                        (void)raw->get_status();
                        (void)raw->get_error_message();
                        (void)raw->get_internal_state();
                    });
                ASSERT_EQ(client->connect(), Result::success);
                const std::uint64_t tag = static_cast<std::uint64_t>(w * 100 + round + 1);
                plinx::Read read = api_test::make_read(tag, 600);
                EXPECT_EQ(client->pass_read(read, 1000), plinx::PassReadResult::success);
                std::list<plinx::Read> reads;
                client->get_completed_reads(reads);
                switch (round % 3) {
                    case 0:
                        EXPECT_EQ(client->finish(10), Result::success);
                        break;
                    case 1:
                        EXPECT_EQ(client->disconnect(), Result::success);
                        // Reconnect: the first engine is released while its notifier may
                        // still be running the handler.
                        EXPECT_EQ(client->connect(), Result::success);
                        break;
                    default:
                        break;  // destroyed while connected
                }
                client.reset();
            }
        });
    }

    // Clients that are only built, configured and destroyed, racing the registry; while
    // one is the registered client, the observers report its parameters as they change.
    std::thread churn([&] {
        for (int i = 0; i < 50; ++i) {
            PlinxClient client("5555", "churn");
            for (int k = 0; k < 5; ++k) {
                client.set_barcode_kits("kit_" + std::to_string(i * 10 + k));
                client.set_alignment_index_file("/refs/index_" + std::to_string(k), "auto");
                client.set_timeout(static_cast<std::uint32_t>(100 + k));
            }
            (void)client.get_internal_state();
        }
    });

    for (auto& t : workers) {
        t.join();
    }
    churn.join();
    stop = true;
    for (auto& t : observers) {
        t.join();
    }
    EXPECT_GE(notifications.load(), 3 * 4 * 6);
}

}  // namespace
