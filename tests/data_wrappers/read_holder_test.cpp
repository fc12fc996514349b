/*
 * Checks a ReadHolder's lifecycle, its get_by_name text and the options of ValueFormatter.
 * FilledHolder sets up a holder with owned signal and sequence views and metadata. The move tests
 * then check that everything moves to the target, that the signal buffer keeps its address, and
 * that the source returns to the new state: tag 0, priority 1, no metadata and no datasets.
 * Parameterized cases format one metadata value, or one formatter call, per type or option.
 */
#include "data_wrappers/read_holder.h"
#include "data_wrappers/value_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using interfaces::ReadHolder;
using wemb::data_wrappers::DataView;
using wemb::data_wrappers::Metadata;

// The state expected of a new holder, and also after clear and after being moved from.
void expect_new_state(const ReadHolder& holder) {
    EXPECT_EQ(holder.read_tag, 0u);
    EXPECT_EQ(holder.priority, 1u);
    EXPECT_TRUE(holder.metadata.empty());
    EXPECT_TRUE(holder.datasets.empty());
}

// A holder with an owned raw signal, an owned short sequence string and some metadata.
class FilledHolder : public ::testing::Test {
protected:
    // Priority 0 differs from the default of 1, so a holder that was reset cannot pass for a
    // filled one.
    void SetUp() override {
        holder.read_tag = 0x1234567890ull;
        holder.priority = 0;
        holder.metadata.insert("read_id", std::string("read_0"));
        holder.metadata.insert("duration", 4ul);
        std::vector<std::int16_t> signal = {5, -6, 7, -8};
        // The address is taken before the local vector is handed to the view. expect_filled then
        // requires the view, even after moves, to point at this same buffer, although the vector
        // ends with SetUp.
        signal_buffer = signal.data();
        holder.datasets.emplace(dataset::raw_data, DataView(signal, true));
        std::string sequence = "ACGT";  // short: stored inside the owned string object
        holder.datasets.emplace(dataset::sequence, DataView(sequence, true));
    }

    void expect_filled(const ReadHolder& h) {
        EXPECT_EQ(h.read_tag, 0x1234567890ull);
        EXPECT_EQ(h.priority, 0u);
        EXPECT_EQ(h.metadata.get_value<std::string>("read_id"), "read_0");
        ASSERT_EQ(h.datasets.size(), 2u);
        const DataView& raw = h.datasets.at(dataset::raw_data);
        EXPECT_EQ(raw.data, signal_buffer);  // the signal was never copied
        EXPECT_EQ(raw.typed_data<std::int16_t>()[3], -8);
        const DataView& seq = h.datasets.at(dataset::sequence);
        EXPECT_EQ(*seq.str, "ACGT");
        // After moves, data must still point at the text held by str. Because that short text sits
        // inside the string object, a pointer left at an earlier object would fail here.
        EXPECT_STREQ(static_cast<const char*>(seq.data), "ACGT");
    }

    ReadHolder holder;
    // Address of the signal's buffer, recorded in SetUp for expect_filled.
    const std::int16_t* signal_buffer = nullptr;
};

// clear must reset all four parts, including the owned qstring view.
TEST(ReadHolderTest, NewAndClearedHoldersAreInTheNewState) {
    ReadHolder holder;
    expect_new_state(holder);
    holder.read_tag = 9;
    holder.priority = 2;
    holder.metadata.insert("x", 1);
    std::string text = "q";
    holder.datasets.emplace(dataset::qstring, DataView(text, true));
    holder.clear();
    expect_new_state(holder);
}

TEST_F(FilledHolder, MoveConstructionTakesEverythingAndClearsSource) {
    ReadHolder target(std::move(holder));
    expect_filled(target);
    expect_new_state(holder);
}

// Move assignment drops the target's earlier metadata and datasets instead of merging them with
// the source's.
TEST_F(FilledHolder, MoveAssignmentReplacesTargetContents) {
    ReadHolder target;
    target.metadata.insert("old", 1);
    std::vector<float> old_values(3, 1.0f);
    target.datasets.emplace(dataset::rle_scale, DataView(old_values, true));
    target = std::move(holder);
    expect_filled(target);
    EXPECT_FALSE(target.metadata.exists("old"));
    EXPECT_EQ(target.datasets.count(dataset::rle_scale), 0u);
    expect_new_state(holder);
}

// Moving a holder into itself leaves it in the new state, not filled.
TEST_F(FilledHolder, SelfMoveAssignmentClears) {
    ReadHolder& alias = holder;
    holder = std::move(alias);
    expect_new_state(holder);
}

// The intermediate heap holder is destroyed after being moved from, and out must still hold the
// signal and sequence. Then the moved-from holder takes new metadata.
TEST_F(FilledHolder, MovedThroughHeapOwnersAndReused) {
    auto queued = std::make_unique<ReadHolder>(std::move(holder));
    ReadHolder out(std::move(*queued));
    queued.reset();
    expect_filled(out);
    holder.metadata.insert("again", true);  // a moved-from holder can be reused
    EXPECT_EQ(holder.get_by_name("again"), "TRUE");
}

// ---------------------------------------------------------------------------------------------
// get_by_name

struct FormatCase {
    const char* name;
    std::function<void(Metadata&)> store;  // stores under "k"
    // Text get_by_name must return for "k".
    std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class GetByNameTest : public ::testing::TestWithParam<FormatCase> {};

// Stores the case's value under "k", then compares the formatted text.
TEST_P(GetByNameTest, FormatsTheHeldType) {
    ReadHolder holder;
    GetParam().store(holder.metadata);
    EXPECT_EQ(holder.get_by_name("k"), GetParam().expected);
}

// An absent key and an empty string both give "". Bools give TRUE or FALSE. Char types print as
// numbers, not characters. Floats and doubles use six fixed decimals, and a large double is
// written out in full. NaN and both infinities give "0" here.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetByNameTest,
    ::testing::Values(
        FormatCase{"Absent", [](Metadata&) {}, ""},
        FormatCase{"EmptyString", [](Metadata& m) { m.insert("k", std::string()); }, ""},
        FormatCase{"String", [](Metadata& m) { m.insert("k", std::string("read 1")); }, "read 1"},
        FormatCase{"True", [](Metadata& m) { m.insert("k", true); }, "TRUE"},
        FormatCase{"False", [](Metadata& m) { m.insert("k", false); }, "FALSE"},
        FormatCase{"UnsignedChar", [](Metadata& m) { m.insert("k", (unsigned char)200); }, "200"},
        FormatCase{"SignedChar", [](Metadata& m) { m.insert("k", (signed char)-5); }, "-5"},
        FormatCase{"Short", [](Metadata& m) { m.insert("k", (short)-32768); }, "-32768"},
        FormatCase{"UnsignedShort", [](Metadata& m) { m.insert("k", (unsigned short)65535); },
                   "65535"},
        FormatCase{"Int", [](Metadata& m) { m.insert("k", -2147483647 - 1); }, "-2147483648"},
        FormatCase{"UnsignedInt", [](Metadata& m) { m.insert("k", 4294967295u); }, "4294967295"},
        FormatCase{"Long", [](Metadata& m) { m.insert("k", std::numeric_limits<long>::min()); },
                   "-9223372036854775808"},
        FormatCase{"UnsignedLongMax",
                   [](Metadata& m) { m.insert("k", std::numeric_limits<unsigned long>::max()); },
                   "18446744073709551615"},
        FormatCase{"Float", [](Metadata& m) { m.insert("k", 0.1f); }, "0.100000"},
        FormatCase{"DoubleHalf", [](Metadata& m) { m.insert("k", 0.5); }, "0.500000"},
        FormatCase{"NegativeDouble", [](Metadata& m) { m.insert("k", -2.25); }, "-2.250000"},
        FormatCase{"FloatNaN",
                   [](Metadata& m) { m.insert("k", std::numeric_limits<float>::quiet_NaN()); },
                   "0"},
        FormatCase{"DoubleInfinity",
                   [](Metadata& m) { m.insert("k", std::numeric_limits<double>::infinity()); },
                   "0"},
        FormatCase{"FloatNegativeInfinity",
                   [](Metadata& m) { m.insert("k", -std::numeric_limits<float>::infinity()); },
                   "0"},
        FormatCase{"LargeDoubleInFull", [](Metadata& m) { m.insert("k", 1e20); },
                   "100000000000000000000.000000"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// get_by_name reads only the metadata, so a dataset called raw_data yields "".
TEST(GetByNameTest, NeverLooksAtDatasets) {
    ReadHolder holder;
    std::vector<std::int16_t> signal = {1, 2};
    holder.datasets.emplace(dataset::raw_data, DataView(signal, true));
    EXPECT_EQ(holder.get_by_name("raw_data"), "");
}

// ---------------------------------------------------------------------------------------------
// ValueFormatter options

struct FormatterCase {
    const char* name;
    // Sets options on a new formatter before format runs.
    std::function<void(common::ValueFormatter&)> configure;
    // Calls format on the configured formatter and returns the text to compare.
    std::function<std::string(const common::ValueFormatter&)> format;
    std::string expected;
};

void PrintTo(const FormatterCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueFormatterTest : public ::testing::TestWithParam<FormatterCase> {};

// Each case starts from a default formatter, so options never carry from one case to another.
TEST_P(ValueFormatterTest, AppliesOptions) {
    common::ValueFormatter formatter;
    GetParam().configure(formatter);
    EXPECT_EQ(GetParam().format(formatter), GetParam().expected);
}

// Infinity shared by the infinity cases, also cast to float to reach the float overload.
const double INF = std::numeric_limits<double>::infinity();

// Without fixed, double_precision counts significant digits (3.14159 gives 3.14); with fixed it
// counts decimals (3.142). float_precision affects only floats, and 9 digits shows the widened
// 0.1f as 0.100000001. An empty nan, infinity or bool text falls back to nan, inf, or 1 and 0.
// empty_text applies to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFormatterTest,
    ::testing::Values(
        FormatterCase{"DoublePrecision", [](common::ValueFormatter& f) { f.double_precision = 3; },
                      [](const common::ValueFormatter& f) { return f.format(3.14159); }, "3.14"},
        FormatterCase{"DoublePrecisionFixed",
                      [](common::ValueFormatter& f) {
                          f.double_precision = 3;
                          f.fixed = true;
                      },
                      [](const common::ValueFormatter& f) { return f.format(3.14159); }, "3.142"},
        FormatterCase{"FloatPrecisionWidensToDouble",
                      [](common::ValueFormatter& f) { f.float_precision = 9; },
                      [](const common::ValueFormatter& f) { return f.format(0.1f); },
                      "0.100000001"},
        FormatterCase{"FloatPrecisionDoesNotApplyToDouble",
                      [](common::ValueFormatter& f) { f.float_precision = 2; },
                      [](const common::ValueFormatter& f) { return f.format(0.125); }, "0.125000"},
        FormatterCase{"CustomNaNText", [](common::ValueFormatter& f) { f.nan_text = "NA"; },
                      [](const common::ValueFormatter& f) { return f.format(std::nan("")); }, "NA"},
        FormatterCase{"EmptyNaNTextPrintsNaN", [](common::ValueFormatter& f) { f.nan_text = ""; },
                      [](const common::ValueFormatter& f) { return f.format(std::nan("")); },
                      "nan"},
        FormatterCase{"CustomInfinities",
                      [](common::ValueFormatter& f) {
                          f.positive_infinity_text = "+inf";
                          f.negative_infinity_text = "-inf";
                      },
                      [](const common::ValueFormatter& f) {
                          return f.format(INF) + "," + f.format(-INF) + "," +
                                 f.format(static_cast<float>(-INF));
                      },
                      "+inf,-inf,-inf"},
        FormatterCase{"EmptyInfinityTextPrintsInf",
                      [](common::ValueFormatter& f) { f.positive_infinity_text = ""; },
                      [](const common::ValueFormatter& f) { return f.format(INF); }, "inf"},
        FormatterCase{"EmptyStringText", [](common::ValueFormatter& f) { f.empty_text = "-"; },
                      [](const common::ValueFormatter& f) { return f.format(std::string()); }, "-"},
        FormatterCase{
            "EmptyBoolTextsFallBackToDigits",
            [](common::ValueFormatter& f) {
                f.true_text = "";
                f.false_text = "";
            },
            [](const common::ValueFormatter& f) { return f.format(true) + f.format(false); }, "10"},
        FormatterCase{"CustomBoolTexts", [](common::ValueFormatter& f) { f.true_text = "yes"; },
                      [](const common::ValueFormatter& f) { return f.format(true); }, "yes"}),
    [](const ::testing::TestParamInfo<FormatterCase>& info) { return info.param.name; });

}  // namespace
