/*
 * Tests LoggerOptions and the LoggerOptionsUtils edits and preset builders by building options,
 * applying a call, and checking each affected sink with expect_sink. The four edits (add or remove
 * a severity, add or remove a custom trace) run as table cases: each case builds fresh options
 * with its start factory, applies its edit, and checks a single sink. A second table expects every
 * edit to throw std::out_of_range on a bad sink index and to leave all sinks untouched. The last
 * tests pin the sinks, formatter flags and file prefixes of GetDefaultInitData and of
 * GetDefaultPlinxLogOptions under each combination of its three inputs.
 */
#include "common/logging/logger_options_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using common::logging::FormatterSettings;
using common::logging::LoggerOptions;
using common::logging::LoggerOptionsUtils;
using common::logging::Loggers;
using common::logging::SinkOptions;
using common::logging::attributes::SeverityLevel;
using Traces = std::unordered_set<std::string>;
using Severities = std::vector<SeverityLevel>;
using SinkList = boost::optional<std::vector<Loggers>>;

// One-letter aliases keep the expected severity lists in the case tables short enough to read on
// one line.
constexpr auto V = SeverityLevel::verbose;
constexpr auto M = SeverityLevel::message;
constexpr auto I = SeverityLevel::info;
constexpr auto W = SeverityLevel::warning;
constexpr auto E = SeverityLevel::error;

// What one sink is expected to hold; flags in FormatterSettings order.
struct ExpectedSink {
    // Whether the sink is expected to be switched on after the edit.
    bool enabled;
    // Compared as a vector, so both order and duplicates matter, for example {E, I, M} differs
    // from {M, E, I}.
    Severities severities;
    // An unordered set, so order is ignored and a repeated trace name counts once.
    Traces traces;
    FormatterSettings flags;
};

// Arguments follow the field order timestamp, channel, severity, function, thread_id, so
// flags(true, false, true, true, false) turns on timestamp, severity and function only.
FormatterSettings flags(bool timestamp, bool channel, bool severity, bool function,
                        bool thread_id) {
    FormatterSettings settings;
    settings.timestamp = timestamp;
    settings.channel = channel;
    settings.severity = severity;
    settings.function = function;
    settings.thread_id = thread_id;
    return settings;
}

// The flags a default-constructed sink is expected to carry, as DefaultsOfTheRecords checks.
const FormatterSettings DEFAULT_FLAGS = flags(true, false, true, true, false);

// Checks every field of one sink; each formatter flag gets its own expectation so a failure names
// the flag that differs.
void expect_sink(const LoggerOptions& options, Loggers index, const ExpectedSink& expected) {
    // Failures are labelled with the sink's integer value, since one test may check several sinks.
    SCOPED_TRACE("sink " + std::to_string(static_cast<int>(index)));
    const SinkOptions& sink = options.sink(index);
    EXPECT_EQ(expected.enabled, sink.enabled);
    EXPECT_EQ(expected.severities, sink.severities);
    EXPECT_EQ(expected.traces, sink.custom_traces);
    EXPECT_EQ(expected.flags.timestamp, sink.formatter_settings.timestamp);
    EXPECT_EQ(expected.flags.channel, sink.formatter_settings.channel);
    EXPECT_EQ(expected.flags.severity, sink.formatter_settings.severity);
    EXPECT_EQ(expected.flags.function, sink.formatter_settings.function);
    EXPECT_EQ(expected.flags.thread_id, sink.formatter_settings.thread_id);
}

// A fresh LoggerOptions is expected to have all four sinks off, with empty lists, DEFAULT_FLAGS,
// no log directory and empty prefixes.
TEST(LoggerOptionsTest, DefaultsOfTheRecords) {
    const LoggerOptions options;
    for (const auto index : {Loggers::file, Loggers::standard_error, Loggers::standard_output,
                             Loggers::verbose_file}) {
        expect_sink(options, index, {false, {}, {}, DEFAULT_FLAGS});
    }
    EXPECT_TRUE(options.log_directory.empty());
    EXPECT_EQ("", options.file_prefix);
    EXPECT_EQ("", options.verbose_file_prefix);
}

TEST(LoggerOptionsTest, CopiesShareNothing) {
    LoggerOptions original;
    LoggerOptionsUtils::AddSeverity(original, I, {Loggers::file});
    LoggerOptions copy = original;
    LoggerOptionsUtils::AddCustomTrace(copy, "x", {Loggers::file});
    LoggerOptionsUtils::AddSeverity(copy, E, {Loggers::file});
    // The original must still hold only {I} and no trace, so the copy owns its own lists.
    expect_sink(original, Loggers::file, {true, {I}, {}, DEFAULT_FLAGS});
}

// --- the four edits ------------------------------------------------------------------------

struct EditCase {
    const char* name;
    // A factory rather than a stored value, so each run edits freshly built options instead of the
    // shared parameter.
    std::function<LoggerOptions()> start;
    std::function<void(LoggerOptions&)> edit;
    // The one sink the case checks; other sinks are not examined.
    Loggers sink;
    ExpectedSink expected;
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

// Overwrites only the named sink's state and lists; its formatter flags stay at their defaults, so
// cases built here expect DEFAULT_FLAGS.
LoggerOptions with_sink(Loggers index, bool enabled, Severities severities, Traces traces = {}) {
    LoggerOptions options;
    options.sink(index).enabled = enabled;
    options.sink(index).severities = std::move(severities);
    options.sink(index).custom_traces = std::move(traces);
    return options;
}

class EditTest : public ::testing::TestWithParam<EditCase> {};

// GetParam returns a const reference, so the options are built here and edited locally.
TEST_P(EditTest, EditsOneSink) {
    auto options = GetParam().start();
    GetParam().edit(options);
    expect_sink(options, GetParam().sink, GetParam().expected);
}

// Wraps GetDefaultInitData so it matches the start factory's signature.
const auto init_data = [] { return LoggerOptionsUtils::GetDefaultInitData(); };
// Init data is expected to give the console sinks channel, function and thread id; INIT_FILE_FLAGS
// adds the timestamp for both file sinks.
const FormatterSettings INIT_FLAGS = flags(false, true, false, true, true);
const FormatterSettings INIT_FILE_FLAGS = flags(true, true, false, true, true);

// The final lambda names each generated test after its case, so case names must be letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditTest,
    ::testing::Values(
        EditCase{"AddSeverityNamesSinkTwiceAppendsOnce",
                 [] { return LoggerOptions(); },
                 [](LoggerOptions& o) {
                     // Naming standard_error twice still leaves a single W, so repeated sinks in
                     // the list do not append twice.
                     LoggerOptionsUtils::AddSeverity(
                         o, W, {Loggers::standard_error, Loggers::standard_error});
                 },
                 Loggers::standard_error,
                 {true, {W}, {}, DEFAULT_FLAGS}},
        EditCase{"AddSeverityAlreadyListedLeavesDisabledSinkDisabled",
                 [] { return with_sink(Loggers::file, false, {I}); },
                 [](LoggerOptions& o) { LoggerOptionsUtils::AddSeverity(o, I, {Loggers::file}); },
                 Loggers::file,
                 {false, {I}, {}, DEFAULT_FLAGS}},
        EditCase{"AddSeverityMissingEnablesAndAppendsLast",
                 [] {
                     // M is expected after E and I, so a new severity is appended rather than
                     // sorted in, and the disabled sink becomes enabled.
                     return with_sink(Loggers::file, false, {E, I});
                 },
                 [](LoggerOptions& o) { LoggerOptionsUtils::AddSeverity(o, M, {Loggers::file}); },
                 Loggers::file,
                 {true, {E, I, M}, {}, DEFAULT_FLAGS}},
        EditCase{"AddSeverityEmptyListChangesNothing",
                 [] { return with_sink(Loggers::file, false, {}); },
                 [](LoggerOptions& o) { LoggerOptionsUtils::AddSeverity(o, M, {}); },
                 Loggers::file,
                 {false, {}, {}, DEFAULT_FLAGS}},
        EditCase{"RemoveInfoFromInitDataKeepsStandardOutputOn",
                 init_data,
                 [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, boost::none); },
                 Loggers::standard_output,
                 {true, {M}, {}, INIT_FLAGS}},
        EditCase{"RemoveInfoFromInitDataLeavesStandardError",
                 init_data,
                 [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, boost::none); },
                 Loggers::standard_error,
                 {true, {E, W}, {}, INIT_FLAGS}},
        EditCase{"RemoveInfoFromInitDataLeavesFileDisabled",
                 init_data,
                 [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, boost::none); },
                 Loggers::file,
                 {false, {}, {}, INIT_FILE_FLAGS}},
        EditCase{"RemoveInfoFromInitDataLeavesVerboseFileDisabled",
                 init_data,
                 [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, boost::none); },
                 Loggers::verbose_file,
                 {false, {}, {}, INIT_FILE_FLAGS}},
        EditCase{"RemoveSeverityHeldEmptyListVisitsNone",
                 [] { return with_sink(Loggers::file, true, {}); },
                 [](LoggerOptions& o) {
                     // An empty vector names no sinks at all, unlike boost::none, so the enabled
                     // but empty sink is left as it was.
                     LoggerOptionsUtils::RemoveSeverity(o, I, std::vector<Loggers>{});
                 },
                 Loggers::file,
                 {true, {}, {}, DEFAULT_FLAGS}},
        EditCase{"RemoveSeverityNotHeldStillDisablesEmptySink",
                 [] { return with_sink(Loggers::file, true, {}); },
                 [](LoggerOptions& o) {
                     LoggerOptionsUtils::RemoveSeverity(o, I, std::vector<Loggers>{Loggers::file});
                 },
                 Loggers::file,
                 {false, {}, {}, DEFAULT_FLAGS}},
        EditCase{"RemoveSeverityRemovesEveryCopy",
                 [] {
                     return with_sink(Loggers::file, true, {I, E, I, W, I});
                 },
                 [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, boost::none); },
                 Loggers::file,
                 {true, {E, W}, {}, DEFAULT_FLAGS}},
        EditCase{"RemoveLastSeverityKeepsSinkWithTraceOn",
                 [] { return with_sink(Loggers::verbose_file, true, {I}, {"chan"}); },
                 [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, boost::none); },
                 Loggers::verbose_file,
                 {true, {}, {"chan"}, DEFAULT_FLAGS}},
        EditCase{"RemoveLastTraceAfterLastSeverityDisables",
                 [] { return with_sink(Loggers::verbose_file, true, {I}, {"chan"}); },
                 [](LoggerOptions& o) {
                     // The sink keeps its trace "chan" after losing its last severity, which keeps
                     // it enabled.
                     LoggerOptionsUtils::RemoveSeverity(o, I, boost::none);
                     // Only once the last trace is also gone is the sink expected to switch off.
                     LoggerOptionsUtils::RemoveCustomTrace(o, "chan", boost::none);
                 },
                 Loggers::verbose_file,
                 {false, {}, {}, DEFAULT_FLAGS}},
        EditCase{"RemoveSeverityNeverEnables",
                 [] {
                     // Removal only ever disables: the disabled sink keeps E and stays off.
                     return with_sink(Loggers::file, false, {I, E});
                 },
                 [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, boost::none); },
                 Loggers::file,
                 {false, {E}, {}, DEFAULT_FLAGS}},
        EditCase{"AddCustomTraceEnablesOnce",
                 [] { return LoggerOptions(); },
                 [](LoggerOptions& o) {
                     // The empty string is accepted as a trace name, and naming verbose_file twice
                     // yields one entry.
                     LoggerOptionsUtils::AddCustomTrace(
                         o, "", {Loggers::verbose_file, Loggers::verbose_file});
                 },
                 Loggers::verbose_file,
                 {true, {}, {""}, DEFAULT_FLAGS}},
        EditCase{
            "AddCustomTraceAlreadyThereLeavesDisabled",
            [] { return with_sink(Loggers::file, false, {}, {"a"}); },
            [](LoggerOptions& o) { LoggerOptionsUtils::AddCustomTrace(o, "a", {Loggers::file}); },
            Loggers::file,
            {false, {}, {"a"}, DEFAULT_FLAGS}},
        EditCase{"RemoveCustomTraceOnlyNamedSinks",
                 [] {
                     // Both file and verbose_file start enabled with trace "a", so the check can
                     // show that an unnamed sink keeps it.
                     auto o = with_sink(Loggers::file, true, {}, {"a"});
                     o.sink(Loggers::verbose_file).custom_traces = {"a"};
                     o.sink(Loggers::verbose_file).enabled = true;
                     return o;
                 },
                 [](LoggerOptions& o) {
                     // Only file is named, so verbose_file is expected to keep "a" and stay
                     // enabled.
                     LoggerOptionsUtils::RemoveCustomTrace(o, "a",
                                                           std::vector<Loggers>{Loggers::file});
                 },
                 Loggers::verbose_file,
                 {true, {}, {"a"}, DEFAULT_FLAGS}}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

struct BadIndexCase {
    const char* name;
    // Expected to throw for the bad index in its list.
    std::function<void(LoggerOptions&)> edit;
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const BadIndexCase& c, std::ostream* os) {
    *os << c.name;
}

class BadSinkIndexTest : public ::testing::TestWithParam<BadIndexCase> {};

// A bad index anywhere in the list is refused before the good ones are edited.
TEST_P(BadSinkIndexTest, RefusedAndNothingChanged) {
    // The file sink starts with content that any edit would visibly change, and standard_error
    // starts at its defaults.
    auto options = with_sink(Loggers::file, true, {I}, {"a"});
    // The bad index sits after valid sinks in every list, so this also checks that nothing is
    // edited before the refusal.
    EXPECT_THROW(GetParam().edit(options), std::out_of_range);
    // Both sinks listed ahead of the bad index must come through unchanged.
    expect_sink(options, Loggers::file, {true, {I}, {"a"}, DEFAULT_FLAGS});
    expect_sink(options, Loggers::standard_error, {false, {}, {}, DEFAULT_FLAGS});
}

// The value 4 comes after two valid sinks and is expected to be refused.
const std::vector<Loggers> BAD_LIST = {Loggers::file, Loggers::standard_error,
                                       static_cast<Loggers>(4)};
// A negative value must be refused as well.
const std::vector<Loggers> NEGATIVE_LIST = {Loggers::file, static_cast<Loggers>(-1)};

INSTANTIATE_TEST_SUITE_P(
    Edits, BadSinkIndexTest,
    ::testing::Values(
        BadIndexCase{"AddSeverity",
                     [](LoggerOptions& o) { LoggerOptionsUtils::AddSeverity(o, E, BAD_LIST); }},
        BadIndexCase{
            "AddSeverityNegative",
            [](LoggerOptions& o) { LoggerOptionsUtils::AddSeverity(o, E, NEGATIVE_LIST); }},
        BadIndexCase{
            "RemoveSeverity",
            [](LoggerOptions& o) { LoggerOptionsUtils::RemoveSeverity(o, I, SinkList(BAD_LIST)); }},
        BadIndexCase{
            "AddCustomTrace",
            [](LoggerOptions& o) { LoggerOptionsUtils::AddCustomTrace(o, "b", BAD_LIST); }},
        BadIndexCase{"RemoveCustomTrace",
                     [](LoggerOptions& o) {
                         // The remove calls take an optional list, so the vector is wrapped in
                         // SinkList.
                         LoggerOptionsUtils::RemoveCustomTrace(o, "a", SinkList(NEGATIVE_LIST));
                     }}),
    [](const ::testing::TestParamInfo<BadIndexCase>& info) {
        return std::string(info.param.name);
    });

// --- the default sets ----------------------------------------------------------------------

TEST(DefaultSetsTest, InitData) {
    // Init data is expected to send E, W to standard_error and I, M to standard_output, keep both
    // file sinks off, and use the prefixes core and core_verbose.
    const auto options = LoggerOptionsUtils::GetDefaultInitData();
    expect_sink(options, Loggers::file, {false, {}, {}, INIT_FILE_FLAGS});
    expect_sink(options, Loggers::standard_error, {true, {E, W}, {}, INIT_FLAGS});
    expect_sink(options, Loggers::standard_output, {true, {I, M}, {}, INIT_FLAGS});
    expect_sink(options, Loggers::verbose_file, {false, {}, {}, INIT_FILE_FLAGS});
    EXPECT_TRUE(options.log_directory.empty());
    EXPECT_EQ("core", options.file_prefix);
    EXPECT_EQ("core_verbose", options.verbose_file_prefix);
}

struct PlinxSetCase {
    const char* name;
    // Passed as the first argument of GetDefaultPlinxLogOptions.
    bool disable_standard_output;
    bool verbose_file_all_severities;
    // A comma-separated list of trace names for verbose_file.
    std::string custom_trace_list;
    // Only standard_output and verbose_file depend on the inputs; the other two sinks are checked
    // with fixed values.
    ExpectedSink standard_output;
    ExpectedSink verbose_file;
};

// Names the case in test listings (otherwise printed as its bytes).
void PrintTo(const PlinxSetCase& c, std::ostream* os) {
    *os << c.name;
}

// standard_output is expected with every formatter flag off, whether enabled or not.
const FormatterSettings NO_FLAGS = flags(false, false, false, false, false);
// Whenever verbose_file is enabled it is expected to use these flags; when off it keeps
// DEFAULT_FLAGS.
const FormatterSettings VERBOSE_FLAGS = flags(true, true, true, true, false);

class PlinxSetTest : public ::testing::TestWithParam<PlinxSetCase> {};

TEST_P(PlinxSetTest, Options) {
    const auto& param = GetParam();
    const auto options = LoggerOptionsUtils::GetDefaultPlinxLogOptions(
        param.disable_standard_output, param.verbose_file_all_severities, param.custom_trace_list);
    // The file sink takes M, I, W, E with timestamp and channel in every case.
    expect_sink(options, Loggers::file,
                {true, {M, I, W, E}, {}, flags(true, true, false, false, false)});
    // standard_error takes W, E with channel and function in every case.
    expect_sink(options, Loggers::standard_error,
                {true, {W, E}, {}, flags(false, true, false, true, false)});
    expect_sink(options, Loggers::standard_output, param.standard_output);
    expect_sink(options, Loggers::verbose_file, param.verbose_file);
    // Unlike init data, these options leave both file prefixes empty.
    EXPECT_TRUE(options.log_directory.empty());
    EXPECT_EQ("", options.file_prefix);
    EXPECT_EQ("", options.verbose_file_prefix);
}

// The trace list is split on commas without trimming, each empty piece becomes the empty name, and
// the set merges repeats: "alpha,,beta,alpha" gives alpha, beta and "", and "," gives only "". A
// non-empty list enables verbose_file even without all severities.
INSTANTIATE_TEST_SUITE_P(
    DefaultSets, PlinxSetTest,
    ::testing::Values(
        PlinxSetCase{
            "Plain", false, false, "", {true, {M}, {}, NO_FLAGS}, {false, {}, {}, DEFAULT_FLAGS}},
        PlinxSetCase{"NoStandardOutputAndTraceList",
                     true,
                     false,
                     "alpha,,beta,alpha",
                     {false, {}, {}, NO_FLAGS},
                     {true, {}, {"alpha", "beta", ""}, VERBOSE_FLAGS}},
        PlinxSetCase{"AllSeverities",
                     false,
                     true,
                     "",
                     {true, {M}, {}, NO_FLAGS},
                     {true, {V, M, I, W, E}, {}, VERBOSE_FLAGS}},
        PlinxSetCase{"AllSeveritiesAndTraces",
                     false,
                     true,
                     "a",
                     {true, {M}, {}, NO_FLAGS},
                     {true, {V, M, I, W, E}, {"a"}, VERBOSE_FLAGS}},
        PlinxSetCase{"BlanksKeptAndTrailingCommaGivesEmptyName",
                     false,
                     false,
                     " a,b ,",
                     {true, {M}, {}, NO_FLAGS},
                     {true, {}, {" a", "b ", ""}, VERBOSE_FLAGS}},
        PlinxSetCase{"LeadingCommaGivesEmptyName",
                     false,
                     false,
                     ",a",
                     {true, {M}, {}, NO_FLAGS},
                     {true, {}, {"", "a"}, VERBOSE_FLAGS}},
        PlinxSetCase{"OnlyACommaGivesTheEmptyName",
                     false,
                     false,
                     ",",
                     {true, {M}, {}, NO_FLAGS},
                     {true, {}, {""}, VERBOSE_FLAGS}}),
    [](const ::testing::TestParamInfo<PlinxSetCase>& info) {
        // Uses the case name as the generated test's name, as the other suites do.
        return std::string(info.param.name);
    });

}  // namespace
