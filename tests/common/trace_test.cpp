/*
 * Checks the trace domain layer. Domain names come from the demangled C++ type, and every domain
 * that is not enabled shares one context. Traces on that context return without building their
 * texts. Concurrent first use of an enabled domain yields a single context. A detached thread that
 * traces while the process exits still lets it end with status 0. The tests reach contexts both
 * through TraceDomain and through TraceDomainHelper, and expect both paths to give the same
 * context.
 */
#include "common/tracing/trace_configuration.h"
#include "common/tracing/trace_domain.h"
#include "common/tracing/vexil_tags.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace basecall_service {
// Derives from TraceDomain of itself, so its traces carry the demangled name of
// basecall_service::ReadBuffer; context() passes get_trace_context() on to code outside the class.
class ReadBuffer : common::tracing::TraceDomain<ReadBuffer> {
public:
    static std::shared_ptr<common::tracing::details::TraceContext> context() {
        return get_trace_context();
    }
    int work() {
        auto trace = create_trace("work");
        trace.message("message text");
        // The lambda fails the test if it is ever called, so a disabled domain is shown to skip
        // building a lazily supplied text.
        trace.message([]() -> std::string {
            ADD_FAILURE() << "text built by a disabled domain";
            return "";
        });
        trace.timed_message("timed");
        // The fixed result lets the caller check that work() went through every trace call and
        // returned normally.
        return 7;
    }
};
}  // namespace basecall_service

// A domain that only the concurrency test uses, so its first use is in that test.
namespace trace_test {
struct Fresh {};
}  // namespace trace_test

namespace {
class ScopedSection {};
struct Tag {};

using common::tracing::TraceDomain;
using common::tracing::TraceDomainHelper;

// Names keep their full namespace path, and a type in an unnamed namespace gets the "(anonymous
// namespace)" prefix that the demangled name carries.
TEST(TraceDomainTest, DomainNamesFollowTheDemangledType) {
    using common::tracing::details::trace_domain_name;
    EXPECT_EQ("basecall_service::ReadBuffer",
              trace_domain_name(typeid(basecall_service::ReadBuffer)));
    EXPECT_EQ("vexil::basecall_service::ReadBuffer",
              trace_domain_name(typeid(vexil::basecall_service::ReadBuffer)));
    EXPECT_EQ("vexil::basecall_service::ReadProcessingProtocol",
              trace_domain_name(typeid(vexil::basecall_service::ReadProcessingProtocol)));
    EXPECT_EQ("vexil::basecall_service::RequestBrokerAdapter",
              trace_domain_name(typeid(vexil::basecall_service::RequestBrokerAdapter)));
    EXPECT_EQ("vexil::ipc_tools::RequestBroker",
              trace_domain_name(typeid(vexil::ipc_tools::RequestBroker)));
    EXPECT_EQ("(anonymous namespace)::ScopedSection", trace_domain_name(typeid(ScopedSection)));
}

TEST(TraceDomainTest, EveryDomainSharesTheDisabledContext) {
    const auto context = basecall_service::ReadBuffer::context();
    ASSERT_NE(nullptr, context);
    // Comparing shared pointers compares the objects they point to, so equality means the very
    // same context object, whichever domain type or helper reached it.
    EXPECT_EQ(context, TraceDomain<vexil::basecall_service::ReadBuffer>::get_trace_context());
    EXPECT_EQ(context, TraceDomain<vexil::ipc_tools::RequestBroker>::get_trace_context());
    EXPECT_EQ(context, TraceDomainHelper<Tag>::get_trace_context());
    EXPECT_EQ(TraceDomain<Tag>::get_trace_context(), TraceDomainHelper<Tag>::get_trace_context());
}

TEST(TraceDomainTest, DisabledTracesDoNothingAndNeverBuildTexts) {
    basecall_service::ReadBuffer buffer;
    EXPECT_EQ(7, buffer.work());
    TraceDomainHelper<vexil::basecall_service::ReadBuffer>::write_trace("key", []() -> std::string {
        ADD_FAILURE() << "text built by a disabled domain";
        return "";
    });
    // An empty std::function: on a disabled domain it is never called, while the enabled-domain
    // test of the writer suite expects it to throw.
    TraceDomainHelper<Tag>::write_trace("key", std::function<std::string()>());
    TraceDomain<Tag>::write_trace("key", "value");
    // A Trace built directly on the disabled context with its third argument true; its timed
    // message must also do nothing.
    common::tracing::Trace timed(TraceDomain<Tag>::get_trace_context(), "timed", true);
    timed.timed_message("text");
}

// The domain is enabled, so every resolution would make a context of its own: threads that
// each resolved it would hold different ones. They start together to meet in the first use.
TEST(TraceDomainTest, ConcurrentFirstUseResolvesOnce) {
    // Lines go to a writer that discards them and only trace_test::Fresh is enabled; Tag stays
    // disabled, so its context is the disabled one to compare against.
    common::tracing::testability::set_custom_trace_writer([](const std::string&) {});
    common::tracing::testability::set_enabled_trace_domains("trace_test::Fresh");
    const auto disabled = TraceDomain<Tag>::get_trace_context();

    constexpr std::size_t THREADS = 8;
    std::vector<std::shared_ptr<common::tracing::details::TraceContext>> seen(THREADS);
    std::mutex mutex;
    std::condition_variable all_ready;
    std::size_t ready = 0;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < THREADS; ++i) {
        // Each thread counts itself in under the mutex, and the last of the eight wakes the rest,
        // so all of them call get_trace_context at nearly the same moment.
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++ready == THREADS) {
                    all_ready.notify_all();
                } else {
                    // The predicate covers spurious wakeups and a thread that starts waiting after
                    // notify_all has already run.
                    all_ready.wait(lock, [&] { return ready == THREADS; });
                }
            }
            seen[i] = TraceDomain<trace_test::Fresh>::get_trace_context();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_NE(disabled, seen[0]) << "the domain is enabled";
    for (const auto& context : seen) {
        EXPECT_EQ(seen[0], context);
    }
    // A later call returns the same context, so the first resolution is kept for the rest of the
    // run.
    EXPECT_EQ(seen[0], TraceDomain<trace_test::Fresh>::get_trace_context());
}

// Threads that still trace while the process exits must not find destroyed statics.
TEST(TraceDomainDeathTest, TracingDuringExitIsSafe) {
    // Runs in a child process: the detached thread keeps creating traces while std::exit runs, and
    // the child must still end with exit code 0, whatever it prints.
    EXPECT_EXIT(
        {
            std::thread([] {
                for (;;) {
                    auto trace = TraceDomainHelper<Tag>::create_trace("spin");
                }
            }).detach();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
