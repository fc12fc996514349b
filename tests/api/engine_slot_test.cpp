// The lifetime of the public client's engines: who may install one, when a released engine
// is destroyed and on which thread, and what happens to the reads it completed. Real engines
// throughout; the one that carries reads talks to the simulated server.

#include "api/engine_slot.h"

#include "client_engine/basecall_client.h"
#include "client_engine/client_connection_state.h"
#include "ipc/connection_info.h"
#include "testing/sim_server.h"
#include "tests/client_engine/read_test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using plinx::EngineSlot;
using plinx::Result;

EngineSlot::EnginePtr new_engine() {
    return std::make_shared<basecall_service::BasecallClient>(50000, 20, true, false, nullptr);
}

// Claims the slot, installs `engine` and ends its connect at once; the first refusal, or
// success.
Result install(EngineSlot& slot, EngineSlot::EnginePtr engine) {
    std::optional<EngineSlot::Connecting> connecting;
    const Result claimed = slot.claim(connecting);
    if (claimed != Result::success) {
        return claimed;
    }
    return slot.install(std::move(engine), *connecting);
}

TEST(EngineSlotTest, EmptySlotLeasesNothingAndHoldsNoReads) {
    EngineSlot slot;
    EXPECT_FALSE(slot.lease());
    EngineSlot::ReadList reads;
    slot.take_released_reads(reads);
    EXPECT_TRUE(reads.empty());
    EXPECT_FALSE(slot.is_closing());
}

TEST(EngineSlotTest, InstallReplacesAndDestroysThePreviousEngine) {
    EngineSlot slot;
    auto first = new_engine();
    std::weak_ptr<basecall_service::BasecallClient> first_alive = first;
    ASSERT_EQ(install(slot, std::move(first)), Result::success);
    EXPECT_EQ(slot.lease().operator->(), first_alive.lock().get());

    auto second = new_engine();
    auto* second_raw = second.get();
    ASSERT_EQ(install(slot, std::move(second)), Result::success);
    // Destroyed by the install itself, on this thread.
    EXPECT_TRUE(first_alive.expired());
    EXPECT_EQ(slot.lease().operator->(), second_raw);
}

TEST(EngineSlotTest, ASecondConnectWhileOneHoldsTheSlotIsRefused) {
    EngineSlot slot;
    std::optional<EngineSlot::Connecting> connecting;
    ASSERT_EQ(slot.claim(connecting), Result::success);
    ASSERT_TRUE(connecting);
    // Refused from the claim on, before the first connect has an engine, and after.
    EXPECT_EQ(install(slot, new_engine()), Result::already_connected);
    auto first = new_engine();
    auto* first_raw = first.get();
    ASSERT_EQ(slot.install(std::move(first), *connecting), Result::success);
    EXPECT_EQ(&connecting->engine(), first_raw);

    auto refused = new_engine();
    std::weak_ptr<basecall_service::BasecallClient> refused_alive = refused;
    EXPECT_EQ(install(slot, std::move(refused)), Result::already_connected);
    EXPECT_TRUE(refused_alive.expired());
    EXPECT_EQ(slot.lease().operator->(), first_raw);

    connecting.reset();
    EXPECT_EQ(install(slot, new_engine()), Result::success);
}

// A stop finds the connect that holds the slot at every step: before its engine exists the
// connect is marked stopped, and the engine is stopped as it is installed, so its connect
// starts no worker and says it was stopped; once installed, the stop gets the engine.
TEST(EngineSlotTest, AStopFindsTheConnectBeforeAndAfterItsEngineIsInstalled) {
    const struct {
        const char* name;
        bool stop_before_install;
    } cases[] = {{"stop before install", true}, {"no stop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSlot slot;
        {
            const EngineSlot::StopTarget idle = slot.stop_target();
            EXPECT_FALSE(idle.engine);
            EXPECT_FALSE(idle.connecting);
        }
        std::optional<EngineSlot::Connecting> connecting;
        ASSERT_EQ(slot.claim(connecting), Result::success);
        if (c.stop_before_install) {
            const EngineSlot::StopTarget early = slot.stop_target();
            EXPECT_FALSE(early.engine);
            EXPECT_TRUE(early.connecting);
        }
        auto engine = new_engine();
        auto* raw = engine.get();
        ASSERT_EQ(slot.install(std::move(engine), *connecting), Result::success);
        {
            const EngineSlot::StopTarget installed = slot.stop_target();
            EXPECT_EQ(installed.engine.operator->(), raw);
            EXPECT_TRUE(installed.connecting);
        }
        if (c.stop_before_install) {
            // Stopped: a connect returns at once without a worker, even to a live server.
            plinx_testing::SimServer server;
            server.start("tcp://127.0.0.1:*");
            const auto outcome =
                raw->connect(server.address(), 500, 5, ipc_tools::ConnectionInfo{});
            EXPECT_EQ(outcome.status, basecall_service::ClientStatus::disconnected);
            EXPECT_TRUE(raw->connect_was_stopped());
            EXPECT_EQ(server.log().size(), 0u);
        } else {
            EXPECT_FALSE(raw->connect_was_stopped());
        }
        connecting.reset();
        const EngineSlot::StopTarget after = slot.stop_target();
        EXPECT_EQ(after.engine.operator->(), raw);
        EXPECT_FALSE(after.connecting);
    }
}

// A connect whose claim ended without an engine (its paths could not be resolved) leaves
// no stop behind for the next one.
TEST(EngineSlotTest, AStopOfAConnectThatEndedWithoutEngineDoesNotReachTheNextConnect) {
    EngineSlot slot;
    {
        std::optional<EngineSlot::Connecting> connecting;
        ASSERT_EQ(slot.claim(connecting), Result::success);
        EXPECT_TRUE(slot.stop_target().connecting);
    }
    std::optional<EngineSlot::Connecting> connecting;
    ASSERT_EQ(slot.claim(connecting), Result::success);
    auto engine = new_engine();
    auto* raw = engine.get();
    ASSERT_EQ(slot.install(std::move(engine), *connecting), Result::success);
    plinx_testing::SimServer server;
    server.start("tcp://127.0.0.1:*");
    ipc_tools::ConnectionInfo info;
    info.config_name = "dna_r9.4.1_450bps_fast";
    info.alignment_type = "auto";
    EXPECT_EQ(raw->connect(server.address(), 500, 5, info).status,
              basecall_service::ClientStatus::connected);
    EXPECT_FALSE(raw->connect_was_stopped());
    raw->disconnect();
}

// The slot itself refuses to replace an engine that is still busy or holds an error: connect
// tests the status first, but the slot decides when two threads race past that test.
TEST(EngineSlotTest, AnEngineThatIsNotDisconnectedIsNotReplaced) {
    const struct {
        const char* name;
        bool error;
        Result expected;
    } cases[] = {
        {"busy", false, Result::already_connected},
        {"error", true, Result::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSlot slot;
        auto engine = new_engine();
        auto* installed = engine.get();
        auto& state = engine->get_connection_state();
        state.set_status(basecall_service::ClientStatus::preparing_connection);
        if (c.error) {
            state.set_error({basecall_service::ConnectionError::failed, "broken"});
        }
        ASSERT_EQ(install(slot, std::move(engine)), Result::success);
        EXPECT_EQ(install(slot, new_engine()), c.expected);
        EXPECT_EQ(slot.lease().operator->(), installed);
    }
}

TEST(EngineSlotTest, CloseReleasesEveryEngineAndRefusesLaterInstalls) {
    EngineSlot slot;
    auto engine = new_engine();
    std::weak_ptr<basecall_service::BasecallClient> alive = engine;
    ASSERT_EQ(install(slot, std::move(engine)), Result::success);

    slot.close();
    EXPECT_TRUE(slot.is_closing());
    EXPECT_TRUE(alive.expired());
    EXPECT_FALSE(slot.lease());
    EXPECT_EQ(install(slot, new_engine()), Result::failed);
    EXPECT_FALSE(slot.lease());
}

TEST(EngineSlotTest, ReleaseWaitsUntilTheLastLeaseIsDropped) {
    EngineSlot slot;
    auto first = new_engine();
    std::weak_ptr<basecall_service::BasecallClient> first_alive = first;
    ASSERT_EQ(install(slot, std::move(first)), Result::success);

    std::optional<EngineSlot::Lease> held(slot.lease());
    auto replacing = std::async(std::launch::async, [&] { return install(slot, new_engine()); });
    // The engine may not be destroyed under a call that still uses it.
    EXPECT_EQ(replacing.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(first_alive.expired());

    held.reset();
    ASSERT_EQ(replacing.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(replacing.get(), Result::success);
    EXPECT_TRUE(first_alive.expired());
}

TEST(EngineSlotTest, AnEngineReleasedOnItsOwnNotifierThreadIsParkedUntilLater) {
    EngineSlot slot;
    auto first = new_engine();
    auto* first_raw = first.get();
    std::weak_ptr<basecall_service::BasecallClient> first_alive = first;
    ASSERT_EQ(install(slot, std::move(first)), Result::success);
    {
        // As a state-change handler of the first engine that connects again.
        EngineSlot::NotifierThreadMark mark(first_raw);
        ASSERT_EQ(install(slot, new_engine()), Result::success);
        EXPECT_FALSE(first_alive.expired());
        EXPECT_EQ(first_raw->get_connection_state().get_status(),
                  basecall_service::ClientStatus::disconnected);
    }
    // The next install, on a thread that is no engine's notifier, releases it.
    ASSERT_EQ(install(slot, new_engine()), Result::success);
    EXPECT_TRUE(first_alive.expired());
}

// A connected engine holding a read it was passed, for the tests of the released reads.
class EngineSlotReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<plinx_testing::SimServer>(plinx_testing::SimServerOptions{});
        server->start("tcp://127.0.0.1:*");
        auto engine = new_engine();
        ipc_tools::ConnectionInfo info;
        info.config_name = "dna_r9.4.1_450bps_fast";
        info.client_name = "engine_slot_test";
        info.alignment_type = "auto";
        info.priority = 1;
        info.client_timeout = 15000;
        std::optional<EngineSlot::Connecting> connecting;
        ASSERT_EQ(slot.claim(connecting), Result::success);
        ASSERT_EQ(slot.install(engine, *connecting), Result::success);
        engine->connect(server->address(), 1500, 5, info);
        ASSERT_EQ(engine->get_connection_state().get_status(),
                  basecall_service::ClientStatus::connected);
        auto read = read_test::make_read(
            TAG, 4000, static_cast<unsigned long>(engine->get_basecalling_config().model_stride));
        ASSERT_EQ(engine->pass_read(read, 2000), basecall_service::PassReadResult::success);
        // Stopped: the read is now completed (called or handed back), and nobody took it.
        engine->disconnect();
    }

    void TearDown() override {
        slot.close();
        server.reset();
    }

    static constexpr std::uint64_t TAG = 7;
    std::unique_ptr<plinx_testing::SimServer> server;
    EngineSlot slot;  // closed before the server goes
};

TEST_F(EngineSlotReadsTest, ReadsOfAReplacedEngineStayCollectable) {
    ASSERT_EQ(install(slot, new_engine()), Result::success);
    EngineSlot::ReadList reads;
    slot.take_released_reads(reads);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads.front()->read_tag, TAG);
    // Handed out once.
    EngineSlot::ReadList again;
    slot.take_released_reads(again);
    EXPECT_TRUE(again.empty());
}

TEST_F(EngineSlotReadsTest, ReadsOfAClosedSlotAreDropped) {
    slot.close();
    EngineSlot::ReadList reads;
    slot.take_released_reads(reads);
    EXPECT_TRUE(reads.empty());
}

}  // namespace
