/*
 * Tests the record filters from sink_filters. These are the severity filter in its list form and
 * its list-plus-trace-set form, the reject filter, the global filter built from LoggerOptions, and
 * SetFiltersForSink. passes builds an attribute value set from a Record and calls the filter
 * directly, with no logging core involved. A Record can store Severity or Channel as an int, to
 * show that a mistyped value counts as absent. The cases pin the rules: a trace record under a
 * trace set goes by its channel, others go by the list, and a record without a proper severity is
 * always refused.
 */
#include "common/logging/sink_filters.h"

#include <gtest/gtest.h>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using common::logging::DefineGlobalFilter;
using common::logging::DefineRejectFilter;
using common::logging::DefineSeverityFilter;
using common::logging::LoggerOptions;
using common::logging::Loggers;
using common::logging::attributes::SeverityLevel;
using Traces = std::unordered_set<std::string>;
using Severities = std::vector<SeverityLevel>;

// One-letter aliases keep the case tables short.
constexpr auto T = SeverityLevel::trace;
constexpr auto M = SeverityLevel::message;
constexpr auto I = SeverityLevel::info;
constexpr auto W = SeverityLevel::warning;
constexpr auto E = SeverityLevel::error;

// A record's attribute values; what a filter sees.
struct Record {
    // When none, the Severity attribute is left out entirely.
    boost::optional<SeverityLevel> severity;
    boost::optional<std::string> channel;
    bool severity_as_int = false;  // "Severity" stored with another type
    bool channel_as_int = false;   // "Channel" stored with another type
};

// Builds the attributes a filter sees; each optional that is none leaves its attribute out, and
// each _as_int flag stores it with the wrong type.
bool passes(const boost::log::filter& filter, const Record& record) {
    boost::log::attribute_set attributes;
    if (record.severity) {
        if (record.severity_as_int) {
            attributes.insert("Severity", boost::log::attributes::constant<int>(
                                              static_cast<int>(*record.severity)));
        } else {
            attributes.insert("Severity",
                              boost::log::attributes::constant<SeverityLevel>(*record.severity));
        }
    }
    if (record.channel) {
        if (record.channel_as_int) {
            attributes.insert("Channel", boost::log::attributes::constant<int>(7));
        } else {
            attributes.insert("Channel",
                              boost::log::attributes::constant<std::string>(*record.channel));
        }
    }
    // The thread and global attribute sets are empty, so the filter sees only the record's own
    // values.
    const boost::log::attribute_set none;
    boost::log::attribute_value_set values(attributes, none, none);
    return filter(values);
}

struct FilterCase {
    const char* name;
    Severities severities;
    boost::optional<Traces> traces;  // none: the severity-list form
    Record record;
    bool passes;
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class SeverityFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SeverityFilterTest, Decides) {
    // A copy, because GetParam gives a const reference and the lists are moved into
    // DefineSeverityFilter.
    auto param = GetParam();
    const auto filter =
        param.traces ? DefineSeverityFilter(std::move(param.severities), std::move(*param.traces))
                     : DefineSeverityFilter(std::move(param.severities));
    EXPECT_EQ(param.passes, passes(filter, param.record));
}

// Positional initialization: severity, then channel; both type flags stay false.
const Record INFO{I, std::string("info")};
const Record TRACE_A{T, std::string("a")};
const Record TRACE_NO_CHANNEL{T, boost::none};

// With a trace set, a trace record passes when its channel is in the set, or when it has no
// channel or one of the wrong type; the severity list does not help it. Non-trace records go by
// the list alone. Channel names must match exactly, including case and trailing blanks.
INSTANTIATE_TEST_SUITE_P(
    Filters, SeverityFilterTest,
    ::testing::Values(
        FilterCase{"ListedSeverityPasses", {W, I}, boost::none, INFO, true},
        FilterCase{"UnlistedSeverityRejected", {W, E}, boost::none, INFO, false},
        FilterCase{"RepeatsAreHarmless", {I, I, E}, boost::none, INFO, true},
        FilterCase{"EmptyListRejectsAll", {}, boost::none, INFO, false},
        FilterCase{"NoSeverityRejected",
                   {I},
                   boost::none,
                   Record{boost::none, std::string("info")},
                   false},
        FilterCase{"MistypedSeverityRejected",
                   {I},
                   boost::none,
                   Record{I, std::string("info"), true},
                   false},
        FilterCase{"TraceInListPassesListFilter", {T}, boost::none, TRACE_A, true},
        FilterCase{"TraceNotInSetRejectedEvenWhenListed", {T}, Traces{"b"}, TRACE_A, false},
        FilterCase{"TraceInSetPassesWithEmptyList", {}, Traces{"a"}, TRACE_A, true},
        FilterCase{"TraceWithoutChannelPasses", {}, Traces{"b"}, TRACE_NO_CHANNEL, true},
        FilterCase{"TraceWithMistypedChannelCountsAsNoChannel",
                   {},
                   Traces{"b"},
                   Record{T, std::string("a"), false, true},
                   true},
        FilterCase{"NoSeverityRejectedEvenWithChannelInSet",
                   {I},
                   Traces{"a"},
                   Record{boost::none, std::string("a")},
                   false},
        FilterCase{"MistypedSeverityRejectedEvenWithChannelInSet",
                   {T},
                   Traces{"a"},
                   Record{T, std::string("a"), true},
                   false},
        FilterCase{"NonTraceGoesByList", {I}, Traces{"x"}, INFO, true},
        FilterCase{
            "NonTraceNotListedRejectedEvenWithChannelInSet", {E}, Traces{"info"}, INFO, false},
        FilterCase{
            "ChannelCaseDiffers", {}, Traces{"error"}, Record{T, std::string("Error")}, false},
        FilterCase{
            "ChannelTrailingBlank", {}, Traces{"error"}, Record{T, std::string("error ")}, false},
        FilterCase{"ChannelExact", {}, Traces{"error"}, Record{T, std::string("error")}, true}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Even a record with no attributes at all is refused.
TEST(RejectFilterTest, RejectsRecordWithEveryValue) {
    const auto filter = DefineRejectFilter();
    EXPECT_FALSE(passes(filter, INFO));
    EXPECT_FALSE(passes(filter, TRACE_NO_CHANNEL));
    EXPECT_FALSE(passes(filter, Record{}));
}

// The union of the lists is {W, E, I}. The warning record passes on the list of the file sink,
// which is never enabled here, while a message level in no list is refused.
TEST(GlobalFilterTest, UnionOfEverySinkEnabledOrNot) {
    LoggerOptions options;
    options.sink(Loggers::file).severities = {W, E};
    options.sink(Loggers::standard_output).severities = {I};
    options.sink(Loggers::verbose_file).severities = {E};
    options.sink(Loggers::standard_output).enabled = true;
    const auto filter = DefineGlobalFilter(options);
    EXPECT_FALSE(passes(filter, Record{M, std::string("m")}));
    EXPECT_TRUE(passes(filter, INFO));
    EXPECT_TRUE(passes(filter, Record{W, std::string("w")}));  // from a disabled sink
    // No custom trace anywhere: a trace record passes only without a channel.
    EXPECT_FALSE(passes(filter, TRACE_A));
    EXPECT_TRUE(passes(filter, TRACE_NO_CHANNEL));
}

// Only trace sets are set here, on sinks that are not enabled; channels "a" and "c" pass, and "b"
// and the info record are refused.
TEST(GlobalFilterTest, TracesOfDisabledSinksCount) {
    LoggerOptions options;
    options.sink(Loggers::verbose_file).custom_traces = {"a"};
    options.sink(Loggers::standard_error).custom_traces = {"c"};
    const auto filter = DefineGlobalFilter(options);
    EXPECT_TRUE(passes(filter, TRACE_A));
    EXPECT_TRUE(passes(filter, Record{T, std::string("c")}));
    EXPECT_FALSE(passes(filter, Record{T, std::string("b")}));
    EXPECT_FALSE(passes(filter, INFO));
}

// The filter keeps its own copy: later changes to the options do not reach it.
TEST(GlobalFilterTest, IndependentOfTheOptions) {
    // The options live on the heap and are reset, so the check below only passes because the
    // filter does not depend on them.
    auto options = std::make_unique<LoggerOptions>();
    options->sink(Loggers::file).severities = {I};
    const auto filter = DefineGlobalFilter(*options);
    options->sink(Loggers::file).severities.clear();
    options.reset();
    EXPECT_TRUE(passes(filter, INFO));
}

using StreamSink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;

// An empty trace set gives the list form, where a listed trace record passes whatever its channel;
// a non-empty set switches to the trace form, where channel "a" is refused.
TEST(SetFiltersForSinkTest, ChoosesTheFormByTheSet) {
    auto sink = boost::make_shared<StreamSink>();
    common::logging::SinkFiltersUtils<StreamSink>::SetFiltersForSink(sink, {T}, {});
    EXPECT_TRUE(sink->will_consume(boost::log::attribute_value_set(
        [] {
            boost::log::attribute_set a;
            a.insert("Severity", boost::log::attributes::constant<SeverityLevel>(T));
            a.insert("Channel", boost::log::attributes::constant<std::string>("a"));
            return a;
        }(),
        boost::log::attribute_set(), boost::log::attribute_set())));

    common::logging::SinkFiltersUtils<StreamSink>::SetFiltersForSink(sink, {T}, {"b"});
    EXPECT_FALSE(sink->will_consume(boost::log::attribute_value_set(
        [] {
            boost::log::attribute_set a;
            a.insert("Severity", boost::log::attributes::constant<SeverityLevel>(T));
            a.insert("Channel", boost::log::attributes::constant<std::string>("a"));
            return a;
        }(),
        boost::log::attribute_set(), boost::log::attribute_set())));
}

// With a null sink the function returns without taking its arguments, so these moved-from
// containers still hold their values.
TEST(SetFiltersForSinkTest, EmptySinkLeavesArgumentsUntouched) {
    Severities severities{I};
    Traces traces{"a"};
    common::logging::SinkFiltersUtils<StreamSink>::SetFiltersForSink(nullptr, std::move(severities),
                                                                     std::move(traces));
    EXPECT_EQ(Severities{I}, severities);
    EXPECT_EQ(Traces{"a"}, traces);
}

}  // namespace
