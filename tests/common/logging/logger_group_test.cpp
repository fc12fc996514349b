/*
 * Exercises the process-wide LoggerGroup: the preset option sets, whole-option changes,
 * incremental updates, and the file sink's naming, rotation and failure handling. Tests observe
 * the results through captured standard streams, a counting sink registered on the core, the
 * core's enabled switch, and files written into a TempDir. The logging_test helpers log from named
 * functions so the Function attribute is predictable, and log_trace builds its own logger so it
 * can use any channel. Tests that change the working directory, the stdout descriptor or the
 * file-size limit restore them before asserting.
 */
#include "common/logger/logger.h"
#include "common/logging/logger.h"
#include "common/logging/logger_options_utils.h"
#include "log_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <numeric>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace logging_test {

// Named functions, so the records carry a known "Function" (a plain Boost.Log statement, as
// in log_trace, attaches none).
void log_info(const std::string& text) {
    PLINX_LOG_INFO << text;
}
void log_warning(const std::string& text) {
    PLINX_LOG_WARNING << text;
}
void log_error(const std::string& text) {
    PLINX_LOG_ERROR << text;
}
void log_verbose(const std::string& text) {
    PLINX_LOG_VERBOSE << text;
}

void log_trace(const std::string& channel, const std::string& text) {
    // A logger is built on each call with the given channel and trace severity, so trace records
    // can come from any channel, the empty one included.
    common::logging::BoostLoggerWrapper logger(
        boost::log::keywords::channel = channel,
        boost::log::keywords::severity = common::logging::attributes::SeverityLevel::trace);
    BOOST_LOG(logger) << text;
}

}  // namespace logging_test

namespace {

namespace fs = boost::filesystem;
using common::logging::LoggerGroup;
using common::logging::LoggerOptions;
using common::logging::LoggerOptionsUtils;
using common::logging::Loggers;
using common::logging::attributes::SeverityLevel;
using logging_test::TempDir;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string STAMP = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ";

// Shorthand for the process-wide instance that every test configures.
LoggerGroup& group() {
    return common::Singleton<LoggerGroup>::instance();
}

// Reads the core's global switch, which the group turns off once no sink is enabled and on again
// when one is.
bool logging_enabled() {
    return boost::log::core::get()->get_logging_enabled();
}

// Starts from default options, which enable no sink (see AllSinksOff), and turns on one sink with
// exactly the listed severities.
LoggerOptions only(Loggers sink, std::vector<SeverityLevel> severities) {
    LoggerOptions options;
    options.sink(sink).enabled = true;
    options.sink(sink).severities = std::move(severities);
    return options;
}

// A sink of someone else's, to see what passes the core.
class CountingBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    // This sink has no filter of its own, so its count is the number of records the core let
    // through.
    void consume(const boost::log::record_view&) { ++count; }
    std::atomic<int> count{0};
};

struct OtherSink {
    OtherSink() : backend(boost::make_shared<CountingBackend>()) {
        sink = boost::make_shared<boost::log::sinks::synchronous_sink<CountingBackend>>(backend);
        boost::log::core::get()->add_sink(sink);
    }
    ~OtherSink() { boost::log::core::get()->remove_sink(sink); }
    boost::shared_ptr<CountingBackend> backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<CountingBackend>> sink;
};

void expect_same_options(const LoggerOptions& expected, const LoggerOptions& actual) {
    // Walks the sink list by expected's size, so actual must have at least as many entries.
    for (std::size_t index = 0; index < expected.sinks.size(); ++index) {
        SCOPED_TRACE("sink " + std::to_string(index));
        const auto& e = expected.sinks[index];
        const auto& a = actual.sinks[index];
        EXPECT_EQ(e.enabled, a.enabled);
        EXPECT_EQ(e.severities, a.severities);
        EXPECT_EQ(e.custom_traces, a.custom_traces);
        EXPECT_EQ(e.formatter_settings.timestamp, a.formatter_settings.timestamp);
        EXPECT_EQ(e.formatter_settings.channel, a.formatter_settings.channel);
        EXPECT_EQ(e.formatter_settings.severity, a.formatter_settings.severity);
        EXPECT_EQ(e.formatter_settings.function, a.formatter_settings.function);
        EXPECT_EQ(e.formatter_settings.thread_id, a.formatter_settings.thread_id);
    }
    EXPECT_EQ(expected.log_directory, actual.log_directory);
    EXPECT_EQ(expected.file_prefix, actual.file_prefix);
    EXPECT_EQ(expected.verbose_file_prefix, actual.verbose_file_prefix);
}

// --- installed default sets ----------------------------------------------------------------

TEST(InstalledSetsTest, DisableAllLogsFirstThenConsoleSet) {
    // Logging is switched off first and then the console set is installed, which shows that set
    // turns the core back on.
    LoggerOptionsUtils::DisableAllLogs();
    EXPECT_FALSE(logging_enabled());
    OtherSink other;
    logging_test::log_error("dropped");
    // With the core off, even a foreign sink receives nothing.
    EXPECT_EQ(0, other.backend->count);

    LoggerOptionsUtils::SetDefaultLogOptions();
    EXPECT_TRUE(logging_enabled());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logging_test::log_info("to the output");
    logging_test::log_warning("to the error stream");
    logging_test::log_verbose("nowhere");
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto err = ::testing::internal::GetCapturedStderr();
    // The console set writes info to standard output as the bare message, warnings to standard
    // error with channel and function, and verbose nowhere.
    EXPECT_EQ("to the output\n", out);
    EXPECT_EQ("[plinx/warning] logging_test::log_warning: to the error stream\n", err);
}

TEST(InstalledSetsTest, ConsoleSetTwiceKeepsOneInstanceAndOneSinkEach) {
    LoggerOptionsUtils::SetDefaultLogOptions();
    LoggerGroup* first = &group();
    // A repeated call must replace its sinks, not add to them: a single "once" line proves there
    // is one standard output sink.
    LoggerOptionsUtils::SetDefaultLogOptions();
    EXPECT_EQ(first, &group());
    ::testing::internal::CaptureStdout();
    logging_test::log_info("once");
    EXPECT_EQ("once\n", ::testing::internal::GetCapturedStdout());
}

TEST(InstalledSetsTest, FirstUseFromManyThreadsMakesOneInstance) {
    std::vector<std::thread> threads;
    // Eight slots, one per thread, each written only by the thread with that index.
    std::vector<LoggerGroup*> seen(8, nullptr);
    // Every thread waits until all have started, so the first uses overlap.
    std::mutex mutex;
    std::condition_variable all_ready;
    std::size_t ready = 0;
    for (std::size_t index = 0; index < seen.size(); ++index) {
        threads.emplace_back([&, index] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The last thread to arrive wakes the others; the predicate also covers spurious
                // wakeups and a thread that starts waiting after the notification.
                if (++ready == seen.size()) {
                    all_ready.notify_all();
                } else {
                    all_ready.wait(lock, [&] { return ready == seen.size(); });
                }
            }
            seen[index] = &group();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (auto* instance : seen) {
        EXPECT_EQ(seen.front(), instance);
    }
}

TEST(InstalledSetsTest, PlinxSetWithEmptyDirectoryInstallsExactlyTheDefaultOptions) {
    // Empty directory and prefixes with the channel list "a,b"; the installed options must equal
    // what the getter builds from the same flags.
    LoggerOptionsUtils::SetDefaultPlinxLogOptions("", "", "", true, false, "a,b");
    expect_same_options(LoggerOptionsUtils::GetDefaultPlinxLogOptions(true, false, "a,b"),
                        group().GetLoggerOptions());
    EXPECT_TRUE(logging_enabled());
}

TEST(InstalledSetsTest, PlinxSetWritesFilesInItsLayouts) {
    TempDir dir;
    const auto logs = dir.path() / "one" / "two";  // missing, with a missing parent
    // The nested directory must exist right after the call, before anything is logged.
    LoggerOptionsUtils::SetDefaultPlinxLogOptions(logs.string(), "run", "run_verbose", false, false,
                                                  "");
    EXPECT_TRUE(fs::is_directory(logs));

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logging_test::log_info("info line");
    logging_test::log_error("error line");
    logging_test::log_verbose("verbose line");
    // The generic macro with the info channel tag writes to the same file as log_info.
    PLINX_LOG(common::logging::info) << "message-less info";
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto err = ::testing::internal::GetCapturedStderr();

    const auto files = logging_test::log_files(logs, "run");
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(logging_test::is_log_file_name(files[0].filename().string(), "run")) << files[0];
    EXPECT_THAT(logging_test::read_lines(files[0]),
                ElementsAre(MatchesRegex(STAMP + R"(\[plinx/info\] info line)"),
                            MatchesRegex(STAMP + R"(\[plinx/error\] error line)"),
                            MatchesRegex(STAMP + R"(\[plinx/info\] message-less info)")));
    // With these flags the verbose record reaches neither the main file nor any verbose file.
    EXPECT_TRUE(logging_test::log_files(logs, "run_verbose").empty());
    EXPECT_EQ("", out);  // standard output takes message only
    // Standard error takes only the error here, with channel and function but no timestamp, unlike
    // the file layout.
    EXPECT_EQ("[plinx/error] logging_test::log_error: error line\n", err);
}

TEST(InstalledSetsTest, PlinxSetVerboseFileTakesTracesOfItsChannels) {
    TempDir dir;
    LoggerOptionsUtils::SetDefaultPlinxLogOptions(dir.path().string(), "run", "v", true, false,
                                                  "mine,,other");
    logging_test::log_trace("mine", "kept");
    logging_test::log_trace("stranger", "dropped");
    // Only traces of listed channels reach the verbose file: an unlisted channel's trace and a
    // verbose-severity record are both left out.
    logging_test::log_verbose("dropped too");
    logging_test::log_trace("", "kept: the empty channel is listed");
    // log_trace's records carry no function, so the separator " : " has nothing before it.
    EXPECT_THAT(logging_test::all_lines(dir.path(), "v"),
                ElementsAre(MatchesRegex(STAMP + R"(\[plinx/mine\] \{trace\} : kept)"),
                            MatchesRegex(STAMP + R"(\[plinx/\] \{trace\} : )"
                                                 R"(kept: the empty channel is listed)")));
}

TEST(InstalledSetsTest, PlinxSetWithoutStandardOutput) {
    LoggerOptionsUtils::SetDefaultPlinxLogOptions("", "", "", true, false, "");
    // The set leaves standard output off, and changing only the directory and prefix must keep it
    // off.
    EXPECT_FALSE(group().GetLoggerOptions().sink(Loggers::standard_output).enabled);
    TempDir dir;
    // auto deduces a value, so this is a copy that is edited and then installed again.
    auto options = group().GetLoggerOptions();
    options.log_directory = dir.path();
    options.file_prefix = "f";
    group().SetLoggerOptions(std::move(options));
    ::testing::internal::CaptureStdout();
    PLINX_LOG(common::logging::info) << "x";
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

// Whether anyone configured logging decides whether importing the Python module installs its
// own default: every way of configuring counts, switching off included; a refusal does not.
struct ConfiguredCase {
    const char* name;
    std::function<void()> act;
    bool configured;
};

// Keeps the test names that ctest lists readable and stable.
void PrintTo(const ConfiguredCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfiguredTest : public ::testing::TestWithParam<ConfiguredCase> {};

TEST_P(ConfiguredTest, CountsEveryWayOfConfiguring) {
    // Each case needs a group that nobody has configured, so the cases cannot share a process with
    // any test that configures it.
    EXPECT_FALSE(group().IsConfigured());
    GetParam().act();
    EXPECT_EQ(GetParam().configured, group().IsConfigured());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ConfiguredTest,
    ::testing::Values(
        ConfiguredCase{"NothingYet", [] {}, false},
        ConfiguredCase{"RefusedOptions",
                       [] {
                           auto options = only(Loggers::file, {SeverityLevel::info});
                           // A slash in the prefix is refused with invalid_argument, and the
                           // refusal must leave the group unconfigured.
                           options.file_prefix = "a/b";
                           EXPECT_THROW(group().SetLoggerOptions(std::move(options)),
                                        std::invalid_argument);
                       },
                       false},
        ConfiguredCase{"AllSinksOff", [] { group().SetLoggerOptions(LoggerOptions()); }, true},
        ConfiguredCase{"ConsoleSet", [] { LoggerOptionsUtils::SetDefaultLogOptions(); }, true},
        ConfiguredCase{"DisableAllLogs", [] { LoggerOptionsUtils::DisableAllLogs(); }, true},
        ConfiguredCase{"RemoveSinks", [] { group().RemoveSinks(); }, true},
        ConfiguredCase{"Update",
                       [] { group().AddSeverity(SeverityLevel::error, {Loggers::standard_error}); },
                       true}),
    [](const ::testing::TestParamInfo<ConfiguredCase>& info) {
        // The case name becomes the test name's suffix, so names must be unique and consist of
        // letters, digits and underscores.
        return std::string(info.param.name);
    });

// --- the logger group ----------------------------------------------------------------------

TEST(LoggerGroupTest, AllSinksDisabledSwitchesLoggingOff) {
    OtherSink other;
    // Default options enable no sink, and the group answers by switching the core off.
    group().SetLoggerOptions(LoggerOptions());
    EXPECT_FALSE(logging_enabled());
    logging_test::log_error("dropped");
    EXPECT_EQ(0, other.backend->count);
}

TEST(LoggerGroupTest, StandardErrorOnly) {
    group().SetLoggerOptions(
        only(Loggers::standard_error, {SeverityLevel::warning, SeverityLevel::error}));
    EXPECT_TRUE(logging_enabled());
    ::testing::internal::CaptureStderr();
    logging_test::log_warning("w");
    logging_test::log_info("i");
    logging_test::log_error("e");
    // With only severities given, standard error's layout is timestamp, severity in braces and
    // function, with no channel.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                MatchesRegex(STAMP +
                             R"(\{warning\} logging_test::log_warning: w)"
                             "\n" +
                             STAMP +
                             R"(\{error\} logging_test::log_error: e)"
                             "\n"));
}

TEST(LoggerGroupTest, SecondCallLeavesOnlyItsSinks) {
    group().SetLoggerOptions(only(Loggers::standard_output, {SeverityLevel::info}));
    // The second call replaces the whole configuration, so the first call's standard output sink
    // is gone.
    group().SetLoggerOptions(only(Loggers::standard_error, {SeverityLevel::info}));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logging_test::log_info("x");
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("x\n"));
}

TEST(LoggerGroupTest, EmptyDirectoryNamesFilesInTheWorkingDirectory) {
    TempDir dir;
    const auto cwd = fs::current_path();
    // The working directory is changed for the test and restored before the assertion, which looks
    // the file up by absolute path.
    fs::current_path(dir.path());
    auto options = only(Loggers::file, {SeverityLevel::info});
    options.file_prefix = "here";
    group().SetLoggerOptions(std::move(options));
    logging_test::log_info("x");
    fs::current_path(cwd);
    // The file landed in the temporary folder, which was the working directory while the group was
    // set up and the record was written.
    EXPECT_EQ(1u, logging_test::log_files(dir.path(), "here").size());
}

TEST(LoggerGroupTest, PercentKeptLiterallyInDirectoryAndPrefix) {
    TempDir dir;
    // Percent signs that a strftime-like pattern would expand or collapse must survive exactly as
    // typed.
    const auto logs = dir.path() / "a%Yb%%c";
    auto options = only(Loggers::file, {SeverityLevel::info});
    options.log_directory = logs;
    options.file_prefix = "p%d%";
    group().SetLoggerOptions(std::move(options));
    logging_test::log_info("x");
    EXPECT_TRUE(fs::is_directory(logs));
    // A path with doubled percent signs would mean they were escaped and then taken literally.
    EXPECT_FALSE(fs::exists(dir.path() / "a%%Yb%%%%c"));
    const auto files = logging_test::log_files(logs, "p%d%");
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(logging_test::is_log_file_name(files[0].filename().string(), "p%d%"));
}

struct BadOptionsCase {
    const char* name;
    // Builds the options to refuse inside the temporary folder.
    std::function<LoggerOptions(const fs::path&)> options;
    bool filesystem_error;  // otherwise std::invalid_argument
    const char* named;      // text the message holds
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const BadOptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class BadOptionsTest : public ::testing::TestWithParam<BadOptionsCase> {};

// Refused before anything changes: the installed sinks, options and switch stay.
TEST_P(BadOptionsTest, RefusedAndNothingChanged) {
    TempDir dir;
    // An ordinary file named plain gives the cases something that exists but is not a directory.
    std::ofstream(dir.path() / "plain").put('x');
    auto installed = only(Loggers::standard_error, {SeverityLevel::error});
    installed.file_prefix = "before";
    // A copy is installed so that installed stays available for the comparison afterwards.
    group().SetLoggerOptions(LoggerOptions(installed));

    auto bad = GetParam().options(dir.path());
    try {
        group().SetLoggerOptions(std::move(bad));
        ADD_FAILURE() << "accepted";
    } catch (const fs::filesystem_error& e) {
        EXPECT_TRUE(GetParam().filesystem_error) << e.what();
    } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(GetParam().filesystem_error) << e.what();
        // The refusal message must name the offending path or prefix.
        EXPECT_THAT(e.what(), HasSubstr(GetParam().named));
    }
    expect_same_options(installed, group().GetLoggerOptions());
    EXPECT_TRUE(logging_enabled());
    ::testing::internal::CaptureStderr();
    logging_test::log_error("still here");
    // The info record being absent proves the old filter is still in force, not just the old sink.
    logging_test::log_info("still filtered");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                MatchesRegex(STAMP + R"(\{error\} logging_test::log_error: still here)"
                                     "\n"));
    // Nothing was created next to the ordinary file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // Neither the bad directory nor any log file was created before the refusal.
    EXPECT_THAT(names, ElementsAre("plain"));
}

LoggerOptions file_options(const fs::path& directory, const std::string& prefix) {
    auto options = only(Loggers::file, {SeverityLevel::info});
    options.log_directory = directory;
    options.file_prefix = prefix;
    return options;
}

// All paths are built under the folder holding plain. Using plain itself as the directory is
// refused with invalid_argument naming it. A directory below plain fails in the filesystem, and
// its message is not checked. A prefix containing a slash or equal to ".." is refused by name, and
// so is a verbose prefix with a slash.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionsTest,
    ::testing::Values(
        BadOptionsCase{"DirectoryIsOrdinaryFile",
                       [](const fs::path& d) { return file_options(d / "plain", "p"); }, false,
                       "plain"},
        BadOptionsCase{"DirectoryUnderOrdinaryFile",
                       [](const fs::path& d) { return file_options(d / "plain" / "sub", "p"); },
                       true, ""},
        BadOptionsCase{"PrefixWithSlash",
                       [](const fs::path& d) { return file_options(d, "../escape"); }, false,
                       "../escape"},
        BadOptionsCase{"PrefixWithDots", [](const fs::path& d) { return file_options(d, ".."); },
                       false, ".."},
        BadOptionsCase{"VerbosePrefixWithSlash",
                       [](const fs::path& d) {
                           auto options = only(Loggers::verbose_file, {SeverityLevel::info});
                           options.log_directory = d;
                           options.verbose_file_prefix = "a/b";
                           return options;
                       },
                       false, "a/b"}),
    [](const ::testing::TestParamInfo<BadOptionsCase>& info) {
        return std::string(info.param.name);
    });

TEST(LoggerGroupTest, RemoveSinksRejectsEverythingAndKeepsOptions) {
    TempDir dir;
    group().SetLoggerOptions(file_options(dir.path(), "f"));
    // Removing the sinks leaves the switch on and the options intact, yet the core rejects every
    // record, as the foreign counter shows.
    group().RemoveSinks();
    OtherSink other;
    logging_test::log_info("dropped");
    EXPECT_EQ(0, other.backend->count);
    EXPECT_TRUE(logging_enabled());
    expect_same_options(file_options(dir.path(), "f"), group().GetLoggerOptions());
    // Nothing was logged while the file sink was installed, and no file exists.
    EXPECT_TRUE(logging_test::log_files(dir.path(), "f").empty());

    // An update rebuilds the enabled sinks and the core filter; it creates no directory.
    group().AddSeverity(SeverityLevel::error, {Loggers::file});
    logging_test::log_info("back");
    logging_test::log_error("back too");
    EXPECT_THAT(
        logging_test::all_lines(dir.path(), "f"),
        ElementsAre(MatchesRegex(STAMP + R"(\{info\} logging_test::log_info: back)"),
                    MatchesRegex(STAMP + R"(\{error\} logging_test::log_error: back too)")));
    // Both records now pass the core, so the foreign sink counts two; info was kept in the
    // options, so it is written alongside the newly added error.
    EXPECT_EQ(2, other.backend->count);
}

TEST(LoggerGroupTest, UpdateChangesOnlyTheFilterOfAnExistingSink) {
    group().SetLoggerOptions(only(Loggers::standard_error, {SeverityLevel::error}));
    group().AddSeverity(SeverityLevel::info, {Loggers::standard_error});
    auto options = group().GetLoggerOptions();
    // An added severity goes to the end of the list; the list is not sorted.
    EXPECT_EQ((std::vector<SeverityLevel>{SeverityLevel::error, SeverityLevel::info}),
              options.sink(Loggers::standard_error).severities);

    ::testing::internal::CaptureStderr();
    logging_test::log_info("now accepted");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                MatchesRegex(STAMP + R"(\{info\} logging_test::log_info: now accepted)"
                                     "\n"));
}

TEST(LoggerGroupTest, UpdateThatDisablesASinkRemovesIt) {
    TempDir dir;
    auto options = file_options(dir.path(), "f");
    options.sink(Loggers::file).severities = {SeverityLevel::info, SeverityLevel::warning};
    // The static AddSeverity edits the local options; the later check shows it also leaves
    // standard error enabled with warning.
    LoggerOptionsUtils::AddSeverity(options, SeverityLevel::warning, {Loggers::standard_error});
    group().SetLoggerOptions(std::move(options));

    // Each call names only the file sink, so standard error keeps its warning.
    group().RemoveSeverity(SeverityLevel::info, std::vector<Loggers>{Loggers::file});
    group().RemoveSeverity(SeverityLevel::warning, std::vector<Loggers>{Loggers::file});
    // Removing a sink's last severity disables that sink.
    EXPECT_FALSE(group().GetLoggerOptions().sink(Loggers::file).enabled);
    EXPECT_TRUE(logging_enabled());  // standard error is still on

    ::testing::internal::CaptureStderr();
    logging_test::log_warning("only to the error stream");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("only to the error stream"));
    EXPECT_TRUE(logging_test::all_lines(dir.path(), "f").empty());

    // The last enabled sink goes: logging is switched off.
    group().RemoveSeverity(SeverityLevel::warning, boost::none);
    EXPECT_FALSE(logging_enabled());
}

TEST(LoggerGroupTest, CustomTraceUpdates) {
    group().SetLoggerOptions(only(Loggers::standard_error, {SeverityLevel::error}));
    // The custom trace lets this channel's trace records through a sink whose severity list holds
    // only error.
    group().AddCustomTrace("chan", {Loggers::standard_error});
    ::testing::internal::CaptureStderr();
    logging_test::log_trace("chan", "in");
    logging_test::log_trace("nope", "out");
    // Exactly one line, the trace of chan with an empty function; the trace of nope is filtered
    // out.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), MatchesRegex(STAMP + R"(\{trace\} : in)"
                                                                               "\n"));

    // boost::none removes the trace from every sink.
    group().RemoveCustomTrace("chan", boost::none);
    ::testing::internal::CaptureStderr();
    logging_test::log_trace("chan", "out now");
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

TEST(LoggerGroupTest, BadSinkIndexInAnUpdateChangesNothing) {
    group().SetLoggerOptions(only(Loggers::standard_error, {SeverityLevel::error}));
    // An index past the sink list throws out_of_range, and the installed options stay as they
    // were.
    EXPECT_THROW(group().AddSeverity(SeverityLevel::info, {static_cast<Loggers>(9)}),
                 std::out_of_range);
    expect_same_options(only(Loggers::standard_error, {SeverityLevel::error}),
                        group().GetLoggerOptions());
}

// Boost.Log's core writes to its own default sink, on standard output, whenever no sink is
// registered; reconfiguring while others log must never open that gap.
TEST(LoggerGroupTest, ReconfiguringNeverSendsRecordsToTheDefaultSink) {
    TempDir dir;
    auto options = file_options(dir.path(), "busy");
    // Every layout part is off, so lines carry only the message and the files stay small.
    options.sink(Loggers::file).formatter_settings = {false, false, false, false, false};
    group().SetLoggerOptions(LoggerOptions(options));

    ::testing::internal::CaptureStdout();
    // stop cuts the writers short once reconfiguring has ended.
    std::atomic<bool> stop{false};
    std::atomic<long> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Bounded, so the files stay small however long the reconfiguring takes.
            for (int i = 0; i < 200000 && !stop; ++i) {
                logging_test::log_info("from a logging thread");
                ++logged;
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reconfiguring starts only once records are flowing, or after ten seconds at most.
    while (logged == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Each round goes through every operation that rebuilds sinks, so any moment with no sink
    // registered would let a concurrent record reach the default sink.
    for (int i = 0; i < 1000; ++i) {
        group().SetLoggerOptions(LoggerOptions(options));
        group().RemoveSinks();
        group().AddSeverity(SeverityLevel::info, {Loggers::file});
        group().RemoveSeverity(SeverityLevel::info, std::vector<Loggers>{Loggers::file});
        group().AddCustomTrace("chan", {Loggers::file});
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // Flushes C stdio before reading the capture, so buffered output is not missed.
    std::fflush(stdout);
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_GT(logged, 0);
    // Only the first 500 characters are compared, which keeps a failure message short.
    EXPECT_EQ("", out.substr(0, 500));
}

// Standard output that cannot take what is written (a full disk behind it): the first failure
// is reported once on standard error, and the log statement does not throw.
TEST(LoggerGroupTest, UnwritableStandardOutputIsReportedOnce) {
    group().SetLoggerOptions(only(Loggers::standard_output, {SeverityLevel::info}));
    // Pending output is flushed first so it is not written to /dev/full.
    std::cout.flush();
    std::fflush(stdout);
    // The real standard output is saved and replaced by /dev/full, where every write fails for
    // lack of space.
    const int saved = ::dup(STDOUT_FILENO);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ::dup2(full, STDOUT_FILENO);
    ::close(full);

    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(logging_test::log_info("lost"));
    EXPECT_NO_THROW(logging_test::log_info("lost too"));
    const auto err = ::testing::internal::GetCapturedStderr();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Clears any failure state std::cout picked up, so later output in this process is not
    // dropped.
    std::cout.clear();

    // A single line: the second failing record must not be reported again.
    EXPECT_THAT(err, MatchesRegex("Log sink failed; its records are dropped: "
                                  "Cannot write to standard output[^\n]*\n"));
}

// --- log files -----------------------------------------------------------------------------

// Waits (bounded) until the wall clock has moved to the next second, so that the file the
// backend opens next gets a new name.
void wait_for_next_second() {
    // time() has one-second resolution, so the loop waits until it changes, for at most three
    // seconds.
    const std::time_t start = std::time(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::time(nullptr) == start && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(LogFileTest, RotatesAtFiveMiB) {
    TempDir dir;
    auto options = file_options(dir.path(), "r");
    options.sink(Loggers::file).formatter_settings = {false, false, false, false, false};
    group().SetLoggerOptions(std::move(options));
    // 5242880 is 5 * 1024 * 1024.
    ASSERT_EQ(5242880u, LoggerGroup::FILE_ROTATION_SIZE);

    const std::string filler(1023, 'x');  // 1024 bytes a line with its line end
    // 5242880 / 1024 - 1 = 5119 lines of 1024 bytes, which is 5241856 bytes, one line short of the
    // limit.
    const std::size_t lines = LoggerGroup::FILE_ROTATION_SIZE / 1024 - 1;
    for (std::size_t i = 0; i < lines; ++i) {
        logging_test::log_info(filler);
    }
    ASSERT_EQ(1u, logging_test::log_files(dir.path(), "r").size());
    wait_for_next_second();
    logging_test::log_info(filler);  // fits: the file reaches exactly the limit... minus one
    // The 5120th line above brought the file to exactly 5242880 bytes, so this record must open a
    // new file.
    logging_test::log_info("one more line goes to a new file");

    const auto files = logging_test::log_files(dir.path(), "r");
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(LoggerGroup::FILE_ROTATION_SIZE, fs::file_size(files[0]));
    EXPECT_THAT(logging_test::read_lines(files[1]),
                ElementsAre("one more line goes to a new file"));
}

// Rotations within one second get files of their own: the first keeps the plain name, the
// next ones a counter. No file outgrows the limit, and every record is in one file, once.
TEST(LogFileTest, RotationsWithinOneSecondLoseNothing) {
    TempDir dir;
    auto options = file_options(dir.path(), "r");
    options.sink(Loggers::file).formatter_settings = {false, false, false, false, false};
    group().SetLoggerOptions(std::move(options));

    const std::string filler(4000, 'y');
    // 2 * 5242880 / 4000 is 2621 after integer division; with 200 more that makes 2821 lines of
    // about 4 KB, more than two files' worth.
    const std::size_t count = 2 * LoggerGroup::FILE_ROTATION_SIZE / 4000 + 200;  // > 2 rotations
    for (std::size_t i = 0; i < count; ++i) {
        logging_test::log_info(std::to_string(i) + " " + filler);
    }

    const auto files = logging_test::log_files(dir.path(), "r");
    ASSERT_GE(files.size(), 3u);
    // A counter, when present, starts at 1 and has no leading zero.
    const std::regex name(R"(r_log-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_[1-9][0-9]*)?\.log)");
    std::vector<std::size_t> indices;  // of the records, in file-name order
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        EXPECT_TRUE(std::regex_match(file.filename().string(), name));
        EXPECT_LE(fs::file_size(file), LoggerGroup::FILE_ROTATION_SIZE);
        for (const auto& line : logging_test::read_lines(file)) {
            // The leading number identifies the record; the whole line must match, so no record
            // was split across files.
            const auto index = std::stoul(line.substr(0, line.find(' ')));
            EXPECT_EQ(std::to_string(index) + " " + filler, line);
            indices.push_back(index);
        }
    }
    std::vector<std::size_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    // The indices, read in file-name order, must be exactly 0 to count-1, so nothing was lost,
    // duplicated or reordered.
    EXPECT_EQ(expected, indices);
}

// Lowers the process's file-size limit, so that writing to a file past the given size fails
// as on a full disk (the write is cut short, then refused); restores the limit on leaving.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of the signal's
        // default action ending the process.
        m_previous_signal = std::signal(SIGXFSZ, SIG_IGN);  // fail with EFBIG instead
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit lowered = m_previous;
        // Only the soft limit is lowered, so the saved limits can be put back.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { lift(); }
    // m_lowered makes a later destructor call after an explicit lift do nothing.
    void lift() {
        if (m_lowered) {
            ::setrlimit(RLIMIT_FSIZE, &m_previous);
            std::signal(SIGXFSZ, m_previous_signal);
            m_lowered = false;
        }
    }

private:
    rlimit m_previous{};
    void (*m_previous_signal)(int) = nullptr;
    bool m_lowered = true;
};

// A write that fails takes nothing of the record into the file, is reported once on standard
// error, and once there is room again the file goes on with whole records.
TEST(LogFileTest, FailedWriteIsReportedOnceAndLeavesNoPartOfTheRecord) {
    TempDir dir;
    auto options = file_options(dir.path(), "full");
    options.sink(Loggers::file).formatter_settings = {false, false, false, false, false};
    group().SetLoggerOptions(std::move(options));

    const auto record = [](char letter) { return std::string(99, letter); };  // 100 bytes a line
    for (int i = 0; i < 20; ++i) {
        logging_test::log_info(record('a'));
    }
    const auto files = logging_test::log_files(dir.path(), "full");
    ASSERT_EQ(1u, files.size());
    const auto before = fs::file_size(files[0]);

    ::testing::internal::CaptureStderr();
    {
        FileSizeLimit limit(before + 150);  // room for one record and half of the next
        EXPECT_NO_THROW(logging_test::log_info(record('b')));
        EXPECT_NO_THROW(logging_test::log_info(record('c')));  // cut short, then refused
        EXPECT_NO_THROW(logging_test::log_info(record('d')));  // refused
    }
    logging_test::log_info(record('e'));  // room again
    const auto err = ::testing::internal::GetCapturedStderr();

    // The two failing records, c and d, give a single report line, and that line names the file.
    EXPECT_THAT(err, MatchesRegex("Log sink failed; its records are dropped: [^\n]*\n"));
    EXPECT_THAT(err, HasSubstr(files[0].filename().string()));
    std::vector<std::string> expected(20, record('a'));
    expected.push_back(record('b'));
    expected.push_back(record('e'));
    // None of c's partial bytes remain: the file reads as 20 lines of a, then b, then e.
    EXPECT_EQ(expected, logging_test::all_lines(dir.path(), "full"));
}

// A second configuration (or process) with the same prefix within the same second opens the
// same file name; what the first one wrote stays.
TEST(LogFileTest, ReopeningTheSameNameAppends) {
    TempDir dir;
    group().SetLoggerOptions(file_options(dir.path(), "same"));
    logging_test::log_info("first");
    // Same directory and prefix within the same second give the same name, so the second
    // configuration must append and not truncate.
    group().SetLoggerOptions(file_options(dir.path(), "same"));
    logging_test::log_info("second");
    const auto lines = logging_test::all_lines(dir.path(), "same");
    ASSERT_EQ(2u, lines.size());
    EXPECT_THAT(lines[0], HasSubstr("first"));
    EXPECT_THAT(lines[1], HasSubstr("second"));
}

// A file of this second's name that another configuration (or process) already filled is
// passed over for the next free name, and stays as it was.
TEST(LogFileTest, AFullFileOfTheSameSecondIsPassedOver) {
    TempDir dir;
    // Full files for this second and the next few, in case the clock moves on meanwhile.
    std::vector<fs::path> full;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 3; ++t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char stamp[32];
        // The stamp uses the same layout that is_log_file_name accepts.
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
        full.push_back(dir.path() / ("busy_log-" + std::string(stamp) + ".log"));
        std::ofstream(full.back().string()).put('x');
        // Extended to exactly the rotation size, so each file counts as full.
        fs::resize_file(full.back(), LoggerGroup::FILE_ROTATION_SIZE);
    }
    group().SetLoggerOptions(file_options(dir.path(), "busy"));
    logging_test::log_info("goes to a file of its own");

    for (const auto& file : full) {
        EXPECT_EQ(LoggerGroup::FILE_ROTATION_SIZE, fs::file_size(file)) << file;
    }
    const auto files = logging_test::log_files(dir.path(), "busy");
    std::vector<fs::path> written;
    for (const auto& file : files) {
        // Any file not made above was written by the group.
        if (std::find(full.begin(), full.end(), file) == full.end()) {
            written.push_back(file);
        }
    }
    ASSERT_EQ(1u, written.size());
    // The first free name after the full one carries counter 1.
    EXPECT_THAT(written[0].filename().string(), EndsWith("_1.log"));
    const auto lines = logging_test::read_lines(written[0]);
    ASSERT_EQ(1u, lines.size());
    EXPECT_THAT(lines[0], HasSubstr("goes to a file of its own"));
}

// A file that cannot be opened drops its records without throwing into the log statement,
// and says so once.
TEST(LogFileTest, UnwritableFileNeverThrowsIntoTheLogStatement) {
    TempDir dir;
    const auto logs = dir.path() / "logs";
    group().SetLoggerOptions(file_options(logs, "f"));
    // The directory existed when the group was set up; replacing it with an ordinary file makes
    // opening the log fail at the first record.
    fs::remove(logs);
    std::ofstream(logs.string()).put('x');  // the directory is now an ordinary file

    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(logging_test::log_info("lost"));
    EXPECT_NO_THROW(logging_test::log_info("lost again"));
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, MatchesRegex("Log sink failed; its records are dropped: .*\n"));
}

}  // namespace
