/*
 * Checks how DataView wraps several kinds of buffer: vectors, strings, matrix views over vectors,
 * and DataTable rows. The view either borrows the caller's storage or takes it over by move, and
 * the tests check what its fields report in each case. Owned storage is moved, not copied, so
 * tests compare the view's data pointer with the caller's earlier buffer address and expect the
 * caller's container to be empty afterwards. A view that is moved from or cleared must be fully
 * reset, which expect_empty checks field by field. The construction checks of MatView and VecView
 * are covered as well.
 */
#include "data_wrappers/data_view.h"
#include "data_wrappers/data_table.h"
#include "common/mat_view.h"
#include "common/vec_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using wemb::data_wrappers::DataSetType;
using wemb::data_wrappers::DataTable;
using wemb::data_wrappers::DataView;
using wemb::data_wrappers::MatView;
using wemb::data_wrappers::VecView;

// Asserts that every field of a DataView is in its reset state. It is reused for new, moved-from
// and cleared views, so a field left set by a move or a clear shows up here.
void expect_empty(const DataView& view) {
    EXPECT_EQ(view.type, DataSetType::UNSET);
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.str, nullptr);
    EXPECT_EQ(view.element_size, 0u);
    EXPECT_EQ(view.size, 0u);
    EXPECT_EQ(view.rows, 0u);
    EXPECT_EQ(view.cols, 0u);
    EXPECT_TRUE(view.fields.empty());
    EXPECT_EQ(view.owner, nullptr);
    EXPECT_TRUE(view.metadata.empty());
}

TEST(DataViewTest, NewViewIsEmpty) {
    expect_empty(DataView());
}

TEST(DataViewTest, BorrowingVectorViewSharesTheElements) {
    std::vector<float> values = {1.5f, 2.5f, 3.5f};
    // With false the view borrows: owner stays null and data is the vector's own buffer, so the
    // later write to values[1] is seen through the view.
    DataView view(values, false);
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(view.data, values.data());
    EXPECT_EQ(view.type, DataSetType::FLOAT32);
    EXPECT_EQ(view.element_size, 4u);
    EXPECT_EQ(view.size, 3u);
    EXPECT_EQ(view.owner, nullptr);
    values[1] = 9.0f;
    EXPECT_EQ(view.typed_data<float>()[1], 9.0f);
}

TEST(DataViewTest, OwningVectorViewTakesTheBufferWithoutCopying) {
    std::vector<std::uint32_t> values = {10, 20, 30};
    const std::uint32_t* buffer = values.data();
    // With true the vector's buffer is moved into the view. The caller's vector ends empty while
    // data still equals the address taken before, which shows no copy was made.
    DataView view(values, true);
    EXPECT_TRUE(values.empty());
    EXPECT_NE(view.owner, nullptr);
    EXPECT_EQ(view.data, buffer);
    EXPECT_EQ(view.type, DataSetType::UINT32);
    EXPECT_EQ(view.size, 3u);
    EXPECT_EQ(view.typed_data<std::uint32_t>()[2], 30u);
}

TEST(DataViewTest, Int16ViewTypedAccess) {
    std::vector<std::int16_t> signal = {-3, 0, 1200};
    DataView view(signal, true);
    EXPECT_EQ(view.type, DataSetType::INT16);
    EXPECT_EQ(view.element_size, 2u);
    EXPECT_EQ(view.typed_data<std::int16_t>()[0], -3);
    // typed_data checks the requested element type, not just its width: uint16_t has the same
    // 2-byte width as the stored INT16 yet still throws.
    try {
        (void)view.typed_data<std::uint16_t>();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid array type requested.");
    }
}

// One parameter set for StringViewTest: name becomes the test name, text is the content and own
// chooses owning or borrowing.
struct StringCase {
    const char* name;
    std::string text;
    bool own;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

class StringViewTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringViewTest, ViewsTheTextAndSurvivesMoves) {
    const StringCase& c = GetParam();
    std::string text = c.text;
    // A string is viewed as one element whose element_size counts the terminating NUL; for
    // example, "ACGT" gives size 1 and element_size 5.
    DataView view(text, c.own);
    EXPECT_EQ(view.type, DataSetType::STRING);
    EXPECT_EQ(view.size, 1u);
    EXPECT_EQ(view.element_size, c.text.size() + 1);
    if (c.own) {
        EXPECT_TRUE(text.empty());
        EXPECT_NE(view.owner, nullptr);
    } else {
        // A borrowed string keeps str pointing at the caller's own string object.
        EXPECT_EQ(view.str, &text);
        EXPECT_EQ(view.data, text.data());
    }
    // Move the view twice; a short owned string lives inside its string object, so this
    // catches a view that still points at the caller's (moved-from) string.
    DataView moved(std::move(view));
    DataView target(std::move(moved));
    // Both intermediate views must be fully reset after being moved from.
    expect_empty(view);
    expect_empty(moved);
    ASSERT_NE(target.str, nullptr);
    EXPECT_EQ(*target.str, c.text);
    // data must follow the string object now held by target, not its old location.
    EXPECT_EQ(static_cast<const char*>(target.data), target.str->data());
    EXPECT_EQ(std::string(static_cast<const char*>(target.data)), c.text.c_str());
    // The byte after the text must be the NUL terminator, for the empty and the 300-character
    // cases alike.
    EXPECT_EQ(static_cast<const char*>(target.data)[c.text.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(Cases, StringViewTest,
                         ::testing::Values(StringCase{"EmptyOwned", "", true},
                                           StringCase{"EmptyBorrowed", "", false},
                                           StringCase{"ShortOwned", "ACGT", true},
                                           StringCase{"ShortBorrowed", "ACGT", false},
                                           StringCase{"LongOwned", std::string(300, 'G'), true}),
                         [](const ::testing::TestParamInfo<StringCase>& info) {
                             return info.param.name;
                         });

TEST(DataViewTest, ClearReleasesOwnedStorageAndIsIdempotent) {
    std::string text = "quality";
    DataView view(text, true);
    view.metadata.insert("k", 1);
    // clear must reset every field, metadata included, and a second clear on an already reset view
    // must change nothing.
    view.clear();
    expect_empty(view);
    view.clear();
    expect_empty(view);
}

TEST(DataViewTest, MovedFromViewCanBeDestroyedWithoutHarmingTarget) {
    std::vector<float> values(1000, 0.5f);
    // The source lives on the heap so it can be destroyed while target is still in use; destroying
    // it must not free the buffer or metadata that moved into target.
    auto source = std::make_unique<DataView>(values, true);
    source->metadata.insert("note", std::string("kept"));
    DataView target(std::move(*source));
    source.reset();
    EXPECT_EQ(target.typed_data<float>()[999], 0.5f);
    EXPECT_EQ(target.metadata.get_value<std::string>("note"), "kept");
}

// ---------------------------------------------------------------------------------------------
// Matrix views

TEST(DataViewTest, MatrixViewOverOwnedBuffer) {
    std::vector<unsigned char> storage(24);
    for (std::size_t i = 0; i < storage.size(); ++i) {
        storage[i] = static_cast<unsigned char>(i);
    }
    const unsigned char* buffer = storage.data();
    MatView<unsigned char> m;
    // The last two arguments are strides; with 8 and 1 the 3x8 view covers 24 consecutive
    // elements, matching the 24-byte storage, so element 23 holds 23.
    m.view(storage.data(), 3, 8, 8, 1);
    // Passing the storage vector hands its buffer to the view: storage ends empty and data keeps
    // the old address.
    DataView view(m, storage);
    EXPECT_TRUE(storage.empty());
    EXPECT_EQ(view.type, DataSetType::UINT8);
    EXPECT_EQ(view.element_size, 1u);
    EXPECT_EQ(view.rows, 3u);
    EXPECT_EQ(view.cols, 8u);
    EXPECT_EQ(view.size, 24u);
    EXPECT_EQ(view.data, buffer);
    EXPECT_EQ(view.typed_data<std::uint8_t>()[23], 23);
}

TEST(DataViewTest, FloatMatrixView) {
    std::vector<float> storage(6, 1.0f);
    MatView<float> m;
    m.view(storage.data(), 2, 3, 3, 1);
    DataView view(m, storage);
    EXPECT_EQ(view.type, DataSetType::FLOAT32);
    EXPECT_EQ(view.element_size, 4u);
    EXPECT_EQ(view.size, 6u);
}

// One case for MatrixFitTest: null_data uses a null pointer, a negative first points into a
// separate buffer, and fits says whether the view must accept the extents.
struct MatrixFitCase {
    const char* name;
    std::size_t storage_size;
    std::ptrdiff_t first;  // offset of m.data from the storage buffer, in elements
    bool null_data;
    std::size_t rows;
    std::size_t cols;
    bool fits;
};

void PrintTo(const MatrixFitCase& c, std::ostream* os) {
    *os << c.name;
}

class MatrixFitTest : public ::testing::TestWithParam<MatrixFitCase> {};

TEST_P(MatrixFitTest, ExtentsMustFitTheOwnedBuffer) {
    const MatrixFitCase& c = GetParam();
    std::vector<unsigned char> storage(c.storage_size, 7);
    std::vector<unsigned char> elsewhere(64, 1);
    const unsigned char* first = nullptr;
    if (!c.null_data) {
        // A negative offset aims the view at elsewhere, which the view does not own, so the
        // extents check must reject it.
        first = c.first < 0 ? elsewhere.data() : storage.data() + c.first;
    }
    MatView<unsigned char> m;
    // The first stride equals cols so that rows are packed. Zero columns use 1 instead, because
    // zero strides throw (see ZeroStrideThrowsWithBothStrides).
    m.view(first, c.rows, c.cols, c.cols == 0 ? 1 : c.cols, 1);
    if (c.fits) {
        DataView view(m, storage);
        EXPECT_EQ(view.size, c.rows * c.cols);
        EXPECT_TRUE(storage.empty());
        const auto* bytes = view.typed_data<std::uint8_t>();
        for (std::size_t i = 0; i < view.size; ++i) {
            EXPECT_EQ(bytes[i], 7);  // every element lies in the owned buffer
        }
    } else {
        // On rejection DataView must throw before moving from storage.
        EXPECT_THROW(DataView(m, storage), std::runtime_error);
        EXPECT_EQ(storage.size(), c.storage_size);  // caller's container untouched
    }
}

// OffsetInside places 24 elements at offset 6 in a 30-element buffer, ending exactly at 30.
// OffsetPushesPastEnd needs 1 + 24 = 25 elements of 24. ZeroColumns needs 0 elements, so empty
// storage fits. OverflowingExtents uses 2^(n-1) rows for an n-bit size_t, so rows * 2 wraps to 0,
// and the view must still reject it rather than treat it as fitting.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixFitTest,
    ::testing::Values(MatrixFitCase{"Exact", 24, 0, false, 3, 8, true},
                      MatrixFitCase{"SmallerThanStorage", 30, 0, false, 3, 8, true},
                      MatrixFitCase{"OffsetInside", 30, 6, false, 3, 8, true},
                      MatrixFitCase{"TooManyRows", 24, 0, false, 4, 8, false},
                      MatrixFitCase{"OffsetPushesPastEnd", 24, 1, false, 3, 8, false},
                      MatrixFitCase{"OtherBuffer", 24, -1, false, 2, 8, false},
                      MatrixFitCase{"NullData", 24, 0, true, 3, 8, false},
                      MatrixFitCase{"EmptyStorage", 0, 0, false, 1, 1, false},
                      MatrixFitCase{"ZeroColumns", 0, 0, false, 5, 0, true},
                      MatrixFitCase{"OverflowingExtents", 24, 0, false,
                                    std::numeric_limits<std::size_t>::max() / 2 + 1, 2, false}),
    [](const ::testing::TestParamInfo<MatrixFitCase>& info) { return info.param.name; });

TEST(MatViewTest, ZeroStrideThrowsWithBothStrides) {
    unsigned char byte = 0;
    MatView<unsigned char> m;
    try {
        // Both strides appear in the message in argument order, here (0,1).
        m.view(&byte, 1, 1, 0, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Strides (0,1) cannot be zero.");
    }
    EXPECT_THROW(m.view(&byte, 1, 1, 4, 0), std::runtime_error);
    // A failed view leaves the MatView as it was, with data still null.
    EXPECT_EQ(m.data, nullptr);  // nothing stored on failure
}

TEST(VecViewTest, ConstructionChecks) {
    int value = 0;
    try {
        // VecView rejects a zero stride and a null pointer with a nonzero size, but accepts null
        // with size 0.
        VecView<int> v(&value, 1, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Stride cannot be zero.");
    }
    try {
        VecView<int> v(nullptr, 1, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot view nullptr with size > 0");
    }
    VecView<int> empty(nullptr, 0, 1);
    EXPECT_EQ(empty.size, 0u);
}

// ---------------------------------------------------------------------------------------------
// Table views

TEST(DataViewTest, TableViewTakesTheTableOver) {
    // The table gets 16 fields, for which the test expects a 312-byte row. allocate_rows(2) then
    // makes row 1 start at byte 312, where a marker byte is written to check that the data
    // survives moves.
    DataTable table;
    table.add_field("Genome", DataSetType::FIXED_STRING, 253);
    table.add_field("Direction", DataSetType::INT8, 0);
    for (int i = 0; i < 13; ++i) {
        table.add_field("I" + std::to_string(i), DataSetType::INT32, 0);
    }
    table.add_field("Last", DataSetType::INT32, 4);  // 16 columns: the 312-byte alignment row
    table.allocate_rows(2);
    table.data[312] = 'x';  // row 1, first byte
    const char* buffer = table.data.data();

    // Viewing a table takes it over: data, fields, field_index, row_size and num_rows are all
    // moved out or reset, and the view reports STRUCT with one element per row.
    DataView view(table);
    EXPECT_EQ(view.type, DataSetType::STRUCT);
    EXPECT_EQ(view.size, 2u);
    EXPECT_EQ(view.element_size, 312u);
    EXPECT_EQ(view.data, buffer);
    ASSERT_EQ(view.fields.size(), 16u);
    EXPECT_EQ(view.fields.front().name, "Genome");
    EXPECT_EQ(view.fields.back().name, "Last");
    EXPECT_TRUE(table.data.empty());
    EXPECT_TRUE(table.fields.empty());
    EXPECT_TRUE(table.field_index.empty());
    EXPECT_EQ(table.row_size, 0u);
    EXPECT_EQ(table.num_rows, 0u);

    DataView moved(std::move(view));
    // After the move the marker in row 1 is still readable through the new view.
    EXPECT_EQ(static_cast<const char*>(moved.data)[312], 'x');
    EXPECT_EQ(moved.fields.size(), 16u);
    expect_empty(view);
}

TEST(DataViewTest, TableViewOfEmptyTable) {
    DataTable table;
    // An empty table still yields a STRUCT view, with a null data pointer because no rows were
    // allocated.
    DataView view(table);
    EXPECT_EQ(view.type, DataSetType::STRUCT);
    EXPECT_EQ(view.size, 0u);
    EXPECT_EQ(view.data, nullptr);
}

}  // namespace
