/*
 * Tests the sequence helpers in common/utils: conversion between base codes and letters, and
 * reverse complement of text and codes. It also covers reduce_state, which shortens a packed k-mer
 * index; chunk counting and bounds; k-mer label building; and reading a read-id whitelist file.
 * Each helper gets worked examples plus edge input: out-of-range codes, int overflow, sizes beyond
 * exact double precision, concurrent first use and failing files. ReadIdFileTest gives each test
 * its own temporary folder and removes it afterwards.
 */
#include "common/utils.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <climits>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bounds = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(SequenceCodesTest, CodesAndLetters) {
    // Codes 0 to 3 stand for A, C, G and T.
    EXPECT_EQ("ACGTT", common::seq_vector_to_string({0, 1, 2, 3, 3}));
    EXPECT_EQ("", common::seq_vector_to_string(std::vector<signed char>{}));
    // Codes that are not bases must not index past the four letters.
    EXPECT_EQ("NANNN", common::seq_vector_to_string({4, 0, -1, 127, -128}));
    // The pointer-and-count overload reads only the first code.
    const signed char codes[] = {2, 1};
    EXPECT_EQ("G", common::seq_vector_to_string(codes, 1));

    // Lower case is accepted; N, '-' and any other character give -1.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, -1, -1}), common::string_to_seq_vector("acgtN-"));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), common::string_to_seq_vector("ACGT"));
    // Bytes above 0x7F also give -1. The literal is split because a hex escape takes every
    // following hex digit, so "\xffA" would not end at the A.
    EXPECT_EQ((std::vector<int>{-1, -1, 0}), common::string_to_seq_vector("\x80\xff"
                                                                          "A"));
}

// Characters in keep pass through unchanged; any other character without a complement becomes X,
// as N does in the first case.
struct ComplementCase {
    std::string sequence;
    std::string keep;
    std::string expected;
};
// Printed by its expected result, since sequences may hold unprintable bytes.
void PrintTo(const ComplementCase& c, std::ostream* out) {
    *out << "gives " << c.expected;
}

class TextComplementTest : public ::testing::TestWithParam<ComplementCase> {};

TEST_P(TextComplementTest, ReversesAndComplements) {
    EXPECT_EQ(GetParam().expected,
              common::reverse_complement_strand(GetParam().sequence, GetParam().keep));
}

// "ACGTN" reversed is "NTGCA"; complementing gives "XACGT", or "NACGT" when N is kept. Lower case
// has no complement here.
INSTANTIATE_TEST_SUITE_P(Cases, TextComplementTest,
                         ::testing::Values(ComplementCase{"ACGTN", "", "XACGT"},
                                           ComplementCase{"ACGTN", "N", "NACGT"},
                                           ComplementCase{"acgt", "", "XXXX"},
                                           ComplementCase{"ABCDGHKMRSTVWY", "", "RWBASYKMDCHGVT"},
                                           ComplementCase{"U-\xf0", "-", "X-X"},
                                           ComplementCase{"", "", ""}));

TEST(CodeComplementTest, ReversesAndSwapsBases) {
    // {0, 0, 2} reversed is {2, 0, 0}; swapping 0 with 3 and 1 with 2 gives {1, 3, 3}.
    EXPECT_EQ((std::vector<signed char>{1, 3, 3}),
              common::reverse_complement_strand(std::vector<signed char>{0, 0, 2}));
    EXPECT_TRUE(common::reverse_complement_strand(std::vector<signed char>{}).empty());
    // A code that is no base keeps its value and only moves.
    EXPECT_EQ((std::vector<signed char>{3, -1, 9, 2}),
              common::reverse_complement_strand(std::vector<signed char>{1, 9, -1, 0}));
}

// Eight threads make their first calls to both overloads at once; every text result must equal the
// one-thread answer, "ACGTRY" reversed "YRTGCA" and complemented "RYACGT".
TEST(CodeComplementTest, TablesAreBuiltOnceUnderConcurrentFirstUse) {
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        threads.emplace_back([&texts, i] {
            texts[i] = common::reverse_complement_strand("ACGTRY", "");
            common::reverse_complement_strand(std::vector<signed char>{0, 1});
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& text : texts) {
        EXPECT_EQ("RYACGT", text);
    }
}

// state is a k-base index; shorter is the target length, and drop_front decides which end loses
// the extra base when k - shorter is odd.
struct ReduceCase {
    int state;
    int k;
    int shorter;
    bool drop_front;
    int expected;
};
void PrintTo(const ReduceCase& c, std::ostream* out) {
    *out << "state " << c.state << " k " << c.k << " shorter " << c.shorter
         << (c.drop_front ? " front" : "");
}

class ReduceStateTest : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceStateTest, KeepsTheMiddleBases) {
    const ReduceCase& c = GetParam();
    EXPECT_EQ(c.expected, common::reduce_state(c.state, c.k, c.shorter, c.drop_front));
}

// 27 as five base-four digits is 0,0,1,2,3, AACGT. The middle three give 0,1,2 = 1*4 + 2 = 6. For
// shorter 2 the odd base comes off the back without the flag (AC = 1) and off the front with it
// (CG = 6).
INSTANTIATE_TEST_SUITE_P(
    Cases, ReduceStateTest,
    ::testing::Values(ReduceCase{27, 5, 3, false, 6},   // AACGT -> ACG
                      ReduceCase{27, 5, 3, true, 6},    // even difference: flag irrelevant
                      ReduceCase{27, 5, 2, false, 1},   // AACGT -> AC
                      ReduceCase{27, 5, 2, true, 6},    // AACGT -> CG
                      ReduceCase{27, 5, 5, false, 27},  // not shorter: unchanged
                      ReduceCase{27, 5, 9, false, 27},  //
                      ReduceCase{27, 5, 0, false, 0},   // nothing kept
                      ReduceCase{27, 5, -2, false, 0},  //
                      ReduceCase{1073741823, 15, 14, false, 268435455},  // 15 T, drop one
                      ReduceCase{1073741823, 15, 1, true, 3},
                      ReduceCase{-1, 15, 13, false, 67108863},  // sign bit never kept
                      // Shorter lengths at the ends of the int range: k - shorter would
                      // overflow.
                      ReduceCase{5, 3, INT_MIN, false, 0}, ReduceCase{5, 3, INT_MIN, true, 0},
                      ReduceCase{5, 0, INT_MIN, false, 0}, ReduceCase{5, 15, INT_MIN + 1, false, 0},
                      ReduceCase{5, 3, INT_MAX, false, 5}, ReduceCase{-7, 0, INT_MAX, true, -7},
                      ReduceCase{INT_MIN, 15, 15, false, INT_MIN}));

// Indexes are ints of up to 15 bases, two bits each; 16 or more, and negative lengths, throw.
TEST(ReduceStateTest, RefusesKmerLengthsOutsideTheIndexWidth) {
    for (const int k : {16, 31, 40, -1}) {
        EXPECT_THROW(common::reduce_state(5, k, 2, false), std::invalid_argument) << k;
    }
}

// expected lists the inclusive first and last sample of each chunk.
struct ChunkCase {
    std::size_t length;
    std::size_t chunk;
    std::size_t overlap;
    Bounds expected;
};
void PrintTo(const ChunkCase& c, std::ostream* out) {
    *out << "length " << c.length << " chunk " << c.chunk << " overlap " << c.overlap;
}

class ChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTest, CountsAndDistributes) {
    const ChunkCase& c = GetParam();
    EXPECT_EQ(c.expected.size(), common::countChunks(c.length, c.chunk, c.overlap));
    EXPECT_EQ(c.expected, common::distributeChunks(c.length, c.chunk, c.overlap));
}

// 100, 40, 10: a step of 30 and 1 + ceil(60 / 30) = 3 chunks. For 101 the count is 1 + ceil(61 /
// 30) = 4, and the chunks shrink to spread evenly: 33 samples each, 10 shared. Length 0 gives
// none.
INSTANTIATE_TEST_SUITE_P(
    Examples, ChunkTest,
    ::testing::Values(ChunkCase{100, 40, 10, {{0, 39}, {30, 69}, {60, 99}}},
                      ChunkCase{101, 40, 10, {{0, 32}, {23, 55}, {46, 78}, {69, 100}}},
                      ChunkCase{41, 40, 10, {{0, 25}, {16, 40}}}, ChunkCase{40, 40, 10, {{0, 39}}},
                      ChunkCase{30, 40, 10, {{0, 29}}}, ChunkCase{0, 40, 10, {}},
                      ChunkCase{10, 3, 0, {{0, 2}, {3, 4}, {5, 7}, {8, 9}}}));

// Counts far beyond what a double holds exactly, and up to the largest size: the count is
// 1 + ceil((length - chunk) / (chunk - overlap)) in exact integers.
struct CountCase {
    std::size_t length;
    std::size_t chunk;
    std::size_t overlap;
    std::size_t expected;
};
void PrintTo(const CountCase& c, std::ostream* out) {
    *out << "length " << c.length << " chunk " << c.chunk << " overlap " << c.overlap;
}

class LargeChunkCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(LargeChunkCountTest, IsExact) {
    const CountCase& c = GetParam();
    EXPECT_EQ(c.expected, common::countChunks(c.length, c.chunk, c.overlap));
}

// 2^53 is the largest range in which a double holds every integer.
constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();
constexpr std::size_t TWO_TO_53 = std::size_t{1} << 53;

// Example: SIZE_LIMIT, 2, 1 gives 1 + (SIZE_LIMIT - 2) / 1 = SIZE_LIMIT - 1.
INSTANTIATE_TEST_SUITE_P(
    Edges, LargeChunkCountTest,
    ::testing::Values(
        CountCase{SIZE_LIMIT, 2, 1, SIZE_LIMIT - 1}, CountCase{SIZE_LIMIT, 1, 0, SIZE_LIMIT},
        CountCase{SIZE_LIMIT, SIZE_LIMIT, 0, 1}, CountCase{SIZE_LIMIT, SIZE_LIMIT - 1, 0, 2},
        CountCase{SIZE_LIMIT, SIZE_LIMIT - 1, SIZE_LIMIT - 2, 2},
        CountCase{SIZE_LIMIT, 3, 1, SIZE_LIMIT / 2},    // (max - 3) / 2 rounded up, + 1
        CountCase{TWO_TO_53 + 2, 1, 0, TWO_TO_53 + 2},  // a double rounds 2^53 + 1 down
        CountCase{TWO_TO_53 + 2, 2, 0, TWO_TO_53 / 2 + 1}));

// Chunks holding more than 2^53 samples in all cannot be bounded exactly in double precision:
// refused, where the conversion of their bounds would be undefined.
TEST(ChunkTest, RefusesLayoutsBeyondExactDoublePrecision) {
    // One refused chunk layout; the stream in the loop names the failing one.
    struct Layout {
        std::size_t length;
        std::size_t chunk;
        std::size_t overlap;
    };
    // TWO_TO_53, TWO_TO_53 - 1, 2 needs 1 + ceil(1 / (2^53 - 3)) = 2 chunks of 2^53 - 1 samples
    // each, more than 2^53 in all, so it is refused.
    for (const Layout& l : std::vector<Layout>{{SIZE_LIMIT, 2, 1},
                                               {SIZE_LIMIT, SIZE_LIMIT - 1, SIZE_LIMIT - 2},
                                               {TWO_TO_53 + 1, TWO_TO_53, 0},
                                               {TWO_TO_53, TWO_TO_53 - 1, 2}}) {
        EXPECT_THROW(common::distributeChunks(l.length, l.chunk, l.overlap), std::invalid_argument)
            << l.length << " " << l.chunk << " " << l.overlap;
    }
    // At the limit: one chunk of 2^53 samples, and two that share one sample.
    EXPECT_EQ((Bounds{{0, TWO_TO_53 - 1}}), common::distributeChunks(TWO_TO_53, TWO_TO_53, 0));
    EXPECT_EQ((Bounds{{0, TWO_TO_53 / 2 - 1}, {TWO_TO_53 / 2 - 1, TWO_TO_53 - 2}}),
              common::distributeChunks(TWO_TO_53 - 1, TWO_TO_53 - 2, 1));
}

// A chunk no larger than its overlap leaves no forward step, so both functions throw.
TEST(ChunkTest, RefusesAChunkNotGreaterThanTheOverlap) {
    for (const auto& sizes :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {10, 10}, {5, 10}}) {
        EXPECT_THROW(common::countChunks(100, sizes.first, sizes.second), std::invalid_argument);
        EXPECT_THROW(common::distributeChunks(100, sizes.first, sizes.second),
                     std::invalid_argument);
    }
}

// Each call replaces both outputs with the 4^k labels in index order. "CG" = 1*4 + 2 = 6 and "CGT"
// = 1*16 + 2*4 + 3 = 27; k = 0 empties both.
TEST(BuildLabelsTest, LabelsAndIndex) {
    std::vector<std::string> labels{"old", "old", "old", "old", "old", "old", "old"};
    std::map<std::string, int> index{{"stale", 9}};
    common::build_labls(labels, index, 1);
    EXPECT_EQ((std::vector<std::string>{"A", "C", "G", "T"}), labels);
    EXPECT_EQ((std::map<std::string, int>{{"A", 0}, {"C", 1}, {"G", 2}, {"T", 3}}), index);

    common::build_labls(labels, index, 2);
    ASSERT_EQ(16u, labels.size());
    EXPECT_EQ("AA", labels[0]);
    EXPECT_EQ("AC", labels[1]);
    EXPECT_EQ("CG", labels[6]);
    EXPECT_EQ("TT", labels[15]);
    EXPECT_EQ(6, index.at("CG"));

    common::build_labls(labels, index, 3);
    EXPECT_EQ("AAC", labels[1]);
    EXPECT_EQ("ACG", labels[6]);
    EXPECT_EQ(27, index.at("CGT"));

    common::build_labls(labels, index, 0);
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(index.empty());
}

// A refused length throws before either output is touched.
TEST(BuildLabelsTest, RefusesLengthsOutsideTheIndexWidthAndKeepsOutputs) {
    for (const int k : {-1, 16, 20}) {
        std::vector<std::string> labels{"A"};
        std::map<std::string, int> index{{"A", 0}};
        EXPECT_THROW(common::build_labls(labels, index, k), std::invalid_argument) << k;
        EXPECT_EQ(1u, labels.size());
        EXPECT_EQ(1u, index.size());
    }
}

class ReadIdFileTest : public ::testing::Test {
protected:
    // A fresh uniquely named folder per test keeps runs from seeing each other's files.
    void SetUp() override {
        m_folder = boost::filesystem::temp_directory_path() /
                   boost::filesystem::unique_path("plinx-ids-%%%%-%%%%");
        boost::filesystem::create_directories(m_folder);
    }
    void TearDown() override { boost::filesystem::remove_all(m_folder); }

    std::string write(const std::string& text) {
        const auto path = (m_folder / "ids.txt").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read.
        std::ofstream(path) << text;
        return path;
    }

    boost::filesystem::path m_folder;
};

TEST_F(ReadIdFileTest, TrimsLinesAndKeepsEmptyIds) {
    // Leading blanks are trimmed, the empty line becomes an empty id and the repeated read1 is
    // kept once.
    const auto ids = common::getReadIdWhitelist(write("read1\n  read2\n\nread1\n"));
    EXPECT_EQ((std::unordered_set<std::string>{"read1", "read2", ""}), ids);
}

TEST_F(ReadIdFileTest, InnerBlankIsLoggedAndKept) {
    test_support::LogCapture capture;
    // The trailing "\r" is trimmed; the inner blank is kept, and one warning record names the id.
    const auto ids = common::getReadIdWhitelist(write("read 3\r\nread4"));
    EXPECT_EQ((std::unordered_set<std::string>{"read 3", "read4"}), ids);
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("warning", records[0].channel);
    EXPECT_EQ("read_id is invalid as it contains a space read 3", records[0].message);
}

// A path that does not exist throws, and the message quotes the path.
TEST_F(ReadIdFileTest, MissingPathThrowsQuotingIt) {
    const std::string path = (m_folder / "absent.txt").string();
    try {
        common::getReadIdWhitelist(path);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Could not load readIdWhitelist file: '" + path + "'", std::string(e.what()));
    }
}

// A folder that exists gives an empty set and no exception, unlike the missing path above.
TEST_F(ReadIdFileTest, UnreadableFileGivesAnEmptySet) {
    // A folder exists but cannot be read as a file.
    EXPECT_TRUE(common::getReadIdWhitelist(m_folder.string()).empty());
}

}  // namespace
