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
    std::string text;
    for (const auto& record : records) {
        switch (record.type) {
            case StateRecordType::begin_section:
                text += "[" + record.name + " ";
                break;
            case StateRecordType::end_section:
                text += "]" + record.name + " ";
                break;
            case StateRecordType::value:
                text += record.name + "=";
                if (auto s = boost::any_cast<std::string>(&record.value)) {
                    text += "s:" + *s;
                } else if (auto b = boost::any_cast<bool>(&record.value)) {
                    text += *b ? "b:true" : "b:false";
                } else if (auto l = boost::any_cast<long>(&record.value)) {
                    text += "l:" + std::to_string(*l);
                } else if (auto u = boost::any_cast<unsigned long>(&record.value)) {
                    text += "u:" + std::to_string(*u);
                } else if (auto d = boost::any_cast<double>(&record.value)) {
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
    explicit FunctionProvider(std::function<void(StateLogger&)> body) : m_body(std::move(body)) {}
    void report_state(StateLogger& logger) const override { m_body(logger); }

private:
    std::function<void(StateLogger&)> m_body;
};

// Withdraws whatever a test registered, so cases also pass when run in one process.
class StateLoggingTest : public ::testing::Test {
protected:
    void add(const StateProvider* provider, const std::string& name) {
        registry::register_provider(const_cast<StateProvider*>(provider), name);
        m_registered.emplace_back(provider, name);
    }
    void TearDown() override {
        for (const auto& entry : m_registered) {
            registry::unregister_provider(entry.first, entry.second);
        }
    }

private:
    std::vector<std::pair<const StateProvider*, std::string>> m_registered;
};

TEST_F(StateLoggingTest, EmptyRegistryGivesNoRecords) {
    std::size_t count = 99;
    EXPECT_EQ("done", registry::request_state([&](const std::vector<StateRecord>& records) {
                  count = records.size();
                  return std::string("done");
              }));
    EXPECT_EQ(0u, count);
}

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

TEST_F(StateLoggingTest, SecondProviderUnderANameReplacesTheFirst) {
    FunctionProvider first([](StateLogger& logger) { logger.log("who", "first"); });
    FunctionProvider second([](StateLogger& logger) { logger.log("who", "second"); });
    add(&first, "P");
    add(&second, "P");
    EXPECT_EQ("[P who=s:second; ]P ", registry::request_state(describe));
}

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

TEST_F(StateLoggingTest, EarlyClosedSectionStaysEmpty) {
    FunctionProvider provider([](StateLogger& logger) {
        auto child = logger.create_child_section("early");
        child.reset();
        logger.log("v", 1L);
    });
    add(&provider, "P");
    EXPECT_EQ("[P [early ]early v=l:1; ]P ", registry::request_state(describe));
}

TEST_F(StateLoggingTest, FormatterExceptionReachesCaller) {
    EXPECT_THROW(registry::request_state([](const std::vector<StateRecord>&) -> std::string {
                     throw std::runtime_error("format");
                 }),
                 std::runtime_error);
    EXPECT_THROW(registry::request_state(registry::StateFormatter()), std::bad_function_call);
}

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
    mutable bool m_entered = false;
    bool m_open = false;
    std::string m_payload = std::string(64, 'p');
};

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
    EXPECT_EQ(std::future_status::timeout, removal.wait_for(20ms));
    raw->open();
    ASSERT_EQ(std::future_status::ready, removal.wait_for(5s));
    EXPECT_TRUE(removal.get());
    EXPECT_EQ("[gated payload=s:" + std::string(64, 'p') + "; ]gated ", walk.get());
    EXPECT_EQ("", registry::request_state(describe));
}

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
