/*
 * Tests generate_normalised_id, which formats one integer through a printf-style format and may
 * append "a", and generate_dual_normalised_id, which joins the last two characters of two names.
 * The accepted cases allow a single integer conversion with flags, width, precision and h or hh.
 * The other cases must be refused with std::invalid_argument.
 */
#include "common/barcode_naming.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using common::barcode_naming::generate_dual_normalised_id;
using common::barcode_naming::generate_normalised_id;

struct NameCase {
    std::string format;
    int id;
    // When set, "a" may be appended to the result, as the cases below show.
    bool uses_12a;
    std::string expected;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.format << " id " << c.id << (c.uses_12a ? " 12a" : "");
}

class BarcodeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(BarcodeNameTest, FormatsTheNumber) {
    EXPECT_EQ(GetParam().expected,
              generate_normalised_id(GetParam().format, GetParam().id, GetParam().uses_12a));
}

// The cases show that "a" is appended only when uses_12a is set and id is 12. With the flag set,
// id 5 gives "barcode05" and id 112 gives "barcode112". The "a" always goes at the very end, even
// after literal text or alone from an empty format. As a worked number for hh, 300 narrowed to a
// signed char is 300 - 256 = 44.
INSTANTIATE_TEST_SUITE_P(
    Formats, BarcodeNameTest,
    ::testing::Values(NameCase{"barcode%02i", 12, true, "barcode12a"},
                      NameCase{"barcode%02i", 12, false, "barcode12"},
                      NameCase{"barcode%02i", 5, true, "barcode05"},
                      NameCase{"barcode%02i", 112, true, "barcode112"},
                      NameCase{"BC%d_x", 12, true, "BC12_xa"},  // "a" after trailing text
                      NameCase{"RB%3d", 7, false, "RB  7"}, NameCase{"%-4d|", 3, false, "3   |"},
                      NameCase{"100%% bc%.3u", 9, false, "100% bc009"},
                      NameCase{"%#x", 255, false, "0xff"}, NameCase{"%+05d", -4, false, "-0004"},
                      NameCase{"%X", 171, false, "AB"},
                      // Literal text alone: the number is not written, the "a" still is.
                      NameCase{"unclassified", 12, true, "unclassifieda"},
                      NameCase{"unclassified", 5, true, "unclassified"},
                      NameCase{"", 12, true, "a"}, NameCase{"100%%", 3, false, "100%"},
                      // h and hh narrow the number as printf does.
                      NameCase{"barcode%02hd", 7, false, "barcode07"},
                      NameCase{"BC%hhu", 12, true, "BC12a"}, NameCase{"%hhd", 300, false, "44"},
                      NameCase{"%#06hx", 255, false, "0x00ff"}));

class HostileFormatTest : public ::testing::TestWithParam<std::string> {};

// Each format must throw before any formatting happens. The rejected formats include string,
// pointer, float and %n conversions, more than one conversion, star widths, positional arguments,
// length modifiers other than h and hh, a lone trailing %, huge widths or precisions, and # with
// d, i or u.
TEST_P(HostileFormatTest, IsRefusedBeforeFormatting) {
    EXPECT_THROW(generate_normalised_id(GetParam(), 1, true), std::invalid_argument);
}

// The std::string("%d\0%s", 5) case keeps the embedded NUL, so the %s after it is still part of
// the format that must be rejected.
INSTANTIATE_TEST_SUITE_P(
    Formats, HostileFormatTest,
    ::testing::Values(std::string("%s"), std::string("%n"), std::string("%d%n"),
                      std::string("%d%d"), std::string("%d%s"), std::string("%*d"),
                      std::string("%.*d"), std::string("%ld"), std::string("%lld"),
                      std::string("%hhhd"), std::string("%hld"), std::string("%lhd"),
                      std::string("%hs"), std::string("%hn"), std::string("%hhn"),
                      std::string("%h"), std::string("%zd"), std::string("%1$d"), std::string("%c"),
                      std::string("%f"), std::string("%p"), std::string("bc%"),
                      std::string("%d%%%d"), std::string("%999999999d"),
                      std::string("%.999999999d"), std::string("%d\0%s", 5), std::string("%#d"),
                      std::string("%#05i"), std::string("%-#u")));

TEST(DualBarcodeNameTest, CombinesLastTwoCharacters) {
    EXPECT_EQ("barcode_external05_internal11", generate_dual_normalised_id("05", "11"));
    // Only the last two characters of each name are used. "barcode12a" gives "2a" and "barcode07"
    // gives "07".
    EXPECT_EQ(
        "barcode_external2a_internal07",
        generate_dual_normalised_id(generate_normalised_id("barcode%02d", 12, true), "barcode07"));
}

// A name shorter than two characters on either side must throw std::out_of_range.
TEST(DualBarcodeNameTest, ShortNamesThrowOutOfRange) {
    EXPECT_THROW(generate_dual_normalised_id("1", "11"), std::out_of_range);
    EXPECT_THROW(generate_dual_normalised_id("", ""), std::out_of_range);
    EXPECT_THROW(generate_dual_normalised_id("11", "1"), std::out_of_range);
    EXPECT_THROW(generate_dual_normalised_id("11", ""), std::out_of_range);
}

}  // namespace
