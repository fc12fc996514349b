/*
 * Checks two formatters that turn a flat list of StateRecords into text. JsonFormatter builds
 * nested JSON that starts with a newline and indents by four spaces. IndentationFormatter writes
 * one "name: value" line per value and indents each open section. Each FormatCase gives, for both
 * formatters, either the expected text or the expected exception message, and both parameterised
 * tests run every case. A second table checks OrderedJson::double_text. The last test registers
 * two providers in the global registry and formats their nested report through request_state.
 */
#include "common/diagnostics/indentation_formatter.h"
#include "common/diagnostics/json_formatter.h"
#include "common/diagnostics/state_logging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using common::diagnostics::state::IndentationFormatter;
using common::diagnostics::state::JsonFormatter;
using common::diagnostics::state::OrderedJson;
using common::diagnostics::state::StateLogger;
using common::diagnostics::state::StateProvider;
using common::diagnostics::state::StateRecord;
using common::diagnostics::state::StateRecordType;

// Section records carry an empty boost::any; only value records hold data.
StateRecord begin(const std::string& name) {
    return {StateRecordType::begin_section, name, boost::any()};
}
StateRecord end(const std::string& name) {
    return {StateRecordType::end_section, name, boost::any()};
}
// The held type decides how a value is formatted: the cases accept long, unsigned long, double,
// bool, std::string and an empty any, but reject a plain int (the unknown_type case).
StateRecord value(const std::string& name, boost::any held) {
    return {StateRecordType::value, name, std::move(held)};
}

// One row drives both tests. The label also names each generated test, through the lambda at the
// end of the instantiation, so labels must be unique identifiers.
struct FormatCase {
    const char* label;
    std::vector<StateRecord> records;
    std::string json;  // empty: the JSON formatter throws json_error
    std::string json_error;
    std::string indented;  // empty: the indentation formatter throws indented_error
    std::string indented_error;
};
// gtest calls this to describe a failing parameter, so only the label is printed, not the records.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.label;
}

class StateFormatterTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StateFormatterTest, JsonText) {
    const auto& c = GetParam();
    // The branch is chosen by the error field, because the expected text is left empty whenever an
    // error is expected.
    if (c.json_error.empty()) {
        EXPECT_EQ(c.json, JsonFormatter()(c.records));
    } else {
        try {
            JsonFormatter()(c.records);
            // Reached only when the formatter returns normally.
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            // Only std::runtime_error and its subclasses are caught; any other exception escapes
            // the test body and fails the test.
            EXPECT_EQ(c.json_error, e.what());
        }
    }
}

TEST_P(StateFormatterTest, IndentedText) {
    const auto& c = GetParam();
    if (c.indented_error.empty()) {
        EXPECT_EQ(c.indented, IndentationFormatter()(c.records));
    } else {
        try {
            IndentationFormatter()(c.records);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.indented_error, e.what());
        }
    }
}

// The two formatters report a broken section structure with different messages, but an unsupported
// value type with the same one.
const char* const MALFORMED_JSON = "malformed state_table";
const char* const MALFORMED_TEXT = "Malformed StateTable detected while formatting.";

// The cases pin down several rules. JSON members are separated by ", \n". An empty any is null in
// JSON and prints nothing after "name: " in indented text. Doubles keep a ".0" in JSON (2.0) but
// get six decimals in indented text (1.500000). A section still open at the end fails only in
// JSON. An end whose name differs from its begin is accepted by both. A repeated name keeps its
// first position with the last value in JSON (k: 3), while indented text keeps every line.
INSTANTIATE_TEST_SUITE_P(
    Records, StateFormatterTest,
    ::testing::Values(
        FormatCase{"empty", {}, "\n{}", "", "\n", ""},
        FormatCase{"one_provider",
                   {begin("P"), value("a", 1L), value("b", std::string("x")), end("P")},
                   "\n{\n    \"P\": {\n        \"a\": 1, \n        \"b\": \"x\"\n    }\n}",
                   "",
                   "\nP\n    a: 1\n    b: x\n",
                   ""},
        FormatCase{"scalars",
                   {value("null", boost::any()), value("half", 1.5), value("two", 2.0),
                    value("max", std::numeric_limits<unsigned long>::max()),
                    value("min", std::numeric_limits<long>::min()), value("yes", true),
                    value("text", std::string("a\"b\\c/d\n\x01\xC3\xA9"))},
                   "\n{\n    \"null\": null, \n    \"half\": 1.5, \n    \"two\": 2.0, \n"
                   "    \"max\": 18446744073709551615, \n    \"min\": -9223372036854775808, \n"
                   "    \"yes\": true, \n    \"text\": \"a\\\"b\\\\c/d\\n\\u0001\xC3\xA9\"\n}",
                   "",
                   "\nnull: \nhalf: 1.500000\ntwo: 2.000000\nmax: 18446744073709551615\n"
                   "min: -9223372036854775808\nyes: true\ntext: a\"b\\c/d\n\x01\xC3\xA9\n",
                   ""},
        FormatCase{
            "open_at_end", {begin("A"), value("x", 1L)}, "", MALFORMED_JSON, "\nA\n    x: 1\n", ""},
        FormatCase{"end_alone", {end("A")}, "", MALFORMED_JSON, "", MALFORMED_TEXT},
        FormatCase{
            "end_name_differs", {begin("A"), end("B")}, "\n{\n    \"A\": {}\n}", "", "\nA\n", ""},
        FormatCase{"repeated_name",
                   {value("k", 1L), value("other", 2L), value("k", 3L)},
                   "\n{\n    \"k\": 3, \n    \"other\": 2\n}",
                   "",
                   "\nk: 1\nother: 2\nk: 3\n",
                   ""},
        FormatCase{"unknown_type",
                   {value("i", 5)},
                   "",
                   "invalid type held as state record value: i",
                   "",
                   "invalid type held as state record value: i"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.label; });

struct DoubleCase {
    double value;
    std::string json;
};
void PrintTo(const DoubleCase& c, std::ostream* os) {
    *os << c.value << " as " << c.json;  // the input keeps the names apart (0 and -0, inf and nan)
}

class JsonDoubleTest : public ::testing::TestWithParam<DoubleCase> {};
TEST_P(JsonDoubleTest, ShortestRoundTripText) {
    EXPECT_EQ(GetParam().json, OrderedJson::double_text(GetParam().value));
}
INSTANTIATE_TEST_SUITE_P(
    Values, JsonDoubleTest,
    ::testing::Values(DoubleCase{1.0, "1.0"}, DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "0.0"},
                      DoubleCase{-2.5, "-2.5"}, DoubleCase{0.1, "0.1"}, DoubleCase{100.0, "100.0"},
                      DoubleCase{0.001, "0.001"}, DoubleCase{1e-5, "1e-5"},
                      DoubleCase{1.25e-7, "1.25e-7"}, DoubleCase{1e16, "10000000000000000.0"},
                      DoubleCase{1e21, "1e21"}, DoubleCase{123456.789, "123456.789"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "null"},
                      DoubleCase{std::nan(""), "null"}));

// A client-like report: a provider nesting another provider's report, as the public client
// nests the engine's, which nests the read buffer's.
class Buffer : public StateProvider {
public:
    void report_state(StateLogger& logger) const override {
        logger.log("queued", 2UL);
        logger.log("accepting", true);
    }
};

class Engine : public StateProvider {
public:
    void report_state(StateLogger& logger) const override {
        logger.log("status", "connected");
        logger.log("block_size", 50000L);
        {
            // The returned object closes the section when it is destroyed at the end of this
            // block, so "ratio" lands back in the engine's own section.
            auto section = logger.create_child_section("ReadBuffer");
            m_buffer.report_state(logger);
        }
        logger.log("ratio", 0.25);
        // Nothing is logged while this handle lives until the method returns, which gives an empty
        // section, {}.
        auto empty = logger.create_child_section("Empty");
    }

private:
    Buffer m_buffer;
};

// Each provider becomes a top-level section named after its registration, ordered by that name:
// "Another" comes first even though it was registered second.
TEST(JsonStateReportTest, NestedReportThroughTheRegistry) {
    namespace registry = common::diagnostics::state::context;
    Engine engine;
    Buffer other;
    registry::register_provider(&engine, "PlinxClient");
    registry::register_provider(&other, "Another");
    // request_state collects every provider's records and returns whatever the formatter makes of
    // them.
    const std::string text = registry::request_state(JsonFormatter());
    // The registry keeps raw pointers, so both stack providers are withdrawn before they go out of
    // scope.
    registry::unregister_provider(&engine, "PlinxClient");
    registry::unregister_provider(&other, "Another");
    EXPECT_EQ(
        "\n{\n"
        "    \"Another\": {\n"
        "        \"queued\": 2, \n"
        "        \"accepting\": true\n"
        "    }, \n"
        "    \"PlinxClient\": {\n"
        "        \"status\": \"connected\", \n"
        "        \"block_size\": 50000, \n"
        "        \"ReadBuffer\": {\n"
        "            \"queued\": 2, \n"
        "            \"accepting\": true\n"
        "        }, \n"
        "        \"ratio\": 0.25, \n"
        "        \"Empty\": {}\n"
        "    }\n"
        "}",
        text);
}

}  // namespace
