// Numbers the library writes into text are plain decimal whatever locale the host has made
// global: trace lines, debug printers, log records, float and value texts, poll traces. One
// table over the writers of common, data_wrappers and ipc.

#include "common/io_utils.h"
#include "common/logger/logger.h"
#include "common/string_utils.h"
#include "common/tracing/trace_configuration.h"
#include "common/tracing/trace_domain.h"
#include "common/tracing/trace_writer.h"
#include "data_wrappers/value_formatter.h"
#include "ipc/request_broker.h"
#include "tests/common/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <locale>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plain_numbers_test {
// Tag type for a trace domain: the TraceLine case enables the domain "plain_numbers_test", and the
// expected line names the domain as "plain_numbers_test::Traced".
struct Traced {};
}  // namespace plain_numbers_test

namespace {

// Groups digits by three with ',' and writes ',' for the decimal point too, as some hosts'
// locales do; built here so the test needs no installed locale.
class GroupingPunctuation : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    char do_decimal_point() const override { return ','; }
    // With grouping "\3" and ',' used for both the group separator and the decimal point, 2000
    // prints as "2,000" and 1234.5 prints as "1,234,5". Every expected pattern below would fail
    // against text like that.
    std::string do_grouping() const override { return "\3"; }
};

// One writer under test. Its name becomes the test's name, and write() yields the text that is
// matched against expected.
struct NumbersCase {
    std::string name;
    std::function<std::string()> write;
    std::string expected;  // a regular expression the whole text matches
};
// Makes gtest print only the case name, not the bytes of the std::function member.
void PrintTo(const NumbersCase& c, std::ostream* out) {
    *out << c.name;
}

class PlainNumbersTest : public ::testing::TestWithParam<NumbersCase> {
protected:
    void SetUp() override {
        // std::locale::global returns the locale it replaces, so it is kept for TearDown. The new
        // locale owns the facet that is allocated here.
        m_previous =
            std::locale::global(std::locale(std::locale::classic(), new GroupingPunctuation));
        // A stream created now picks up the new global locale. If "2,000" does not come out, the
        // swap did not happen and every case would pass without testing anything, so the test
        // stops.
        std::ostringstream probe;
        probe << 2000;
        ASSERT_EQ("2,000", probe.str()) << "the global locale does not group";
    }
    // Restores the host's global locale so that later tests in the binary do not inherit the
    // grouping one.
    void TearDown() override { std::locale::global(m_previous); }

private:
    std::locale m_previous;
};

TEST_P(PlainNumbersTest, WrittenWithoutGroupingOrDecimalComma) {
    const std::string text = GetParam().write();
    // regex_match only succeeds when the whole text matches. A writer that adds ungrouped digits
    // plus stray text still fails. The text is printed on failure.
    EXPECT_TRUE(std::regex_match(text, std::regex(GetParam().expected))) << text;
}

// Builds the expected thread text with the classic locale imbued, so the id's digits cannot be
// grouped even though the test locale is global.
std::string classic_thread_id() {
    std::ostringstream id;
    id.imbue(std::locale::classic());
    id << std::this_thread::get_id();
    return id.str();
}

// One line of an enabled domain, as a custom writer receives it.
std::string traced_line() {
    // The custom writer and this function both touch lines, so every access holds this mutex.
    std::mutex mutex;
    std::vector<std::string> lines;
    common::tracing::testability::set_custom_trace_writer([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    common::tracing::testability::set_enabled_trace_domains("plain_numbers_test");
    common::tracing::TraceDomain<plain_numbers_test::Traced>::write_trace("key", "text");
    // Waits up to ten seconds for pending trace writes to reach the custom writer before lines is
    // read.
    EXPECT_TRUE(common::tracing::details::flush_trace_writers(std::chrono::seconds(10)));
    // Swaps in a no-op writer before mutex and lines go out of scope, so no later trace writes
    // into destroyed locals.
    common::tracing::testability::set_custom_trace_writer([](const std::string&) {});
    std::lock_guard<std::mutex> lock(mutex);
    // An empty string when nothing arrived makes the regex fail instead of reading a missing
    // element.
    return lines.empty() ? std::string() : lines.front();
}

std::string logged_record() {
    test_support::LogCapture capture;
    // Both 2000 and 1234.5 would change under the test locale, to "2,000" and "1,234,5".
    PLINX_LOG_INFO << "queued " << 2000 << " reads, " << 1234.5 << " s";
    const auto records = capture.records();
    return records.empty() ? std::string() : records.front().message;
}

std::string posteriors() {
    // 1 event of 1001 states; only state 1000 is above the threshold.
    std::vector<double> values(1001, 0.0);
    // State index 1000 and value 1234.5 both have four integer digits, so either would show a
    // separator if grouped.
    values[1000] = 1234.5;
    wemb::data_wrappers::MatView<double> matrix;
    matrix.view(values.data(), 1, 1001, 1001, 1);
    return common::debugPrintPosteriors(matrix, 1);
}

std::string poll_text() {
    zmq_pollitem_t item{};
    // fd 5000 and the event count 1234 each have four digits, enough for grouping to insert a ','.
    item.fd = 5000;
    item.events = 1;
    return ipc_tools::poll_result_as_string(1234, item);
}

std::string formatted_value(int precision, bool fixed) {
    common::ValueFormatter formatter;
    formatter.double_precision = precision;
    formatter.fixed = fixed;
    // 1234567.5 has seven integer digits. Precision 10 keeps every digit, giving "1234567.5", and
    // fixed with precision 2 gives "1234567.50". Grouping would add two separators.
    return formatter.format(1234567.5);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PlainNumbersTest,
    ::testing::Values(
        NumbersCase{"TraceTimestamp",
                    [] {
                        // 1797300776172921000 ns is 1797300776172.921 ms, which is the expected
                        // text with three decimals and a trailing space.
                        return common::tracing::details::create_timestamp(
                            std::chrono::nanoseconds(1797300776172921000LL));
                    },
                    R"(1797300776172\.921ms )"},
        NumbersCase{"TraceThreadText", [] { return common::tracing::details::current_thread_id(); },
                    "thread:" + classic_thread_id()},
        NumbersCase{
            "TraceLine", traced_line,
            R"(\d{13,}\.\d{3}ms  thread:\d+ plain_numbers_test::Traced::key \[TRACE\]  text)"},
        NumbersCase{"LogRecord", logged_record, R"(queued 2000 reads, 1234\.5 s)"},
        NumbersCase{"PrintVector",
                    [] {
                        // The last argument, 2000, appears in the header as "capacity 2000" and
                        // must stay ungrouped.
                        signed char values[] = {1, 2, 3};
                        return common::debugPrintVector(
                            wemb::data_wrappers::VecView<signed char>(values, 3, 1), false, -1,
                            2000);
                    },
                    R"(\[size 3, capacity 2000\] \{1; 2; 3\})"},
        NumbersCase{"PrintVectorTypeHeader",
                    [] {
                        // 2001 elements, so a view of three elements at stride 1000 reaches index
                        // 2000 and stays inside the vector.
                        std::vector<signed char> values(2001, 7);
                        return common::debugPrintVector(
                            wemb::data_wrappers::VecView<signed char>(values.data(), 3, 1000),
                            false, -1, 0);
                    },
                    R"(\[type  signed char, size 3, stride 1000\] \{7; 7; 7\})"},
        NumbersCase{"PrintStates",
                    [] { return common::debugPrintStates(std::vector<int>(1500, 1), 1, false, 1); },
                    R"(\[size 1500, capacity 2048\] \{C; \.\.\.; C\})"},
        NumbersCase{"PrintPath",
                    [] {
                        return common::debugPrintPathAsSequence(std::vector<int>{0, 5000}, 1);
                    },
                    "A5000"},
        NumbersCase{"PrintPosteriors", posteriors,
                    "1 events, 1001 states\n\n>>> Event 0<<<\nstate 1000: 1234\\.5"},
        NumbersCase{"EncodeFloat", [] { return common::encode_float(1234.5f, 3); }, R"(1234\.5)"},
        NumbersCase{"ValueWithPrecision", [] { return formatted_value(10, false); },
                    R"(1234567\.5)"},
        NumbersCase{"ValueFixed", [] { return formatted_value(2, true); }, R"(1234567\.50)"},
        NumbersCase{
            "PollTrace", poll_text,
            R"(num events: 1234\. zmq::pollitem_t: socket\[0\], fd\[5000\], events\[1\], revents\[0\])"}),
    [](const ::testing::TestParamInfo<NumbersCase>& info) { return info.param.name; });

}  // namespace
