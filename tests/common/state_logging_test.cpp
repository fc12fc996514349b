/*
 * Tests the global state registry. Providers register under a name, and request_state walks them
 * in name order, wraps each report in a section named after its registration, and returns the
 * formatter's string for the collected records. describe renders records compactly so expectations
 * stay short, and StateLoggingTest withdraws in TearDown whatever a test registered. The threaded
 * tests block providers inside report_state on worker threads. They check that unregister_provider
 * waits for any walk that may still call the withdrawn provider, and not for walks that began
 * after the entry was gone.
 */
#include "common/diagnostics/state_logging.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using common::diagnostics::state::StateLogger;
using common::diagnostics::state::StateProvider;
using common::diagnostics::state::StateRecord;
using common::diagnostics::state::StateRecordType;
namespace registry = common::diagnostics::state::context;

// Writes records as one compact line: "[name" opens, "]" closes, "name=value;" for values.
std::string describe(const std::vector<StateRecord>& records) {
    // Each record adds a token followed by a space, e.g. value "n" holding 3L becomes "n=l:3; ".
    std::string text;
    for (const auto& record : records) {
        switch (record.type) {
            case StateRecordType::begin_section:
                text += "[" + record.name + " ";
                break;
            case StateRecordType::end_section:
                // The end token repeats the name, so a close under the wrong name would show.
                text += "]" + record.name + " ";
                break;
            case StateRecordType::value:
                text += record.name + "=";
                // The pointer form of any_cast returns null on a type mismatch instead of
                // throwing, so the held type is tried in a fixed order. A type not listed becomes
                // "?".
                if (auto s = boost::any_cast<std::string>(&record.value)) {
                    text += "s:" + *s;
                } else if (auto b = boost::any_cast<bool>(&record.value)) {
                    text += *b ? "b:true" : "b:false";
                } else if (auto l = boost::any_cast<long>(&record.value)) {
                    text += "l:" + std::to_string(*l);
                } else if (auto u = boost::any_cast<unsigned long>(&record.value)) {
                    text += "u:" + std::to_string(*u);
                } else if (auto d = boost::any_cast<double>(&record.value)) {
                    // std::to_string gives six decimals, e.g. 1.5 becomes "d:1.500000".
                    text += "d:" + std::to_string(*d);
                } else {
                    text += "?";
                }
                text += "; ";
                break;
        }
    }
    return text;
}

class FunctionProvider : public StateProvider {
public:
    // Wraps a lambda so each test can write its report inline.
    explicit FunctionProvider(std::function<void(StateLogger&)> body) : m_body(std::move(body)) {}
    void report_state(StateLogger& logger) const override { m_body(logger); }

private:
    std::function<void(StateLogger&)> m_body;
};

// Withdraws whatever a test registered, so cases also pass when run in one process.
class StateLoggingTest : public ::testing::Test {
protected:
    // register_provider takes a non-const pointer, hence the cast. The pair is remembered so
    // TearDown can withdraw it.
    void add(const StateProvider* provider, const std::string& name) {
        registry::register_provider(const_cast<StateProvider*>(provider), name);
        m_registered.emplace_back(provider, name);
    }
    // Return values are ignored: a test may already have withdrawn an entry, or replaced it under
    // the same name, in which case the removal finds nothing to take out.
    void TearDown() override {
        for (const auto& entry : m_registered) {
            registry::unregister_provider(entry.first, entry.second);
        }
    }

private:
    std::vector<std::pair<const StateProvider*, std::string>> m_registered;
};

TEST_F(StateLoggingTest, EmptyRegistryGivesNoRecords) {
    // The sentinel shows that the formatter really ran and received an empty list.
    std::size_t count = 99;
    EXPECT_EQ("done", registry::request_state([&](const std::vector<StateRecord>& records) {
                  count = records.size();
                  return std::string("done");
              }));
    EXPECT_EQ(0u, count);
}

// b is registered before a, yet a reports first, so order comes from the names. A string literal
// comes back held as std::string, which is why "text" prints as "s:text".
TEST_F(StateLoggingTest, ProvidersReportInNameOrderWithTypedValues) {
    FunctionProvider b([](StateLogger& logger) {
        logger.log("literal", "text");
        logger.log("flag", true);
    });
    FunctionProvider a([](StateLogger& logger) {
        logger.log("signed", -3L);
        logger.log("unsigned", 4UL);
        logger.log("real", 1.5);
        {
            auto child = logger.create_child_section("child");
            logger.log("inner", std::string("x"));
        }
        logger.log("after", false);
    });
    add(&b, "b");
    add(&a, "a");
    EXPECT_EQ(
        "[a signed=l:-3; unsigned=u:4; real=d:1.500000; [child inner=s:x; ]child after=b:false; ]a "
        "[b literal=s:text; flag=b:true; ]b ",
        registry::request_state(describe));
}

// A second registration under a taken name replaces the first; only the newer provider reports.
TEST_F(StateLoggingTest, SecondProviderUnderANameReplacesTheFirst) {
    FunctionProvider first([](StateLogger& logger) { logger.log("who", "first"); });
    FunctionProvider second([](StateLogger& logger) { logger.log("who", "second"); });
    add(&first, "P");
    add(&second, "P");
    EXPECT_EQ("[P who=s:second; ]P ", registry::request_state(describe));
}

// Records logged before a throw are kept, and the section is still closed. A std::exception adds
// "exception reporting state" holding what(), any other thrown type adds "error reporting state"
// holding "unknown", and the walk goes on to the next provider.
TEST_F(StateLoggingTest, ProviderExceptionsBecomeValuesInTheirSection) {
    FunctionProvider thrower([](StateLogger& logger) {
        logger.log("before", 1L);
        throw std::runtime_error("bad state");
    });
    FunctionProvider other([](StateLogger&) { throw 7; });
    FunctionProvider fine([](StateLogger& logger) { logger.log("ok", true); });
    add(&thrower, "a");
    add(&other, "b");
    add(&fine, "c");
    EXPECT_EQ(
        "[a before=l:1; exception reporting state=s:bad state; ]a "
        "[b error reporting state=s:unknown; ]b [c ok=b:true; ]c ",
        registry::request_state(describe));
}

// Resetting the section handle closes the section at once, so "v" is logged in P rather than in
// "early".
TEST_F(StateLoggingTest, EarlyClosedSectionStaysEmpty) {
    FunctionProvider provider([](StateLogger& logger) {
        auto child = logger.create_child_section("early");
        child.reset();
        logger.log("v", 1L);
    });
    add(&provider, "P");
    EXPECT_EQ("[P [early ]early v=l:1; ]P ", registry::request_state(describe));
}

// Formatter exceptions pass through request_state. Calling an empty StateFormatter throws
// std::bad_function_call, which reaches the caller too.
TEST_F(StateLoggingTest, FormatterExceptionReachesCaller) {
    EXPECT_THROW(registry::request_state([](const std::vector<StateRecord>&) -> std::string {
                     throw std::runtime_error("format");
                 }),
                 std::runtime_error);
    EXPECT_THROW(registry::request_state(registry::StateFormatter()), std::bad_function_call);
}

// Removal takes an entry out only when both the pointer and the name match the current entry. The
// replaced provider and a wrong name both give false and leave the entry in place.
TEST_F(StateLoggingTest, RemovalOnlyWithdrawsTheGivenProvider) {
    FunctionProvider older([](StateLogger& logger) { logger.log("who", "older"); });
    FunctionProvider newer([](StateLogger& logger) { logger.log("who", "newer"); });
    add(&older, "P");
    add(&newer, "P");
    EXPECT_FALSE(registry::unregister_provider(&older, "P"));
    EXPECT_FALSE(registry::unregister_provider(&newer, "Q"));
    EXPECT_EQ("[P who=s:newer; ]P ", registry::request_state(describe));
    EXPECT_TRUE(registry::unregister_provider(&newer, "P"));
    EXPECT_EQ("", registry::request_state(describe));
}

// The walk in progress does not pick up a provider registered during it; only the next request
// sees "z".
TEST_F(StateLoggingTest, RegisteringFromInsideAReportIsSeenByTheNextRequest) {
    FunctionProvider late([](StateLogger& logger) { logger.log("late", true); });
    FunctionProvider registrar([&](StateLogger& logger) {
        logger.log("registering", true);
        registry::register_provider(const_cast<FunctionProvider*>(&late), "z");
    });
    add(&registrar, "a");
    EXPECT_EQ("[a registering=b:true; ]a ", registry::request_state(describe));
    add(&late, "z");  // only so that TearDown withdraws it
    EXPECT_EQ("[a registering=b:true; ]a [z late=b:true; ]z ", registry::request_state(describe));
}

// A provider that blocks inside report_state until released, then reads its own members.
class GatedProvider : public StateProvider {
public:
    // Signals that it has entered, then waits up to five seconds for open(). The timeout keeps a
    // broken test from hanging forever.
    void report_state(StateLogger& logger) const override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_entered = true;
            m_condition.notify_all();
            m_condition.wait_for(lock, 5s, [this] { return m_open; });
        }
        logger.log("payload", m_payload);  // use after free if removal did not wait
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // ASSERT inside a void helper ends only this helper; the calling test goes on after a
        // recorded failure.
        ASSERT_TRUE(m_condition.wait_for(lock, 5s, [this] { return m_entered; }));
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_condition.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    // Mutable because report_state, which is const, sets it. m_open is written only by open(),
    // which is not const.
    mutable bool m_entered = false;
    bool m_open = false;
    std::string m_payload = std::string(64, 'p');
};

// The walk is parked inside the provider before removal starts. Removal must still be pending
// after 20ms, finish once the provider is released, and return true. The walk's output must hold
// the full payload, read before the owner freed the provider.
TEST_F(StateLoggingTest, RemovalWaitsForARunningWalkThatMayCallTheProvider) {
    auto provider = std::make_unique<GatedProvider>();
    GatedProvider* raw = provider.get();
    registry::register_provider(raw, "gated");
    auto walk = std::async(std::launch::async, [] { return registry::request_state(describe); });
    raw->wait_entered();
    auto removal = std::async(std::launch::async, [&provider, raw] {
        const bool removed = registry::unregister_provider(raw, "gated");
        provider.reset();  // the owner destroys it as soon as removal returns
        return removed;
    });
    // Any removal that returned while the walk was still inside the provider would show as ready
    // here.
    EXPECT_EQ(std::future_status::timeout, removal.wait_for(20ms));
    raw->open();
    ASSERT_EQ(std::future_status::ready, removal.wait_for(5s));
    EXPECT_TRUE(removal.get());
    EXPECT_EQ("[gated payload=s:" + std::string(64, 'p') + "; ]gated ", walk.get());
    EXPECT_EQ("", registry::request_state(describe));
}

TEST_F(StateLoggingTest, RemovalOfAReplacedProviderStillWaitsForWalksThatMayCallIt) {
    // A newer client registers under the same name while a walk is inside the older one;
    // the older one's removal finds the newer entry, leaves it, and must still wait.
    auto older = std::make_unique<GatedProvider>();
    GatedProvider* raw = older.get();
    registry::register_provider(raw, "P");
    auto walk = std::async(std::launch::async, [] { return registry::request_state(describe); });
    raw->wait_entered();
    FunctionProvider newer([](StateLogger& logger) { logger.log("who", "newer"); });
    add(&newer, "P");
    auto removal = std::async(std::launch::async, [&older, raw] {
        const bool removed = registry::unregister_provider(raw, "P");
        older.reset();
        return removed;
    });
    EXPECT_EQ(std::future_status::timeout, removal.wait_for(20ms));
    raw->open();
    ASSERT_EQ(std::future_status::ready, removal.wait_for(5s));
    // false because the entry under P now belongs to the newer provider; it still had to wait for
    // the walk.
    EXPECT_FALSE(removal.get());
    EXPECT_EQ("[P payload=s:" + std::string(64, 'p') + "; ]P ", walk.get());
    EXPECT_EQ("[P who=s:newer; ]P ", registry::request_state(describe));
}

// Lets its report_state calls through one at a time: the n-th blocking call (from 1) waits
// until n turns have been opened. While it is switched to pass-through, calls return at once
// and take no turn.
class TurnstileProvider : public StateProvider {
public:
    void report_state(StateLogger&) const override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_blocking) {
            return;
        }
        // Turns are counted only for blocking calls; the wait below passes once open() has raised
        // m_opened to at least this turn.
        const int turn = ++m_entered;
        m_condition.notify_all();
        m_condition.wait_for(lock, 10s, [this, turn] { return m_opened >= turn; });
    }
    void wait_entered(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        ASSERT_TRUE(m_condition.wait_for(lock, 5s, [this, count] { return m_entered >= count; }));
    }
    void open(int turns) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened += turns;
        m_condition.notify_all();
    }
    void set_blocking(bool blocking) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocking = blocking;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    mutable int m_entered = 0;
    int m_opened = 0;
    bool m_blocking = true;
};

// "a_gate" sorts before "b_target", so every walk blocks in the gate before it can reach the
// target. The first walk holds the target and parks at turn 1. Pass-through polling then shows
// when removal has taken the entry out. A second walk, parked at turn 2, starts only after that.
// Opening a single turn releases only the first walk, and removal must then finish even though the
// second walk is still blocked.
TEST_F(StateLoggingTest, RemovalIsNotHeldUpByWalksThatStartAfterIt) {
    TurnstileProvider gate;
    add(&gate, "a_gate");
    auto target = std::make_unique<FunctionProvider>(
        [payload = std::string(64, 't')](StateLogger& logger) { logger.log("p", payload); });
    FunctionProvider* raw = target.get();
    registry::register_provider(raw, "b_target");

    // The first walk copied the map with the target in it: removal must wait for it.
    auto first_walk =
        std::async(std::launch::async, [] { return registry::request_state(describe); });
    gate.wait_entered(1);
    auto removal = std::async(std::launch::async, [&target, raw] {
        const bool removed = registry::unregister_provider(raw, "b_target");
        target.reset();
        return removed;
    });
    EXPECT_EQ(std::future_status::timeout, removal.wait_for(20ms));
    // Wait until the entry is gone (the removal is then waiting for the first walk).
    gate.set_blocking(false);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // These polling walks pass the gate without taking a turn, so the turn numbers stay 1 and 2
    // for the two real walks.
    while (registry::request_state(describe).find("b_target") != std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "entry never removed";
        std::this_thread::yield();
    }
    gate.set_blocking(true);

    // A walk that starts after the removal cannot see the target and must not hold it up,
    // even while it is still running when the first walk ends.
    auto second_walk =
        std::async(std::launch::async, [] { return registry::request_state(describe); });
    gate.wait_entered(2);
    gate.open(1);
    // m_opened is now 1: turn 1 passes, turn 2 still waits.
    EXPECT_EQ(std::future_status::ready, removal.wait_for(2s));
    gate.open(1);
    EXPECT_TRUE(removal.get());
    EXPECT_EQ("[a_gate ]a_gate [b_target p=s:" + std::string(64, 't') + "; ]b_target ",
              first_walk.get());
    EXPECT_EQ("[a_gate ]a_gate ", second_walk.get());
}

// Two threads request state non-stop while the main thread registers and removes a provider 300
// times. No one else uses "churn", so each removal must succeed. Each provider is destroyed right
// after its removal, so a walk still calling it would read freed memory.
TEST_F(StateLoggingTest, ConcurrentRegistrationRemovalAndRequests) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> requesters;
    for (int i = 0; i < 2; ++i) {
        requesters.emplace_back([&stop] {
            while (!stop) {
                registry::request_state(describe);
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        auto provider = std::make_unique<FunctionProvider>(
            [payload = std::string(32, 'q')](StateLogger& logger) { logger.log("p", payload); });
        registry::register_provider(provider.get(), "churn");
        EXPECT_TRUE(registry::unregister_provider(provider.get(), "churn"));
    }
    stop = true;
    for (auto& requester : requesters) {
        requester.join();
    }
}

}  // namespace
