/*
 * Tests the connection string of ConnectionInfo. It checks the writer's exact output for a table
 * of settings, and that parse reads each written line back into the same fields. It checks that
 * values holding the format's separators, NUL or newline are refused with std::invalid_argument
 * naming the field. It covers how the reader fills defaults and rejects malformed option lists,
 * and how get_kvps splits option text. It also checks that relative paths are made canonical in
 * place before writing. Each table-driven suite starts from base_info and applies one case's setup
 * lambda to it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>

#include "ipc/connection_info.h"

namespace {

using ipc_tools::ConnectionInfo;
using ipc_tools::connection_string::get_kvps;

// The common starting point of every case. config_name "cfg" and timeout 15000 form the head that
// FIXED spells out; each case changes only the fields it is about.
ConnectionInfo base_info() {
    ConnectionInfo info;
    info.config_name = "cfg";
    info.client_timeout = 15000;
    return info;
}

// Floats travel with 7 significant digits, so they read back within that precision.
void expect_float_option(const boost::optional<float>& out, const boost::optional<float>& in,
                         const char* name) {
    // ASSERT here returns only from this helper, so a mismatch in presence still lets the calling
    // test go on to the remaining fields.
    ASSERT_EQ(static_cast<bool>(out), static_cast<bool>(in)) << name;
    if (in) {
        // The tolerance is relative to the input. For 123456789 it is about 123, which easily
        // covers the float that 1.234568e+08 reads back as.
        EXPECT_NEAR(*out, *in, std::abs(*in) * 1e-6) << name;
    }
}

// ----------------------------------------------------------------------------------------
// Writer.

struct WriterCase {
    std::string name;
    // Mutates a copy of base_info. expected is the whole line that build_connection_string must
    // return.
    std::function<void(ConnectionInfo&)> setup;
    std::string expected;
};

// Printing only the name keeps gtest's failure output readable instead of dumping the
// std::function.
std::ostream& operator<<(std::ostream& os, const WriterCase& c) {
    return os << c.name;
}

// The head shared by every case that keeps base_info's config and timeout. It is the config name,
// then an option list that always carries timeout_interval, client_name and alignment_type, even
// when empty. For example, NothingSet adds ":::" for empty kits, trim and path fields.
const std::string FIXED = "cfg:>timeout_interval=15000>client_name=>alignment_type=";

// Together these cases pin the writer's rules. Trim is written only next to kits, and as false
// when unset. A bed file is written only after an index, joined to it by ';'. Optional barcoding
// values appear only when set. Floats keep 7 significant digits, so 123456789 becomes 1.234568e+08
// and 1e-08 stays as written.
const std::vector<WriterCase> WRITER_CASES = {
    {"DocumentedExample",
     [](ConnectionInfo& i) {
         // The expected line shows the option order is fixed by the writer:
         // detect_mid_strand_adapter comes before min_score even though it is set after it here.
         i.client_name = "cl";
         i.alignment_type = "auto";
         // A whole-number float is written without decimals, as 60.
         i.barcoding_options.min_score = 60.0f;
         i.barcoding_options.detect_mid_strand_adapter = true;
         i.barcode_kits = "K1,K2";
         i.barcoding_options.trim_barcodes = true;
         i.alignment_index_file = "/d/ref.idx";
         i.bed_file = "/d/t.bed";
     },
     "cfg:>timeout_interval=15000>client_name=cl>alignment_type=auto"
     ">detect_mid_strand_adapter=true>min_score=60:K1,K2:true:/d/ref.idx;/d/t.bed"},
    {"NothingSet", [](ConnectionInfo&) {}, FIXED + ":::"},
    {"KitsWithTrimmingUnset", [](ConnectionInfo& i) { i.barcode_kits = "K1"; },
     FIXED + ":K1:false:"},
    {"KitsWithTrimmingFalse",
     [](ConnectionInfo& i) {
         // Kits without any trim setting and kits with trim false give the same line,
         // ":K1:false:".
         i.barcode_kits = "K1";
         i.barcoding_options.trim_barcodes = false;
     },
     FIXED + ":K1:false:"},
    {"TrimmingWithoutKitsIsNotWritten",
     [](ConnectionInfo& i) { i.barcoding_options.trim_barcodes = true; }, FIXED + ":::"},
    {"BedWithoutIndexIsDropped", [](ConnectionInfo& i) { i.bed_file = "/d/t.bed"; }, FIXED + ":::"},
    {"IndexWithoutBed", [](ConnectionInfo& i) { i.alignment_index_file = "/d/ref.idx"; },
     FIXED + ":::/d/ref.idx"},
    {"ZeroTimeout", [](ConnectionInfo& i) { i.client_timeout = 0; },
     "cfg:>timeout_interval=0>client_name=>alignment_type=:::"},
    {"MaxTimeout", [](ConnectionInfo& i) { i.client_timeout = 4294967295u; },
     "cfg:>timeout_interval=4294967295>client_name=>alignment_type=:::"},
    {"FloatSixty", [](ConnectionInfo& i) { i.barcoding_options.min_score_mask = 60.0f; },
     FIXED + ">min_score_mask=60:::"},
    {"FloatHalf", [](ConnectionInfo& i) { i.barcoding_options.min_score_mask = 0.5f; },
     FIXED + ">min_score_mask=0.5:::"},
    {"FloatTiny", [](ConnectionInfo& i) { i.barcoding_options.min_score_mask = 1e-08f; },
     FIXED + ">min_score_mask=1e-08:::"},
    {"FloatLarge", [](ConnectionInfo& i) { i.barcoding_options.min_score_mask = 123456789.0f; },
     FIXED + ">min_score_mask=1.234568e+08:::"},
    {"EveryOptionInWireOrder",
     [](ConnectionInfo& i) {
         // Every optional field is set. The expected line shows the writer's own order, in which
         // require_barcodes_both_ends, detect_mid_strand_adapter and detect_mid_strand_barcodes
         // come before the scores.
         auto& o = i.barcoding_options;
         o.require_barcodes_both_ends = false;
         o.min_score = 1.0f;
         o.min_score_rear_override = 2.0f;
         o.min_score_mask = 3.0f;
         o.detect_mid_strand_barcodes = true;
         o.min_score_mid_barcodes = 4.0f;
         o.trim_barcodes = true;
         o.lamp_kit = "LAMP-1";
         o.min_score_lamp = 5.0f;
         o.min_score_lamp_mask = 6.0f;
         o.min_score_lamp_target = 7.0f;
         // The largest uint64 must be written as all 20 decimal digits and read back unchanged.
         o.additional_context_bases = 18446744073709551615ull;
         // A count of 0 is still written when set, unlike an unset optional.
         o.min_length_lamp_context = 0;
         o.min_length_lamp_target = 9;
         o.detect_mid_strand_adapter = false;
     },
     FIXED + ">require_barcodes_both_ends=false>detect_mid_strand_adapter=false"
             ">detect_mid_strand_barcodes=true>min_score=1>min_score_rear_override=2"
             ">min_score_mask=3>min_score_mid_barcodes=4>lamp_kit=LAMP-1>min_score_lamp=5"
             ">min_score_lamp_mask=6>min_score_lamp_target=7"
             ">additional_context_bases=18446744073709551615>min_length_lamp_context=0"
             ">min_length_lamp_target=9:::"},
    // Characters the format does not split on at that place pass unchanged.
    {"HarmlessCharacters",
     [](ConnectionInfo& i) {
         // Each of these characters is one the format does not split on at that place, so the
         // values pass through unchanged. The refusal table shows which characters each field
         // rejects.
         i.config_name = "c>f;g=";
         i.client_name = "a=b;c";
         i.barcode_kits = "K>1;2";
         // The index may hold ':' because the path field is last and is read to the end.
         i.alignment_index_file = "/d:x/ref.idx";
         // The bed file may hold ';' because the round trip below expects only the first ';' after
         // the index to separate the two paths.
         i.bed_file = "/d:y;z/t.bed";
     },
     "c>f;g=:>timeout_interval=15000>client_name=a=b;c>alignment_type=:K>1;2:false:"
     "/d:x/ref.idx;/d:y;z/t.bed"},
};

// Both tests below run once for each entry of WRITER_CASES.
class WriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterTest, WritesTheExpectedLine) {
    ConnectionInfo info = base_info();
    GetParam().setup(info);
    EXPECT_EQ(info.build_connection_string(), GetParam().expected);
}

// Whatever the writer accepts, the reader gives back.
TEST_P(WriterTest, ReadsBackIntoTheSameParameters) {
    ConnectionInfo info = base_info();
    GetParam().setup(info);
    const std::string line = info.build_connection_string();
    // Written lines always carry an option list, and parsing one sets error to empty. A line with
    // no options leaves error as it was (see StringWithoutOptions), so the initial text shows
    // which happened.
    std::string error = "untouched";
    const auto read = ConnectionInfo::parse(line, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(read->config_name, info.config_name);
    EXPECT_EQ(read->client_name, info.client_name);
    // An empty alignment_type is read back as "auto".
    EXPECT_EQ(read->alignment_type, info.alignment_type.empty() ? "auto" : info.alignment_type);
    EXPECT_EQ(read->client_timeout, info.client_timeout);
    EXPECT_EQ(read->barcode_kits, info.barcode_kits);
    EXPECT_EQ(read->alignment_index_file, info.alignment_index_file);
    // A bed file without an index is never written, so it reads back empty.
    EXPECT_EQ(read->bed_file, info.alignment_index_file.empty() ? "" : info.bed_file);
    const auto& in = info.barcoding_options;
    const auto& out = read->barcoding_options;
    EXPECT_EQ(out.require_barcodes_both_ends, in.require_barcodes_both_ends);
    expect_float_option(out.min_score, in.min_score, "min_score");
    expect_float_option(out.min_score_rear_override, in.min_score_rear_override,
                        "min_score_rear_override");
    expect_float_option(out.min_score_mask, in.min_score_mask, "min_score_mask");
    EXPECT_EQ(out.detect_mid_strand_barcodes, in.detect_mid_strand_barcodes);
    expect_float_option(out.min_score_mid_barcodes, in.min_score_mid_barcodes,
                        "min_score_mid_barcodes");
    EXPECT_EQ(out.lamp_kit, in.lamp_kit);
    expect_float_option(out.min_score_lamp, in.min_score_lamp, "min_score_lamp");
    expect_float_option(out.min_score_lamp_mask, in.min_score_lamp_mask, "min_score_lamp_mask");
    expect_float_option(out.min_score_lamp_target, in.min_score_lamp_target,
                        "min_score_lamp_target");
    EXPECT_EQ(out.additional_context_bases, in.additional_context_bases);
    EXPECT_EQ(out.min_length_lamp_context, in.min_length_lamp_context);
    EXPECT_EQ(out.min_length_lamp_target, in.min_length_lamp_target);
    EXPECT_EQ(out.detect_mid_strand_adapter, in.detect_mid_strand_adapter);
    // TRIM is always read as set; it is true only when kits were sent with trimming on.
    ASSERT_TRUE(out.trim_barcodes);
    EXPECT_EQ(*out.trim_barcodes,
              !info.barcode_kits.empty() && in.trim_barcodes && *in.trim_barcodes);
    // Priority is not part of the line; the reader gives 2 for these lines.
    EXPECT_EQ(read->priority, 2);
}

// The name generator makes each instance's name the case name, which gtest requires to be made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, WriterTest, ::testing::ValuesIn(WRITER_CASES),
                         [](const auto& info) { return info.param.name; });

// ----------------------------------------------------------------------------------------
// Values the format cannot carry are refused before anything is written.

struct RefusalCase {
    std::string name;
    std::function<void(ConnectionInfo&)> setup;
    // The substring that the exception text must contain.
    std::string field;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.name;
}

// ':' is refused in every field it appears in here, and '>' in the fields written inside the
// option list. ';' is refused in the index, and NUL and newline in each field tried. Without the
// refusal, "x>min_score=1" would be read back as a second option.
const std::vector<RefusalCase> REFUSAL_CASES = {
    {"ColonInConfig", [](ConnectionInfo& i) { i.config_name = "a:b"; }, "config_name"},
    {"ColonInClientName", [](ConnectionInfo& i) { i.client_name = "x:y"; }, "client_name"},
    {"GreaterInClientName", [](ConnectionInfo& i) { i.client_name = "x>min_score=1"; },
     "client_name"},
    {"ColonInAlignmentType", [](ConnectionInfo& i) { i.alignment_type = "a:"; }, "alignment_type"},
    {"GreaterInAlignmentType", [](ConnectionInfo& i) { i.alignment_type = ">"; }, "alignment_type"},
    {"ColonInLampKit", [](ConnectionInfo& i) { i.barcoding_options.lamp_kit = "L:1"; }, "lamp_kit"},
    {"GreaterInLampKit", [](ConnectionInfo& i) { i.barcoding_options.lamp_kit = "L>1"; },
     "lamp_kit"},
    {"ColonInKits", [](ConnectionInfo& i) { i.barcode_kits = "K1:K2"; }, "barcode_kits"},
    {"SemicolonInIndex", [](ConnectionInfo& i) { i.alignment_index_file = "/a;b.idx"; },
     "alignment_index_file"},
    {"NulInConfig", [](ConnectionInfo& i) { i.config_name = std::string("a\0b", 3); },
     "config_name"},
    {"NulInClientName", [](ConnectionInfo& i) { i.client_name = std::string("\0", 1); },
     "client_name"},
    {"NewlineInKits", [](ConnectionInfo& i) { i.barcode_kits = "K1\nK2"; }, "barcode_kits"},
    {"NewlineInIndex", [](ConnectionInfo& i) { i.alignment_index_file = "/a\n.idx"; },
     "alignment_index_file"},
    {"NewlineInBed",
     [](ConnectionInfo& i) {
         i.alignment_index_file = "/a.idx";
         // An index is set so that the bed file is one the writer would otherwise write.
         i.bed_file = "/t.bed\nextra";
     },
     "bed_file"},
    {"NulInBed",
     [](ConnectionInfo& i) {
         i.alignment_index_file = "/a.idx";
         // The explicit length 7 keeps the NUL and the text after it in the string.
         i.bed_file = std::string("/t\0.bed", 7);
     },
     "bed_file"},
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, ThrowsInvalidArgumentNamingTheField) {
    ConnectionInfo info = base_info();
    GetParam().setup(info);
    // try/catch instead of EXPECT_THROW so that the exception text can be checked.
    try {
        const std::string line = info.build_connection_string();
        // Reached only if nothing was thrown; the message shows the line that was written.
        FAIL() << "wrote " << line;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().field), std::string::npos) << e.what();
        // The message must hold no NUL byte, even when the refused value did.
        EXPECT_EQ(std::string(e.what()).find('\0'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return info.param.name; });

// ----------------------------------------------------------------------------------------
// Reader.

TEST(Reader, StringWithoutOptions) {
    // Starts as "kept": a line without an option list must leave error unchanged.
    std::string error = "kept";
    // With no option list, the second field is the kits. Unset values take defaults: alignment
    // type "auto", an empty client name, timeout 0 and no optional barcoding values.
    const auto info = ConnectionInfo::parse("cfg:kitA:true:/x;/y", error);
    ASSERT_TRUE(info);
    EXPECT_EQ(error, "kept");
    EXPECT_EQ(info->config_name, "cfg");
    EXPECT_EQ(info->barcode_kits, "kitA");
    ASSERT_TRUE(info->barcoding_options.trim_barcodes);
    EXPECT_TRUE(*info->barcoding_options.trim_barcodes);
    EXPECT_EQ(info->alignment_index_file, "/x");
    EXPECT_EQ(info->bed_file, "/y");
    EXPECT_EQ(info->alignment_type, "auto");
    EXPECT_EQ(info->client_name, "");
    EXPECT_EQ(info->client_timeout, 0u);
    EXPECT_FALSE(info->barcoding_options.min_score);
    EXPECT_FALSE(info->barcoding_options.require_barcodes_both_ends);
}

TEST(Reader, MissingFieldsReadEmpty) {
    std::string error;
    // With only a config name, the other fields read empty and trim reads as set to false.
    const auto info = ConnectionInfo::parse("cfg", error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->config_name, "cfg");
    EXPECT_EQ(info->barcode_kits, "");
    EXPECT_EQ(info->alignment_index_file, "");
    EXPECT_EQ(info->bed_file, "");
    EXPECT_EQ(info->alignment_type, "auto");
    ASSERT_TRUE(info->barcoding_options.trim_barcodes);
    EXPECT_FALSE(*info->barcoding_options.trim_barcodes);
}

TEST(Reader, OptionsWithoutAlignmentTypeGiveAuto) {
    std::string error;
    // A given option list without alignment_type still yields "auto", and a missing
    // timeout_interval yields 0.
    const auto info = ConnectionInfo::parse("c:>client_name=me:::", error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->client_name, "me");
    EXPECT_EQ(info->alignment_type, "auto");
    EXPECT_EQ(info->client_timeout, 0u);
}

struct BrokenOptionsCase {
    std::string name;
    std::string options;
};

std::ostream& operator<<(std::ostream& os, const BrokenOptionsCase& c) {
    return os << c.name;
}

// Booleans accept only lower-case true and false, and numbers must start with a digit. Each item
// must be '>key=value' with a non-empty key. One failing item refuses the whole line.
const std::vector<BrokenOptionsCase> BROKEN_OPTIONS = {
    {"BoolNotTrueOrFalse", ">timeout_interval=1>require_barcodes_both_ends=yes"},
    {"BoolUpperCase", ">detect_mid_strand_adapter=True"},
    {"TimeoutNotANumber", ">timeout_interval=abc>client_name=x"},
    {"FloatNotANumber", ">min_score=high"},
    {"CountNotANumber", ">min_length_lamp_target=x1"},
    {"EmptyItem", ">timeout_interval=1>>client_name=x"},
    {"ItemWithoutKey", ">=1"},
    {"ItemWithoutEquals", ">timeout_interval=1>client_name"},
};

class BrokenOptionsTest : public ::testing::TestWithParam<BrokenOptionsCase> {};

TEST_P(BrokenOptionsTest, GivesNothingAndTheErrorText) {
    std::string error;
    // The options sit between a valid config and valid kits, trim and path fields, so only the
    // option text can fail. The error quotes that text as given.
    const auto info = ConnectionInfo::parse("cfg:" + GetParam().options + ":K:true:/i", error);
    EXPECT_FALSE(info);
    EXPECT_EQ(error,
              "Failed to parse barcoding options in connection string: " + GetParam().options);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenOptionsTest, ::testing::ValuesIn(BROKEN_OPTIONS),
                         [](const auto& info) { return info.param.name; });

TEST(Reader, NumbersAreReadByStreamExtraction) {
    std::string error;
    const auto info = ConnectionInfo::parse(
        "c:>timeout_interval= 42ms>min_score=7.5abc>additional_context_bases=12:::", error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->client_timeout, 42u);
    EXPECT_EQ(info->barcoding_options.min_score, 7.5f);
    EXPECT_EQ(info->barcoding_options.additional_context_bases, std::uint64_t{12});
}

// ----------------------------------------------------------------------------------------
// Option list splitting.

struct KvpCase {
    std::string name;
    std::string text;
    // False means get_kvps must return nothing; expected is then not compared.
    bool gives_map;
    std::map<std::string, std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const KvpCase& c) {
    return os << c.name;
}

// get_kvps needs text that starts with '>', splits it at each '>', and splits each item at its
// first '='. Later '=' stay in the value, a repeated key keeps the last value, and a trailing '>'
// adds nothing. An empty item in the middle, a lone '>', or an item with no key or no '=' refuses
// the whole text. Empty text gives an empty map.
const std::vector<KvpCase> KVP_CASES = {
    {"Empty", "", true, {}},
    {"Two", ">a=1>b=2", true, {{"a", "1"}, {"b", "2"}}},
    {"RepeatedKeyKeepsLast", ">a=1>a=2", true, {{"a", "2"}}},
    {"ValueWithEquals", ">a=b=c", true, {{"a", "b=c"}}},
    {"EmptyValue", ">a=", true, {{"a", ""}}},
    {"TrailingGreaterAddsNothing", ">a=1>", true, {{"a", "1"}}},
    {"TwoGreaterInARow", ">a=1>>b=2", false, {}},
    {"NotBeginningWithGreater", "a=1", false, {}},
    {"NoEqualsAtAll", ">a>b", false, {}},
    {"ItemBeginningWithEquals", ">a=1>=2", false, {}},
    {"ItemWithoutEquals", ">a=1>b", false, {}},
    {"OnlyGreater", ">", false, {}},
};

class KvpTest : public ::testing::TestWithParam<KvpCase> {};

TEST_P(KvpTest, Splits) {
    const auto result = get_kvps(GetParam().text);
    // Compare presence first; the map is compared only when one was returned.
    ASSERT_EQ(static_cast<bool>(result), GetParam().gives_map);
    if (result) {
        EXPECT_EQ(*result, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KvpTest, ::testing::ValuesIn(KVP_CASES),
                         [](const auto& info) { return info.param.name; });

// ----------------------------------------------------------------------------------------
// Paths are made canonical before they are written.

class RelativePathTest : public ::testing::Test {
protected:
    // The file goes in the working directory under a name holding the process id, so concurrent
    // test processes do not collide. It must exist, because std::filesystem::canonical throws for
    // a missing path.
    void SetUp() override {
        m_name = "ipc_connection_info_test_" + std::to_string(::getpid()) + ".idx";
        std::ofstream(m_name) << "index";
    }
    // TearDown runs even after a failed test, so the file is always removed.
    void TearDown() override { std::filesystem::remove(m_name); }
    std::string m_name;
};

TEST_F(RelativePathTest, ExistingRelativeIndexBecomesCanonicalAndIsKept) {
    ConnectionInfo info = base_info();
    info.alignment_index_file = m_name;
    // The absolute form of the relative name. The writer both writes it and stores it back into
    // the object.
    const std::string canonical = std::filesystem::canonical(m_name).string();
    EXPECT_EQ(info.build_connection_string(), FIXED + ":::" + canonical);
    EXPECT_EQ(info.alignment_index_file, canonical);
}

TEST_F(RelativePathTest, MissingRelativeBedThrowsAfterIndexWasReplaced) {
    ConnectionInfo info = base_info();
    info.alignment_index_file = m_name;
    info.bed_file = "no_such_dir_for_ipc_test/t.bed";
    // The bed path does not exist, so the writer throws; std::filesystem::filesystem_error derives
    // from std::runtime_error.
    EXPECT_THROW(info.build_connection_string(), std::runtime_error);
    // The index was replaced before the throw, so a failed write leaves the object partly changed
    // while the bed path keeps its relative text.
    EXPECT_EQ(info.alignment_index_file, std::filesystem::canonical(m_name).string());
    EXPECT_EQ(info.bed_file, "no_such_dir_for_ipc_test/t.bed");
}

}  // namespace
