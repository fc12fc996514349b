/*
 * Checks MapWrapper, a string-keyed store of boost::any values, and Metadata, which behaves the
 * same and adds an adopting constructor and a tag-based get. A value reads back only as exactly
 * the type it was stored with. On a type mismatch extract nulls the caller's pointer, but for an
 * absent key it leaves the pointer alone; get_value throws out_of_range in both cases. Key order,
 * merge, remove, validate, tolerant equality for float and double, and copy, move and swap are
 * covered as well. Compile-time index sequences turn a runtime test parameter into each of the
 * twelve value types, so every stored type is tried against every requested type.
 */
#include "data_wrappers/map_wrapper.h"
#include "data_wrappers/metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

namespace {

using wemb::data_wrappers::MapWrapper;
using wemb::data_wrappers::Metadata;

using ValueTypes = std::tuple<bool, signed char, unsigned char, short, unsigned short, int,
                              unsigned int, long, unsigned long, float, double, std::string>;
// Twelve types, so ExactTypeTest runs once per type and each run checks twelve reads.
constexpr std::size_t VALUE_TYPE_COUNT = std::tuple_size<ValueTypes>::value;

template <typename T>
T sample_value() {
    // Arithmetic types all get 7 through the cast; bool and std::string get their own values
    // through the specializations below.
    return static_cast<T>(7);
}
template <>
bool sample_value<bool>() {
    return true;
}
template <>
std::string sample_value<std::string>() {
    return "seven";
}

template <std::size_t I>
void store_as(MapWrapper& map, const std::string& key) {
    using T = std::tuple_element_t<I, ValueTypes>;
    // Stores the sample value of the I-th type under key, so the map records that exact type.
    map.insert(key, sample_value<T>());
}

// Checks extract/get_value of every value type against a key holding type `stored`.
template <std::size_t J>
void check_requested(const MapWrapper& map, std::size_t stored) {
    using T = std::tuple_element_t<J, ValueTypes>;
    // typeid names are implementation-defined and only label failures.
    SCOPED_TRACE(std::string("requested ") + typeid(T).name());
    T dummy{};
    T* out = &dummy;
    // extract takes the pointer by reference and repoints it at the held value on success.
    const bool found = map.extract<T>("k", out);
    if (J == stored) {
        ASSERT_TRUE(found);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(*out, sample_value<T>());
        EXPECT_EQ(map.get_value<T>("k"), sample_value<T>());
    } else {
        EXPECT_FALSE(found);
        EXPECT_EQ(out, nullptr);  // present key, other type: pointer nulled
        // get_value reports a type mismatch with the same "Could not find key" message as an
        // absent key.
        try {
            (void)map.get_value<T>("k");
            ADD_FAILURE() << "get_value of another type did not throw";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Could not find key 'k' in map.");
        }
    }
}

// Folds over J to run check_requested for every requested type in tuple order.
template <std::size_t... J>
void check_all_requested(const MapWrapper& map, std::size_t stored, std::index_sequence<J...>) {
    (check_requested<J>(map, stored), ...);
}

template <std::size_t... I>
std::vector<std::function<void(MapWrapper&, const std::string&)>> make_storers(
    std::index_sequence<I...>) {
    // Builds a table of store_as instantiations indexed by tuple position, so a runtime index
    // picks a compile-time type.
    return {&store_as<I>...};
}

class ExactTypeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExactTypeTest, OnlyTheStoredTypeReadsBack) {
    const std::size_t stored = GetParam();
    MapWrapper map;
    make_storers(std::make_index_sequence<VALUE_TYPE_COUNT>())[stored](map, "k");
    check_all_requested(map, stored, std::make_index_sequence<VALUE_TYPE_COUNT>());
}

TEST_P(ExactTypeTest, ReplacingChangesTheReportedType) {
    const std::size_t stored = GetParam();
    auto storers = make_storers(std::make_index_sequence<VALUE_TYPE_COUNT>());
    MapWrapper map;
    // Store every other type first, then the one under test: the last insert wins.
    storers[(stored + 1) % VALUE_TYPE_COUNT](map, "k");
    storers[stored](map, "k");
    // Replacing keeps a single entry, and reads as the earlier type, (stored + 1) mod 12, must now
    // fail.
    EXPECT_EQ(map.size(), 1u);
    check_all_requested(map, stored, std::make_index_sequence<VALUE_TYPE_COUNT>());
}

// Range yields 0 to 11, one instance per value type.
INSTANTIATE_TEST_SUITE_P(AllValueTypes, ExactTypeTest,
                         ::testing::Range<std::size_t>(0, VALUE_TYPE_COUNT));

TEST(MapWrapperTest, AbsentKeyLeavesPointerAndThrowsWithKey) {
    MapWrapper map;
    int sentinel = 3;
    int* out = &sentinel;
    // For an absent key extract returns false and leaves the pointer as it was, and check_type
    // reports void.
    EXPECT_FALSE(map.extract("missing", out));
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(map.check_type("missing"), typeid(void));
    try {
        (void)map.get_value<unsigned long>("missing");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Could not find key 'missing' in map.");
    }
}

TEST(MapWrapperTest, IntAndLongAreDistinct) {
    MapWrapper map;
    map.insert("x", 5);
    // Any non-null sentinel works here; the test only checks that the mismatch overwrites it with
    // null and never dereferences it.
    long* as_long = reinterpret_cast<long*>(0x1);
    EXPECT_FALSE(map.extract("x", as_long));
    EXPECT_EQ(as_long, nullptr);
    // An int literal is stored as int, and neither long nor unsigned long reads it.
    EXPECT_EQ(map.check_type("x"), typeid(int));
    EXPECT_THROW((void)map.get_value<unsigned long>("x"), std::out_of_range);
}

TEST(MapWrapperTest, ExtractPointsIntoTheMapAndWritesThrough) {
    MapWrapper map;
    map.insert("n", 1.5f);
    float* out = nullptr;
    // extract points into the map itself, so writing through out changes the stored value.
    ASSERT_TRUE(map.extract("n", out));
    *out = 2.5f;
    EXPECT_EQ(map.get_value<float>("n"), 2.5f);
}

TEST(MapWrapperTest, EmplaceMovesTheCallersString) {
    MapWrapper map;
    std::string text(100, 'x');
    // emplace moves from an lvalue argument, leaving the caller's string empty.
    map.emplace("s", text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(map.get_value<std::string>("s"), std::string(100, 'x'));
    map.emplace("n", 42ul);
    EXPECT_EQ(map.check_type("n"), typeid(unsigned long));
}

TEST(MapWrapperTest, StringLiteralInsertStoresStdString) {
    MapWrapper map;
    // A string literal is stored as std::string, not as a character pointer or array.
    map.insert("id", "read_1");
    EXPECT_EQ(map.check_type("id"), typeid(std::string));
}

TEST(MapWrapperTest, RemoveAbsentKeyThrowsAndChangesNothing) {
    MapWrapper map;
    map.insert("a", 1);
    try {
        // remove throws with its own wording and leaves the map as it was.
        map.remove("b");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key 'b' not found.");
    }
    EXPECT_EQ(map.size(), 1u);
    map.remove("a");
    EXPECT_TRUE(map.empty());
}

TEST(MapWrapperTest, KeysInByteOrderWithTypes) {
    MapWrapper map;
    EXPECT_TRUE(map.get_keys().empty());
    map.insert("a", 1);
    map.insert("Z", std::string("z"));
    map.insert("ab", 2.0);
    // Keys come back in byte order: 'Z' (0x5A) sorts before 'a' (0x61), and "ab" sorts before
    // "a\xff" because 'b' (0x62) is below 0xFF when std::string compares chars as unsigned.
    map.insert("a\xff", true);
    std::vector<std::pair<std::string, std::type_index>> keys;
    for (const auto& key : map.get_keys()) {
        keys.emplace_back(key.name, std::type_index(*key.type));
    }
    const std::vector<std::pair<std::string, std::type_index>> expected = {
        {"Z", typeid(std::string)},
        {"a", typeid(int)},
        {"ab", typeid(double)},
        {"a\xff", typeid(bool)}};
    EXPECT_EQ(keys, expected);

    // for_each walks the same entries in the same order and hands over the held values.
    std::vector<std::pair<std::string, std::type_index>> visited;
    const boost::any* held_double = nullptr;
    // for_each passes the held boost::any by reference. held_double is used after the callback
    // returns because it points at the entry inside the map.
    map.for_each([&](const std::string& name, const boost::any& value) {
        visited.emplace_back(name, std::type_index(value.type()));
        if (name == "ab") {
            held_double = &value;
        }
    });
    EXPECT_EQ(visited, expected);
    ASSERT_NE(held_double, nullptr);
    EXPECT_EQ(boost::any_cast<double>(*held_double), 2.0);
}

TEST(MapWrapperTest, MergeNeverOverwrites) {
    MapWrapper here;
    here.insert("x", 1.0f);
    MapWrapper other;
    other.insert("x", std::string("one"));
    other.insert("y", 2);
    // merge adds only keys missing here: x keeps its float even though other holds a string there,
    // and y is added.
    here.merge(other);
    EXPECT_EQ(here.get_value<float>("x"), 1.0f);
    EXPECT_EQ(here.get_value<int>("y"), 2);
    // Clones: changing the source afterwards does not reach the merged entry.
    other.insert("y", 3);
    EXPECT_EQ(here.get_value<int>("y"), 2);
}

// ---------------------------------------------------------------------------------------------
// Equality

struct EqualityCase {
    const char* name;
    std::function<void(MapWrapper&)> fill_a;
    std::function<void(MapWrapper&)> fill_b;
    bool equal;
};

void PrintTo(const EqualityCase& c, std::ostream* os) {
    *os << c.name;
}

class EqualityTest : public ::testing::TestWithParam<EqualityCase> {};

// fill_a and fill_b build the two maps; equality is checked both ways, so it must be symmetric.
TEST_P(EqualityTest, Compares) {
    MapWrapper a;
    MapWrapper b;
    GetParam().fill_a(a);
    GetParam().fill_b(b);
    EXPECT_EQ(a == b, GetParam().equal);
    EXPECT_EQ(b == a, GetParam().equal);
}

// NaN never compares equal to itself, so any map holding it is unequal to every other map.
const float NAN_F = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, EqualityTest,
    ::testing::Values(
        EqualityCase{"BothEmpty", [](MapWrapper&) {}, [](MapWrapper&) {}, true},
        EqualityCase{"DifferentCounts", [](MapWrapper& m) { m.insert("a", 1); }, [](MapWrapper&) {},
                     false},
        EqualityCase{"FloatWithinTolerance", [](MapWrapper& m) { m.insert("f", 1.0f); },
                     [](MapWrapper& m) { m.insert("f", 1.0000005f); }, true},
        EqualityCase{"FloatOutsideTolerance", [](MapWrapper& m) { m.insert("f", 1.0f); },
                     [](MapWrapper& m) { m.insert("f", 1.00001f); }, false},
        EqualityCase{"DoubleWithinTolerance", [](MapWrapper& m) { m.insert("d", 2.0); },
                     [](MapWrapper& m) { m.insert("d", 2.0000005); }, true},
        EqualityCase{"DoubleOutsideTolerance", [](MapWrapper& m) { m.insert("d", 2.0); },
                     [](MapWrapper& m) { m.insert("d", 2.000002); }, false},
        EqualityCase{"IntVersusLong", [](MapWrapper& m) { m.insert("n", 1); },
                     [](MapWrapper& m) { m.insert("n", 1L); }, false},
        EqualityCase{"SameKeysOtherNames", [](MapWrapper& m) { m.insert("a", 1); },
                     [](MapWrapper& m) { m.insert("b", 1); }, false},
        EqualityCase{"StringsWithEmbeddedZero",
                     [](MapWrapper& m) { m.insert("s", std::string("a\0b", 3)); },
                     [](MapWrapper& m) { m.insert("s", std::string("a\0c", 3)); }, false},
        EqualityCase{"EqualStrings", [](MapWrapper& m) { m.insert("s", std::string("abc")); },
                     [](MapWrapper& m) { m.insert("s", std::string("abc")); }, true},
        EqualityCase{
            "UnsignedExtremes",
            [](MapWrapper& m) { m.insert("u", std::numeric_limits<unsigned long>::max()); },
            [](MapWrapper& m) { m.insert("u", std::numeric_limits<unsigned long>::max() - 1); },
            false},
        EqualityCase{"NaNNeverEqual", [](MapWrapper& m) { m.insert("f", NAN_F); },
                     [](MapWrapper& m) { m.insert("f", NAN_F); }, false}),
    [](const ::testing::TestParamInfo<EqualityCase>& info) { return info.param.name; });

TEST(MapWrapperTest, MapWithNaNIsUnequalToItsOwnCopy) {
    MapWrapper a;
    a.insert("f", std::nan(""));
    const MapWrapper copy(a);
    // Because NaN never equals itself, map equality is not reflexive: a map holding NaN differs
    // from its own copy.
    EXPECT_FALSE(a == copy);
}

// ---------------------------------------------------------------------------------------------
// validate and the adopting constructor

TEST(MapWrapperTest, ValidateReportsUnlistedAndMistypedKeys) {
    MapWrapper map;
    map.insert("ok", 1);
    map.insert("wrong", 1L);
    map.insert("extra", std::string("e"));
    const std::map<std::string, std::type_index> expected = {
        {"ok", typeid(int)}, {"wrong", typeid(int)}, {"absent", typeid(float)}};

    // validate returns each stored key that is unlisted or holds a type other than the listed one,
    // mapped to the type it actually holds. Listed keys that are absent, such as "absent", are not
    // reported.
    auto rejected = map.validate(expected, false);
    const std::map<std::string, std::type_index> want = {{"extra", typeid(std::string)},
                                                         {"wrong", typeid(long)}};
    EXPECT_EQ(rejected, want);
    EXPECT_EQ(map.size(), 3u);

    // With true the rejected keys are also erased, leaving only "ok".
    rejected = map.validate(expected, true);
    EXPECT_EQ(rejected, want);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.exists("ok"));
}

TEST(MapWrapperTest, ValidateWithEmptyExpectationRejectsEverything) {
    MapWrapper map;
    map.insert("a", 1);
    map.insert("b", true);
    // An empty expectation lists nothing, so every key counts as unlisted.
    EXPECT_EQ(map.validate({}, false).size(), 2u);
}

TEST(MetadataTest, AdoptingConstructorFiltersOnlyWithExpectation) {
    MapWrapper source;
    source.insert("keep", 1u);
    source.insert("mistyped", 1);
    source.insert("unlisted", 0.5);

    MapWrapper copy(source);
    // An empty expectation adopts every entry unfiltered; moving in leaves the source empty.
    Metadata all(std::move(copy), {});
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(copy.empty());

    // A non-empty expectation filters like validate: "mistyped" holds int rather than unsigned
    // int, and "unlisted" is not listed, so only "keep" stays.
    Metadata filtered(std::move(source),
                      {{"keep", typeid(unsigned int)}, {"mistyped", typeid(unsigned int)}});
    EXPECT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered.get_value<unsigned int>("keep"), 1u);
    EXPECT_TRUE(source.empty());
    source.insert("again", 1);  // the moved-from source stays usable
    EXPECT_EQ(source.size(), 1u);
}

TEST(MetadataTest, TypedGetReadsAndWritesThrough) {
    Metadata metadata;
    metadata.insert("duration", 4000ul);
    metadata.emplace("model_stride", 5ul);
    // get with a tag type reads the tag's key, here "duration" or "model_stride", as unsigned long
    // and returns a reference to it.
    EXPECT_EQ(metadata.get<read_data::duration>(), 4000ul);
    // The returned reference writes straight into the stored entry.
    metadata.get<basecall_data::model_stride>() = 6;
    EXPECT_EQ(metadata.get_value<unsigned long>("model_stride"), 6ul);
}

TEST(MetadataTest, TypedGetThrowsForAbsentOrMistypedKey) {
    Metadata metadata;
    try {
        (void)metadata.get<read_data::duration>();
        FAIL();
    } catch (const std::out_of_range& e) {
        // The message uses the "Key ... not found." wording, as remove does, rather than
        // get_value's.
        EXPECT_STREQ(e.what(), "Key 'duration' not found.");
    }
    // Stored as int, the key counts as not found for the tag's unsigned long.
    metadata.insert("duration", 4000);  // int, not unsigned long
    try {
        (void)metadata.get<read_data::duration>();
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key 'duration' not found.");
    }
}

// ---------------------------------------------------------------------------------------------
// Copy, move and swap: the same contract for MapWrapper and Metadata.

template <typename M>
class MapSemanticsTest : public ::testing::Test {
protected:
    // Three entries of distinct types, shared by the semantics tests below.
    static M filled() {
        M map;
        map.insert("id", std::string("read_0"));
        map.insert("scale", 0.25f);
        map.insert("count", 3ul);
        return map;
    }
    // Returns the address of the stored id string, or null if it is missing, so tests can tell
    // whether an entry was copied or moved.
    static const std::string* address_of_id(const M& map) {
        std::string* id = nullptr;
        return map.extract("id", id) ? id : nullptr;
    }
};

using MapTypes = ::testing::Types<MapWrapper, Metadata>;
// Each typed test runs once for MapWrapper and once for Metadata.
TYPED_TEST_SUITE(MapSemanticsTest, MapTypes);

TYPED_TEST(MapSemanticsTest, CopyIsDeep) {
    TypeParam original = this->filled();
    TypeParam copy(original);
    EXPECT_TRUE(copy == original);
    // A deep copy owns its own string, at a different address from the original's.
    EXPECT_NE(this->address_of_id(copy), this->address_of_id(original));
    copy.insert("id", std::string("changed"));
    EXPECT_EQ(original.template get_value<std::string>("id"), "read_0");
}

TYPED_TEST(MapSemanticsTest, CopyAssignmentReplacesAndSurvivesSelfAssignment) {
    TypeParam target;
    target.insert("old", 1);
    const TypeParam source = this->filled();
    target = source;
    EXPECT_FALSE(target.exists("old"));
    EXPECT_TRUE(target == source);
    TypeParam& alias = target;
    // Assigning a map to itself through an alias must keep its contents.
    target = alias;
    EXPECT_TRUE(target == source);
}

TYPED_TEST(MapSemanticsTest, MoveConstructionTransfersEntriesWithoutCopying) {
    TypeParam source = this->filled();
    const std::string* id_before = this->address_of_id(source);
    TypeParam target(std::move(source));
    // Moving keeps the very same string object, so its address is unchanged.
    EXPECT_EQ(this->address_of_id(target), id_before);
    EXPECT_EQ(target.size(), 3u);
    EXPECT_TRUE(source.empty());
    // The moved-from map is empty but still accepts inserts, and they do not reach target.
    source.insert("fresh", 1);
    EXPECT_EQ(source.size(), 1u);
    EXPECT_FALSE(target.exists("fresh"));
}

TYPED_TEST(MapSemanticsTest, MoveAssignmentDropsOldEntriesAndEmptiesSource) {
    TypeParam source = this->filled();
    const std::string* id_before = this->address_of_id(source);
    TypeParam target;
    target.insert("old", 1);
    // Move assignment discards target's old entries and takes over the source's entries in place.
    target = std::move(source);
    EXPECT_FALSE(target.exists("old"));
    EXPECT_EQ(this->address_of_id(target), id_before);
    EXPECT_TRUE(source.empty());
    source.insert("fresh", 2);
    EXPECT_EQ(source.template get_value<int>("fresh"), 2);
}

TYPED_TEST(MapSemanticsTest, SelfMoveAssignmentLeavesItEmptyAndUsable) {
    TypeParam map = this->filled();
    TypeParam& alias = map;
    // Self-move assignment leaves the map empty rather than unchanged, and it stays usable.
    map = std::move(alias);
    EXPECT_TRUE(map.empty());
    map.insert("x", 1);
    EXPECT_EQ(map.size(), 1u);
}

TYPED_TEST(MapSemanticsTest, SwapExchangesWithoutTouchingEntries) {
    TypeParam a = this->filled();
    TypeParam b;
    b.insert("other", true);
    const std::string* id_before = this->address_of_id(a);
    // swap exchanges contents without relocating entries, so a's id string is now found in b at
    // its old address.
    a.swap(b);
    EXPECT_EQ(this->address_of_id(b), id_before);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(a.exists("other"));
}

}  // namespace
