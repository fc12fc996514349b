/*
 * Tests the trace writer end to end. It covers timestamps and line layout, every operation of an
 * enabled context, and the routing of a line to one of five outputs by TraceMode. It also covers
 * trace file names, size rollover, appending, failing and retried files, the bounded queue of the
 * tracing thread, and behaviour at process exit. Most tests set the process-wide tracing settings
 * through testability or the common::tracing::context() builder, post lines, then flush so the
 * background writer has drained before any output is read. Tests that lower resource limits or
 * exit the process do so in a death-test child.
 */
#include "common/tracing/trace_writer.h"
#include "common/path_utils.h"
#include "common/tracing/trace_configuration.h"
#include "common/tracing/trace_domain.h"
#include "log_capture.h"
#include "trace_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Domain types of these tests; their names are "trace_test::...".
namespace trace_test {
// Empty types used only for their demangled names as trace domains.
struct Ops {};
struct Out {};
struct ExitMain {};
struct ExitSpinner {};
struct ExitVerbose {};
struct Cut {};
}  // namespace trace_test

namespace {

using common::tracing::Trace;
using common::tracing::TraceDomain;
using common::tracing::TraceDomainHelper;
using common::tracing::TraceMode;
using test_support::flush_traces;
using test_support::TempFolder;
using test_support::TraceCollector;
namespace details = common::tracing::details;
namespace testability = common::tracing::testability;

// The name trace files start with: this test program's file name, read from /proc rather than
// through the library's own lookup (the test binaries' names carry no extension).
std::string executable_stem() {
    char path[4096];
    // readlink does not terminate the buffer, so one byte is held back and the returned length is
    // used to build the string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot read /proc/self/exe";
        return "?";
    }
    const std::string full(path, static_cast<std::size_t>(length));
    // Keeps the part after the last slash; with no slash, rfind gives npos and npos + 1 wraps to
    // 0, so the whole text is kept.
    return full.substr(full.rfind('/') + 1);
}

std::string file_line(int number, std::size_t length) {
    std::string line = "line " + std::to_string(number) + " ";
    line.resize(length, 'x');
    return line;
}

// ---- line layouts ----

struct StampCase {
    long long nanoseconds;
    std::string expected;
};
void PrintTo(const StampCase& c, std::ostream* out) {
    *out << c.nanoseconds << " ns";
}

class TimestampTest : public ::testing::TestWithParam<StampCase> {};

// The cases show truncation, not rounding: 5000999 ns is 5.000999 ms and prints as "5.000ms ", and
// 999 ns prints as "0.000ms "; every stamp ends in a blank.
TEST_P(TimestampTest, MillisecondsAndThreeDigitsOfMicroseconds) {
    EXPECT_EQ(GetParam().expected,
              details::create_timestamp(std::chrono::nanoseconds(GetParam().nanoseconds)));
}

INSTANTIATE_TEST_SUITE_P(
    Durations, TimestampTest,
    ::testing::Values(StampCase{0, "0.000ms "}, StampCase{999, "0.000ms "},
                      StampCase{1234567, "1.234ms "}, StampCase{5045000, "5.045ms "},
                      StampCase{5000999, "5.000ms "},
                      StampCase{1700000000123456789LL, "1700000000123.456ms "}));

struct LayoutCase {
    std::string name;
    std::string tag;
    bool has_text;
    std::string text;
    std::string expected;
};
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class LineLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// A fixed clock and thread: stamp "12.345ms " and "thread:77".
TEST_P(LineLayoutTest, BlanksBetweenTheParts) {
    const LayoutCase& c = GetParam();
    // The expected lines show the stamp's own trailing blank giving two blanks after "ms", and a
    // text following the tag's trailing blank plus one more blank.
    const std::string line =
        c.has_text
            ? details::decorate_output("12.345ms ", "thread:77", c.tag, "dom::method", c.text)
            : details::decorate_output("12.345ms ", "thread:77", c.tag, "dom::method");
    EXPECT_EQ(c.expected, line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineLayoutTest,
    ::testing::Values(
        LayoutCase{"Entry", "[ENTER] ", false, "", "12.345ms  thread:77 dom::method [ENTER] "},
        LayoutCase{"Exit", "[LEAVE] ", false, "", "12.345ms  thread:77 dom::method [LEAVE] "},
        LayoutCase{"TimedExit", "[LEAVE] ", true, "0.500ms ",
                   "12.345ms  thread:77 dom::method [LEAVE]  0.500ms "},
        LayoutCase{"Message", "[TRACE] ", true, "text",
                   "12.345ms  thread:77 dom::method [TRACE]  text"},
        LayoutCase{"TimedMessage", "[TRACE] ", true, "text 0.500ms ",
                   "12.345ms  thread:77 dom::method [TRACE]  text 0.500ms "}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The expected text is "thread:" followed by the stream form of std::this_thread::get_id(), so
// another thread gives another text.
TEST(ThreadTextTest, NamesTheCallingThread) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    EXPECT_EQ("thread:" + id.str(), details::current_thread_id());
    std::string other;
    std::thread([&other] { other = details::current_thread_id(); }).join();
    EXPECT_NE(details::current_thread_id(), other);
}

// Every operation of an enabled context, as the writer receives it.
TEST(EnabledContextTest, EachOperationWritesItsLine) {
    TraceCollector collector;
    testability::set_custom_trace_writer(collector.writer());
    // Only trace_test::Ops is enabled and lines go to the collector, so the collector receives
    // exactly the lines of this test.
    testability::set_enabled_trace_domains("trace_test::Ops");
    using Ops = TraceDomain<trace_test::Ops>;
    {
        auto trace = Ops::create_trace("method");
        trace.message("plain");
        trace.message([] { return std::string("built"); });
        // On a trace created without the timed flag, timed_message writes its text alone, as the
        // "untimed" pattern shows.
        trace.timed_message("untimed");
    }
    {
        // Created with true, this trace appends the elapsed time to its timed messages and to its
        // leave line.
        Trace timed(Ops::get_trace_context(), "timed", true);
        timed.timed_message("with time");
    }
    Ops::write_trace("key", "value");
    TraceDomainHelper<trace_test::Ops>::write_trace("helper", [] { return std::string("f"); });

    // Each line starts with the stamp, two blanks, the thread with a numeric id, and
    // domain::method; the patterns are matched in order, one per line.
    const std::string head = R"(^\d+\.\d{3}ms  thread:\d+ trace_test::Ops::)";
    const std::string elapsed = R"(\d+\.\d{3}ms $)";
    const std::vector<std::string> patterns = {
        head + R"(method \[ENTER\] $)",
        head + R"(method \[TRACE\]  plain$)",
        head + R"(method \[TRACE\]  built$)",
        head + R"(method \[TRACE\]  untimed$)",
        head + R"(method \[LEAVE\] $)",
        head + R"(timed \[ENTER\] $)",
        head + R"(timed \[TRACE\]  with time )" + elapsed,
        head + R"(timed \[LEAVE\]  )" + elapsed,
        head + R"(key \[TRACE\]  value$)",
        head + R"(helper \[TRACE\]  f$)",
    };
    // lines() flushes first, so the leave lines written when the scopes closed are already
    // present.
    const auto lines = collector.lines();
    ASSERT_EQ(patterns.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], std::regex(patterns[i])))
            << lines[i] << "\ndoes not match\n"
            << patterns[i];
    }
    // The line's own stamp counts milliseconds since the Unix epoch.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The digits before the first dot are the whole milliseconds; the bounds require the stamp to
    // be wall-clock time from within the last minute.
    const long long stamp_ms = std::stoll(lines[0].substr(0, lines[0].find('.')));
    EXPECT_LE(stamp_ms, now_ms);
    EXPECT_GT(stamp_ms, now_ms - 60000);
}

TEST(EnabledContextTest, EmptyTextFunctionThrowsInTheCallerAndPostsNothing) {
    TraceCollector collector;
    testability::set_custom_trace_writer(collector.writer());
    testability::set_enabled_trace_domains("trace_test::Ops");
    // With an enabled domain, the empty function is called in the calling thread and throws
    // std::bad_function_call there, before any line is queued.
    EXPECT_THROW(
        TraceDomainHelper<trace_test::Ops>::write_trace("key", std::function<std::string()>()),
        std::bad_function_call);
    EXPECT_TRUE(collector.lines().empty());
}

// ---- outputs ----

struct OutputCase {
    std::string keyword;
    TraceMode mode;
};
void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.keyword;
}

class OutputModeTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputModeTest, LineReachesItsOutput) {
    const OutputCase& c = GetParam();
    TempFolder folder;
    TraceCollector collector;
    test_support::LogCapture capture;
    // All outputs are set up at once: the collector, the temporary folder, and a domains file that
    // pairs trace_test::Out with the case's keyword, which selects its output.
    common::tracing::context()
        .with_custom_trace_writer(collector.writer())
        .using_trace_output_folder(folder.path().string())
        .with_trace_domains_file((folder.path() / "domains.cfg").string());
    { std::ofstream((folder.path() / "domains.cfg").string()) << "trace_test::Out " << c.keyword; }
    common::tracing::context().initialise();
    // Removing the domains file leaves the folder holding trace files only, which the file count
    // further down relies on.
    boost::filesystem::remove(folder.path() / "domains.cfg");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    TraceDomain<trace_test::Out>::write_trace("key", "the text");
    // Flushing while capture is still on ensures that output written by the background thread to
    // standard output or standard error is captured.
    flush_traces();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string suffix = " trace_test::Out::key [TRACE]  the text";
    std::vector<std::string> verbose;
    // Only records on the "verbose" channel count as the verbose_log output.
    for (const auto& record : capture.records()) {
        if (record.channel == "verbose") {
            verbose.push_back(record.message);
        }
    }
    const auto files = folder.file_names();
    const auto custom = collector.lines();

    auto ends_with = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    // Exactly one output receives the line; terminals and files get it with one newline.
    EXPECT_EQ(c.mode == TraceMode::standard_output, ends_with(out, suffix + "\n")) << out;
    EXPECT_EQ(c.mode == TraceMode::standard_output ? 1 : 0,
              std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ(c.mode == TraceMode::standard_error, ends_with(err, suffix + "\n")) << err;
    EXPECT_EQ(c.mode == TraceMode::standard_error ? 1 : 0,
              std::count(err.begin(), err.end(), '\n'));
    EXPECT_EQ(c.mode == TraceMode::verbose_log ? 1u : 0u, verbose.size());
    if (!verbose.empty()) {
        EXPECT_TRUE(ends_with(verbose[0], suffix)) << verbose[0];
    }
    EXPECT_EQ(c.mode == TraceMode::custom ? 1u : 0u, custom.size());
    if (!custom.empty()) {
        EXPECT_TRUE(ends_with(custom[0], suffix)) << custom[0];
    }
    // Since domains.cfg was removed, any file in the folder here is a trace file.
    EXPECT_EQ(c.mode == TraceMode::trace_file ? 1u : 0u, files.size());
    if (!files.empty()) {
        const std::string text = folder.read(files[0]);
        EXPECT_TRUE(ends_with(text, suffix + "\n")) << text;
        EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n'));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputModeTest,
                         ::testing::Values(OutputCase{"verbose_log", TraceMode::verbose_log},
                                           OutputCase{"trace_file", TraceMode::trace_file},
                                           OutputCase{"stdout", TraceMode::standard_output},
                                           OutputCase{"stderr", TraceMode::standard_error},
                                           OutputCase{"custom", TraceMode::custom}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                             return info.param.keyword;
                         });

TEST(OutputModeTest, LinesWithoutAnOutputAreDropped) {
    TraceCollector collector;
    testability::set_custom_trace_writer(collector.writer());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The disabled mode and the out-of-range values 6 and -1 produce no output anywhere; only the
    // custom line arrives.
    details::post_trace_line(TraceMode::disabled, "none");
    details::post_trace_line(static_cast<TraceMode>(6), "six");
    details::post_trace_line(static_cast<TraceMode>(-1), "negative");
    details::post_trace_line(TraceMode::custom, "kept");
    flush_traces();
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>{"kept"}, collector.lines());
}

// A writer that fails costs its line only: the "tracing" thread carries on.
TEST(OutputModeTest, FailingCustomWriterIsLoggedOnceAndTracingGoesOn) {
    test_support::LogCapture capture;
    int calls = 0;
    // This writer always throws; calls counts how often it actually runs.
    testability::set_custom_trace_writer([&calls](const std::string&) {
        ++calls;
        throw std::runtime_error("writer broke");
    });
    // Both lines reach the throwing writer, yet only one error record is expected in the end, so a
    // repeated failure adds no record.
    details::post_trace_line(TraceMode::custom, "one");
    details::post_trace_line(TraceMode::custom, "two");
    // Neither the empty writer nor the writer at 530 that throws a plain int adds a record or
    // stops the thread, since "four" still reaches the collector.
    testability::set_custom_trace_writer(std::function<void(const std::string&)>());
    details::post_trace_line(TraceMode::custom, "three");
    testability::set_custom_trace_writer([](const std::string&) { throw 42; });
    details::post_trace_line(TraceMode::custom, "not an exception class");
    TraceCollector collector;
    testability::set_custom_trace_writer(collector.writer());
    details::post_trace_line(TraceMode::custom, "four");
    EXPECT_EQ(std::vector<std::string>{"four"}, collector.lines());
    // Two calls means the writer set at 522 ran for "one" and "two" only, and was no longer used
    // once it had been replaced.
    EXPECT_EQ(2, calls);
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("error", records[0].channel);
    EXPECT_EQ("Trace writer failed, line dropped: writer broke", records[0].message);
}

// ---- trace files ----

struct BaseCase {
    std::string stem;
    std::string suffix;
    std::time_t time;
    std::string expected;
};
void PrintTo(const BaseCase& c, std::ostream* out) {
    *out << c.expected;
}

class TraceFileNameTest : public ::testing::TestWithParam<BaseCase> {};

// The base joins stem, suffix and the UTC time as date, "_T" and dash-separated time, ending with
// an underscore so that a file number can follow; an empty suffix adds nothing and a dot in the
// stem is kept.
TEST_P(TraceFileNameTest, StemIdAndUtcTime) {
    const BaseCase& c = GetParam();
    EXPECT_EQ(c.expected, details::trace_file_base(c.stem, c.suffix, c.time));
}

INSTANTIATE_TEST_SUITE_P(
    Names, TraceFileNameTest,
    ::testing::Values(BaseCase{"stem", "_7", 0, "stem_7_1970-01-01_T00-00-00_"},
                      BaseCase{"stem", "", 1700000000, "stem_2023-11-14_T22-13-20_"},
                      BaseCase{"a.b", "_0", 86399, "a.b_0_1970-01-01_T23-59-59_"}));

// Fixture whose TempFolder removes the trace files together with the folder at the end of each
// test.
class TraceFileTest : public ::testing::Test {
protected:
    // Files go to the temporary folder; the builder's other settings as given.
    void configure(int unique_id) {
        auto& builder = common::tracing::context();
        builder.using_trace_output_folder(m_folder.path().string());
        // The value -2 means with_trace_file_unique_id is not called at all; the Ids cases expect
        // this to name files as -1 does.
        if (unique_id != -2) {
            builder.with_trace_file_unique_id(unique_id);
        }
        builder.initialise();
    }

    // Matches the executable stem, the id part, the start time to the second, the file number and
    // ".trace".
    std::regex name_pattern(const std::string& id_part, int number) const {
        return std::regex("^" + executable_stem() + id_part +
                          R"(_\d{4}-\d\d-\d\d_T\d\d-\d\d-\d\d_)" + std::to_string(number) +
                          R"(\.trace$)");
    }

    TempFolder m_folder;
};

struct IdCase {
    int id;
    std::string id_part;
};
void PrintTo(const IdCase& c, std::ostream* out) {
    *out << "id " << c.id;
}

class TraceFileIdTest : public TraceFileTest, public ::testing::WithParamInterface<IdCase> {};

// The first line opens file number 0 and is written followed by one newline.
TEST_P(TraceFileIdTest, FirstFileIsNamedWithTheId) {
    configure(GetParam().id);
    details::post_trace_line(TraceMode::trace_file, "first");
    flush_traces();
    const auto files = m_folder.file_names();
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], name_pattern(GetParam().id_part, 0))) << files[0];
    EXPECT_EQ("first\n", m_folder.read(files[0]));
}

// Ids 7 and 0 show up as "_7" and "_0"; -1 and no id at all add nothing to the name.
INSTANTIATE_TEST_SUITE_P(Ids, TraceFileIdTest,
                         ::testing::Values(IdCase{7, "_7"}, IdCase{0, "_0"}, IdCase{-1, ""},
                                           IdCase{-2, ""}));

TEST_F(TraceFileTest, ChangesFileOnceThePositionReachesTheLimit) {
    configure(-1);
    // The limit is lowered after initialise, so that a few lines are enough to roll over.
    details::set_max_trace_file_size(100);
    // 60 bytes per line with its newline: the second line takes a file past 100 bytes and
    // stays in it; the third opens the next file.
    for (int i = 0; i < 5; ++i) {
        details::post_trace_line(TraceMode::trace_file, file_line(i, 59));
    }
    flush_traces();
    const auto files = m_folder.file_names();
    // Five lines in pairs, 0 and 1, 2 and 3, then 4 alone, fill files numbered 0, 1 and 2.
    ASSERT_EQ(3u, files.size());
    for (int number = 0; number < 3; ++number) {
        EXPECT_TRUE(
            std::regex_match(files[static_cast<std::size_t>(number)], name_pattern("", number)))
            << files[static_cast<std::size_t>(number)];
    }
    EXPECT_EQ(file_line(0, 59) + "\n" + file_line(1, 59) + "\n", m_folder.read(files[0]));
    EXPECT_EQ(file_line(2, 59) + "\n" + file_line(3, 59) + "\n", m_folder.read(files[1]));
    EXPECT_EQ(file_line(4, 59) + "\n", m_folder.read(files[2]));
}

TEST_F(TraceFileTest, DefaultLimitIsFiveMebibytes) {
    configure(-1);
    // 5120 lines of 1024 bytes fill 5242880 bytes exactly; the next line opens file 1.
    for (int i = 0; i <= 5120; ++i) {
        details::post_trace_line(TraceMode::trace_file, file_line(i, 1023));
    }
    flush_traces();
    const auto files = m_folder.file_names();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(5242880u, boost::filesystem::file_size(m_folder.path() / files[0]));
    EXPECT_EQ(file_line(5120, 1023) + "\n", m_folder.read(files[1]));
}

TEST_F(TraceFileTest, ExistingFileIsAppendedTo) {
    configure(3);
    // The name carries the start time to the second: prepare the next few seconds' names.
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> prepared;
    // Four prepared names with id "_3" and file number 0 cover a start time up to three seconds
    // from now; each file already holds one line.
    for (std::time_t t = now; t < now + 4; ++t) {
        prepared.push_back(details::trace_file_base(executable_stem(), "_3", t) + "0.trace");
        std::ofstream((m_folder.path() / prepared.back()).string()) << "earlier\n";
    }
    details::post_trace_line(TraceMode::trace_file, "appended");
    flush_traces();
    int appended = 0;
    for (const auto& name : prepared) {
        const std::string text = m_folder.read(name);
        if (text == "earlier\nappended\n") {
            ++appended;
        } else {
            EXPECT_EQ("earlier\n", text);
        }
    }
    // Exactly one prepared file receives the new line after its earlier content, and no further
    // file is created.
    EXPECT_EQ(1, appended);
    EXPECT_EQ(prepared.size(), m_folder.file_names().size());
}

TEST_F(TraceFileTest, EmptyOutputFolderMeansTheWorkingDirectory) {
    const auto previous = boost::filesystem::current_path();
    // The working directory is switched before initialise and restored only after the flush, so
    // the empty folder setting resolves to the temporary folder.
    boost::filesystem::current_path(m_folder.path());
    common::tracing::context().using_trace_output_folder("").initialise();
    details::post_trace_line(TraceMode::trace_file, "here");
    flush_traces();
    boost::filesystem::current_path(previous);
    const auto files = m_folder.file_names();
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], name_pattern("", 0))) << files[0];
    EXPECT_EQ("here\n", m_folder.read(files[0]));
}

TEST_F(TraceFileTest, UnopenableFileDropsTheLineAndNumbersGoOn) {
    common::tracing::context()
        .using_trace_output_folder((m_folder.path() / "missing").string())
        .initialise();
    // The folder does not exist, so files 0 and 1 fail to open and their lines are lost, yet each
    // uses up a file number: the line after the folder is set goes to file number 2.
    details::post_trace_line(TraceMode::trace_file, "lost 0");
    details::post_trace_line(TraceMode::trace_file, "lost 1");
    details::set_trace_output_folder(m_folder.path().string());
    details::post_trace_line(TraceMode::trace_file, "kept");
    flush_traces();
    const auto files = m_folder.file_names();
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], name_pattern("", 2))) << files[0];
    EXPECT_EQ("kept\n", m_folder.read(files[0]));
}

TEST_F(TraceFileTest, UnresolvableExecutableDropsFileLinesButNotTheThread) {
    test_support::LogCapture capture;
    configure(-1);
    // The executable path source now throws, so file lines cannot be named; the test expects them
    // dropped, one error record carrying the exception text, and custom output to go on.
    details::set_executable_path_source([]() -> boost::filesystem::path {
        throw boost::filesystem::filesystem_error(
            "cannot read link", "/proc/self/exe",
            boost::system::errc::make_error_code(boost::system::errc::permission_denied));
    });
    details::post_trace_line(TraceMode::trace_file, "lost 0");
    details::post_trace_line(TraceMode::trace_file, "lost 1");
    TraceCollector collector;
    testability::set_custom_trace_writer(collector.writer());
    details::post_trace_line(TraceMode::custom, "still tracing");
    // lines() flushes, so both lost file lines have been handled by the time the folder and the
    // records are checked.
    EXPECT_EQ(std::vector<std::string>{"still tracing"}, collector.lines());
    EXPECT_TRUE(m_folder.file_names().empty());
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("error", records[0].channel);
    EXPECT_NE(std::string::npos, records[0].message.find("cannot read link")) << records[0].message;

    // With the real source back, the next file line is written to a single new file.
    details::set_executable_path_source(&common::executable_path);
    details::post_trace_line(TraceMode::trace_file, "kept");
    flush_traces();
    const auto files = m_folder.file_names();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("kept\n", m_folder.read(files[0]));
}

// A full disk: every trace file, the first and any later one, is /dev/full, so every write
// fails. The failure is reported once and the same file is tried again (here at once, the
// retry interval being 0); no further file is started. Once writing works again the lines go
// on in that file.
TEST_F(TraceFileTest, FailedWritesRetryTheSameFileAndAreReportedOnce) {
    if (!boost::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    test_support::LogCapture capture;
    configure(-1);
    // A zero interval lets every line retry the failed file at once rather than being dropped.
    details::set_trace_file_retry_interval(std::chrono::milliseconds(0));
    // File names carry the start time to the second: cover the next few seconds' names.
    const std::time_t now = std::time(nullptr);
    std::vector<boost::filesystem::path> links;
    for (std::time_t t = now; t < now + 5; ++t) {
        // Numbers 0 to 59 for each second all link to /dev/full, so any file the writer might move
        // on to would fail as well; ending with one file numbered 0 shows that it stayed on the
        // first file.
        for (int number = 0; number < 60; ++number) {
            links.push_back(m_folder.path() / (details::trace_file_base(executable_stem(), "", t) +
                                               std::to_string(number) + ".trace"));
            boost::filesystem::create_symlink("/dev/full", links.back());
        }
    }
    for (int i = 0; i < 50; ++i) {
        details::post_trace_line(TraceMode::trace_file, "lost " + std::to_string(i));
    }
    flush_traces();
    // Removing the links lets the retry for "kept" create a real file under the same name, number
    // 0.
    for (const auto& link : links) {
        boost::filesystem::remove(link);
    }
    details::post_trace_line(TraceMode::trace_file, "kept");
    flush_traces();

    const auto files = m_folder.file_names();
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], name_pattern("", 0))) << files[0];
    EXPECT_EQ("kept\n", m_folder.read(files[0]));
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("error", records[0].channel);
    EXPECT_NE(std::string::npos, records[0].message.find("Writing trace file"))
        << records[0].message;
    // The single report names the file that failed.
    EXPECT_NE(std::string::npos, records[0].message.find(files[0])) << records[0].message;
}

// Within the retry interval (the default second) a failed file is not touched again: the
// lines are dropped, and neither a new file nor a second report follows.
TEST_F(TraceFileTest, LinesWithinTheRetryIntervalAreDropped) {
    if (!boost::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    test_support::LogCapture capture;
    configure(-1);
    const std::time_t now = std::time(nullptr);
    std::vector<boost::filesystem::path> links;
    for (std::time_t t = now; t < now + 5; ++t) {
        links.push_back(m_folder.path() /
                        (details::trace_file_base(executable_stem(), "", t) + "0.trace"));
        boost::filesystem::create_symlink("/dev/full", links.back());
    }
    // If posting and flushing took over 900 ms, the default one-second interval might have run out
    // and allowed a retry, so the test is skipped rather than judged.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        details::post_trace_line(TraceMode::trace_file, "lost " + std::to_string(i));
    }
    flush_traces();
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(900)) {
        GTEST_SKIP() << "the machine took longer than the retry interval";
    }
    for (const auto& link : links) {
        boost::filesystem::remove(link);
    }
    // The file number 1 would only appear if a line had started the next file.
    EXPECT_TRUE(m_folder.file_names().empty());
    // One record only: the first failure is reported, and the dropped lines add nothing.
    EXPECT_EQ(1u, capture.records().size());
}

// A write that the file system cuts short (a disk filling up; here the file size limit, with
// SIGXFSZ ignored so that the write fails with EFBIG) leaves nothing of its line in the file:
// the lines written once there is room again start on lines of their own. The limit is set in
// a child process, which prints the trace files it leaves for the parent to check.
struct CutCase {
    std::string name;
    // How much of the first refused line (its length given) fits under the limit.
    std::function<std::size_t(std::size_t)> room;
};
void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class TraceFileCutDeathTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(TraceFileCutDeathTest, FailedWriteLeavesOnlyWholeLines) {
    const auto text = [](int number) { return file_line(number, 40); };
    const auto child = [&text] {
        using Cut = TraceDomain<trace_test::Cut>;
        const auto fail = [](const std::string& why) {
            std::fprintf(stderr, "%s\n", why.c_str());
            std::_Exit(2);
        };
        TempFolder folder;
        test_support::LogCapture capture;
        common::tracing::context()
            .with_default_trace_mode(TraceMode::trace_file)
            .with_enabled_trace_domains("trace_test::Cut")
            .using_trace_output_folder(folder.path().string())
            .initialise();
        // Each line after the failure tries the same file again, while the limit still holds.
        details::set_trace_file_retry_interval(std::chrono::milliseconds(0));
        for (int i = 0; i < 4; ++i) {
            Cut::write_trace("key", text(i));
        }
        if (!details::flush_trace_writers(test_support::TRACE_FLUSH_LIMIT)) {
            fail("flush timed out");
        }
        if (folder.file_names().size() != 1u) {
            fail("no trace file");
        }
        const std::string first = folder.read(folder.file_names()[0]);
        const std::size_t line_size = first.find('\n') + 1;  // every line is as long

        // With SIGXFSZ ignored, a write past the file size limit returns an error instead of
        // ending the child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        lowered.rlim_cur = first.size() + GetParam().room(line_size);
        ::setrlimit(RLIMIT_FSIZE, &lowered);
        for (int i = 4; i < 7; ++i) {
            Cut::write_trace("key", text(i));
        }
        if (!details::flush_trace_writers(test_support::TRACE_FLUSH_LIMIT)) {
            fail("flush timed out");
        }
        ::setrlimit(RLIMIT_FSIZE, &previous);
        for (int i = 7; i < 9; ++i) {
            Cut::write_trace("key", text(i));
        }
        if (!details::flush_trace_writers(test_support::TRACE_FLUSH_LIMIT)) {
            fail("flush timed out");
        }

        // The report holds the file count, the number of log records, then the content of every
        // file, in that order.
        std::string report = "files " + std::to_string(folder.file_names().size()) + "\nreports " +
                             std::to_string(capture.records().size()) + "\n";
        for (const auto& name : folder.file_names()) {
            report += folder.read(name);
        }
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
        // _Exit skips exit handlers and static destructors, so the tracing machinery does not run
        // again after the report.
        std::_Exit(0);
    };
    // One file, one report, and every line a whole trace line of the lines that had room. The
    // stamp's milliseconds have as many digits as now's: a few bytes left of a cut line would
    // otherwise pass for more digits of the next line's stamp.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // For a now_ms of 13 digits this gives "[0-9]{13}", so a leftover fragment cannot be absorbed
    // into the next stamp.
    const std::string stamp = "[0-9]{" + std::to_string(std::to_string(now_ms).size()) + "}";
    std::string expected = "files 1\nreports 1\n";
    for (int number : {0, 1, 2, 3, 7, 8}) {
        expected += stamp + R"(\.[0-9]{3}ms  thread:[0-9]+ trace_test::Cut::key \[TRACE\]  )" +
                    text(number) + "\n";
    }
    // MatchesRegex has to match the child's whole standard error, so any fragment of a cut line
    // left in the file fails the test.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), ::testing::MatchesRegex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TraceFileCutDeathTest,
    ::testing::Values(CutCase{"HalfALine", [](std::size_t line) { return line / 2; }},
                      CutCase{"AllButTheLineEnd", [](std::size_t line) { return line - 1; }}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// The queue of the "tracing" thread is bounded: with the writer held inside a line, lines past
// the bound are dropped in the caller, and the first line written afterwards reports how many.
TEST(TraceQueueTest, LinesBeyondTheBoundAreDroppedAndCounted) {
    test_support::LogCapture capture;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::string> lines;
    // The writer blocks on the "hold" line until release, which keeps the tracing thread busy so
    // that later lines pile up in the queue.
    testability::set_custom_trace_writer([&](const std::string& line) {
        if (line == "hold") {
            entered.set_value();
            released.wait_for(std::chrono::seconds(60));
        }
        lines.push_back(line);
    });
    details::post_trace_line(TraceMode::custom, "hold");
    // Waiting until the writer is inside "hold" means that line has left the queue, so the queue
    // starts empty.
    ASSERT_EQ(std::future_status::ready,
              entered.get_future().wait_for(test_support::TRACE_FLUSH_LIMIT));
    const std::size_t extra = 7;
    // The first MAX_QUEUED_TRACE_LINES lines fill the queue, and the 7 after them are dropped in
    // the posting thread.
    for (std::size_t i = 0; i < details::MAX_QUEUED_TRACE_LINES + extra; ++i) {
        details::post_trace_line(TraceMode::custom, std::to_string(i));
    }
    release.set_value();
    flush_traces();

    ASSERT_EQ(details::MAX_QUEUED_TRACE_LINES + 1, lines.size());
    EXPECT_EQ("hold", lines.front());
    EXPECT_EQ(std::to_string(details::MAX_QUEUED_TRACE_LINES - 1), lines.back());
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("error", records[0].channel);
    // The record gives both the dropped count, 7 here, and the bound the queue had reached.
    EXPECT_EQ(std::to_string(extra) +
                  " trace lines dropped: " + std::to_string(details::MAX_QUEUED_TRACE_LINES) +
                  " lines were already waiting for their outputs",
              records[0].message);
}

// ---- process exit ----

// Lines posted before exit are written; a thread that keeps tracing while the process exits
// neither crashes it nor reaches an output that is being torn down.
TEST(TraceExitDeathTest, PostedLinesAreWrittenAndLateTracersAreHarmless) {
    EXPECT_EXIT(
        {
            testability::set_custom_trace_writer([](const std::string& line) {
                if (line.find("ExitMain") != std::string::npos) {
                    std::fprintf(stderr, "%s\n", line.c_str());
                }
            });
            testability::set_enabled_trace_domains("trace_test::Exit");
            std::thread([] {
                for (;;) {
                    auto trace = TraceDomainHelper<trace_test::ExitSpinner>::create_trace("spin");
                    std::this_thread::yield();
                }
            }).detach();
            for (int i = 0; i < 200; ++i) {
                // The expected output requires the last line, 199, so lines posted just before
                // exit must still be written.
                TraceDomain<trace_test::ExitMain>::write_trace("line", std::to_string(i));
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "ExitMain::line \\[TRACE\\]  199");
}

// A process that returns from main while lines of a verbose_log domain (the builder's default
// mode) are still queued, with the host's log sink as the case says: it ends with status 0,
// the lines are written (or, with a sink that throws, dropped), and the failure is reported at
// most once. Each case configures tracing before the first record, as a host does at start.
enum class HostSink { none, standard_error, throwing };

struct ExitCase {
    std::string name;
    HostSink sink;
    bool lines_written;
    bool reported;
};
void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

// A host sink that prints each record's Message attribute to standard error, where the death test
// can read it.
class StandardErrorBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record) {
        if (auto message = boost::log::extract<std::string>("Message", record)) {
            std::fprintf(stderr, "%s\n", message->c_str());
        }
    }
};

// A host sink whose consume always throws, for the case where the verbose_log output fails.
class ThrowingBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view&) { throw std::runtime_error("host sink broke"); }
};

// Overlapping occurrences count too, because each search resumes one character past the previous
// match.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class VerboseExitDeathTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(VerboseExitDeathTest, ReturnFromMainWithQueuedLines) {
    const ExitCase c = GetParam();
    constexpr int LINES = 2000;
    const auto child = [&c] {
        // The sink is chosen before tracing is configured, so every record is written under the
        // case's host setup.
        if (c.sink == HostSink::none) {
            // Boost.Log's default sink writes to standard output, which the test cannot see.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) {
                std::_Exit(3);
            }
        } else if (c.sink == HostSink::standard_error) {
            boost::log::core::get()->add_sink(
                boost::make_shared<boost::log::sinks::synchronous_sink<StandardErrorBackend>>());
        } else {
            boost::log::core::get()->add_sink(
                boost::make_shared<boost::log::sinks::synchronous_sink<ThrowingBackend>>());
        }
        // Initialised after the host sink is added and before any trace record is written.
        common::tracing::context()
            .with_enabled_trace_domains("trace_test::ExitVerbose")
            .initialise();
        for (int i = 0; i < LINES; ++i) {
            TraceDomain<trace_test::ExitVerbose>::write_trace("line", std::to_string(i));
        }
        std::exit(0);  // as returning from main: exit handlers, then static destruction
    };
    // With lines written, all 2000 must appear and the last, 1999, exactly once; otherwise none
    // may appear. The failure report must appear once or not at all, as the case says.
    const auto output_is_right = [&c](const std::string& err) {
        const std::size_t written = count_of(err, "ExitVerbose::line [TRACE]");
        const std::size_t reports = count_of(err, "Trace writer failed");
        const bool lines_ok = c.lines_written
                                  ? written == static_cast<std::size_t>(LINES) &&
                                        count_of(err, "[TRACE]  " + std::to_string(LINES - 1)) == 1
                                  : written == 0;
        const bool reports_ok = c.reported ? reports == 1 : reports == 0;
        if (!lines_ok || !reports_ok) {
            // On a mismatch this prints the counts and the last 2000 characters of standard error.
            std::cerr << "lines " << written << ", reports " << reports << "\n"
                      << err.substr(err.size() > 2000 ? err.size() - 2000 : 0) << "\n";
        }
        return lines_ok && reports_ok;
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), ::testing::Truly(output_is_right));
}

// The default sink writes to the discarded standard output, so neither lines nor reports are seen;
// the throwing sink loses the lines and is reported once.
INSTANTIATE_TEST_SUITE_P(
    Sinks, VerboseExitDeathTest,
    ::testing::Values(ExitCase{"BoostDefaultSink", HostSink::none, false, false},
                      ExitCase{"HostSinkOnStandardError", HostSink::standard_error, true, false},
                      ExitCase{"HostSinkThatThrows", HostSink::throwing, false, true}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

}  // namespace
