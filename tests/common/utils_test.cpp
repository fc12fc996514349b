/*
 * Unit tests for shared string, path and time helpers, written as GoogleTest cases. Each
 * parameterized suite pairs a small case struct of input and expected output with a PrintTo
 * overload, which gives gtest a readable label for failure output, and a TEST_P that compares one
 * helper's result. The canonical-path tests run inside a fixture that creates a temporary folder
 * and changes the process working directory into it, so relative paths resolve there, and restores
 * the old directory afterwards. The time tests check conversion to broken-down time and the layout
 * of the current timestamp text.
 */
#include "common/path_utils.h"
#include "common/string_utils.h"
#include "common/time_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <climits>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};
// Test names show the input with every byte outside printable ASCII escaped, on one line.
void PrintTo(const TextCase& c, std::ostream* os) {
    // The high nibble (byte >> 4) and low nibble (byte & 0xF) each index this digit table, so byte
    // 0xA0 is written as the four characters \xA0.
    static const char HEX[] = "0123456789ABCDEF";
    *os << '"';
    for (const char ch : c.input) {
        // The cast makes bytes above 127 compare as 128 to 255 instead of negative values, so they
        // fall into the escaped branch.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7F) {
            *os << ch;
        } else {
            *os << "\\x" << HEX[byte >> 4] << HEX[byte & 0xF];
        }
    }
    *os << '"';
}

class TrimTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(TrimTest, RemovesOuterWhiteSpaceOnly) {
    EXPECT_EQ(GetParam().expected, common::trim(GetParam().input));
}
// A text made only of white space trims to empty, and white space inside the text ("read 1") is
// kept.
INSTANTIATE_TEST_SUITE_P(Texts, TrimTest,
                         ::testing::Values(TextCase{"  read 1\t\r", "read 1"},
                                           TextCase{" \t\n\v\f\r", ""}, TextCase{"", ""},
                                           TextCase{"x", "x"},
                                           // Bytes above 127 are not white space and must
                                           // not reach isspace as negative values.
                                           TextCase{"\xA0\xFFx\xA0", "\xA0\xFFx\xA0"}));

class CleanStringTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(CleanStringTest, DropsOneCarriageReturnAndAWholeByteOrderMark) {
    EXPECT_EQ(GetParam().expected, common::clean_string(GetParam().input));
}
// Only one trailing carriage return is removed, so "ab\r\r" keeps one. The three-byte prefix is
// removed only when all three bytes are present, so the two-byte start is kept in full.
INSTANTIATE_TEST_SUITE_P(Lines, CleanStringTest,
                         ::testing::Values(TextCase{"\xEF\xBB\xBF"
                                                    "ab\r",
                                                    "ab"},
                                           TextCase{"ab\r\r", "ab\r"},
                                           TextCase{"\xEF\xBB\xBF\r", ""},
                                           TextCase{"\xEF\xBB\r", "\xEF\xBB"}, TextCase{"", ""},
                                           TextCase{"\r", ""}, TextCase{"plain", "plain"}));

struct TruncCase {
    std::string text;
    int maximum;
    std::string expected;
};
void PrintTo(const TruncCase& c, std::ostream* os) {
    *os << c.text << " max " << c.maximum;
}
class TruncLongStrTest : public ::testing::TestWithParam<TruncCase> {};
TEST_P(TruncLongStrTest, ShortensToMaximum) {
    EXPECT_EQ(GetParam().expected, common::trunc_long_str(GetParam().text, GetParam().maximum));
}
// A text longer than maximum keeps maximum - 3 characters plus "...", so 10 characters at maximum
// 6 give "abc...". A text no longer than maximum is unchanged. At maximum 3 only "..." remains,
// and at maximum 2 the whole text is kept with "..." appended.
INSTANTIATE_TEST_SUITE_P(Texts, TruncLongStrTest,
                         ::testing::Values(TruncCase{"abcdefghij", 6, "abc..."},
                                           TruncCase{"abcdefghij", 10, "abcdefghij"},
                                           TruncCase{"abcdefghij", 11, "abcdefghij"},
                                           TruncCase{"abcdef", 2, "abcdef..."},
                                           TruncCase{"abcdef", 3, "..."}));

struct FloatCase {
    float value;
    int digits;
    std::string expected;
};
void PrintTo(const FloatCase& c, std::ostream* os) {
    *os << c.value << " digits " << c.digits;
}
class EncodeFloatTest : public ::testing::TestWithParam<FloatCase> {};
TEST_P(EncodeFloatTest, ShortFixedPoint) {
    EXPECT_EQ(GetParam().expected, common::encode_float(GetParam().value, GetParam().digits));
}
// Trailing zeros are trimmed but one digit stays after the point ("2.0"). A negative value that
// rounds to zero loses its sign. With 0 digits the point is kept ("3."). At 10 digits, 0.1f shows
// the value the float really stores.
INSTANTIATE_TEST_SUITE_P(Values, EncodeFloatTest,
                         ::testing::Values(FloatCase{1.5f, 6, "1.5"}, FloatCase{2.0f, 6, "2.0"},
                                           FloatCase{-0.0001f, 2, "0.0"},
                                           FloatCase{-0.0f, 3, "0.0"}, FloatCase{3.0f, 0, "3."},
                                           FloatCase{10.0f, 2, "10.0"},
                                           FloatCase{0.1f, 10, "0.1000000015"},
                                           FloatCase{-2.25f, 4, "-2.25"}));

// Each key is the compiler's type_info name and each value is the expected short form, with the
// std:: qualifier and extra template arguments gone. A text that is not a mangled name comes back
// with its space removed.
TEST(TypeNameTest, DemangledNamesReadShort) {
    const std::map<std::string, std::string> expected = {
        {typeid(std::vector<float>).name(), "vector<float>"},
        {typeid(std::string).name(), "string"},
        {typeid(std::vector<std::string>).name(), "vector<string>"},
        {typeid(std::vector<int>).name(), "vector<int>"},
        {typeid(signed char).name(), "signed char"},
        {typeid(unsigned int).name(), "unsigned int"},
        {"hello world", "helloworld"},
    };
    for (const auto& entry : expected) {
        // The raw name is streamed on failure because the map order gives no other clue which
        // entry failed.
        EXPECT_EQ(entry.second, common::demangle(entry.first.c_str())) << entry.first;
    }
    // shortenClassname shortens "subclassA" to "subA" and drops a leading "struct ".
    EXPECT_EQ("subA", common::shortenClassname("subclassA"));
    EXPECT_EQ("Foo", common::shortenClassname("struct Foo"));
}

TEST(SprintfTest, TextsOfEveryLengthComeBackComplete) {
    // The lengths lie just below, at and just above 1024, plus one far longer, so results of every
    // size must come back whole. The second call checks that later arguments still follow a long
    // one.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1023}, std::size_t{1024},
                                     std::size_t{1025}, std::size_t{5000}}) {
        const std::string text(length, 'x');
        EXPECT_EQ(text, common::Sprintf("%s", text.c_str()));
        EXPECT_EQ(text + "42", common::Sprintf("%s%d", text.c_str(), 42));
    }
    EXPECT_EQ("barcode07", common::Sprintf("barcode%02d", 7));
}

TEST(SprintfTest, EncodingErrorIsReportedNotReturned) {
    // In the C locale a non-ASCII wide character cannot be converted: vsnprintf fails.
    EXPECT_THROW(common::Sprintf("%ls", L"\u00e9"), std::runtime_error);
}

struct RelativeCase {
    std::string target;
    std::string base;
    std::string expected;
};
void PrintTo(const RelativeCase& c, std::ostream* os) {
    *os << c.target << " from " << c.base;
}
class RelativePathTest : public ::testing::TestWithParam<RelativeCase> {};
TEST_P(RelativePathTest, WorksOnTextsOnly) {
    EXPECT_EQ(GetParam().expected, common::relativePath(GetParam().target, GetParam().base));
}
// The paths are compared as text only: a base that does not exist still gives "../../x/y", and a
// trailing slash or doubled slashes in the base are ignored. A target ending in "/" yields a
// trailing "." ("a/b/" from "a" gives "b/.").
INSTANTIATE_TEST_SUITE_P(Paths, RelativePathTest,
                         ::testing::Values(RelativeCase{"/a/b/c/d", "/a/b", "c/d"},
                                           RelativeCase{"/a/x", "/a/b/c/", "../../x"},
                                           RelativeCase{"/a/b", "/a/b//", ""},
                                           RelativeCase{"a/b/", "a", "b/."},
                                           RelativeCase{"/x/y", "/no/such", "../../x/y"}));

// Runs a test inside a fresh temporary working directory.
class CanonicalPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old working directory is saved before any change so TearDown can return to it.
        m_previous = boost::filesystem::current_path();
        m_folder = boost::filesystem::temp_directory_path() /
                   boost::filesystem::unique_path("plinx-common-%%%%-%%%%");
        boost::filesystem::create_directories(m_folder / "real");
        // The test body then runs inside the folder, so relative paths in make_canonical_path
        // resolve against it.
        boost::filesystem::current_path(m_folder);
        m_folder = boost::filesystem::current_path();  // the temp folder itself may be a link
    }
    void TearDown() override {
        // Leaving the folder before remove_all means the process no longer sits in the directory
        // being deleted.
        boost::filesystem::current_path(m_previous);
        boost::filesystem::remove_all(m_folder);
    }
    boost::filesystem::path m_previous;
    boost::filesystem::path m_folder;
};

TEST_F(CanonicalPathTest, EmptyAndAbsolutePathsAreReturnedAsGiven) {
    // None of these exists; a path beginning with "/" is never looked at, also when the
    // file-system library would read its start as a network root name ("//host").
    for (const std::string path :
         {"", "/no/such/../path", "//ref.mmi", "//host/share/ref.mmi", "///ref.mmi", "/"}) {
        // Each path is streamed on failure to show which entry of the list failed.
        EXPECT_EQ(path, common::make_canonical_path(path)) << path;
    }
}

// Boost reads "//name" as a network root name without a root directory; on Linux it is an
// absolute path like any other that begins with "/", and must not be resolved against the
// working directory (where it would not exist).
TEST_F(CanonicalPathTest, PathsBeginningWithTwoSlashesAreAbsolute) {
    EXPECT_EQ("//no/such/path", common::make_canonical_path("//no/such/path"));
    EXPECT_EQ("//index.mmi", common::make_canonical_path("//index.mmi"));
    EXPECT_EQ("///three", common::make_canonical_path("///three"));
}

TEST_F(CanonicalPathTest, RelativePathResolvesLinksThroughWorkingDirectory) {
    { std::ofstream(m_folder / "real" / "index.mmi") << "x"; }
    boost::filesystem::create_directory_symlink(m_folder / "real", m_folder / "link");
    // The expected text names the real folder, so the link is resolved and both ".." steps
    // collapse: link/../link/index.mmi becomes real/index.mmi.
    EXPECT_EQ((m_folder / "real" / "index.mmi").string(),
              common::make_canonical_path("./link/../link/index.mmi"));
}

TEST_F(CanonicalPathTest, MissingRelativePathThrowsWithSystemMessage) {
    try {
        common::make_canonical_path("missing.bed");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message joins the given relative path with the system's text for the failed lookup.
        EXPECT_EQ(
            "Error while converting relative path missing.bed to file: No such file or directory",
            std::string(e.what()));
    }
}

TEST(TimeTest, BrokenDownTimes) {
    const time_t epoch = 0;
    // Time 0 is 1 January 1970 at midnight UTC. tm_year counts from 1900 (so 70) and tm_mon counts
    // from 0.
    const std::tm utc = common::gmtimeThreadsafe(&epoch);
    EXPECT_EQ(70, utc.tm_year);
    EXPECT_EQ(0, utc.tm_mon);
    EXPECT_EQ(1, utc.tm_mday);
    EXPECT_EQ(0, utc.tm_hour);
    // LLONG_MAX seconds is a year far beyond what std::tm can hold, so both conversions must
    // report failure by throwing.
    const time_t unrepresentable = LLONG_MAX;
    EXPECT_THROW(common::gmtimeThreadsafe(&unrepresentable), std::runtime_error);
    EXPECT_THROW(common::localtimeThreadsafe(&unrepresentable), std::runtime_error);
}

TEST(TimeTest, CurrentDateTimeLayout) {
    const std::string now = common::currentDateTime();
    // 23 = 10 date characters + 1 space + 8 time characters + 1 dot + 3 millisecond digits.
    EXPECT_EQ(23u, now.size());
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")))
        << now;
}

}  // namespace
