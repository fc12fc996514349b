/*
 * Tests the record layout built by CreateLogFormatters and the function-name shortener
 * pretty_function. Each test pushes a hand-made attribute set through a real synchronous text sink
 * and compares the single line it writes. The layout tests run all 32 settings combinations, which
 * from_key encodes as five bits. They then remove or mistype one attribute at a time to show that
 * its value goes blank while the literal brackets and separators stay. The shortening tests wrap
 * pretty_function in angle brackets, so an empty result still shows as "<>".
 */
#include "common/logging/log_formatters.h"
#include "common/logging/pretty_function.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/detail/thread_id.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using common::logging::CreateLogFormatters;
using common::logging::FormatterSettings;
using common::logging::attributes::SeverityLevel;
namespace attrs = boost::log::attributes;

// A fixed time stamp with a microsecond part, so the fractional digits of the layout are checked
// too.
const boost::posix_time::ptime STAMP(boost::gregorian::date(2021, 3, 4),
                                     boost::posix_time::time_duration(5, 6, 7) +
                                         boost::posix_time::microseconds(89));
// The stamp's expected rendering, with the blank the layout writes after each part.
const std::string STAMP_TEXT = "2021-03-04 05:06:07.000089 ";
// A class-template member signature in the compiler's pretty form; the layout is expected to write
// it shortened as "a::B<>::f".
const std::string FUNCTION = "void a::B<T>::f(int) [with T = x]";

// Formats one record, made from these attributes and message, through a real sink of the
// logging core, as the logger group's sinks do.
std::string render(const boost::log::formatter& formatter, const boost::log::attribute_set& values,
                   const boost::optional<std::string>& message = std::string("the message")) {
    // The core is process-wide, so the sink added below sees every record pushed while it is
    // attached; it is removed after this one record so sinks do not pile up across tests.
    auto core = boost::log::core::get();
    auto stream = boost::make_shared<std::ostringstream>();
    auto sink = boost::make_shared<
        boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>>();
    sink->locked_backend()->add_stream(stream);
    sink->set_formatter(formatter);
    core->add_sink(sink);
    // open_record runs the core's filters; the expectation reports a record the core refused.
    auto record = core->open_record(values);
    EXPECT_TRUE(record);
    // With boost::none nothing is streamed, so the record carries no message and the layout writes
    // only its parts.
    if (message) {
        boost::log::record_ostream text(record);
        text << *message;
        // record_ostream buffers the text; flush attaches it to the record as its message before
        // the record is pushed.
        text.flush();
    }
    core->push_record(std::move(record));
    core->remove_sink(sink);
    std::string line = stream->str();
    // The sink must have written exactly one record ending in a line break; empty output means the
    // sink received nothing.
    EXPECT_FALSE(line.empty() || line.back() != '\n');
    if (!line.empty()) {
        line.pop_back();  // the stream backend ends each record with a line break
    }
    return line;
}

// Prints the calling thread's id the way the logging library does; full_record's ThreadID
// attribute is evaluated on this same thread, so both texts agree.
std::string thread_text() {
    std::ostringstream text;
    text << boost::log::aux::this_thread::get_id();
    return text.str();
}

// Holds every value the layout reads, each with the type it expects; channel and severity are both
// "error", so the output shows which part printed which.
boost::log::attribute_set full_record() {
    boost::log::attribute_set values;
    values.insert("TimeStamp", attrs::constant<boost::posix_time::ptime>(STAMP));
    values.insert("Channel", attrs::constant<std::string>("error"));
    values.insert("Severity", attrs::constant<SeverityLevel>(SeverityLevel::error));
    values.insert("Function", attrs::constant<std::string>(FUNCTION));
    values.insert("ThreadID", attrs::current_thread_id());
    return values;
}

// Bit 16 selects the time stamp and bit 1 the thread id, so key 31 turns every part on and key 0
// leaves only the message; key 12 = 8 + 4 gives channel and severity.
FormatterSettings from_key(unsigned key) {
    FormatterSettings settings;
    settings.timestamp = (key & 16) != 0;
    settings.channel = (key & 8) != 0;
    settings.severity = (key & 4) != 0;
    settings.function = (key & 2) != 0;
    settings.thread_id = (key & 1) != 0;
    return settings;
}

class LayoutTest : public ::testing::TestWithParam<unsigned> {};

// Every combination, against a record that holds every value: the selected parts in the
// fixed order, then the message; nothing for a part that is off.
TEST_P(LayoutTest, PartsInFixedOrder) {
    // Example: key 20 = 16 + 4 gives STAMP_TEXT + "{error} the message".
    const unsigned key = GetParam();
    const auto settings = from_key(key);
    std::string expected;
    if (settings.timestamp)
        expected += STAMP_TEXT;
    if (settings.channel)
        expected += "[plinx/error] ";
    if (settings.severity)
        expected += "{error} ";
    if (settings.function)
        expected += "a::B<>::f: ";
    if (settings.thread_id)
        expected += "(thread: " + thread_text() + ") ";
    expected += "the message";
    EXPECT_EQ(expected, render(CreateLogFormatters(settings), full_record()));
}

// Range is half-open, so keys 0 to 31 cover every combination of the five flags; the name
// generator turns each key into a readable test name.
INSTANTIATE_TEST_SUITE_P(AllKeys, LayoutTest, ::testing::Range(0u, 32u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "Key" + std::to_string(info.param);
                         });

// One case removes or mistypes a single attribute of the full record and gives the text expected
// up to the thread part.
struct MissingCase {
    // Used as the test name and by PrintTo.
    const char* name;
    const char* attribute;       // removed from the full record
    bool mistyped;               // replaced by an int instead of removed
    std::string expected_start;  // layout with every part
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingValueTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingValueTest, LiteralPiecesStay) {
    auto values = full_record();
    // The attribute is erased first; a mistyped case then adds it back as an int, so it is present
    // but of the wrong type, and both must print the same.
    values.erase(GetParam().attribute);
    if (GetParam().mistyped) {
        values.insert(GetParam().attribute, attrs::constant<int>(4));
    }
    // Every part is on.
    const auto all = from_key(31);
    const std::string thread = "(thread: " + thread_text() + ") ";
    std::string expected = GetParam().expected_start;
    // The thread part is appended here except in the case where the thread id itself is missing,
    // whose expected_start spells out the empty "(thread: ) ".
    if (std::string(GetParam().attribute) != "ThreadID") {
        expected += thread;
    }
    expected += "the message";
    EXPECT_EQ(expected, render(CreateLogFormatters(all), values));
}

// A missing time stamp drops the part together with its blank. A missing channel, severity or
// function leaves its literal pieces: "[plinx/]", "{}" and a lone ": ".
INSTANTIATE_TEST_SUITE_P(
    Records, MissingValueTest,
    ::testing::Values(
        MissingCase{"NoTimeStamp", "TimeStamp", false, "[plinx/error] {error} a::B<>::f: "},
        MissingCase{"MistypedTimeStamp", "TimeStamp", true, "[plinx/error] {error} a::B<>::f: "},
        MissingCase{"NoChannel", "Channel", false, STAMP_TEXT + "[plinx/] {error} a::B<>::f: "},
        MissingCase{"MistypedChannel", "Channel", true,
                    STAMP_TEXT + "[plinx/] {error} a::B<>::f: "},
        MissingCase{"NoSeverity", "Severity", false, STAMP_TEXT + "[plinx/error] {} a::B<>::f: "},
        MissingCase{"MistypedSeverity", "Severity", true,
                    STAMP_TEXT + "[plinx/error] {} a::B<>::f: "},
        MissingCase{"NoFunction", "Function", false, STAMP_TEXT + "[plinx/error] {error} : "},
        MissingCase{"MistypedFunction", "Function", true, STAMP_TEXT + "[plinx/error] {error} : "},
        MissingCase{"NoThreadID", "ThreadID", false,
                    STAMP_TEXT + "[plinx/error] {error} a::B<>::f: (thread: ) "}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST(LayoutRecordTest, UnknownSeverityName) {
    auto values = full_record();
    values.erase("Severity");
    // A SeverityLevel value the layout has no name for is written as "unknown".
    values.insert("Severity", attrs::constant<SeverityLevel>(static_cast<SeverityLevel>(6)));
    // Key 4 turns on the severity part alone.
    EXPECT_EQ("{unknown} the message", render(CreateLogFormatters(from_key(4)), values));
}

// Key 12 selects channel and severity; without a message, the blank after the last part is still
// written.
TEST(LayoutRecordTest, NoMessageWritesThePartsOnly) {
    EXPECT_EQ("[plinx/error] {error} ",
              render(CreateLogFormatters(from_key(12)), full_record(), boost::none));
}

// No parts, no attributes and no message still give one record: an empty line with its line break,
// which render strips.
TEST(LayoutRecordTest, EmptyRecordUnderMessageOnlyLayout) {
    EXPECT_EQ("",
              render(CreateLogFormatters(from_key(0)), boost::log::attribute_set(), boost::none));
}

// --- function-name shortening --------------------------------------------------------------

struct FunctionCase {
    // Used as the test name and by PrintTo.
    const char* name;
    std::string function;
    std::string written;
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const FunctionCase& c, std::ostream* os) {
    *os << c.name;
}

class PrettyFunctionTest : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(PrettyFunctionTest, Shortens) {
    boost::log::attribute_set values;
    values.insert("Function", attrs::constant<std::string>(GetParam().function));
    // The angle brackets frame the shortened name, so an empty result still gives a visible "<>"
    // and a non-empty line.
    const boost::log::formatter layout = boost::log::expressions::stream
                                         << "<" << common::logging::expressions::pretty_function()
                                         << ">";
    EXPECT_EQ("<" + GetParam().written + ">", render(layout, values, boost::none));
}

// Per these cases, the return type and everything from the first parenthesis on are dropped, and
// template arguments are emptied. Text with no parenthesis is unchanged, and text starting with
// one gives nothing. The last cases pin the output for unbalanced or out-of-order angle brackets
// and for operators.
INSTANTIATE_TEST_SUITE_P(
    Signatures, PrettyFunctionTest,
    ::testing::Values(
        FunctionCase{"WorkerLoop", "void basecall_service::BasecallClient::worker_loop(void (*)())",
                     "basecall_service::BasecallClient::worker_loop"},
        FunctionCase{"VirtualConst",
                     "virtual void basecall_service::ConnectionProtocol::disconnect_from_server() "
                     "const",
                     "basecall_service::ConnectionProtocol::disconnect_from_server"},
        FunctionCase{"PointerReturn",
                     "virtual basecall_service::RequestBrokerAdapter* "
                     "basecall_service::ConnectionProtocol::establish_server_connection(const "
                     "ipc_tools::ConnectionInfo&, uint32_t)",
                     "basecall_service::ConnectionProtocol::establish_server_connection"},
        FunctionCase{"TemplateReturnType",
                     "std::unordered_set<std::basic_string<char> > "
                     "common::getReadIdWhitelist(const string&)",
                     "common::getReadIdWhitelist"},
        FunctionCase{"Lambda",
                     "basecall_service::ClientConnectionState::ClientConnectionState()::<lambda("
                     "const std::exception&)>",
                     "basecall_service::ClientConnectionState::ClientConnectionState"},
        FunctionCase{"ClassTemplateMember", "void a::B<T>::f(int) [with T = x]", "a::B<>::f"},
        FunctionCase{"NoParenthesisUnchanged", "void a::<b> c", "void a::<b> c"},
        FunctionCase{"EmptyText", "", ""},
        FunctionCase{"StartsWithParenthesis", "(anonymous namespace)::f()", ""},
        FunctionCase{"TwoBracketGroups",
                     "void a::Outer<int>::Inner<char, long>::g(int) [with U = char]",
                     "a::Outer<>::g"},
        FunctionCase{"ConversionOperator", "a::B::operator int() const", "int"},
        FunctionCase{"CallOperator", "void a::B::operator()(int)", "a::B::operator"},
        FunctionCase{"GreaterBeforeLess", "bool a::x>y<z::f(int)", "a::x>y<"},
        FunctionCase{"LessWithoutGreater", "bool a::operator<(int)", "a::operator<"},
        FunctionCase{"OnlyBlanks", "   (", ""}),
    [](const ::testing::TestParamInfo<FunctionCase>& info) {
        // The case name becomes the test name, so each must be unique and a valid identifier.
        return std::string(info.param.name);
    });

// A Function attribute of the wrong type writes nothing between the brackets and throws no error.
TEST(PrettyFunctionRecordTest, MistypedFunctionWritesNothing) {
    boost::log::attribute_set values;
    values.insert("Function", attrs::constant<int>(3));
    const boost::log::formatter layout = boost::log::expressions::stream
                                         << "<" << common::logging::expressions::pretty_function()
                                         << ">";
    EXPECT_EQ("<>", render(layout, values, boost::none));
}

}  // namespace
