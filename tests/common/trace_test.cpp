#include "common/tracing/trace_domain.h"
#include "common/tracing/vexil_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace basecall_service {
class ReadBuffer : common::tracing::TraceDomain<ReadBuffer> {
public:
    static std::shared_ptr<common::tracing::details::TraceContext> context() {
        return get_trace_context();
    }
    int work() {
        auto trace = create_trace("work");
        trace.message("message text");
        trace.message([]() -> std::string {
            ADD_FAILURE() << "text built by a disabled domain";
            return "";
        });
        trace.timed_message("timed");
        return 7;
    }
};
}  // namespace basecall_service

namespace {
class ScopedSection {};
struct Tag {};

using common::tracing::TraceDomain;
using common::tracing::TraceDomainHelper;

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
    TraceDomainHelper<Tag>::write_trace("key", std::function<std::string()>());
    TraceDomain<Tag>::write_trace("key", "value");
    common::tracing::Trace timed(TraceDomain<Tag>::get_trace_context(), "timed", true);
    timed.timed_message("text");
}

TEST(TraceDomainTest, ConcurrentFirstUseResolvesOnce) {
    struct Fresh {};
    std::vector<std::shared_ptr<common::tracing::details::TraceContext>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = TraceDomain<Fresh>::get_trace_context(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& context : seen) {
        EXPECT_EQ(seen[0], context);
    }
}

// Threads that still trace while the process exits must not find destroyed statics.
TEST(TraceDomainDeathTest, TracingDuringExitIsSafe) {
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
