/*
 * Exercises ActiveObject, which runs the callables given to send on one worker thread, and Latch,
 * a count-down gate. Each ActiveObject test posts lambdas and then lets the object's destruction
 * or join drain the queue before checking results on the test thread. The tests cover ordering per
 * sending thread, exclusion between messages, messages that post messages, handing exceptions to a
 * handler that takes std::exception, and naming the worker thread. The Latch tests check release
 * at zero, surplus count-downs, and a waiter deleting the latch as soon as it is released.
 */
#include "common/active_object.h"
#include "common/latch.h"
#include "common/thread_name.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using common::ActiveObject;
using common::synchronisation::Latch;

// Reads the calling thread's name into a zero-filled buffer, so the result is always terminated.
// Linux keeps at most 15 characters plus the terminator, so 32 bytes is more than enough.
std::string current_thread_name() {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    return buffer;
}

// Records what a handler received, for checks on the test thread.
struct HandlerProbe {
    // Fulfilled only on the first handler call, because a second set_value on a std::promise
    // throws std::future_error.
    std::promise<std::string> what;
    // Counts every handler call, so a test can check that the handler ran exactly once.
    std::atomic<int> calls{0};
    std::function<void(const std::exception&)> handler() {
        return [this](const std::exception& e) {
            // fetch_add returns the old count, so only the call that sees 0 sets the promise.
            if (calls.fetch_add(1) == 0) {
                what.set_value(e.what());
            }
        };
    }
};

// Four threads each send 200 messages tagged with the thread index and a sequence number. Messages
// from different threads may interleave, but each thread's own sequence 0..199 must arrive
// complete and in order.
TEST(ActiveObjectTest, MessagesFromSeveralThreadsRunOnceInEachThreadsOrder) {
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 200;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(THREADS);
    {
        ActiveObject object("order", nullptr);
        std::vector<std::thread> posters;
        for (int t = 0; t < THREADS; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < PER_THREAD; ++i) {
                    object.send([&, t, i] {
                        std::lock_guard<std::mutex> lock(mutex);
                        seen[t].push_back(i);
                    });
                }
            });
        }
        for (auto& poster : posters) {
            poster.join();
        }
    }
    // By this point the object's scope has ended, and its destructor is expected to have run every
    // queued message, so seen is complete.
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(static_cast<std::size_t>(PER_THREAD), seen[t].size());
        for (int i = 0; i < PER_THREAD; ++i) {
            EXPECT_EQ(i, seen[t][i]);
        }
    }
}

// The destructor must run all ten queued messages in posting order before it returns.
TEST(ActiveObjectTest, DestructionRunsEverythingPostedBefore) {
    std::vector<int> ran;
    {
        ActiveObject object;
        for (int i = 0; i < 10; ++i) {
            object.send([&ran, i] { ran.push_back(i); });
        }
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), ran);
}

// inside counts the messages running at that moment. A message that finds it non-zero on entry
// overlapped another message, and that overlap is recorded.
TEST(ActiveObjectTest, MessagesNeverRunConcurrently) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    {
        ActiveObject object;
        for (int i = 0; i < 500; ++i) {
            object.send([&] {
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                inside.fetch_sub(1);
            });
        }
    }
    EXPECT_EQ(0, overlaps.load());
}

// The first message posts 3 while it runs, after 2 has already been queued, so the worker order is
// expected to be 1, 2, 3.
TEST(ActiveObjectTest, MessageMayPostFurtherMessages) {
    std::vector<int> ran;
    {
        ActiveObject object;
        object.send([&] {
            ran.push_back(1);
            object.send([&] { ran.push_back(3); });
        });
        object.send([&] { ran.push_back(2); });
        Latch done(1);
        // Queued behind the inner message only if that one was posted before this one.
        object.send([&] { object.send([&] { done.count_down(); }); });
        // Waiting here makes sure 3 has run before destruction starts, so the check does not
        // depend on how the destructor treats messages that other messages posted.
        done.wait();
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ran);
}

struct ThrowCase {
    const char* label;
    std::function<void()> thrower;
    std::string expected_what;
};
void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << c.label;
}

class ActiveObjectThrowTest : public ::testing::TestWithParam<ThrowCase> {};

// After a message throws, the worker stops. The message queued behind the thrower and the message
// sent after the handler ran must both stay unrun, and the handler must run exactly once.
TEST_P(ActiveObjectThrowTest, HandlerGetsExceptionAndWorkerStops) {
    HandlerProbe probe;
    std::atomic<bool> later_ran{false};
    {
        ActiveObject object("thrower", probe.handler());
        object.send(GetParam().thrower);
        object.send([&] { later_ran = true; });
        auto what = probe.what.get_future();
        // The five-second bound makes a handler that never fires fail the test instead of hanging
        // it.
        ASSERT_EQ(std::future_status::ready, what.wait_for(5s));
        EXPECT_EQ(GetParam().expected_what, what.get());
        object.send([&] { later_ran = true; });
    }  // destruction returns although the worker is gone
    EXPECT_EQ(1, probe.calls.load());
    EXPECT_FALSE(later_ran.load());
}

// There are three ways to throw. A std::runtime_error passes its own what(). A thrown int, which
// is not a std::exception, is reported with a message that names the thread. An empty
// std::function throws std::bad_function_call when called, and its what() text is the one this
// standard library gives.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, ActiveObjectThrowTest,
    ::testing::Values(ThrowCase{"runtime_error", [] { throw std::runtime_error("boom"); }, "boom"},
                      ThrowCase{"int", [] { throw 42; },
                                "Unhandled error thrown in thread: thrower"},
                      ThrowCase{"empty_function", std::function<void()>(), "bad_function_call"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.label; });

// With no handler given, the exception text must be logged exactly once on the error channel.
// LogCapture collects the log records for the check.
TEST(ActiveObjectTest, DefaultHandlerLogsTheTextAtError) {
    test_support::LogCapture capture;
    {
        ActiveObject object;
        object.send([] { throw std::runtime_error("worker failed"); });
    }
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("error", records[0].channel);
    EXPECT_EQ("worker failed", records[0].message);
}

// The worker's last line of defence must not become the process's end: a handler that throws
// (the default one, when the host's log sink throws) costs nothing but the report.
class ThrowingSinkBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    // Throws on every record, so any logging done through this sink throws.
    void consume(const boost::log::record_view&) { throw std::runtime_error("host sink broke"); }
};

struct ThrowingHandlerCase {
    const char* label;
    bool default_handler;  // with a host sink that throws
};
void PrintTo(const ThrowingHandlerCase& c, std::ostream* os) {
    *os << c.label;
}

class ThrowingHandlerDeathTest : public ::testing::TestWithParam<ThrowingHandlerCase> {};

// EXPECT_EXIT runs the block in a child process. It passes only on exit code 0 with "worker
// joined" on stderr, so an exception that escapes the worker thread and ends the process fails the
// case. The throwing sink is added only inside the child, so other tests never see it.
TEST_P(ThrowingHandlerDeathTest, NoExceptionLeavesTheWorker) {
    const bool default_handler = GetParam().default_handler;
    EXPECT_EXIT(
        {
            std::function<void(const std::exception&)> handler;
            if (default_handler) {
                // In this case the handler stays empty, and the case treats that as the default
                // handler, which logs through the throwing sink.
                boost::log::core::get()->add_sink(
                    boost::make_shared<boost::log::sinks::synchronous_sink<ThrowingSinkBackend>>());
            } else {
                handler = [](const std::exception&) { throw std::runtime_error("handler broke"); };
            }
            {
                ActiveObject object("thrower", handler);
                object.send([] { throw std::runtime_error("worker failed"); });
            }
            std::fprintf(stderr, "worker joined\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "worker joined");
}

INSTANTIATE_TEST_SUITE_P(Handlers, ThrowingHandlerDeathTest,
                         ::testing::Values(ThrowingHandlerCase{"DefaultWithThrowingSink", true},
                                           ThrowingHandlerCase{"ThrowingHandler", false}),
                         [](const ::testing::TestParamInfo<ThrowingHandlerCase>& info) {
                             return info.param.label;
                         });

// join must run the pending message before it returns. A send after join is accepted without
// error, and the destructor that runs later must still return.
TEST(ActiveObjectTest, JoinRunsPendingMessagesAndDestructorStillWorks) {
    int ran = 0;
    ActiveObject object;
    object.send([&] { ++ran; });
    object.join();
    EXPECT_EQ(1, ran);
    object.send([&] { ++ran; });  // accepted, never run
}

struct NameCase {
    std::string given;
    std::string shown;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << "'" << c.given << "'";
}

class ThreadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadNameTest, WorkerCarriesTheName) {
    std::promise<std::string> name;
    {
        // nullptr is passed as the handler. Only the thread name matters here.
        ActiveObject object(GetParam().given, nullptr);
        object.send([&] { name.set_value(current_thread_name()); });
    }
    EXPECT_EQ(GetParam().shown, name.get_future().get());
}

// The 20-character name is cut to its first 15 characters, the most a Linux thread name holds. An
// empty name stays empty.
INSTANTIATE_TEST_SUITE_P(Names, ThreadNameTest,
                         ::testing::Values(NameCase{"conn_state_ntfy", "conn_state_ntfy"},
                                           NameCase{"abcdefghijklmnopqrst", "abcdefghijklmno"},
                                           NameCase{"", ""}));

// A default-constructed object names its worker "active_object".
TEST(ThreadNameTest, DefaultNameIsActiveObject) {
    std::promise<std::string> name;
    {
        ActiveObject object;
        object.send([&] { name.set_value(current_thread_name()); });
    }
    EXPECT_EQ("active_object", name.get_future().get());
}

// A single count_down must release all three waiting threads.
TEST(LatchTest, OneCountDownReleasesAllWaiters) {
    Latch latch(1);
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [&latch] { latch.wait(); }));
    }
    latch.count_down();
    for (auto& waiter : waiters) {
        EXPECT_EQ(std::future_status::ready, waiter.wait_for(5s));
    }
    // A second count_down at zero must not underflow the count, so the following wait returns at
    // once.
    latch.count_down();  // surplus: no underflow
    latch.wait();
}

TEST(LatchTest, ZeroCountNeverWaits) {
    // Waited on by a thread of its own, so a latch that does wait fails the test rather than
    // hanging it (the thread is left behind then, holding its share of the latch).
    auto latch = std::make_shared<Latch>(0);
    // The promise is shared with the detached thread so that set_value stays valid even after the
    // test has finished.
    auto returned = std::make_shared<std::promise<void>>();
    std::future<void> waits = returned->get_future();
    std::thread([latch, returned] {
        latch->wait();
        latch->count_down();  // surplus at zero: must not wrap the count round
        latch->wait();
        returned->set_value();
    }).detach();
    EXPECT_EQ(std::future_status::ready, waits.wait_for(5s));
}

TEST(LatchTest, WaiterReleasedOnlyByLastCountDown) {
    // Two of the three count-downs must still leave the waiter blocked for the 20 ms it is given.
    // The third must release it.
    Latch latch(3);
    auto waiter = std::async(std::launch::async, [&latch] { latch.wait(); });
    latch.count_down();
    latch.count_down();
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(20ms));
    latch.count_down();
    EXPECT_EQ(std::future_status::ready, waiter.wait_for(5s));
}

// What this checks shows under ThreadSanitizer and AddressSanitizer: a count-down that still
// touched the latch after releasing its waiter would reach freed memory.
TEST(LatchTest, WaiterMayDestroyLatchAsSoonAsReleased) {
    // The test repeats 50 times to widen the window in which count_down could still be running
    // after wait has returned.
    for (int i = 0; i < 50; ++i) {
        auto latch = std::make_unique<Latch>(1);
        Latch* raw = latch.get();
        std::thread counter([raw] { raw->count_down(); });
        latch->wait();
        // The latch is freed the moment wait returns, possibly while the counter thread is still
        // inside count_down.
        latch.reset();
        counter.join();
    }
}

}  // namespace
