// A host program's view: only the shared library is linked, the log configuration is reached
// through its exported operations, and the records are the library's own.

#include "log_test_support.h"
#include "plinx/log_configuration.h"
#include "plinx/plinx_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/log/core/core.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using common::logging::LoggerGroup;
using common::logging::LoggerOptions;
using common::logging::LoggerOptionsUtils;
using common::logging::Loggers;
using common::logging::attributes::SeverityLevel;
using logging_test::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Timestamp at the start of a file line: the date, then the time with six fractional digits, then
// one space.
const std::string STAMP = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ";

// Connects to an address where nothing listens, with a state-change handler that throws: the
// library logs the handler's exception and then the connection error. Returns when the
// client, and with it every thread of its engine, is gone.
void fail_a_connection(const TempDir& dir) {
    // The socket path lies inside the temporary folder and is never created, so connect cannot
    // succeed.
    plinx::PlinxClient client("ipc://" + (dir.path() / "nobody.sock").string(), "some_config");
    client.set_timeout(20);
    client.set_reconnect_timeout(0);
    // The handler throws on a state change; the library catches the exception and logs it at
    // error, as the first test's file lines show.
    client.set_state_change_handler(
        [](plinx::ConnectionStatus, plinx::ConnectionStatus, const std::string&) {
            throw std::runtime_error("the handler fails");
        });
    // Only failure is required here; the exact result code is not checked.
    EXPECT_NE(plinx::Result::success, client.connect());
}

TEST(HostLogConfigurationTest, DefaultFileSetReceivesTheLibrarysRecords) {
    TempDir dir;
    const auto logs = dir.path() / "logs";
    // The logs directory does not exist yet; exactly one main file named host_log- followed by a
    // stamp and .log must appear in it.
    LoggerOptionsUtils::SetDefaultPlinxLogOptions(logs.string(), "host", "host_verbose", true,
                                                  false, "");
    fail_a_connection(dir);

    const auto files = logging_test::log_files(logs, "host");
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(logging_test::is_log_file_name(files[0].filename().string(), "host"));
    const auto lines = logging_test::read_lines(files[0]);
    // The library's records use the file layout: timestamp, the channel in brackets, then the
    // text, with no severity or function shown.
    EXPECT_THAT(lines, Contains(MatchesRegex(STAMP + "\\[plinx/error\\] Exception thrown in "
                                                     "external client state change handler: "
                                                     "the handler fails")));
    EXPECT_THAT(lines, Contains(MatchesRegex(STAMP + "\\[plinx/error\\] Connection error\\. .+")));
}

TEST(HostLogConfigurationTest, HostOptionsThroughTheLoggerGroup) {
    TempDir dir;
    LoggerOptions options;
    options.log_directory = dir.path();
    options.file_prefix = "mine";
    // The flags are set in field order; the expected line below shows no timestamp, then channel,
    // severity and function, and no thread id.
    options.sink(Loggers::file).formatter_settings = {false, true, true, true, false};
    // Only error is listed for the file sink, so only error records reach the mine files.
    LoggerOptionsUtils::AddSeverity(options, SeverityLevel::error, {Loggers::file});
    // This is the same process-wide instance the library logs through, so the host's options
    // govern the library's records.
    common::Singleton<LoggerGroup>::instance().SetLoggerOptions(std::move(options));
    fail_a_connection(dir);

    // all_lines reads every file with prefix mine, so the match still holds if the records are
    // spread over several files.
    EXPECT_THAT(logging_test::all_lines(dir.path(), "mine"),
                Contains(MatchesRegex("\\[plinx/error\\] \\{error\\} "
                                      "basecall_service::BasecallClient::run_connection: "
                                      "Connection error\\. .+")));
}

TEST(HostLogConfigurationTest, DisableAllLogsSilencesTheLibrary) {
    TempDir dir;
    LoggerOptionsUtils::SetDefaultPlinxLogOptions(dir.path().string(), "off", "off_verbose", true,
                                                  false, "");
    // Called after a file set has been installed, so switching off must override that set.
    LoggerOptionsUtils::DisableAllLogs();
    // The host and the library share one logging core.
    EXPECT_FALSE(boost::log::core::get()->get_logging_enabled());
    fail_a_connection(dir);
    // No file with prefix off holds any line.
    EXPECT_THAT(logging_test::all_lines(dir.path(), "off"), IsEmpty());
}

TEST(HostLogConfigurationTest, ConsoleSetWritesTheLibrarysErrorsToStandardError) {
    TempDir dir;
    // The console set sends error records to standard error with channel and function but no
    // timestamp, as the expected substring shows.
    LoggerOptionsUtils::SetDefaultLogOptions();
    ::testing::internal::CaptureStderr();
    fail_a_connection(dir);
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(
        err, ::testing::HasSubstr("[plinx/error] basecall_service::BasecallClient::run_connection: "
                                  "Connection error. "));
}

// The severity names of the installed header are exported: a host links against them.
TEST(HostLogConfigurationTest, SeverityNamesFromTheInstalledHeader) {
    using common::logging::attributes::get_severity_by_name;
    using common::logging::attributes::to_string;
    // The pairs are spelled out literally, not derived from each other, so a renamed value in the
    // installed header is caught.
    const std::vector<std::pair<SeverityLevel, std::string>> names = {
        {SeverityLevel::trace, "trace"},     {SeverityLevel::verbose, "verbose"},
        {SeverityLevel::message, "message"}, {SeverityLevel::info, "info"},
        {SeverityLevel::warning, "warning"}, {SeverityLevel::error, "error"}};
    for (const auto& entry : names) {
        EXPECT_EQ(entry.second, to_string(entry.first));
        EXPECT_EQ(entry.first, get_severity_by_name(entry.second));
    }
    // Out-of-range values and case variants must behave the same through the exported functions.
    EXPECT_STREQ("unknown", to_string(static_cast<SeverityLevel>(6)));
    EXPECT_THROW(get_severity_by_name("Error"), std::runtime_error);
}

}  // namespace
