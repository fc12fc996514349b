/*
 * Tests for DataTable, a table that stores fixed-size rows in one byte buffer. add_field places
 * each column at an offset aligned to its type and grows row_size. allocate_rows then rounds
 * row_size up to a multiple of 8 and zero-fills num_rows rows. view_field and view_string_field
 * hand out a pointer into the first row plus a step to later rows. The tests cover column layout,
 * refused fields that must leave the table unchanged, size overflow, views over zero rows, and
 * moves.
 */
#include "data_wrappers/data_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wemb::data_wrappers::DataSetType;
using wemb::data_wrappers::DataTable;
using wemb::data_wrappers::Field;

// A size of 0 asks for the type's own size for numeric columns. For FIXED_STRING it is the
// character count, and the column takes one more byte.
struct ColumnSpec {
    std::string name;
    DataSetType type;
    std::size_t size;
};

// offsets lists the expected start of each column. row_size_before_rows is the end of the last
// column, and row_size is that value rounded up by allocate_rows.
struct LayoutCase {
    const char* name;
    std::vector<ColumnSpec> columns;
    std::vector<std::size_t> offsets;
    std::size_t row_size_before_rows;
    std::size_t row_size;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class TableLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TableLayoutTest, PlacesColumnsAndRoundsRows) {
    const LayoutCase& c = GetParam();
    DataTable table;
    for (const auto& column : c.columns) {
        table.add_field(column.name, column.type, column.size);
    }
    ASSERT_EQ(table.fields.size(), c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
        EXPECT_EQ(table.fields[i].offset, c.offsets[i]) << table.fields[i].name;
    }
    // Until rows are allocated, row_size is the unrounded end of the last column.
    EXPECT_EQ(table.row_size, c.row_size_before_rows);
    table.allocate_rows(3);
    EXPECT_EQ(table.row_size, c.row_size);
    EXPECT_EQ(table.num_rows, 3u);
    EXPECT_EQ(table.data.size(), 3 * c.row_size);
    // Every byte of each new row must start at zero.
    for (char byte : table.data) {
        ASSERT_EQ(byte, 0);
    }
}

// The 253-character string takes bytes 0 to 253 and the INT8 takes byte 254. The first INT32 then
// skips one padding byte to start at 256.
std::vector<ColumnSpec> alignment_like_columns(std::size_t int_columns) {
    std::vector<ColumnSpec> columns = {{"Genome", DataSetType::FIXED_STRING, 253},
                                       {"Direction", DataSetType::INT8, 1}};
    for (std::size_t i = 0; i < int_columns; ++i) {
        columns.push_back({"C" + std::to_string(i), DataSetType::INT32, 0});
    }
    return columns;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableLayoutTest,
    ::testing::Values(
        LayoutCase{"StringThenByteThenInt", alignment_like_columns(1), {0, 254, 256}, 260, 264},
        // 254 + 1 + 1 padding + 14 x 4: the 312-byte alignment row, already a multiple of 8.
        LayoutCase{"AlignmentRow",
                   alignment_like_columns(14),
                   {0, 254, 256, 260, 264, 268, 272, 276, 280, 284, 288, 292, 296, 300, 304, 308},
                   312,
                   312},
        LayoutCase{"RoundsTo312",
                   [] {
                       // Thirteen INT32 columns end at 308, so the INT16 sits at 308 and ends at
                       // 310, which rounds up to 312.
                       auto columns = alignment_like_columns(13);
                       columns.push_back({"Short", DataSetType::INT16, 2});
                       return columns;
                   }(),
                   {0, 254, 256, 260, 264, 268, 272, 276, 280, 284, 288, 292, 296, 300, 304, 308},
                   310,
                   312},
        LayoutCase{"MultipleOfEightStays",
                   {{"a", DataSetType::INT64, 0}, {"b", DataSetType::FLOAT64, 8}},
                   {0, 8},
                   16,
                   16},
        LayoutCase{"NumericAlignedToOwnSize",
                   {{"a", DataSetType::UINT8, 0},
                    {"b", DataSetType::UINT16, 0},
                    {"c", DataSetType::INT8, 0},
                    {"d", DataSetType::FLOAT64, 0},
                    {"e", DataSetType::INT32, 0}},
                   {0, 2, 4, 8, 16},
                   20,
                   24},
        LayoutCase{"StringAlignedToFour",
                   {{"a", DataSetType::INT8, 0}, {"s", DataSetType::FIXED_STRING, 3}},
                   {0, 4},
                   8,
                   8}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct RejectCase {
    const char* name;
    DataSetType type;
    std::size_t size;
    const char* message;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class TableRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(TableRejectTest, RejectsAndLeavesTableUnchanged) {
    const RejectCase& c = GetParam();
    DataTable table;
    // The table already holds one INT8 column, so a row_size of 1 afterwards shows that nothing
    // from the refused field was kept.
    table.add_field("first", DataSetType::INT8, 0);
    try {
        table.add_field("bad", c.type, c.size);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(table.fields.size(), 1u);
    EXPECT_EQ(table.field_index.count("bad"), 0u);
    EXPECT_EQ(table.row_size, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableRejectTest,
    ::testing::Values(
        RejectCase{"WrongNumericSize", DataSetType::INT32, 8,
                   "Specified type size does not match actual type size."},
        RejectCase{"StringWithoutSize", DataSetType::FIXED_STRING, 0,
                   "Must specify a size for string fields."},
        RejectCase{"StdString", DataSetType::STRING, 4, "Invalid data type for data table field."},
        RejectCase{"Struct", DataSetType::STRUCT, 0, "Invalid data type for data table field."},
        RejectCase{"Unset", DataSetType::UNSET, 0, "Invalid data type for data table field."},
        RejectCase{"OutOfRangeCode", static_cast<DataSetType>(-1), 1,
                   "Invalid data type for data table field."}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST(DataTableTest, NumericSizeZeroTakesTypeSize) {
    DataTable table;
    table.add_field("n", DataSetType::INT32, 0);
    EXPECT_EQ(table.fields[0].size, 4u);
}

TEST(DataTableTest, AddingFieldAfterRowsAreAllocatedIsRefused) {
    DataTable table;
    table.add_field("a", DataSetType::INT32, 0);
    table.allocate_rows(2);
    EXPECT_THROW(table.add_field("b", DataSetType::INT64, 0), std::runtime_error);
    EXPECT_EQ(table.fields.size(), 1u);
    // The single 4-byte column was rounded to an 8-byte row, so 2 rows take 16 bytes, and the
    // refused add changed neither.
    EXPECT_EQ(table.row_size, 8u);
    EXPECT_EQ(table.data.size(), 16u);
}

TEST(DataTableTest, DuplicateNameAddsSecondColumnAndRepointsName) {
    DataTable table;
    table.add_field("x", DataSetType::INT8, 0);
    // The duplicate name still gets a new INT32 column at offset 4, and the name now maps to that
    // newer column.
    table.add_field("x", DataSetType::INT32, 0);
    ASSERT_EQ(table.fields.size(), 2u);
    EXPECT_EQ(table.field_index.at("x"), 1u);
    EXPECT_EQ(table.row_size, 8u);
}

TEST(DataTableTest, ViewFieldStridesOverRows) {
    DataTable table;
    table.add_field("tag", DataSetType::INT8, 0);
    table.add_field("value", DataSetType::FLOAT32, 0);
    table.add_field("count", DataSetType::INT32, 0);
    // tag at 0, value at 4 and count at 8 end the row at 12, which rounds up to 16.
    table.allocate_rows(3);  // 12 bytes per row -> 16
    auto values = table.view_field<float>("value");
    auto counts = table.view_field<int>("count");
    EXPECT_EQ(values.size, 3u);
    // The stride counts elements, not bytes: a 16-byte row over 4-byte floats is 4.
    EXPECT_EQ(values.stride, 4u);
    for (std::size_t row = 0; row < 3; ++row) {
        values.data[row * values.stride] = 0.5f * static_cast<float>(row);
        counts.data[row * counts.stride] = static_cast<int>(row) + 100;
    }
    float stored = 0;
    // Row 2 starts at byte 32, and value sits 4 bytes in, where 0.5 * 2 = 1.0 was written.
    std::memcpy(&stored, table.data.data() + 2 * 16 + 4, sizeof(stored));
    EXPECT_EQ(stored, 1.0f);
    int count = 0;
    std::memcpy(&count, table.data.data() + 1 * 16 + 8, sizeof(count));
    EXPECT_EQ(count, 101);
}

TEST(DataTableTest, ViewFieldComparesOnlySize) {
    DataTable table;
    table.add_field("f", DataSetType::FLOAT32, 0);
    table.add_field("b", DataSetType::INT8, 0);
    table.allocate_rows(1);
    table.view_field<float>("f").data[0] = 1.0f;
    // Only element sizes are compared, so an int view of the float column reads the raw bits of
    // 1.0f.
    EXPECT_EQ(table.view_field<int>("f").data[0], 0x3f800000);
    try {
        (void)table.view_field<int>("b");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VecView type not compatible with field type.");
    }
    try {
        (void)table.view_field<int>("nope");
        FAIL();
    } catch (const std::out_of_range& e) {
        // The unknown name reaches std::map::at, whose exception passes through unchanged.
        EXPECT_STREQ(e.what(), "map::at");
    }
    EXPECT_THROW(table.view_string_field("nope"), std::out_of_range);
}

TEST(DataTableTest, ZeroRowsGiveEmptyViews) {
    DataTable table;
    table.add_field("n", DataSetType::INT32, 0);
    table.allocate_rows(0);
    // Zero rows allocate no bytes, so the views report size 0 and the string view gives a null
    // pointer.
    EXPECT_TRUE(table.data.empty());
    auto view = table.view_field<int>("n");
    EXPECT_EQ(view.size, 0u);
    EXPECT_EQ(table.view_string_field("n").first, nullptr);
}

TEST(DataTableTest, ViewOfTinyRowThrowsZeroStride) {
    DataTable table;
    table.add_field("n", DataSetType::INT32, 0);
    // Before allocate_rows the row is 4 bytes, below sizeof(long).
    table.add_field("b", DataSetType::INT8, 0);
    EXPECT_THROW(table.view_field<std::int64_t>("n"), std::runtime_error);
}

TEST(DataTableTest, StringFieldAddressAndDistance) {
    DataTable table;
    table.add_field("Direction", DataSetType::INT8, 0);
    table.add_field("Name", DataSetType::FIXED_STRING, 9);
    table.add_field("Score", DataSetType::INT32, 0);
    // Direction at 0, then Name aligned to 4 takes 9 + 1 bytes to 14. Score is aligned to 16 and
    // ends at 20, which rounds up to 24.
    table.allocate_rows(2);  // 4 + 10 -> 14, + pad -> 16 + 4 = 20 -> 24
    ASSERT_EQ(table.row_size, 24u);
    auto name = table.view_string_field("Name");
    EXPECT_EQ(name.first, table.data.data() + 4);
    // For the string column the step is the row size in bytes, so first + second addresses row 1's
    // copy. For the INT32 column the step is 24 / 4 = 6.
    EXPECT_EQ(name.second, 24u);
    // This writes into row 1's Name column at byte 24 + 4.
    std::strcpy(name.first + name.second, "chr2");
    EXPECT_STREQ(table.data.data() + 24 + 4, "chr2");
    auto score = table.view_string_field("Score");
    EXPECT_EQ(score.first, table.data.data() + 16);
    EXPECT_EQ(score.second, 6u);
}

TEST(DataTableTest, MoveExchangesEverything) {
    DataTable source;
    source.add_field("n", DataSetType::INT32, 0);
    source.allocate_rows(4);
    const char* buffer = source.data.data();
    DataTable target(std::move(source));
    // The buffer moves without being copied, since the data pointer is the same.
    EXPECT_EQ(target.data.data(), buffer);
    EXPECT_EQ(target.num_rows, 4u);
    EXPECT_EQ(target.row_size, 8u);
    EXPECT_TRUE(source.data.empty());
    EXPECT_TRUE(source.fields.empty());
    EXPECT_EQ(source.num_rows, 0u);
    EXPECT_EQ(source.row_size, 0u);
    // The moved-from table is reset fully, so a new field starts again at offset 0.
    source.add_field("reused", DataSetType::INT8, 0);  // moved-from table is a new table
    EXPECT_EQ(source.fields[0].offset, 0u);
}

TEST(DataTableTest, StringSizeThatWouldWrapTheRowSizeIsRefused) {
    constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
    DataTable table;
    table.add_field("first", DataSetType::INT8, 0);
    // SIZE_MAX plus the terminator byte wraps to exactly the offset; the others wrap past it.
    for (const std::size_t size : {MAX, MAX - 1, MAX - 4}) {
        SCOPED_TRACE(size);
        // Each huge size must throw length_error, and after each attempt the column list, name map
        // and row size must be as before.
        EXPECT_THROW(table.add_field("huge", DataSetType::FIXED_STRING, size), std::length_error);
        EXPECT_EQ(table.fields.size(), 1u);
        EXPECT_EQ(table.field_index.count("huge"), 0u);
        EXPECT_EQ(table.row_size, 1u);
    }
    // A row that already fills nearly everything cannot take even a one-byte string.
    DataTable nearly_full;
    nearly_full.add_field("big", DataSetType::FIXED_STRING, MAX - 8);
    // MAX - 8 characters plus the terminator end the row at MAX - 7.
    EXPECT_EQ(nearly_full.row_size, MAX - 7);
    // Both the 8-character string and the INT64 would need bytes past the largest size_t, so both
    // are refused.
    EXPECT_THROW(nearly_full.add_field("more", DataSetType::FIXED_STRING, 8), std::length_error);
    EXPECT_THROW(nearly_full.add_field("n", DataSetType::INT64, 0), std::length_error);
    EXPECT_EQ(nearly_full.fields.size(), 1u);
    EXPECT_EQ(nearly_full.row_size, MAX - 7);
}

TEST(DataTableTest, OverflowingRowCountThrows) {
    DataTable table;
    table.add_field("n", DataSetType::INT64, 0);
    // The INT64 row is 8 bytes, and max / 4 rows of 8 bytes would exceed what size_t can hold.
    EXPECT_THROW(table.allocate_rows(std::numeric_limits<std::size_t>::max() / 4),
                 std::length_error);
}

}  // namespace
