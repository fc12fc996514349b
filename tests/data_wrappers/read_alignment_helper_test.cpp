/*
 * Checks the alignment helper against hand-built alignment tables held in a ReadHolder under
 * align_results. Hit, write_hit and add_table fill each row with values derived from a few inputs,
 * so the tests can work out what the helper should produce. The tests cover the fixed column
 * layout, the shared error for a missing dataset, rebuilding a table from the view, copying the
 * first row into metadata, and splitting the SAM and BED texts across rows by each row's BedHits.
 * Each test calls add_table, or emplaces a view itself, before it calls the helper.
 */
#include "data_wrappers/read_alignment_helper.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;
using wemb::data_wrappers::DataSetType;
using wemb::data_wrappers::DataTable;
using wemb::data_wrappers::DataView;

using AlignmentSamLine = ReadAlignmentHelper::AlignmentSamLine;

// Inputs for one alignment row. write_hit derives every int column from first_int, and Identity
// and Accuracy from coverage, so expected values can be computed instead of listed.
struct Hit {
    std::string genome;
    char direction;
    int first_int;  // GenomeStart; the other int columns follow as first_int + column index
    float coverage;
    int bed_hits;
};

// Writes one row through the table's column views. Each value goes at row times the view's stride.
// The genome is copied with its terminating zero byte, so hit.genome plus that byte must fit
// inside the 253-byte Genome column.
void write_hit(DataTable& table, std::size_t row, const Hit& hit) {
    auto genome = table.view_string_field("Genome");
    std::memcpy(genome.first + row * genome.second, hit.genome.c_str(), hit.genome.size() + 1);
    auto direction = table.view_field<char>("Direction");
    direction.data[row * direction.stride] = hit.direction;
    const char* ints[] = {"GenomeStart", "GenomeEnd",     "StrandStart",  "StrandEnd",
                          "NumEvents",   "NumInsertions", "NumDeletions", "NumAligned",
                          "NumCorrect",  "StrandScore"};
    // Values follow the order of ints[], not the column order in the table: first_int 100 gives
    // GenomeStart 100, GenomeEnd 101 and so on up to StrandScore 109, which
    // CopiesFirstHitIntoMetadata expects.
    int value = hit.first_int;
    for (const char* column : ints) {
        auto view = table.view_field<int>(column);
        view.data[row * view.stride] = value++;
    }
    auto coverage = table.view_field<float>("Coverage");
    coverage.data[row * coverage.stride] = hit.coverage;
    auto identity = table.view_field<float>("Identity");
    // Identity is half the coverage and Accuracy, below, a quarter. With the coverages used here
    // (0.75 gives 0.375 and 0.1875) both are exact in binary, so the tests can compare the floats
    // with EXPECT_EQ.
    identity.data[row * identity.stride] = hit.coverage / 2;
    auto accuracy = table.view_field<float>("Accuracy");
    accuracy.data[row * accuracy.stride] = hit.coverage / 4;
    auto bed_hits = table.view_field<int>("BedHits");
    bed_hits.data[row * bed_hits.stride] = hit.bed_hits;
}

// Builds a table with one row per hit, fills it, and stores a view of it under align_results. With
// no hits it stores a table of zero rows.
void add_table(ReadHolder& holder, const std::vector<Hit>& hits) {
    DataTable table = ReadAlignmentHelper::create_alignment_table(hits.size());
    for (std::size_t row = 0; row < hits.size(); ++row) {
        write_hit(table, row, hits[row]);
    }
    holder.datasets.emplace(dataset::align_results, DataView(table));
}

// Pins the exact layout. Byte 253 is left unused after the 253-byte Genome and byte 255 after
// Direction, so the INT32 columns start at 256 on a 4-byte boundary. Each row ends at 308 + 4 =
// 312 bytes, two rows take 624, and a new table is all zero bytes.
TEST(ReadAlignmentHelperTest, CreateAlignmentTableLayout) {
    const DataTable table = ReadAlignmentHelper::create_alignment_table(2);
    struct Column {
        const char* name;
        DataSetType type;
        std::size_t size;
        std::size_t offset;
    };
    const std::vector<Column> expected = {
        {"Genome", DataSetType::FIXED_STRING, 253, 0},
        {"Direction", DataSetType::INT8, 1, 254},
        {"GenomeStart", DataSetType::INT32, 4, 256},
        {"GenomeEnd", DataSetType::INT32, 4, 260},
        {"StrandStart", DataSetType::INT32, 4, 264},
        {"StrandEnd", DataSetType::INT32, 4, 268},
        {"NumEvents", DataSetType::INT32, 4, 272},
        {"NumInsertions", DataSetType::INT32, 4, 276},
        {"NumDeletions", DataSetType::INT32, 4, 280},
        {"NumAligned", DataSetType::INT32, 4, 284},
        {"NumCorrect", DataSetType::INT32, 4, 288},
        {"Coverage", DataSetType::FLOAT32, 4, 292},
        {"Identity", DataSetType::FLOAT32, 4, 296},
        {"Accuracy", DataSetType::FLOAT32, 4, 300},
        {"StrandScore", DataSetType::INT32, 4, 304},
        {"BedHits", DataSetType::INT32, 4, 308},
    };
    ASSERT_EQ(table.fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(table.fields[i].name, expected[i].name);
        EXPECT_EQ(table.fields[i].type, expected[i].type);
        EXPECT_EQ(table.fields[i].size, expected[i].size);
        EXPECT_EQ(table.fields[i].offset, expected[i].offset);
        // field_index must map every column name back to its position in fields.
        EXPECT_EQ(table.field_index.at(expected[i].name), i);
    }
    EXPECT_EQ(table.row_size, 312u);
    EXPECT_EQ(table.num_rows, 2u);
    ASSERT_EQ(table.data.size(), 624u);
    for (char byte : table.data) {
        ASSERT_EQ(byte, 0);
    }
}

// Without align_results, all three helper entry points throw the same runtime_error text. The
// metadata copy writes nothing before it throws.
TEST(ReadAlignmentHelperTest, NoAlignmentDataset) {
    ReadHolder holder;
    EXPECT_FALSE(ReadAlignmentHelper::read_holder_contains_alignment_data(holder));
    const char* message = "Could not find align results in read holder";
    try {
        ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
    try {
        (void)ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(holder);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
    try {
        (void)ReadAlignmentHelper::create_alignment_table_from_read_holder(holder);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
    EXPECT_TRUE(holder.metadata.empty());
}

// Rebuilding must copy the rows into a buffer of its own: the address differs from the view's
// data, but all 624 bytes match. The holder keeps its view with both rows.
TEST(ReadAlignmentHelperTest, RebuildCopiesRowsAndLeavesHolderAlone) {
    ReadHolder holder;
    add_table(holder, {{"chr1", '+', 10, 0.5f, 0}, {"chr2", '-', 20, 0.25f, 1}});
    const void* view_data = holder.datasets.at(dataset::align_results).data;
    DataTable table = ReadAlignmentHelper::create_alignment_table_from_read_holder(holder);
    EXPECT_EQ(table.num_rows, 2u);
    EXPECT_EQ(table.row_size, 312u);
    EXPECT_NE(static_cast<const void*>(table.data.data()), view_data);
    EXPECT_EQ(std::memcmp(table.data.data(), view_data, 624), 0);
    EXPECT_TRUE(ReadAlignmentHelper::read_holder_contains_alignment_data(holder));
    EXPECT_EQ(holder.datasets.at(dataset::align_results).size, 2u);
}

// An element size of 320 against a 312-byte field layout makes both the rebuild and the metadata
// copy throw, and the metadata copy leaves the holder's metadata empty.
TEST(ReadAlignmentHelperTest, RebuildRejectsViewWhoseElementSizeDiffers) {
    ReadHolder holder;
    add_table(holder, {{"chr1", '+', 1, 1.0f, 0}});
    // A view that claims longer rows than its fields describe would be copied with the wrong
    // row size.
    holder.datasets.at(dataset::align_results).element_size = 320;
    EXPECT_THROW(ReadAlignmentHelper::create_alignment_table_from_read_holder(holder),
                 std::runtime_error);
    EXPECT_THROW(ReadAlignmentHelper::copy_alignment_results_to_metadata(holder),
                 std::runtime_error);
    EXPECT_TRUE(holder.metadata.empty());
}

// fields[3] is GenomeEnd. As a STRING field it is refused by the table the rebuild builds from the
// view's fields, and the table's own error message reaches the caller.
TEST(ReadAlignmentHelperTest, RebuildRejectsFieldTheTableRejects) {
    ReadHolder holder;
    add_table(holder, {{"chr1", '+', 1, 1.0f, 0}});
    holder.datasets.at(dataset::align_results).fields[3].type = DataSetType::STRING;
    try {
        (void)ReadAlignmentHelper::create_alignment_table_from_read_holder(holder);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for data table field.");
    }
}

// Only the first row reaches the metadata, and existing keys are overwritten. The 16 alignment
// keys plus "unrelated" give 17 entries: genome, direction, ten ints, bed hits and three floats.
TEST(ReadAlignmentHelperTest, CopiesFirstHitIntoMetadata) {
    ReadHolder holder;
    add_table(holder, {{"chr1", '+', 100, 0.75f, 2}, {"chrX", '-', 900, 0.5f, 1}});
    holder.metadata.insert("alignment_genome_start", std::string("stale"));
    holder.metadata.insert("unrelated", 1.5);

    ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);

    const auto& m = holder.metadata;
    EXPECT_EQ(m.get_value<std::string>("alignment_genome"), "chr1");
    EXPECT_EQ(m.get_value<std::string>("alignment_direction"), "+");
    const char* int_keys[] = {"alignment_genome_start",  "alignment_genome_end",
                              "alignment_strand_start",  "alignment_strand_end",
                              "alignment_num_events",    "alignment_num_insertions",
                              "alignment_num_deletions", "alignment_num_aligned",
                              "alignment_num_correct",   "alignment_score"};
    int expected = 100;
    for (const char* key : int_keys) {
        EXPECT_EQ(m.get_value<int>(key), expected++) << key;
    }
    EXPECT_EQ(m.get_value<int>("alignment_bed_hits"), 2);
    EXPECT_EQ(m.get_value<float>("alignment_coverage"), 0.75f);
    EXPECT_EQ(m.get_value<float>("alignment_identity"), 0.375f);
    EXPECT_EQ(m.get_value<float>("alignment_accuracy"), 0.1875f);
    EXPECT_EQ(m.get_value<double>("unrelated"), 1.5);
    EXPECT_EQ(m.size(), 17u);
    EXPECT_TRUE(ReadAlignmentHelper::read_holder_contains_alignment_data(holder));
}

// A zero Direction byte becomes a string of length 1 holding '\0', not an empty string.
TEST(ReadAlignmentHelperTest, ZeroDirectionByteGivesOneCharacterString) {
    ReadHolder holder;
    add_table(holder, {{"chr1", '\0', 0, 0.0f, 0}});
    ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);
    EXPECT_EQ(holder.metadata.get_value<std::string>("alignment_direction"), std::string(1, '\0'));
}

// With no terminator in the row, the genome is cut at its 253-byte column instead of running into
// the bytes that follow.
TEST(ReadAlignmentHelperTest, GenomeIsReadWithinItsColumn) {
    ReadHolder holder;
    DataTable table = ReadAlignmentHelper::create_alignment_table(1);
    // No zero byte anywhere in the row: the genome must stop at the column's 253 bytes.
    std::memset(table.data.data(), 'G', table.data.size());
    holder.datasets.emplace(dataset::align_results, DataView(table));
    ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);
    EXPECT_EQ(holder.metadata.get_value<std::string>("alignment_genome"), std::string(253, 'G'));
}

// With zero rows, the metadata copy adds no keys and the split returns no entries.
TEST(ReadAlignmentHelperTest, TableWithoutRowsWritesNothing) {
    ReadHolder holder;
    add_table(holder, {});
    ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);
    EXPECT_TRUE(holder.metadata.empty());
    EXPECT_TRUE(
        ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(holder).empty());
}

// A table with only the Genome column makes both calls fail with std::out_of_range, whose text
// "map::at" shows a column lookup through a map.
TEST(ReadAlignmentHelperTest, MissingColumnThrowsMapAt) {
    ReadHolder holder;
    DataTable table;
    table.add_field("Genome", DataSetType::FIXED_STRING, 253);
    table.allocate_rows(1);
    holder.datasets.emplace(dataset::align_results, DataView(table));
    try {
        ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at");
    }
    EXPECT_THROW(ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(holder),
                 std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// SAM and BED splitting

struct SplitCase {
    const char* name;
    std::vector<int> bed_hits;  // one row per entry
    const char* sam_text;       // null: key absent
    const char* bed_text;       // null: key absent
    // Expected SAM line for each row, in row order.
    std::vector<std::string> sam_lines;
    // Expected BED lines for each row, in row order.
    std::vector<std::vector<std::string>> bed_lines;
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SamBedSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Builds one row per bed_hits entry and stores each text only when it is non-null. Each returned
// entry must then match the expected SAM line and BED lines for its row.
TEST_P(SamBedSplitTest, Splits) {
    const SplitCase& c = GetParam();
    ReadHolder holder;
    std::vector<Hit> hits;
    for (int bed_hits : c.bed_hits) {
        hits.push_back({"chr1", '+', 1, 1.0f, bed_hits});
    }
    add_table(holder, hits);
    if (c.sam_text != nullptr) {
        holder.metadata.insert("alignment_sam_record", std::string(c.sam_text));
    }
    if (c.bed_text != nullptr) {
        holder.metadata.insert("alignment_bed_lines", std::string(c.bed_text));
    }
    const std::vector<AlignmentSamLine> lines =
        ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(holder);
    ASSERT_EQ(lines.size(), c.bed_hits.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].sam_line, c.sam_lines[i]);
        EXPECT_EQ(lines[i].bed_lines, c.bed_lines[i]);
    }
}

// The SAM text gives one line per row, split on '\n'. The BED lines are taken in order, BedHits at
// a time: {2, 1} over "a\nb\nc" gives {a, b} and {c}. A row with zero or negative BedHits takes
// none, lines past the end come out empty, and leftover lines are dropped. The name lambda turns
// each case name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamBedSplitTest,
    ::testing::Values(
        SplitCase{
            "BedHitsTwoAndOne", {2, 1}, "s1\ns2", "a\nb\nc", {"s1", "s2"}, {{"a", "b"}, {"c"}}},
        SplitCase{"BedHitsZeroAndTwo", {0, 2}, "s1\ns2", "a\nb", {"s1", "s2"}, {{}, {"a", "b"}}},
        SplitCase{"SamTextShort", {0, 0}, "s1", nullptr, {"s1", ""}, {{}, {}}},
        SplitCase{"NoTexts", {1}, nullptr, nullptr, {""}, {{""}}},
        SplitCase{"EmptyLinesKept", {2}, "\n", "a\n\nb", {""}, {{"a", ""}}},
        SplitCase{"LeftoverLinesIgnored", {1}, "s1\ns2", "a\nb", {"s1"}, {{"a"}}},
        SplitCase{
            "UsedUpTextPadsWithEmptyLines", {2, 1}, "s1\ns2", "a", {"s1", "s2"}, {{"a", ""}, {""}}},
        SplitCase{"NegativeBedHitsTakeNoLines", {-1, 1}, "s1\ns2", "a", {"s1", "s2"}, {{}, {"a"}}},
        SplitCase{"MinIntBedHitsTakeNoLines", {INT_MIN, 2}, "", "a\nb", {"", ""}, {{}, {"a", "b"}}},
        // A text short of a row's BedHits: the row still gets all its lines, the missing ones
        // empty, whatever the other rows asked for.
        SplitCase{"TextShortOfOneRowPadsThatRow", {3}, "s", "a", {"s"}, {{"a", "", ""}}},
        SplitCase{"EveryRowPadsToItsOwnBedHits",
                  {2, 3},
                  "s1\ns2",
                  "a",
                  {"s1", "s2"},
                  {{"a", ""}, {"", "", ""}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// A bogus huge BedHits must not allocate billions of empty lines, nor starve the rows after
// it: each row takes the text's lines it asks for plus a bounded number of empty ones.
TEST(ReadAlignmentHelperTest, HugeBedHitsArePaddedWithinABoundPerRow) {
    // The first huge row takes both text lines and then padding. The second row gets padding only,
    // and the last row's two lines are empty because the text is used up.
    ReadHolder holder;
    add_table(holder, {{"chr1", '+', 1, 1.0f, INT_MAX},
                       {"chr1", '+', 1, 1.0f, INT_MAX},
                       {"chr1", '+', 1, 1.0f, 2}});
    holder.metadata.insert("alignment_bed_lines", std::string("a\nb"));
    const auto lines =
        ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(holder);
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_GE(lines[0].bed_lines.size(), 3u);
    EXPECT_EQ(lines[0].bed_lines[0], "a");
    EXPECT_EQ(lines[0].bed_lines[1], "b");
    // Both huge rows are capped alike: the text's lines do not count against the padding.
    EXPECT_EQ(lines[0].bed_lines.size() - 2, lines[1].bed_lines.size());
    EXPECT_LE(lines[1].bed_lines.size(), 1024u);
    for (std::size_t row = 0; row < 2; ++row) {
        // In row 0 the empty padding starts after its two text lines, "a" and "b".
        for (std::size_t i = row == 0 ? 2 : 0; i < lines[row].bed_lines.size(); ++i) {
            EXPECT_EQ(lines[row].bed_lines[i], "") << "row " << row << " line " << i;
        }
    }
    EXPECT_EQ(lines[2].bed_lines, (std::vector<std::string>{"", ""}));
}

// Keys holding an int or a float instead of a string read as empty text. The row still gets one
// empty BED line, because its BedHits is 1.
TEST(ReadAlignmentHelperTest, NonStringTextKeysReadAsEmpty) {
    ReadHolder holder;
    add_table(holder, {{"chr1", '+', 1, 1.0f, 1}});
    holder.metadata.insert("alignment_sam_record", 5);
    holder.metadata.insert("alignment_bed_lines", 1.0f);
    const auto lines =
        ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(holder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sam_line, "");
    EXPECT_EQ(lines[0].bed_lines, std::vector<std::string>{""});
}

}  // namespace
