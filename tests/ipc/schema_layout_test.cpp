// Pins the generated table layout to the protocol's field ids. The server reads and writes
// the same schema; a field declared in the wrong place would round-trip fine through our own
// reader and writer and still break the wire, so every slot is listed here by hand.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ipc/plinx_ipc_generated.h"

namespace {

struct Slot {
    std::string field;
    // The offset the generated header assigns to this field, read through the VT_ constant by
    // SLOT; the test requires it to equal 4 + 2 * id.
    int generated;  // the generated voffset constant
    // Written by hand here and never derived from the header, so a field that moves in the
    // generated code fails the check instead of silently following along.
    int id;         // the field id of the protocol
};

// One parameter of the table test: a table's name, used for the instance name and for messages,
// and the slots it declares.
struct TableLayout {
    std::string table;
    std::vector<Slot> slots;
};

// gtest prints the parameter of a failing instance with this operator, which it finds by
// argument-dependent lookup in this namespace; printing only the table name keeps the output short
// instead of dumping every slot.
std::ostream& operator<<(std::ostream& os, const TableLayout& layout) {
    return os << layout.table;
}

using namespace plinx_ipc;

// #NAME turns the field name into text for the failure message, and Table::VT_##NAME pastes
// together the generated constant, so a misspelled or removed field fails to compile rather than
// passing; the cast makes it a plain int to compare with the formula.
#define SLOT(Table, NAME, id)                           \
    Slot {                                              \
#NAME, static_cast < int>(Table::VT_##NAME), id \
    }

// Only tables and fields listed here are checked, so a field added to the schema needs a line here
// too; the order of slots within a table does not affect the check. Where an id is skipped, as in
// AdapterResult and ServerListsData, nothing may be placed at that id.
const std::vector<TableLayout> LAYOUTS = {
    {"MessageData",
     {SLOT(MessageData, VERSION, 0), SLOT(MessageData, CONNECTION_ID, 1),
      SLOT(MessageData, CONTENT_TYPE, 2), SLOT(MessageData, CONTENT, 3)}},
    {"SimpleRequestData",
     {SLOT(SimpleRequestData, REQUEST_TYPE, 0), SLOT(SimpleRequestData, VALUE, 1),
      SLOT(SimpleRequestData, TEXT, 2)}},
    {"SimpleReplyData",
     {SLOT(SimpleReplyData, REPLY_TYPE, 0), SLOT(SimpleReplyData, VALUE, 1),
      SLOT(SimpleReplyData, TEXT, 2)}},
    {"ReadBlockData",
     {SLOT(ReadBlockData, BLOCK_TYPE, 0), SLOT(ReadBlockData, READ_TAG, 1),
      SLOT(ReadBlockData, BLOCK_INDEX, 2), SLOT(ReadBlockData, NUM_BLOCKS, 3),
      SLOT(ReadBlockData, DURATION, 4), SLOT(ReadBlockData, DAQ_OFFSET, 5),
      SLOT(ReadBlockData, DAQ_SCALING, 6), SLOT(ReadBlockData, READ_ID, 7),
      SLOT(ReadBlockData, RAW_DATA, 8), SLOT(ReadBlockData, CALLED_BLOCK, 9),
      SLOT(ReadBlockData, SCALING_OVERRIDE, 10)}},
    {"ScalingOverride", {SLOT(ScalingOverride, MEDIAN, 0), SLOT(ScalingOverride, MED_ABS_DEV, 1)}},
    {"CalledBlockData",
     {SLOT(CalledBlockData, NUM_TRACE_ROWS, 0),      SLOT(CalledBlockData, BLOCK_TRACE_ROWS, 1),
      SLOT(CalledBlockData, SEQUENCE_LENGTH, 2),     SLOT(CalledBlockData, STATE_SIZE, 3),
      SLOT(CalledBlockData, CALL_SCORE, 4),          SLOT(CalledBlockData, MEAN_QSCORE, 5),
      SLOT(CalledBlockData, STAY_PROB, 6),           SLOT(CalledBlockData, STEP_PROB, 7),
      SLOT(CalledBlockData, SKIP_PROB, 8),           SLOT(CalledBlockData, MEDIAN, 9),
      SLOT(CalledBlockData, MED_ABS_DEV, 10),        SLOT(CalledBlockData, LABEL_LENGTH, 11),
      SLOT(CalledBlockData, MODEL_STRIDE, 12),       SLOT(CalledBlockData, TRIMMED_SAMPLES, 13),
      SLOT(CalledBlockData, SEQUENCE, 14),           SLOT(CalledBlockData, QSTRING, 15),
      SLOT(CalledBlockData, BASECALL_TYPE, 16),      SLOT(CalledBlockData, SCALING, 17),
      SLOT(CalledBlockData, TRACE_RESULTS_TYPE, 18), SLOT(CalledBlockData, TRACE_RESULTS, 19),
      SLOT(CalledBlockData, BASE_MODS, 20),          SLOT(CalledBlockData, STATE_DATA, 21),
      SLOT(CalledBlockData, BARCODING, 22),          SLOT(CalledBlockData, ALIGNMENTS, 23)}},
    {"FlipflopTraceData", {SLOT(FlipflopTraceData, MOVE, 0), SLOT(FlipflopTraceData, TRACE, 1)}},
    {"RunlengthTraceData",
     {SLOT(RunlengthTraceData, RUN_COUNT, 0), SLOT(RunlengthTraceData, BASES, 1),
      SLOT(RunlengthTraceData, SCALE, 2), SLOT(RunlengthTraceData, SHAPE, 3),
      SLOT(RunlengthTraceData, WEIGHT, 4), SLOT(RunlengthTraceData, INDEX, 5),
      SLOT(RunlengthTraceData, RUNLENGTH, 6)}},
    {"ScalingResults",
     {SLOT(ScalingResults, MEDIAN, 0), SLOT(ScalingResults, MED_ABS_DEV, 1),
      SLOT(ScalingResults, PT_MEDIAN, 2), SLOT(ScalingResults, PTSD, 3),
      SLOT(ScalingResults, ADAPTER_MAX, 4), SLOT(ScalingResults, PT_DETECT_SUCCESS, 5)}},
    {"BaseModData",
     {SLOT(BaseModData, ALPHABET, 0), SLOT(BaseModData, LONG_NAMES, 1),
      SLOT(BaseModData, PROBABILITIES, 2)}},
    {"BarcodeResults",
     {SLOT(BarcodeResults, TRIM_FRONT, 0), SLOT(BarcodeResults, TRIM_REAR, 1),
      SLOT(BarcodeResults, FULL_ARRANGEMENT, 2), SLOT(BarcodeResults, ARRANGEMENT, 3),
      SLOT(BarcodeResults, KIT, 4), SLOT(BarcodeResults, VARIANT, 5),
      SLOT(BarcodeResults, SCORE, 6), SLOT(BarcodeResults, FRONT, 7), SLOT(BarcodeResults, REAR, 8),
      SLOT(BarcodeResults, MID_FRONT, 9), SLOT(BarcodeResults, MID_REAR, 10),
      SLOT(BarcodeResults, FRONT_ID_INNER, 11), SLOT(BarcodeResults, FRONT_SCORE_INNER, 12),
      SLOT(BarcodeResults, REAR_ID_INNER, 13), SLOT(BarcodeResults, REAR_SCORE_INNER, 14),
      SLOT(BarcodeResults, LAMP, 15), SLOT(BarcodeResults, ADAPTER, 16)}},
    {"BarcodeEndResult",
     {SLOT(BarcodeEndResult, ID, 0), SLOT(BarcodeEndResult, REFSEQ, 1),
      SLOT(BarcodeEndResult, FOUNDSEQ, 2), SLOT(BarcodeEndResult, SCORE, 3),
      SLOT(BarcodeEndResult, INDEX, 4)}},
    {"MidBarcodeResult",
     {SLOT(MidBarcodeResult, ID, 0), SLOT(MidBarcodeResult, SCORE, 1),
      SLOT(MidBarcodeResult, END_INDEX, 2)}},
    {"LampResult",
     {SLOT(LampResult, BARCODE_ID, 0), SLOT(LampResult, BARCODE_SCORE, 1),
      SLOT(LampResult, TARGET_ID, 2), SLOT(LampResult, TARGET_SCORE, 3)}},
    // id 0 is reserved and must stay taken.
    {"AdapterResult", {SLOT(AdapterResult, SCORE, 1), SLOT(AdapterResult, END_INDEX, 2)}},
    {"AlignmentHit",
     {SLOT(AlignmentHit, GENOME, 0), SLOT(AlignmentHit, GENOME_START, 1),
      SLOT(AlignmentHit, GENOME_END, 2), SLOT(AlignmentHit, STRAND_START, 3),
      SLOT(AlignmentHit, STRAND_END, 4), SLOT(AlignmentHit, NUM_EVENTS, 5),
      SLOT(AlignmentHit, NUM_INSERTIONS, 6), SLOT(AlignmentHit, NUM_DELETIONS, 7),
      SLOT(AlignmentHit, NUM_ALIGNED, 8), SLOT(AlignmentHit, NUM_CORRECT, 9),
      SLOT(AlignmentHit, COVERAGE, 10), SLOT(AlignmentHit, IDENTITY, 11),
      SLOT(AlignmentHit, ACCURACY, 12), SLOT(AlignmentHit, STRAND_SCORE, 13),
      SLOT(AlignmentHit, SAM_LINE, 14), SLOT(AlignmentHit, BED_HITS, 15),
      SLOT(AlignmentHit, BED_LINES, 16), SLOT(AlignmentHit, DIRECTION, 17)}},
    // id 2 is reserved and must stay taken.
    {"ServerListsData",
     {SLOT(ServerListsData, CONFIGS, 0), SLOT(ServerListsData, INDICES, 1),
      SLOT(ServerListsData, BARCODE_KITS, 3), SLOT(ServerListsData, LAMP_KITS, 4)}},
    {"ConfigData",
     {SLOT(ConfigData, QSCORE_OFFSET, 0), SLOT(ConfigData, QSCORE_SCALE, 1),
      SLOT(ConfigData, TEMP_WEIGHT, 2), SLOT(ConfigData, TEMP_BIAS, 3),
      SLOT(ConfigData, MODEL_STRIDE, 4), SLOT(ConfigData, LABEL_LENGTH, 5),
      SLOT(ConfigData, CONFIG_NAME, 6), SLOT(ConfigData, MODEL_TYPE, 7)}},
    {"IndexData", {SLOT(IndexData, NAME, 0), SLOT(IndexData, HEADER, 1)}},
    {"BarcodeKitDefinition",
     {SLOT(BarcodeKitDefinition, KIT_NAME, 0), SLOT(BarcodeKitDefinition, IS_DUAL, 1),
      SLOT(BarcodeKitDefinition, IS_BOTH_ENDS, 2), SLOT(BarcodeKitDefinition, USES_BARCODE_12A, 3),
      SLOT(BarcodeKitDefinition, FIRST_INDEX, 4), SLOT(BarcodeKitDefinition, LAST_INDEX, 5),
      SLOT(BarcodeKitDefinition, FIRST_INNER_INDEX, 6),
      SLOT(BarcodeKitDefinition, LAST_INNER_INDEX, 7),
      SLOT(BarcodeKitDefinition, BARCODE_NAME_FORMAT, 8)}},
    {"LampKitDefinition",
     {SLOT(LampKitDefinition, KIT_NAME, 0), SLOT(LampKitDefinition, FIRST_INDEX, 1),
      SLOT(LampKitDefinition, LAST_INDEX, 2), SLOT(LampKitDefinition, BARCODE_NAME_FORMAT, 3),
      SLOT(LampKitDefinition, TARGETS, 4)}},
    {"ServerStats",
     {SLOT(ServerStats, LIFETIME_READS_IN, 0), SLOT(ServerStats, LIFETIME_READS_OUT, 1),
      SLOT(ServerStats, PERIOD_READS_IN, 2), SLOT(ServerStats, PERIOD_READS_OUT, 3),
      SLOT(ServerStats, CLIENT_STATISTICS, 4)}},
    {"ClientStatsData",
     {SLOT(ClientStatsData, INPUT_READ_COUNT, 0), SLOT(ClientStatsData, OUTPUT_READ_COUNT, 1)}},
};

#undef SLOT

// Runs once per TableLayout in LAYOUTS, so each table passes or fails as its own test.
class SchemaLayoutTest : public ::testing::TestWithParam<TableLayout> {};

// The expected offset is a 4-byte header followed by one 2-byte slot per id; for example
// MessageData.CONTENT has id 3, so VT_CONTENT must be 4 + 2 * 3 = 10.
TEST_P(SchemaLayoutTest, EveryFieldSitsAtItsProtocolSlot) {
    for (const Slot& slot : GetParam().slots) {
        // EXPECT rather than ASSERT, so every misplaced field of a table is reported in a single
        // run, each named as Table.field.
        EXPECT_EQ(slot.generated, 4 + 2 * slot.id) << GetParam().table << "." << slot.field;
    }
}

// The lambda makes the table name the instance suffix, so gtest requires each name in LAYOUTS to
// be unique and made only of letters, digits and underscores; a duplicate entry breaks
// instantiation.
INSTANTIATE_TEST_SUITE_P(AllTables, SchemaLayoutTest, ::testing::ValuesIn(LAYOUTS),
                         [](const auto& info) { return info.param.table; });

// Union type tags are part of the encoded message, so every tag value is pinned, not just the
// count.
TEST(SchemaLayout, UnionTagsAndStructMatchTheProtocol) {
    EXPECT_EQ(MessageContent_NONE, 0);
    EXPECT_EQ(MessageContent_SimpleRequestData, 1);
    EXPECT_EQ(MessageContent_SimpleReplyData, 2);
    EXPECT_EQ(MessageContent_ReadBlockData, 3);
    EXPECT_EQ(MessageContent_ServerListsData, 4);
    EXPECT_EQ(MessageContent_ServerStats, 5);
    // MAX equals the highest tag; a union member appended to MessageContent raises it and fails
    // here even if the existing tags keep their values.
    EXPECT_EQ(MessageContent_MAX, 5);
    EXPECT_EQ(TraceResults_FlipflopTraceData, 1);
    EXPECT_EQ(TraceResults_RunlengthTraceData, 2);
    EXPECT_EQ(TraceResults_MAX, 2);

    // Size and alignment of the fixed struct are pinned together, so adding, removing or retyping
    // a member fails here.
    EXPECT_EQ(sizeof(ProtocolVersion), 12u);
    EXPECT_EQ(alignof(ProtocolVersion), 4u);
    // These enums are stored with a 4-byte underlying type; a narrower or wider type would change
    // the width of every field that holds one.
    EXPECT_EQ(sizeof(SimpleRequestType), 4u);
    EXPECT_EQ(sizeof(SimpleReplyType), 4u);
    EXPECT_EQ(sizeof(ReadBlockType), 4u);
    // The identifier string is compared exactly, character for character.
    EXPECT_STREQ(MessageDataIdentifier(), "0007");
}

// Only some enumerators are checked, each one picked out individually, while the MAX checks catch
// any value appended to the end of each enum.
TEST(SchemaLayout, EnumeratorValuesMatchTheProtocol) {
    EXPECT_EQ(SimpleRequestType_CONNECT, 0u);
    EXPECT_EQ(SimpleRequestType_LOAD_CONFIG, 4u);
    EXPECT_EQ(SimpleRequestType_GET_FIRST_CALLED_BLOCK, 6u);
    EXPECT_EQ(SimpleRequestType_LOAD_INDEX, 8u);
    EXPECT_EQ(SimpleRequestType_HEARTBEAT_PING, 13u);
    // MAX is pinned as well, so a new request type changes it and must be mirrored here along with
    // its protocol value.
    EXPECT_EQ(SimpleRequestType_MAX, 14u);
    EXPECT_EQ(SimpleReplyType_CLIENT_NOT_RECOGNISED, 5u);
    EXPECT_EQ(SimpleReplyType_BAD_REQUEST, 9u);
    EXPECT_EQ(SimpleReplyType_HEARTBEAT_ECHO, 13u);
    // The reply enum reaches 17 while HEARTBEAT_ECHO sits at 13, so the replies between them are
    // covered only by this upper bound.
    EXPECT_EQ(SimpleReplyType_MAX, 17u);
    EXPECT_EQ(ReadBlockType_RETURN_NEXT_CALLED_BLOCK, 3u);
    // RETURN_NEXT_CALLED_BLOCK is also the MAX, so any new block type appended after it fails this
    // line.
    EXPECT_EQ(ReadBlockType_MAX, 3u);
}

}  // namespace
