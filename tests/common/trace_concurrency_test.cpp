// Configuration runs on one thread while host threads trace: built to be run under
// ThreadSanitizer as well.

#include "common/tracing/trace_configuration.h"
#include "common/tracing/trace_domain.h"
#include "trace_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace trace_test {
template <std::size_t N>
struct Fresh {};
struct Hot {};
}  // namespace trace_test

namespace {

using common::tracing::TraceDomain;
using common::tracing::TraceMode;
namespace testability = common::tracing::testability;

// First use of each domain: each reads the table once.
template <std::size_t... N>
void trace_in_fresh_domains(std::index_sequence<N...>) {
    (void)std::initializer_list<int>{
        (TraceDomain<trace_test::Fresh<N>>::create_trace("first").message("text"), 0)...};
}

TEST(TraceConcurrencyTest, TracingWhileConfiguringIsRaceFree) {
    test_support::TempFolder folder;
    test_support::TraceCollector collector;
    // Trace files of this test go to its folder from the start.
    common::tracing::context().using_trace_output_folder(folder.path().string()).initialise();
    testability::set_custom_trace_writer(collector.writer());
    testability::set_enabled_trace_domains("trace_test::Hot");
    std::atomic<bool> started{false};
    std::atomic<bool> configuring{true};

    std::thread host([&] {
        while (!started) {
            std::this_thread::yield();
        }
        trace_in_fresh_domains(std::make_index_sequence<48>{});
        while (configuring) {
            auto trace = TraceDomain<trace_test::Hot>::create_trace("loop");
            trace.message("message");
        }
    });

    started = true;
    for (int i = 0; i < 60; ++i) {
        testability::set_enabled_trace_domains(i % 2 == 0 ? "trace_test::"
                                                          : "trace_test::Fresh, trace_test::Hot");
        std::istringstream in("trace_test::Hot custom\ntrace_test:: trace_file\n");
        testability::configure_trace_domains(in);
        testability::set_custom_trace_writer(collector.writer());
        common::tracing::context()
            .with_custom_trace_writer(collector.writer())
            .using_trace_output_folder(folder.path().string())
            .with_trace_file_unique_id(i)
            .with_default_trace_mode(i % 2 == 0 ? TraceMode::custom : TraceMode::trace_file)
            .initialise();
    }
    configuring = false;
    host.join();
    { auto last = TraceDomain<trace_test::Hot>::create_trace("last"); }
    // Each line went either to the custom writer or to a trace file.
    std::size_t lines = collector.lines().size();
    for (const auto& name : folder.file_names()) {
        const std::string text = folder.read(name);
        lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    EXPECT_GE(lines, 2u);
}

}  // namespace
