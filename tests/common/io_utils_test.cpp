/*
 * Tests common's I/O helpers. TextFile reads a tab-separated file into a header, one string vector
 * per column and a name-to-position index, and LoadColumn converts a column to numbers. load_model
 * takes four named columns from such a table and accepts only certain row counts, and a family of
 * debug printers renders vectors, states, state paths and posterior matrices as text. The
 * TempFolder fixture gives each test its own directory, and write() stores text there byte for
 * byte, so every parsing case sees exactly the bytes it lists.
 */
#include "common/io_utils.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cmath>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wemb::data_wrappers::BandMatView;
using wemb::data_wrappers::MatView;
using wemb::data_wrappers::VecView;

// Gives each test a fresh directory and removes it with its contents afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // unique_path swaps each % for a random hex digit, so concurrent runs do not share a
        // folder.
        m_folder = boost::filesystem::temp_directory_path() /
                   boost::filesystem::unique_path("plinx-io-%%%%-%%%%");
        boost::filesystem::create_directories(m_folder);
    }
    void TearDown() override { boost::filesystem::remove_all(m_folder); }

    std::string write(const std::string& text, const std::string& name = "table.tsv") {
        const auto path = (m_folder / name).string();
        // Binary mode keeps "\r\n" and every other byte as written. The temporary stream flushes
        // and closes at the end of the statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    boost::filesystem::path m_folder;
};

// ---- TextFile ----

struct TableCase {
    std::string name;
    std::string text;
    // Names from the first line that is not a comment.
    std::vector<std::string> header;
    // Column-major: columns[c][r] is the cell in column c of data row r.
    std::vector<std::vector<std::string>> columns;
    // Maps each header name to its column position.
    std::map<std::string, int> index;
};
void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.name;
}

class TextFileTest : public TempFolder, public ::testing::WithParamInterface<TableCase> {};

// Opens the file through the constructor and compares every public member with the case.
TEST_P(TextFileTest, ReadsColumns) {
    const TableCase& c = GetParam();
    const std::string path = write(c.text);
    const common::TextFile table(path);
    EXPECT_EQ(c.header, table.m_header);
    EXPECT_EQ(c.columns, table.m_columns);
    EXPECT_EQ(c.index, table.m_column_index);
    EXPECT_EQ(path, table.m_file_name);
}

// Lines starting with # count as comments only before the header, so "#x" after it is data. A
// blank data line becomes one empty cell. An empty file, or a file of comments only, yields one
// empty header name and one empty column. With duplicate names, both columns are kept and the
// index holds the later position (x -> 2). A byte order mark at the start of a line and a carriage
// return at its end are dropped.
INSTANTIATE_TEST_SUITE_P(
    Files, TextFileTest,
    ::testing::Values(
        TableCase{"CommentsThenHeader",
                  "# one\n#two\na\tb\n1\t2\n3\t4\n",
                  {"a", "b"},
                  {{"1", "3"}, {"2", "4"}},
                  {{"a", 0}, {"b", 1}}},
        TableCase{"HashLineAfterHeaderIsData", "a\n#x\n", {"a"}, {{"#x"}}, {{"a", 0}}},
        TableCase{"BlankLineAddsAnEmptyCell", "a\n1\n\n", {"a"}, {{"1", ""}}, {{"a", 0}}},
        TableCase{"FinalNewlineAddsNoRow", "a\n1\n", {"a"}, {{"1"}}, {{"a", 0}}},
        TableCase{"NoFinalNewline", "a\tb\n1\t2", {"a", "b"}, {{"1"}, {"2"}}, {{"a", 0}, {"b", 1}}},
        TableCase{"EmptyFile", "", {""}, {{}}, {{"", 0}}},
        TableCase{"CommentsOnly", "#a\n#b\n", {""}, {{}}, {{"", 0}}},
        TableCase{"EmptyLineBeforeCommentsIsHeader", "\n#a\n", {""}, {{"#a"}}, {{"", 0}}},
        TableCase{"DuplicateNamesKeepBothColumns",
                  "x\ty\tx\n1\t2\t3\n",
                  {"x", "y", "x"},
                  {{"1"}, {"2"}, {"3"}},
                  {{"x", 2}, {"y", 1}}},
        TableCase{"EmptyAndTrailingFieldsAndBlanks",
                  "a\tb\tc\n\t b \t\n",
                  {"a", "b", "c"},
                  {{""}, {" b "}, {""}},
                  {{"a", 0}, {"b", 1}, {"c", 2}}},
        TableCase{"ByteOrderMarkAndCarriageReturns",
                  "\xEF\xBB\xBF# c\r\n\xEF\xBB\xBF"
                  "a\tb\r\n1\t2\r\n",
                  {"a", "b"},
                  {{"1"}, {"2"}},
                  {{"a", 0}, {"b", 1}}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

struct BadRowCase {
    std::string name;
    std::string text;
    // The exact text of the expected std::runtime_error.
    std::string message;
    // Columns that must still hold the rows read before the bad one.
    std::vector<std::vector<std::string>> kept_columns;
};
void PrintTo(const BadRowCase& c, std::ostream* out) {
    *out << c.name;
}

class TextFileBadRowTest : public TempFolder, public ::testing::WithParamInterface<BadRowCase> {};

TEST_P(TextFileBadRowTest, ThrowsNamingTheLineAndKeepsEarlierRows) {
    const BadRowCase& c = GetParam();
    common::TextFile table;
    try {
        // Open must throw on the first row whose field count differs from the header's.
        table.Open(write(c.text));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(c.message, std::string(e.what()));
    }
    EXPECT_EQ(c.kept_columns, table.m_columns);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextFileBadRowTest,
    ::testing::Values(BadRowCase{"TooFew",
                                 "#\n#\n#\na\tb\n1\t2\n3\t4\n5\n",
                                 "Error: Incomplete row in line 4: expecting 2 columns but got 1",
                                 {{"1", "3"}, {"2", "4"}}},
                      BadRowCase{"TooMany",
                                 "a\tb\n1\t2\t3\n",
                                 "Error: Incomplete row in line 2: expecting 2 columns but got 3",
                                 {{}, {}}},
                      BadRowCase{"BlankLineInTwoColumns",
                                 "a\tb\n1\t2\n\n",
                                 "Error: Incomplete row in line 3: expecting 2 columns but got 1",
                                 {{"1"}, {"2"}}}),
    [](const ::testing::TestParamInfo<BadRowCase>& info) { return info.param.name; });

// A failed Open on a table that already held data must leave its header, columns and index empty.
TEST_F(TempFolder, MissingFileThrowsAndClearsTheTable) {
    common::TextFile table(write("a\n1\n"));
    const std::string missing = (m_folder / "missing.tsv").string();
    try {
        table.Open(missing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Error: Failed to open file \"" + missing + "\"", std::string(e.what()));
    }
    EXPECT_TRUE(table.m_header.empty());
    EXPECT_TRUE(table.m_columns.empty());
    EXPECT_TRUE(table.m_column_index.empty());
}

// A second Open replaces the header, index and columns rather than adding to them.
TEST_F(TempFolder, OpenReplacesTheWholeTable) {
    common::TextFile table(write("a\tb\n1\t2\n"));
    table.Open(write("c\n9\n", "other.tsv"));
    EXPECT_EQ((std::vector<std::string>{"c"}), table.m_header);
    EXPECT_EQ((std::map<std::string, int>{{"c", 0}}), table.m_column_index);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"9"}}), table.m_columns);
}

// LoadColumn resizes the output to the row count and returns how many cells got the default.
// Tracing column v: "1.5" gives 1.5, the empty cell gives 7 and is counted, "x" gives 0 and is not
// counted, and " 2.5e1abc" gives 25, because the leading blank is skipped and the trailing text
// ignored.
TEST_F(TempFolder, LoadColumnConvertsAndCountsDefaults) {
    const common::TextFile table(write("v\tw\n1.5\t1\n\t2\nx\t3\n 2.5e1abc\t4\n"));
    std::vector<float> values{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(1, table.LoadColumn(0, values, 7.0f));
    EXPECT_EQ((std::vector<float>{1.5f, 7.0f, 0.0f, 25.0f}), values);

    std::vector<int> numbers;
    EXPECT_EQ(0, table.LoadColumn(1, numbers, -1));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), numbers);

    // A table with a header and no rows clears the output and counts nothing.
    const common::TextFile empty(write("v\n", "empty.tsv"));
    values = {1, 2};
    EXPECT_EQ(0, empty.LoadColumn(0, values, 7.0f));
    EXPECT_TRUE(values.empty());
}

// A host whose global locale writes decimal commas and groups digits: the table's numbers
// are still read as written.
class CommaPunctuation : public std::numpunct<char> {
protected:
    // Swaps the usual roles: '.' separates groups of three digits and ',' is the decimal point. A
    // parser that followed the global locale would misread "1.5".
    char do_thousands_sep() const override { return '.'; }
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(TempFolder, LoadColumnReadsDecimalPointsWhateverTheGlobalLocale) {
    const common::TextFile table(write("v\n1.5\n2000.25\n-0.125\n"));
    // The locale takes ownership of the new facet through its reference count. std::locale::global
    // returns the locale it replaces, so it can be restored.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
    std::vector<double> values;
    table.LoadColumn(0, values, 7.0);
    // Restored before the checks, so later tests run under the previous global locale.
    std::locale::global(previous);
    EXPECT_EQ((std::vector<double>{1.5, 2000.25, -0.125}), values);
}

// Position -1, position 2 (one past the last column) and position 100 must each throw
// std::out_of_range.
TEST_F(TempFolder, LoadColumnRefusesPositionsOutsideTheTable) {
    const common::TextFile table(write("a\tb\n1\t2\n"));
    std::vector<float> values{5};
    for (const int position : {-1, 2, 100}) {
        EXPECT_THROW(table.LoadColumn(position, values, 0.0f), std::out_of_range) << position;
    }
    // The refused calls must leave the output vector as it was.
    EXPECT_EQ(std::vector<float>{5}, values);
}

// ---- load_model ----

std::string model_text(std::size_t rows, const std::string& header =
                                             "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv") {
    std::string text = header + "\n";
    for (std::size_t row = 0; row < rows; ++row) {
        // Row r has level_mean 80 + r, level_stdv 1.5, sd_mean 2 and sd_stdv 4. Every k-mer is
        // named "K".
        text += "K\t" + std::to_string(80 + row) + "\t1.5\t2\t4\n";
    }
    return text;
}

struct ModelCase {
    std::size_t rows;
    // A negative value marks a row count that load_model must refuse.
    int k;
};
void PrintTo(const ModelCase& c, std::ostream* out) {
    *out << c.rows << " rows";
}

class ModelLengthTest : public TempFolder, public ::testing::WithParamInterface<ModelCase> {};

// The accepted counts are powers of four, from 64 = 4^3 up to 16384 = 4^7, and load_model returns
// the exponent. The counts 100 and 0 are refused, and so is 4 = 4^1.
TEST_P(ModelLengthTest, RowCountGivesTheKmerLength) {
    std::vector<float> mean, stdv, sd_mean, sd_stdv;
    const std::string path = write(model_text(GetParam().rows));
    if (GetParam().k < 0) {
        try {
            common::load_model(path, mean, stdv, sd_mean, sd_stdv);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ("Invalid model length.", std::string(e.what()));
        }
        EXPECT_EQ(GetParam().rows, mean.size());  // filled before the count is checked
        return;
    }
    EXPECT_EQ(GetParam().k, common::load_model(path, mean, stdv, sd_mean, sd_stdv));
    ASSERT_EQ(GetParam().rows, mean.size());
    EXPECT_EQ(80.0f, mean[0]);
    EXPECT_EQ(1.5f, stdv.back());
    EXPECT_EQ(2.0f, sd_mean[0]);
    EXPECT_EQ(0.5f, sd_stdv[0]);  // 2^3 / 4^2
}

// The cases map each accepted row count to the k load_model must return: 64 -> 3 through 16384 ->
// 7.
INSTANTIATE_TEST_SUITE_P(Rows, ModelLengthTest,
                         ::testing::Values(ModelCase{64, 3}, ModelCase{256, 4}, ModelCase{1024, 5},
                                           ModelCase{4096, 6}, ModelCase{16384, 7},
                                           ModelCase{100, -1}, ModelCase{0, -1}, ModelCase{4, -1}));

// Each required column name is replaced in turn by "other". The error must quote the missing name,
// and every output vector must still hold its single 1.
TEST_F(TempFolder, ModelWithoutAColumnIsRefusedBeforeAnythingIsFilled) {
    for (const std::string missing : {"level_mean", "level_stdv", "sd_mean", "sd_stdv"}) {
        std::string header = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv";
        header.replace(header.find(missing), missing.size(), "other");
        const std::string path = write(model_text(64, header));
        std::vector<float> mean{1}, stdv{1}, sd_mean{1}, sd_stdv{1};
        try {
            common::load_model(path, mean, stdv, sd_mean, sd_stdv);
            FAIL() << "no exception for " << missing;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("\"" + missing + "\""))
                << e.what();
        }
        EXPECT_EQ(std::vector<float>{1}, mean);
        EXPECT_EQ(std::vector<float>{1}, sd_stdv);
    }
}

// ---- debug printers ----

TEST(DebugPrintVectorTest, HeadersAndLimits) {
    // With capacity 0 the header shows the element type, size and stride. A non-zero capacity is
    // shown with the size instead. signed char values print as numbers, so 65 is written as 65.
    std::vector<signed char> values{1, 2, 3};
    const VecView<signed char> three(values.data(), 3, 1);
    EXPECT_EQ("[type  signed char, size 3, stride 1] {1; 2; 3}",
              common::debugPrintVector(three, false, -1, 0));
    EXPECT_EQ("[size 3, capacity 8] {1; 2; 3}", common::debugPrintVector(three, false, -1, 8));
    EXPECT_EQ("[type  signed char, size 0, stride 1] {}",
              common::debugPrintVector(VecView<signed char>(nullptr, 0, 1), false, 3, 0));

    std::vector<signed char> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 65};
    const VecView<signed char> all(ten.data(), 10, 1);
    // With limit 3, the elements at index 0 to 2 are printed, then "...", then the last element.
    EXPECT_EQ("[size 10, capacity 10] {0; 1; 2; ...; 65}",
              common::debugPrintVector(all, false, 3, 10));
    // Passing true prints every element regardless of the limit.
    EXPECT_EQ("[size 10, capacity 10] {0; 1; 2; 3; 4; 5; 6; 7; 8; 65}",
              common::debugPrintVector(all, true, 3, 10));
    const VecView<signed char> strided(ten.data(), 5, 2);
    // With stride 2, the view reads every second value, 0 to 8. The limit equals the last index,
    // so nothing is elided.
    EXPECT_EQ("[type  signed char, size 5, stride 2] {0; 2; 4; 6; 8}",
              common::debugPrintVector(strided, false, 4, 0));  // limit at the last index
    EXPECT_EQ("[type  signed char, size 5, stride 2] {0; 2; 4; ...; 8}",
              common::debugPrintVector(strided, false, 3, 0));
    EXPECT_EQ("[type  signed char, size 5, stride 2] {0; 2; 4; 6; 8}",
              common::debugPrintVector(strided, false, 7, 0));

    std::vector<std::string> words{"x", "yy"};
    EXPECT_EQ("[type  string, size 2, stride 1] {x; yy}",
              common::debugPrintVector(VecView<std::string>(words.data(), 2, 1), false, -1, 0));
    EXPECT_EQ("[type  string, size 0, stride 1] {}",
              common::debugPrintVector(std::vector<std::string>{}, false, -1));
    std::vector<std::string> reserved;
    reserved.reserve(4);
    reserved.push_back("a");
    // The std::vector overload reports the vector's own capacity, here 4 after reserve.
    EXPECT_EQ("[size 1, capacity 4] {a}", common::debugPrintVector(reserved, false, -1));
}

struct StatesCase {
    std::string name;
    std::vector<int> states;
    int k;
    bool full;
    int limit;
    std::string expected;
};
void PrintTo(const StatesCase& c, std::ostream* out) {
    *out << c.name;
}

class DebugPrintStatesTest : public ::testing::TestWithParam<StatesCase> {};

// States are labelled as k-mers over ACGT, and the value 4^k gets the label "[]". For k = 1, 0 ->
// A, 3 -> T and 4 -> []. Values outside the labels (-1, 5, 16, 17 for k = 1) print as numbers.
TEST_P(DebugPrintStatesTest, LabelsEachState) {
    const StatesCase& c = GetParam();
    EXPECT_EQ(c.expected, common::debugPrintStates(c.states, c.k, c.full, c.limit));
    // The strided view gives the same text.
    std::vector<int> spaced;
    for (const int state : c.states) {
        spaced.push_back(state);
        spaced.push_back(-99);
    }
    // A zero-size view is given nullptr.
    const VecView<int> view(spaced.empty() ? nullptr : spaced.data(), c.states.size(), 2);
    EXPECT_EQ(c.expected, common::debugPrintStates(view, c.k, c.full, c.limit));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugPrintStatesTest,
    ::testing::Values(
        StatesCase{"ExtraLabel", {0, 3, 4}, 1, true, -1, "[size 3, capacity 4] {A; T; []}"},
        StatesCase{
            "Limited", {0, 1, 2, 3, 0}, 2, false, 2, "[size 5, capacity 8] {AA; AC; ...; AA}"},
        StatesCase{"OutsideTheLabels",
                   {-1, 5, 16, 17},
                   1,
                   true,
                   -1,
                   "[size 4, capacity 4] {-1; 5; 16; 17}"},
        StatesCase{"Empty", {}, 1, true, -1, "[type  string, size 0, stride 1] {}"}),
    [](const ::testing::TestParamInfo<StatesCase>& info) { return info.param.name; });

// Consecutive equal states form a run, and each run contributes the middle letter of its k-mer.
// For k = 3, state 0 is AAA -> A, state 6 (0·16 + 1·4 + 2) is ACG -> C, and state 1 is AAC -> A,
// giving "ACA".
TEST(DebugPrintPathTest, MiddleBaseOfEachRun) {
    EXPECT_EQ("ACA", common::debugPrintPathAsSequence(std::vector<int>{0, 0, 6, 6, 6, 1}, 3));
    EXPECT_EQ("", common::debugPrintPathAsSequence(std::vector<int>{}, 3));
    std::vector<int> alternating;
    for (int i = 0; i < 250; ++i) {
        alternating.push_back(i % 2 == 0 ? 0 : 63);
    }
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += i % 2 == 0 ? 'A' : 'T';
    }
    // Output stops at 100 letters followed by "...". Exactly 100 runs still get "...", while 99
    // runs print in full.
    EXPECT_EQ(expected + "...", common::debugPrintPathAsSequence(alternating, 3));
    alternating.resize(100);
    EXPECT_EQ(expected + "...", common::debugPrintPathAsSequence(alternating, 3));
    alternating.resize(99);
    EXPECT_EQ(expected.substr(0, 99), common::debugPrintPathAsSequence(alternating, 3));
}

TEST(DebugPrintPathTest, StatesWithoutAMiddleLetterAreWrittenAsNumbers) {
    // 64 is "[]" for k = 3 (middle position 1 exists); for k = 4, 256 is "[]" and position 2 is
    // past its two characters.
    EXPECT_EQ("A]", common::debugPrintPathAsSequence(std::vector<int>{0, 64}, 3));
    EXPECT_EQ("A256", common::debugPrintPathAsSequence(std::vector<int>{0, 256}, 4));
    // States with no label, here -5 and 300 for k = 3, are written as decimal numbers.
    EXPECT_EQ("-5A300", common::debugPrintPathAsSequence(std::vector<int>{-5, 0, 300}, 3));
}

// Holds values row by row and lends a MatView over them with the given shape.
template <typename T>
struct PosteriorData {
    std::vector<T> values;
    MatView<T> matrix(std::size_t rows, std::size_t cols) const {
        MatView<T> view;
        view.view(values.data(), rows, cols, cols, 1);
        return view;
    }
};

// Each event row lists only values above a cut-off, with the state label in brackets. In the
// probability case 0.05 and 0.1 are left out and 0.2 is printed. The float and double matrices
// must give the same text.
TEST(DebugPrintPosteriorsTest, DenseMatrices) {
    const PosteriorData<float> floats{{0.9f, 0.05f, 0.05f, 0.2f, 0.7f, 0.1f}};
    const std::string expected =
        "2 events, 3 states\n\n>>> Event 0<<<\nstate 0 (A): 0.9\n>>> Event 1<<<\n"
        "state 0 (A): 0.2\nstate 1 (C): 0.7";
    EXPECT_EQ(expected, common::debugPrintPosteriors(floats.matrix(2, 3), 1));
    const PosteriorData<double> doubles{{0.9, 0.05, 0.05, 0.2, 0.7, 0.1}};
    EXPECT_EQ(expected, common::debugPrintPosteriors(doubles.matrix(2, 3), 1));

    // Log-probabilities: the first value is negative, the threshold -2.3; state 4 is "[]",
    // state 5 has no label.
    const PosteriorData<double> logs{{-0.5, -3.0, -2.3, -1.0, -2.0, -0.25}};
    EXPECT_EQ(
        "1 events, 6 states\n\n>>> Event 0<<<\nstate 0 (A): -0.5\nstate 3 (T): -1\n"
        "state 4 ([]): -2\nstate 5: -0.25",
        common::debugPrintPosteriors(logs.matrix(1, 6), 1));

    // A matrix with zero events prints only its header line.
    MatView<float> empty;
    empty.view(nullptr, 0, 3, 3, 1);
    EXPECT_EQ("0 events, 3 states\n", common::debugPrintPosteriors(empty, 1));
}

// Event sections stop after event 199, while the header still reports all 500 events.
TEST(DebugPrintPosteriorsTest, AtMostTwoHundredEvents) {
    const PosteriorData<float> many{std::vector<float>(500, 0.5f)};
    const std::string text = common::debugPrintPosteriors(many.matrix(500, 1), 1);
    EXPECT_NE(std::string::npos, text.find(">>> Event 199<<<"));
    EXPECT_EQ(std::string::npos, text.find(">>> Event 200<<<"));
    EXPECT_EQ(0u, text.find("500 events, 1 states\n"));
}

// Each banded row stores band_width values starting at its own first column. In row 0, 0.05 at
// column 2 is below the cut-off and left out.
TEST(DebugPrintPosteriorsTest, BandedMatrices) {
    // Two rows of a 5-column matrix, two stored values each, at columns 1-2 and 3-4.
    const std::vector<double> values{0.9, 0.05, 0.3, 0.6};
    BandMatView<double> band;
    band.data = values.data();
    band.rows = 2;
    band.band_width = 2;
    band.row_stride = 2;
    band.col_stride = 1;
    band.first_col = {1, 3};
    band.cols = 5;
    EXPECT_EQ(
        "2 events, 5 states\n\n>>> Event 0<<<\nstate 1 (C): 0.9\n>>> Event 1<<<\n"
        "state 3 (T): 0.3\nstate 4 ([]): 0.6",
        common::debugPrintPosteriors(band, 1));

    const std::vector<float> floats{0.9f, 0.05f, 0.3f, 0.6f};
    BandMatView<float> float_band;
    float_band.data = floats.data();
    float_band.rows = 2;
    float_band.band_width = 2;
    float_band.row_stride = 2;
    float_band.col_stride = 1;
    // Row 1 starts at column 5, past the labelled states, so columns 5 and 6 print without labels.
    float_band.first_col = {1, 5};
    float_band.cols = 7;
    EXPECT_EQ(
        "2 events, 7 states\n\n>>> Event 0<<<\nstate 1 (C): 0.9\n>>> Event 1<<<\n"
        "state 5: 0.3\nstate 6: 0.6",
        common::debugPrintPosteriors(float_band, 1));
}

// A column stride of 0 and a null data pointer with rows present are refused with
// std::runtime_error. A first_col list shorter than the row count makes both the printer and
// row(1) throw std::out_of_range.
TEST(DebugPrintPosteriorsTest, BandedViewErrors) {
    const std::vector<float> values{0.5f, 0.5f};
    BandMatView<float> band;
    band.data = values.data();
    band.rows = 1;
    band.band_width = 2;
    band.row_stride = 2;
    band.col_stride = 0;
    band.first_col = {0};
    band.cols = 2;
    try {
        common::debugPrintPosteriors(band, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Stride cannot be zero.", std::string(e.what()));
    }
    band.col_stride = 1;
    band.data = nullptr;
    try {
        common::debugPrintPosteriors(band, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Cannot view nullptr with size > 0", std::string(e.what()));
    }
    band.data = values.data();
    band.first_col.clear();  // fewer first columns than rows
    EXPECT_THROW(common::debugPrintPosteriors(band, 1), std::out_of_range);
    EXPECT_THROW(band.row(1), std::out_of_range);
}

}  // namespace
