/*
 * Checks severity names, the contract check and the channel loggers against what a LogCapture sink
 * receives. The severity tests walk values 0 to 5 through to_string and back through
 * get_severity_by_name, and also probe out-of-range values and near-miss names. The contract tests
 * expect a failed expects to emit one error record and then throw std::logic_error. The logger
 * tests check each record's attributes, the skipping of composition while the core is off, and
 * concurrent first use of a channel logger.
 */
#include "common/logger/logger.h"
#include "common/contract.h"
#include "common/logger/severity_level.h"
#include "log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/log/core/core.hpp>

#include <stdexcept>
#include <thread>

namespace {

using common::logging::attributes::SeverityLevel;
using test_support::LogCapture;

// Restores the core's global switch whatever a test does with it.
class LoggingSwitch {
public:
    // Runs on scope exit even when an assertion ends the test early, so later tests start with the
    // core enabled.
    ~LoggingSwitch() { boost::log::core::get()->set_logging_enabled(true); }
};

TEST(SeverityLevelTest, NamesOfEveryValue) {
    const char* const expected[] = {"trace", "verbose", "message", "info", "warning", "error"};
    // The array is indexed by the enum's integer value, so its order must follow the enumeration
    // from 0 to 5.
    for (int value = 0; value <= 5; ++value) {
        EXPECT_STREQ(expected[value],
                     common::logging::attributes::to_string(static_cast<SeverityLevel>(value)));
    }
    // 6 is one past the last named value and 255 is far past it; both must fall back to the same
    // text.
    EXPECT_STREQ("unknown", common::logging::attributes::to_string(static_cast<SeverityLevel>(6)));
    EXPECT_STREQ("unknown",
                 common::logging::attributes::to_string(static_cast<SeverityLevel>(255)));
    EXPECT_LT(SeverityLevel::message, SeverityLevel::info);
}

TEST(SeverityLevelTest, ByNameIsExactInverse) {
    for (int value = 0; value <= 5; ++value) {
        const auto level = static_cast<SeverityLevel>(value);
        EXPECT_EQ(level, common::logging::attributes::get_severity_by_name(
                             common::logging::attributes::to_string(level)));
    }
    // Case, surrounding spaces, the fallback text and the empty string are all refused, so the
    // lookup is an exact match.
    for (const std::string bad : {"Info", " info", "info ", "unknown", ""}) {
        try {
            common::logging::attributes::get_severity_by_name(bad);
            ADD_FAILURE() << "no exception for '" << bad << "'";
        } catch (const std::runtime_error& e) {
            // The message is the fixed prefix followed by the rejected text verbatim; for an empty
            // name it ends right after the colon and space.
            EXPECT_EQ("unable to find severity for string: " + bad, e.what());
        }
    }
}

TEST(ContractTest, HoldingConditionDoesNothing) {
    LogCapture capture;
    EXPECT_NO_THROW(common::contract::expects(true, ""));
    EXPECT_NO_THROW(common::contract::expects(true, "some text"));
    EXPECT_TRUE(capture.records().empty());
}

struct ViolationCase {
    std::string text;
    std::string expected;
};
void PrintTo(const ViolationCase& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

class ContractViolationTest : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(ContractViolationTest, LogsAtErrorThenThrows) {
    LogCapture capture;
    try {
        common::contract::expects(false, GetParam().text);
        FAIL() << "expects did not throw";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(GetParam().expected, e.what());
    }
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("error", records[0].channel);
    // 5 is the integer value of the error severity, following the name order checked above.
    EXPECT_EQ(5, records[0].severity);
    EXPECT_EQ(GetParam().expected, records[0].message);
    // The Function attribute holds the full signature of expects, so this expectation follows any
    // change to its parameters.
    EXPECT_EQ("void common::contract::expects(bool, std::string)", records[0].function);
}

// The third case shows that the text is appended after one separating space with no trimming: " "
// gives a message ending in two spaces.
INSTANTIATE_TEST_SUITE_P(Texts, ContractViolationTest,
                         ::testing::Values(ViolationCase{"", "Contract violation."},
                                           ViolationCase{"bad state",
                                                         "Contract violation. bad state"},
                                           ViolationCase{" ", "Contract violation.  "}));

TEST(ContractTest, ViolationWithLoggingDisabledStillThrowsWithoutRecord) {
    LoggingSwitch restore;
    LogCapture capture;
    // The core is disabled after the capture is registered, so the empty list shows the core
    // dropped the record, not that no sink existed.
    boost::log::core::get()->set_logging_enabled(false);
    EXPECT_THROW(common::contract::expects(false, "x"), std::logic_error);
    EXPECT_TRUE(capture.records().empty());
}

void warn_something() {
    PLINX_LOG_WARNING << "value " << 42;
}

TEST(ChannelLoggerTest, RecordCarriesChannelSeverityAndFunction) {
    LogCapture capture;
    warn_something();
    PLINX_LOG_INFO << "info text";
    const auto records = capture.records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("warning", records[0].channel);
    EXPECT_EQ(4, records[0].severity);
    // The function name includes the anonymous namespace, spelled as in the pretty-function text.
    EXPECT_EQ("void {anonymous}::warn_something()", records[0].function);
    EXPECT_EQ("value 42", records[0].message);
    EXPECT_EQ("info", records[1].channel);
    EXPECT_EQ(3, records[1].severity);
}

TEST(ChannelLoggerTest, StatementWhileDisabledDoesNotComposeMessage) {
    LoggingSwitch restore;
    int composed = 0;
    auto compose = [&composed] { return ++composed; };
    boost::log::core::get()->set_logging_enabled(false);
    {
        LogCapture capture;
        PLINX_LOG_ERROR << compose();
        EXPECT_TRUE(capture.records().empty());
    }
    // Zero means the streamed expression was never evaluated while logging was off, not merely
    // that its result was discarded.
    EXPECT_EQ(0, composed);
}

// Both threads may race on the first call; each must get the same address, which is also the
// object error::get() returns.
TEST(ChannelLoggerTest, FirstUseFromTwoThreadsGivesOneLogger) {
    common::logging::BoostLoggerWrapper* seen[2] = {nullptr, nullptr};
    using common::logging::details::channel_logger;
    std::thread first([&] { seen[0] = &channel_logger<common::logging::error>(); });
    std::thread second([&] { seen[1] = &channel_logger<common::logging::error>(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &common::logging::error::get());
}

}  // namespace
