// The read record: ownership, priorities, conveniences, and the moved-from state.

#include "plinx/read.h"

#include "data_wrappers/read_alignment_helper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using plinx::Read;
using P = Read::Priority;

// Builds a read that differs from the defaults in every field expect_empty checks: tag 42, high
// priority, a read_id of "r42" and a three-sample raw_data view.
Read filled_read() {
    Read read;
    read.set_read_tag(42);
    read.set_priority(P::HIGH_PRIORITY);
    read.get_metadata().insert("read_id", std::string("r42"));
    std::vector<std::int16_t> samples{1, 2, 3};
    read.get_datasets().emplace(dataset::raw_data, wemb::data_wrappers::DataView(samples, true));
    return read;
}

// These are the defaults that a new, cleared or reassigned read must show: tag 0, medium priority,
// no metadata and no datasets.
void expect_empty(const Read& read) {
    EXPECT_EQ(read.get_read_tag(), 0u);
    EXPECT_EQ(read.get_priority(), P::MEDIUM_PRIORITY);
    EXPECT_TRUE(read.get_metadata().empty());
    EXPECT_TRUE(read.get_datasets().empty());
}

// A default-constructed read owns a holder, and get_by_name on a missing key returns an empty
// string instead of throwing.
TEST(Read, NewRecordIsEmpty) {
    Read read;
    expect_empty(read);
    EXPECT_TRUE(read.has_readholder());
    EXPECT_FALSE(read.has_alignment_data());
    EXPECT_EQ(read.get_by_name("read_id"), "");
}

// Each case starts from low priority, so a setter that silently did nothing would fail every row
// except the low one.
TEST(Read, PriorityRoundTrip) {
    const struct {
        int set;
        P expected;
    } cases[] = {
        {0, P::HIGH_PRIORITY},
        {1, P::MEDIUM_PRIORITY},
        {2, P::LOW_PRIORITY},
        {-1, P::MEDIUM_PRIORITY},  // INVALID_PRIORITY stores medium
    };
    for (const auto& c : cases) {
        Read read;
        read.set_priority(P::LOW_PRIORITY);
        read.set_priority(static_cast<P>(c.set));
        EXPECT_EQ(read.get_priority(), c.expected) << c.set;
    }
}

// 7 matches no enumerator, so set_priority ignores it. The holder's raw priority stays 0, the
// number that the round-trip table shows high priority is stored as.
TEST(Read, PriorityThatIsNoEnumeratorChangesNothing) {
    Read read;
    read.set_priority(P::HIGH_PRIORITY);
    read.set_priority(static_cast<P>(7));
    EXPECT_EQ(read.get_priority(), P::HIGH_PRIORITY);
    EXPECT_EQ(read.get_readholder().priority, 0u);
}

// Reading works the other way round: a raw holder value such as 5, which no priority is stored as,
// is reported as INVALID_PRIORITY.
TEST(Read, HolderPriorityOutsideRangeReadsInvalid) {
    Read read;
    read.get_readholder().priority = 5;
    EXPECT_EQ(read.get_priority(), P::INVALID_PRIORITY);
}

// The sample pointer is compared before and after the move. Its being equal shows the dataset
// storage is handed over, not copied, and the source is left without a holder.
TEST(Read, MoveHandsOverTheHolderWithoutCopying) {
    Read source = filled_read();
    const void* samples = source.get_datasets().at(dataset::raw_data).data;
    Read target(std::move(source));
    EXPECT_EQ(target.get_read_tag(), 42u);
    EXPECT_EQ(target.get_datasets().at(dataset::raw_data).data, samples);
    EXPECT_FALSE(source.has_readholder());  // NOLINT(bugprone-use-after-move)
}

// The temporary from filled_read replaces the earlier tag 1. A self-move through an alias must
// then leave the holder and its contents intact.
TEST(Read, MoveAssignmentReplacesTheHolderAndSelfAssignmentKeepsIt) {
    Read target;
    target.set_read_tag(1);
    target = filled_read();
    EXPECT_EQ(target.get_read_tag(), 42u);

    Read& alias = target;
    target = std::move(alias);
    EXPECT_TRUE(target.has_readholder());
    EXPECT_EQ(target.get_read_tag(), 42u);
    EXPECT_EQ(target.get_by_name("read_id"), "r42");
}

// Every accessor of a moved-from read, const or not, throws std::logic_error rather than reaching
// the missing holder.
TEST(Read, MovedFromRecordThrowsLogicErrorAndCanBeReassigned) {
    Read source = filled_read();
    Read target(std::move(source));
    // NOLINTBEGIN(bugprone-use-after-move)
    EXPECT_THROW(source.get_read_tag(), std::logic_error);
    EXPECT_THROW(source.set_read_tag(3), std::logic_error);
    EXPECT_THROW(source.get_priority(), std::logic_error);
    EXPECT_THROW(source.set_priority(P::LOW_PRIORITY), std::logic_error);
    EXPECT_THROW(source.get_metadata(), std::logic_error);
    EXPECT_THROW(source.get_datasets(), std::logic_error);
    EXPECT_THROW(source.get_readholder(), std::logic_error);
    EXPECT_THROW(source.clear(), std::logic_error);
    EXPECT_THROW(source.get_by_name("read_id"), std::logic_error);
    EXPECT_THROW(source.has_alignment_data(), std::logic_error);
    EXPECT_THROW(source.extract_alignment_sam_and_bed_lines(), std::logic_error);

    // Assigning a fresh Read gives the moved-from object a new, empty holder.
    source = Read();
    expect_empty(source);
    // Moving target away leaves it without a holder, and set_readholder alone makes it usable
    // again.
    Read other(std::move(target));
    interfaces::ReadHolder holder;
    holder.read_tag = 9;
    target.set_readholder(holder);
    EXPECT_EQ(target.get_read_tag(), 9u);
    // NOLINTEND(bugprone-use-after-move)
}

// set_readholder takes the given holder's contents, with the sample pointer unchanged, and
// replaces what filled_read had put in the read. The given holder is reset to tag 0, raw priority
// 1 and empty maps.
TEST(Read, SetReadholderTakesTheContentsAndClearsTheGivenHolder) {
    interfaces::ReadHolder holder;
    holder.read_tag = 77;
    holder.priority = 2;
    holder.metadata.insert("read_id", std::string("x"));
    std::vector<std::int16_t> samples{5, 6};
    holder.datasets.emplace(dataset::raw_data, wemb::data_wrappers::DataView(samples, true));
    const void* data = holder.datasets.at(dataset::raw_data).data;

    Read read = filled_read();
    read.set_readholder(holder);
    EXPECT_EQ(read.get_read_tag(), 77u);
    // Raw priority 2 reads as LOW_PRIORITY, matching the round-trip table.
    EXPECT_EQ(read.get_priority(), P::LOW_PRIORITY);
    EXPECT_EQ(read.get_by_name("read_id"), "x");
    EXPECT_EQ(read.get_datasets().at(dataset::raw_data).data, data);
    EXPECT_EQ(holder.read_tag, 0u);
    EXPECT_EQ(holder.priority, 1u);
    EXPECT_TRUE(holder.metadata.empty());
    EXPECT_TRUE(holder.datasets.empty());
}

// clear resets the holder to the defaults of a new read and keeps it: expect_empty needs the
// accessors not to throw.
TEST(Read, ClearEmptiesEverything) {
    Read read = filled_read();
    read.clear();
    expect_empty(read);
}

// get_by_name turns metadata values into text. Booleans give TRUE or FALSE, 0.1f gives six
// decimals, and the largest unsigned long is printed in full. Datasets are not looked up, so
// raw_data gives "" just as an absent key does.
TEST(Read, GetByNameFormatsMetadataOnly) {
    Read read;
    read.get_metadata().insert("flag", true);
    read.get_metadata().insert("off", false);
    read.get_metadata().insert("score", 0.1f);
    read.get_metadata().insert("count", static_cast<unsigned long>(18446744073709551615ul));
    std::vector<std::int16_t> samples{1};
    read.get_datasets().emplace(dataset::raw_data, wemb::data_wrappers::DataView(samples, true));
    EXPECT_EQ(read.get_by_name("flag"), "TRUE");
    EXPECT_EQ(read.get_by_name("off"), "FALSE");
    EXPECT_EQ(read.get_by_name("score"), "0.100000");
    EXPECT_EQ(read.get_by_name("count"), "18446744073709551615");
    EXPECT_EQ(read.get_by_name("raw_data"), "");
    EXPECT_EQ(read.get_by_name("absent"), "");
}

// Without an align_results dataset, extraction throws std::runtime_error with the quoted text.
TEST(Read, ExtractWithoutAlignmentResultsThrows) {
    Read read = filled_read();
    try {
        read.extract_alignment_sam_and_bed_lines();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Could not find align results in read holder");
    }
}

// BedHits gives, for each alignment row, how many of the newline-separated bed lines belong to
// that hit. Row 0 takes 1 and row 1 takes 2, so the three bed lines split into {bedA} and {bedB,
// bedC}. The SAM lines pair one per row.
TEST(Read, ExtractGivesOneElementPerHitInOrder) {
    Read read = filled_read();
    auto table = interfaces::ReadAlignmentHelper::create_alignment_table(2);
    auto bed_hits = table.view_field<std::int32_t>("BedHits");
    bed_hits.data[0] = 1;
    // Row 1's field lies one stride past row 0's in the view's data.
    bed_hits.data[bed_hits.stride] = 2;
    read.get_datasets().emplace(dataset::align_results, wemb::data_wrappers::DataView(table));
    read.get_metadata().insert("alignment_sam_record", std::string("sam1\nsam2"));
    read.get_metadata().insert("alignment_bed_lines", std::string("bedA\nbedB\nbedC"));

    ASSERT_TRUE(read.has_alignment_data());
    const auto lines = read.extract_alignment_sam_and_bed_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].sam_line, "sam1");
    EXPECT_EQ(lines[0].bed_lines, std::vector<std::string>{"bedA"});
    EXPECT_EQ(lines[1].sam_line, "sam2");
    EXPECT_EQ(lines[1].bed_lines, (std::vector<std::string>{"bedB", "bedC"}));
}

}  // namespace
