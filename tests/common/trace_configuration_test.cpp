/*
 * Tests how the tracing configuration builds the domain table, which maps name prefixes to a
 * TraceMode. The table can come from a comma list, a configuration stream or file, or the
 * context() builder. The tests also check how a domain name is resolved against that table into a
 * trace context. Table tests compare details::trace_domain_table() and default_trace_mode()
 * directly. Resolution tests compare shared_ptr identity with the shared context returned for a
 * name no prefix matches. The last tests check which domains the state logger and its sections
 * trace under.
 */
#include "common/tracing/trace_configuration.h"
#include "common/diagnostics/concrete_state_logger.h"
#include "common/path_utils.h"
#include "common/tracing/trace_domain.h"
#include "common/tracing/trace_writer.h"
#include "log_capture.h"
#include "trace_test_support.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/log/core/core.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Domain types of these tests; their names are "trace_test::...".
namespace trace_test {
// Early is resolved before any configuration; Custom is first resolved only after it.
struct Early {};
struct Custom {};
}  // namespace trace_test

namespace {

using common::tracing::TraceDomain;
using common::tracing::TraceDomainHelper;
using common::tracing::TraceMode;
using Table = std::map<std::string, TraceMode>;
namespace details = common::tracing::details;
namespace testability = common::tracing::testability;

using Collector = test_support::TraceCollector;
using test_support::TempFolder;

// ---- the domain table ----

struct ListCase {
    std::string name;
    std::string list;
    TraceMode default_mode;
    Table expected;
};
void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.name;
}

class DomainListTest : public ::testing::TestWithParam<ListCase> {};

// The verbose_log cases skip initialise and rely on the default mode already being verbose_log.
// Setting "stale" first shows that a new list replaces the table rather than adding to it.
TEST_P(DomainListTest, GivesTheTrimmedNonEmptyItems) {
    const ListCase& c = GetParam();
    if (c.default_mode != TraceMode::verbose_log) {
        common::tracing::context().with_default_trace_mode(c.default_mode).initialise();
    }
    testability::set_enabled_trace_domains("stale");
    testability::set_enabled_trace_domains(c.list);
    EXPECT_EQ(c.expected, details::trace_domain_table());
}

// Items are trimmed of blanks and tabs. Empty items are dropped, inner blanks are kept, duplicates
// collapse into one key, and every item gets the current default mode.
INSTANTIATE_TEST_SUITE_P(
    Lists, DomainListTest,
    ::testing::Values(
        ListCase{"BlanksEmptyItemsTrailingComma",
                 " a ,\tb,,c ,",
                 TraceMode::verbose_log,
                 {{"a", TraceMode::verbose_log},
                  {"b", TraceMode::verbose_log},
                  {"c", TraceMode::verbose_log}}},
        ListCase{"Duplicate", "a,a", TraceMode::verbose_log, {{"a", TraceMode::verbose_log}}},
        ListCase{"InnerBlank", "x y", TraceMode::verbose_log, {{"x y", TraceMode::verbose_log}}},
        ListCase{"Empty", "", TraceMode::verbose_log, {}},
        ListCase{"OnlySeparators", " , ,", TraceMode::verbose_log, {}},
        ListCase{"DefaultMode",
                 "a,b",
                 TraceMode::standard_error,
                 {{"a", TraceMode::standard_error}, {"b", TraceMode::standard_error}}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

struct FileCase {
    std::string name;
    std::string text;
    TraceMode default_mode;
    Table expected;
};
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class DomainFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(DomainFileTest, GivesTheConfiguredModes) {
    const FileCase& c = GetParam();
    if (c.default_mode != TraceMode::verbose_log) {
        common::tracing::context().with_default_trace_mode(c.default_mode).initialise();
    }
    // "stale" must be gone afterwards, so reading a stream replaces the whole table.
    testability::set_enabled_trace_domains("stale");
    std::istringstream in(c.text);
    testability::configure_trace_domains(in);
    EXPECT_EQ(c.expected, details::trace_domain_table());
}

// Per line, '#' starts a comment anywhere, the first word is the prefix and the second is a
// case-sensitive keyword. stdout maps to standard_output and stderr to standard_error. An unknown
// keyword skips the line, and a missing keyword takes the default mode unless that mode is
// disabled. Words after the second are ignored, the first line for a prefix wins, and "\r" and
// tabs count as blanks.
INSTANTIATE_TEST_SUITE_P(
    Files, DomainFileTest,
    ::testing::Values(
        FileCase{"EveryKeyword",
                 "a verbose_log\nb trace_file\nc stdout\nd stderr\ne custom\n",
                 TraceMode::verbose_log,
                 {{"a", TraceMode::verbose_log},
                  {"b", TraceMode::trace_file},
                  {"c", TraceMode::standard_output},
                  {"d", TraceMode::standard_error},
                  {"e", TraceMode::custom}}},
        FileCase{"FirstLineForAPrefixWins",
                 "x stdout\nx stderr\n",
                 TraceMode::verbose_log,
                 {{"x", TraceMode::standard_output}}},
        FileCase{"KeywordInCapitalsSkipsTheLine",
                 "x STDOUT\ny stderr\n",
                 TraceMode::verbose_log,
                 {{"y", TraceMode::standard_error}}},
        FileCase{
            "PrefixAloneTakesTheDefault", "x\n", TraceMode::custom, {{"x", TraceMode::custom}}},
        FileCase{"PrefixAloneSkippedWhenDefaultDisabled",
                 "x\ny stdout\n",
                 TraceMode::disabled,
                 {{"y", TraceMode::standard_output}}},
        FileCase{"CommentAfterPrefixTakesTheDefault",
                 "x #stdout\n",
                 TraceMode::verbose_log,
                 {{"x", TraceMode::verbose_log}}},
        FileCase{"CommentLine", "#x stdout\n  # y stderr\n", TraceMode::verbose_log, {}},
        FileCase{"FurtherWordsIgnored",
                 "x stderr stdout # why\n",
                 TraceMode::verbose_log,
                 {{"x", TraceMode::standard_error}}},
        FileCase{"CommentsAndBlankLinesOnly", "# one\n\n   \n\t\n#two", TraceMode::verbose_log, {}},
        FileCase{"EmptyStream", "", TraceMode::verbose_log, {}},
        FileCase{"BlanksTabsAndCarriageReturns",
                 "  a\ttrace_file \r\n\tb  stdout\r\n",
                 TraceMode::verbose_log,
                 {{"a", TraceMode::trace_file}, {"b", TraceMode::standard_output}}},
        FileCase{"NoFinalNewline",
                 "a stderr",
                 TraceMode::verbose_log,
                 {{"a", TraceMode::standard_error}}}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// An empty path leaves the table alone and logs nothing. A missing file empties the table and logs
// exactly one info record naming the path. A readable file replaces the table.
TEST(DomainFilePathTest, EmptyPathChangesNothingMissingFileEmptiesTheTable) {
    test_support::LogCapture capture;
    testability::set_enabled_trace_domains("a");
    testability::configure_trace_domains(std::string());
    EXPECT_EQ((Table{{"a", TraceMode::verbose_log}}), details::trace_domain_table());
    EXPECT_TRUE(capture.records().empty());

    TempFolder folder;
    const std::string missing = (folder.path() / "missing.cfg").string();
    testability::configure_trace_domains(missing);
    EXPECT_TRUE(details::trace_domain_table().empty());
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("info", records[0].channel);
    EXPECT_EQ("Could not read trace configuration file: " + missing, records[0].message);

    const std::string file = (folder.path() / "domains.cfg").string();
    std::ofstream(file) << "b stdout\n";
    testability::configure_trace_domains(file);
    EXPECT_EQ((Table{{"b", TraceMode::standard_output}}), details::trace_domain_table());
}

// The builder from context() keeps its settings between initialise calls. A set file wins over the
// list. Unlike the direct call above, an unreadable file given through the builder keeps the
// current table, but still logs.
TEST(ContextBuilderTest, FileWinsOverListUnreadableFileKeepsTheTable) {
    TempFolder folder;
    const std::string file = (folder.path() / "domains.cfg").string();
    std::ofstream(file) << "from_file stderr\n";
    auto& builder = common::tracing::context();
    builder.with_enabled_trace_domains("from_list").with_trace_domains_file(file).initialise();
    EXPECT_EQ((Table{{"from_file", TraceMode::standard_error}}), details::trace_domain_table());

    test_support::LogCapture capture;
    const std::string missing = (folder.path() / "missing.cfg").string();
    builder.with_trace_domains_file(missing).initialise();
    EXPECT_EQ((Table{{"from_file", TraceMode::standard_error}}), details::trace_domain_table());
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Could not read trace configuration file: " + missing, records[0].message);

    // Without a file the list is used, with the builder's default mode.
    builder.with_trace_domains_file("")
        .with_default_trace_mode(TraceMode::custom)
        .with_enabled_trace_domains("x, y")
        .initialise();
    EXPECT_EQ((Table{{"x", TraceMode::custom}, {"y", TraceMode::custom}}),
              details::trace_domain_table());
    // initialise applies the builder's default mode as well as rebuilding the table from the list.
    EXPECT_EQ(TraceMode::custom, details::default_trace_mode());

    // Neither: the table stays.
    builder.with_enabled_trace_domains("")
        .with_default_trace_mode(TraceMode::standard_output)
        .initialise();
    EXPECT_EQ((Table{{"x", TraceMode::custom}, {"y", TraceMode::custom}}),
              details::trace_domain_table());
    // With neither a file nor a list the table stays, but the default mode still changes.
    EXPECT_EQ(TraceMode::standard_output, details::default_trace_mode());
}

// Installing a custom writer makes custom the default mode. The entry already in the table keeps
// verbose_log; only the later list takes custom.
TEST(CustomWriterHookTest, DefaultModeAppliesToLaterEntriesOnly) {
    testability::set_enabled_trace_domains("a");
    testability::set_custom_trace_writer([](const std::string&) {});
    EXPECT_EQ((Table{{"a", TraceMode::verbose_log}}), details::trace_domain_table());
    testability::set_enabled_trace_domains("b");
    EXPECT_EQ((Table{{"b", TraceMode::custom}}), details::trace_domain_table());
}

// ---- domain resolution ----

class ResolutionTest : public ::testing::Test {
protected:
    // Resolves a name no prefix matches, which gives the shared disabled context; callers compare
    // against it by pointer.
    std::shared_ptr<common::tracing::details::TraceContext> disabled() {
        return details::create_trace_context("no configured prefix matches this");
    }
    bool enabled(const std::string& domain) {
        // create_trace_context is called afresh each time, so the answer follows the current table
        // and log core.
        return details::create_trace_context(domain) != disabled();
    }
};

// Both prefixes match "basecall_service::ReadBuffer", and the shorter one, trace_file, decides. So
// the line goes to the single trace file, not to the collector. A name with another namespace in
// front matches neither, since prefixes match from the start.
TEST_F(ResolutionTest, ShortestPrefixWins) {
    TempFolder folder;
    Collector collector;
    common::tracing::context()
        .using_trace_output_folder(folder.path().string())
        .with_custom_trace_writer(collector.writer())
        .initialise();
    std::istringstream in("basecall_service trace_file\nbasecall_service::ReadBuffer custom\n");
    testability::configure_trace_domains(in);
    details::create_trace_context("basecall_service::ReadBuffer")->write_message("k", "v");
    EXPECT_FALSE(enabled("vexil::basecall_service::ReadBuffer"));
    EXPECT_TRUE(collector.lines().empty());  // flushed: the line went to the trace file
    ASSERT_EQ(1u, folder.file_names().size());
    EXPECT_NE(
        std::string::npos,
        folder.read(folder.file_names()[0]).find(" basecall_service::ReadBuffer::k [TRACE]  v\n"));
}

// "basecall_service::Read" matches any name starting with those characters, and "ipc" matches
// "ipc_tools", whether or not a namespace boundary follows.
TEST_F(ResolutionTest, PrefixesMatchCharactersNotNameComponents) {
    testability::set_custom_trace_writer([](const std::string&) {});
    testability::set_enabled_trace_domains("basecall_service::Read, ipc");
    EXPECT_TRUE(enabled("basecall_service::ReadBuffer"));
    EXPECT_TRUE(enabled("basecall_service::ReadProcessingProtocol"));
    EXPECT_TRUE(enabled("ipc_tools::RequestBroker"));
    EXPECT_TRUE(enabled("ipc_tools::ConnectionInfo"));
    EXPECT_FALSE(enabled("basecall_service::BasecallClient"));
    EXPECT_FALSE(enabled("vexil::ipc_tools::RequestBroker"));
}

// A domain whose entry is disabled resolves to the same shared context as an unmatched name.
TEST_F(ResolutionTest, DisabledModeGivesTheSharedDisabledContext) {
    common::tracing::context()
        .with_default_trace_mode(TraceMode::disabled)
        .with_enabled_trace_domains("a")
        .initialise();
    EXPECT_EQ((Table{{"a", TraceMode::disabled}}), details::trace_domain_table());
    EXPECT_FALSE(enabled("a"));
}

// A domain's context is fixed at first use. Early stays disabled after "trace_test::" is enabled,
// so only Custom's write reaches the collector.
TEST_F(ResolutionTest, DomainKeepsTheContextOfItsFirstUse) {
    const auto before = TraceDomain<trace_test::Early>::get_trace_context();
    EXPECT_EQ(disabled(), before);
    Collector collector;
    testability::set_custom_trace_writer(collector.writer());
    testability::set_enabled_trace_domains("trace_test::");
    EXPECT_EQ(before, TraceDomain<trace_test::Early>::get_trace_context());
    TraceDomain<trace_test::Early>::write_trace("k", "v");
    TraceDomain<trace_test::Custom>::write_trace("k", "v");
    const auto lines = collector.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("trace_test::Custom::k"));
}

// A verbose_log domain resolves to the disabled context while the log core has logging disabled,
// or while its filter rejects everything. It is enabled again once the filter is reset and a
// LogCapture is in place.
TEST_F(ResolutionTest, VerboseLogNeedsAnAcceptingCore) {
    testability::set_enabled_trace_domains("d");
    boost::log::core::get()->set_logging_enabled(false);
    EXPECT_FALSE(enabled("d"));
    boost::log::core::get()->set_logging_enabled(true);
    boost::log::core::get()->set_filter(
        boost::log::filter([](const boost::log::attribute_value_set&) { return false; }));
    EXPECT_FALSE(enabled("d"));
    boost::log::core::get()->reset_filter();
    test_support::LogCapture capture;
    EXPECT_TRUE(enabled("d"));
}

// The state logger's section is named without its enclosing namespaces.
TEST(StateSectionDomainTest, NamedAsAnAnonymousNamespaceClass) {
    Collector collector;
    testability::set_custom_trace_writer(collector.writer());
    testability::set_enabled_trace_domains("common, (anonymous namespace)::ScopedSection");
    std::vector<common::diagnostics::state::StateRecord> records;
    {
        common::diagnostics::state::detail::ConcreteStateLogger logger(records);
        auto section = logger.create_child_section("child");
    }
    const auto lines = collector.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find(" common::diagnostics::state::detail::ConcreteStateLogger::"
                            "ConcreteStateLogger [TRACE] "));
    EXPECT_NE(std::string::npos,
              lines[1].find(" (anonymous namespace)::ScopedSection::ScopedSection [TRACE] "));
}

// The section's domain starts with "(anonymous namespace)", so the "common" prefix reaches only
// the logger's own line.
TEST(StateSectionDomainTest, CommonPrefixDoesNotReachTheSection) {
    Collector collector;
    testability::set_custom_trace_writer(collector.writer());
    testability::set_enabled_trace_domains("common");
    std::vector<common::diagnostics::state::StateRecord> records;
    {
        common::diagnostics::state::detail::ConcreteStateLogger logger(records);
        auto section = logger.create_child_section("child");
    }
    const auto lines = collector.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::string::npos, lines[0].find("ScopedSection"));
}

}  // namespace
