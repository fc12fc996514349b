// Guards of the read conversion that Python code cannot reach: views that break the data
// model's invariants (a broken library or engine could hand one over), float narrowing,
// and library text that is not UTF-8. Runs the conversion code in an embedded interpreter.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"
#include "python/align_results.h"
#include "python/read_conversion.h"

namespace py = pybind11;
namespace dw = wemb::data_wrappers;
using plinx::python::dataview_to_array;

namespace {

// Starts one embedded interpreter for the whole test program, before the first test runs, and
// registers the AlignResults dtype the struct cases below depend on.
class PythonEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The interpreter is created before the dtype registration and before any test touches
        // pybind11.
        m_interpreter = std::make_unique<py::scoped_interpreter>();
        plinx::python::register_align_results_dtype();
    }
    // Resetting here ends the interpreter after the last test has run, not later during static
    // destruction.
    void TearDown() override { m_interpreter.reset(); }

private:
    std::unique_ptr<py::scoped_interpreter> m_interpreter;
};

// Google Test takes ownership of the environment; the pointer is kept only so the registration
// runs during static initialization.
const auto* const python_environment = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

// A borrowing view over caller storage, with every shape member set by hand.
dw::DataView raw_view(void* data, dw::DataSetType type, std::size_t element_size, std::size_t size,
                      std::size_t rows = 0, std::size_t cols = 0) {
    // The fields list is left empty. Zero rows and cols are the defaults that the one-dimensional
    // cases below rely on.
    dw::DataView view;
    view.data = data;
    view.type = type;
    view.element_size = element_size;
    view.size = size;
    view.rows = rows;
    view.cols = cols;
    return view;
}

// Returns the runtime_error text, or "no error" when the conversion succeeds, so a case that fails
// prints what actually happened. Exceptions of any other type still propagate.
std::string runtime_error_text(const dw::DataView& view) {
    try {
        dataview_to_array(view);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Matches the fallback result: one dimension, zero length, float64. The default view and a struct
// whose field name does not match both give this result.
bool is_empty_float64(const py::array& array) {
    return array.ndim() == 1 && array.shape(0) == 0 && array.dtype().is(py::dtype::of<double>());
}

}  // namespace

// Fifteen cells viewed as 3 x 5: cell 14 holds 14 / 2 = 7.0 and lands at row 2, column 4. The
// differing data pointer shows the array owns its own copy instead of borrowing the vector's
// storage.
TEST(DataviewToArray, TwoDimensionalViewGivesRowsByCols) {
    std::vector<float> cells(15);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i] = static_cast<float>(i) / 2;
    }
    const auto array =
        dataview_to_array(raw_view(cells.data(), dw::DataSetType::FLOAT32, 4, 15, 3, 5));
    ASSERT_EQ(array.ndim(), 2);
    EXPECT_EQ(array.shape(0), 3);
    EXPECT_EQ(array.shape(1), 5);
    EXPECT_TRUE(array.dtype().is(py::dtype::of<float>()));
    EXPECT_EQ(static_cast<const float*>(array.data())[14], 7.0f);
    EXPECT_NE(array.data(), static_cast<const void*>(cells.data()));  // a copy
}

// One malformed view together with the exact runtime_error text it must produce. null_data swaps
// the buffer pointer for nullptr.
struct BadView {
    const char* name;
    dw::DataSetType type;
    std::size_t element_size, size, rows, cols;
    bool null_data;
    std::string message;
};

// Google Test uses this to print the parameter; only the case name is written.
void PrintTo(const BadView& c, std::ostream* os) {
    *os << c.name;
}

class DataviewToArrayRefuses : public ::testing::TestWithParam<BadView> {};

// Each of these would read past the 64-byte buffer (or through null) if it were copied.
TEST_P(DataviewToArrayRefuses, WithRuntimeError) {
    const BadView& c = GetParam();
    std::vector<std::uint8_t> buffer(64);
    auto view = raw_view(c.null_data ? nullptr : buffer.data(), c.type, c.element_size, c.size,
                         c.rows, c.cols);
    // Struct views get the one "Genome" FIXED_STRING field that StructViews shows converting, so
    // the struct case fails on its element size and nothing else.
    if (c.type == dw::DataSetType::STRUCT) {
        view.fields.push_back(dw::Field{"Genome", dw::DataSetType::FIXED_STRING});
    }
    EXPECT_EQ(runtime_error_text(view), c.message);
}

// Worked numbers: INT32 needs 4 bytes but the view claims 1; 2 x 3 = 6 matches neither 640 nor 4;
// max x 2 does not fit in size_t; (max / 4) elements of 8 bytes each exceed the size_t range; 3
// elements with null data; the struct dtype is 312 bytes against the 300 claimed. The lambda names
// each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    MalformedViews, DataviewToArrayRefuses,
    ::testing::Values(
        BadView{"ElementSizeMismatch", dw::DataSetType::INT32, 1, 4, 0, 0, false,
                "Python data type size (4) for DataType 2 does not match input data size (1)"},
        BadView{"SizeAboveRowsByCols", dw::DataSetType::UINT8, 1, 640, 2, 3, false,
                "Dataset size (640) does not match rows x cols (2 x 3)"},
        BadView{"SizeBelowRowsByCols", dw::DataSetType::UINT16, 2, 4, 2, 3, false,
                "Dataset size (4) does not match rows x cols (2 x 3)"},
        BadView{"RowsByColsOverflow", dw::DataSetType::UINT8, 1, 0,
                std::numeric_limits<std::size_t>::max(), 2, false,
                "Dataset size (0) does not match rows x cols (18446744073709551615 x 2)"},
        BadView{"BytesOverflow", dw::DataSetType::UINT64, 8,
                std::numeric_limits<std::size_t>::max() / 4, 0, 0, false,
                "Dataset of 4611686018427387903 elements is too large"},
        BadView{"NoData", dw::DataSetType::INT16, 2, 3, 0, 0, true,
                "Dataset of 3 elements has no data"},
        BadView{"StructElementSize", dw::DataSetType::STRUCT, 300, 1, 0, 0, false,
                "Python data type size (312) for DataType 12 does not match input data size "
                "(300)"}),
    [](const ::testing::TestParamInfo<BadView>& info) { return std::string(info.param.name); });

// Two AlignResults rows with element size 312, the dtype size that the struct refusal message
// reports. The score of row 1 must survive the copy.
TEST(DataviewToArray, StructViews) {
    std::vector<plinx::AlignResults> rows(2);
    rows[1].score = 77;
    auto genome = raw_view(rows.data(), dw::DataSetType::STRUCT, 312, 2);
    genome.fields.push_back(dw::Field{"Genome", dw::DataSetType::FIXED_STRING});
    const auto array = dataview_to_array(genome);
    ASSERT_EQ(array.ndim(), 1);
    EXPECT_EQ(array.shape(0), 2);
    EXPECT_EQ(array.itemsize(), 312);
    EXPECT_EQ(static_cast<const plinx::AlignResults*>(array.data())[1].score, 77);

    auto lower = raw_view(rows.data(), dw::DataSetType::STRUCT, 312, 2);
    // The lowercase field name falls back to the empty float64 array instead of a struct array, so
    // the name match is case-sensitive.
    lower.fields.push_back(dw::Field{"genome", dw::DataSetType::FIXED_STRING});
    EXPECT_TRUE(is_empty_float64(dataview_to_array(lower)));

    // With zero rows, null data gives an empty struct array that keeps the 312-byte item size.
    // Contrast NoData, where 3 elements with null data are refused.
    auto no_rows = raw_view(nullptr, dw::DataSetType::STRUCT, 312, 0);
    no_rows.fields.push_back(dw::Field{"Genome", dw::DataSetType::FIXED_STRING});
    const auto empty = dataview_to_array(no_rows);
    EXPECT_EQ(empty.shape(0), 0);
    EXPECT_EQ(empty.itemsize(), 312);

    EXPECT_TRUE(is_empty_float64(dataview_to_array(dw::DataView())));
}

// narrow_to_float returns whether it accepted the value and writes out only when it did. Finite
// values beyond FLT_MAX are refused, even the very next double above it. Infinities and values too
// small for float are accepted.
TEST(NarrowToFloat, RefusesFiniteValuesBeyondTheFloatRange) {
    using plinx::python::narrow_to_float;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        bool accepted;
        float expected;
    } cases[] = {
        {2.5, true, 2.5f},
        {2.7, true, 2.7f},
        {-0.0, true, -0.0f},
        {1e-300, true, 0.0f},  // below the float range: rounds to zero, not refused
        {static_cast<double>(FLT_MAX), true, FLT_MAX},
        {-static_cast<double>(FLT_MAX), true, -FLT_MAX},
        {std::nextafter(static_cast<double>(FLT_MAX), inf), false, 0.0f},
        {1e300, false, 0.0f},
        {-1e300, false, 0.0f},
        {inf, true, std::numeric_limits<float>::infinity()},
        {-inf, true, -std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        // The 7.0 sentinel reveals any write made on refusal.
        float out = 7.0f;
        EXPECT_EQ(narrow_to_float(c.value, out), c.accepted) << c.value;
        EXPECT_EQ(out, c.accepted ? c.expected : 7.0f) << c.value;
    }
    // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ would
    // fail even on a correct result.
    float nan_out = 0.0f;
    EXPECT_TRUE(narrow_to_float(std::nan(""), nan_out));
    EXPECT_TRUE(std::isnan(nan_out));
}

// Invalid UTF-8 in a value and in a key each become U+FFFD, the bytes EF BF BD, instead of
// raising. Valid text passes through unchanged.
TEST(MetadataToDict, BadUtf8IsReplacedNotRaised) {
    dw::Metadata metadata;
    metadata.insert("read_id", std::string("ok"));
    metadata.insert("kit", std::string("\xff"
                                       "KIT"));
    metadata.insert(std::string("bad\xfe"), std::string("x"));
    const auto dict = plinx::python::metadata_to_dict(metadata);
    EXPECT_EQ(dict["read_id"].cast<std::string>(), "ok");
    EXPECT_EQ(dict["kit"].cast<std::string>(),
              "\xef\xbf\xbd"
              "KIT");
    // The key is looked up in its replaced form, because the original bytes no longer exist in the
    // dict.
    EXPECT_EQ(dict[py::str("bad\xef\xbf\xbd")].cast<std::string>(), "x");
}
