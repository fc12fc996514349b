// The called-block decoder on hand-built blocks: totals and counts the simulated server never
// sends out of range (sizes beyond the read, trimming beyond the read, arrays the first block
// did not announce), which the decoder must refuse before it sizes or copies anything.

#include "client_engine/called_block_decoder.h"
#include "data_wrappers/read_alignment_helper.h"
#include "tests/client_engine/read_test_helpers.h"

#include <flatbuffers/flatbuffers.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

using basecall_service::CalledBlockDecoder;
using basecall_service::ConnectionError;
using basecall_service::ErrorState;
using namespace read_test;

namespace {

// Selects which member of the trace_results union build writes: none leaves the union unset,
// flipflop writes move and trace byte vectors, and runlength writes a run_count with per-run
// vectors.
enum class Trace { none, flipflop, runlength };

using HitsBuilder = std::function<
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>>>(
        flatbuffers::FlatBufferBuilder&)>;
using BarcodingBuilder =
    std::function<flatbuffers::Offset<plinx_ipc::BarcodeResults>(flatbuffers::FlatBufferBuilder&)>;

// One called block as the server could send it; only what the cases vary.
struct BlockShape {
    // The defaults describe a one-block read of four trace rows with sequence "ACG" and no
    // optional parts, which the plain_read_decodes case expects to decode cleanly.
    std::uint32_t num_trace_rows = 4;
    std::uint32_t block_trace_rows = 4;
    std::uint32_t sequence_length = 3;
    std::uint32_t state_size = 0;
    // With a duration of 100 samples, dividing by this stride of 5 gives 20, the num_events the
    // trimming test expects.
    std::uint32_t model_stride = 5;
    std::uint32_t trimmed_samples = 0;
    std::uint32_t num_blocks = 1;
    std::string sequence = "ACG";
    Trace trace = Trace::none;
    std::size_t moves = 0;  // flip-flop move flags present (when trace is flipflop)
    bool with_moves = false;
    std::size_t trace_values = 0;  // flip-flop trace present when with_trace
    bool with_trace = false;
    std::uint8_t fill = 1;  // value of every move flag, trace value and (as a float) state value
    // Written as the run-length table's run_count independently of how many runs the vectors
    // carry, so a case can announce more runs than it sends.
    std::uint32_t run_count = 0;  // run-length total
    std::size_t bases = 0;        // this block's runs
    std::string alphabet;         // base_mods present when not empty
    std::size_t probabilities = 0;
    std::size_t state_values = 0;  // state_data present when not 0
    HitsBuilder hits;              // no hits when empty
    BarcodingBuilder barcoding;    // no barcoding when empty
};

// Every optional child object is created before CalledBlockDataBuilder starts, because FlatBuffers
// does not allow building other objects while a table is open. The called block is then wrapped in
// a ReadBlockData with read tag 9.
flatbuffers::DetachedBuffer build(const BlockShape& shape) {
    flatbuffers::FlatBufferBuilder b;
    const auto sequence = b.CreateString(shape.sequence);
    // The quality string is one '+' per sequence character, so it always matches the sequence's
    // length.
    const auto qstring = b.CreateString(std::string(shape.sequence.size(), '+'));
    const auto basecall_type = b.CreateString("test");
    // Stays a null offset for Trace::none, and trace_type stays NONE, so the union is skipped
    // further down.
    flatbuffers::Offset<void> trace_results;
    plinx_ipc::TraceResults trace_type = plinx_ipc::TraceResults_NONE;
    if (shape.trace == Trace::flipflop) {
        // Left as a null offset when with_moves is false. The generated Create function skips null
        // offsets, so the block then has flip-flop trace data with no moves field at all.
        flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> moves;
        if (shape.with_moves) {
            // With with_moves true but moves 0, this writes an empty vector, which is different
            // from an absent one.
            moves = b.CreateVector(std::vector<std::uint8_t>(shape.moves, shape.fill));
        }
        flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> trace;
        if (shape.with_trace) {
            trace = b.CreateVector(std::vector<std::uint8_t>(shape.trace_values, shape.fill));
        }
        trace_results = plinx_ipc::CreateFlipflopTraceData(b, moves, trace).Union();
        trace_type = plinx_ipc::TraceResults_FlipflopTraceData;
    } else if (shape.trace == Trace::runlength) {
        // Each per-run vector holds shape.bases entries whatever run_count says. For example,
        // run_count 5 with bases 3 announces five runs but carries three.
        const auto bases = b.CreateVector(std::vector<std::uint8_t>(shape.bases, 2));
        const auto floats = b.CreateVector(std::vector<float>(shape.bases, 1.0f));
        const auto uints = b.CreateVector(std::vector<std::uint32_t>(shape.bases, 3));
        // One floats vector is referenced by three fields; FlatBuffers allows several offsets to
        // point at the same object.
        trace_results = plinx_ipc::CreateRunlengthTraceData(b, shape.run_count, bases, floats,
                                                            floats, floats, uints, uints)
                            .Union();
        trace_type = plinx_ipc::TraceResults_RunlengthTraceData;
    }
    flatbuffers::Offset<plinx_ipc::BaseModData> base_mods;
    if (!shape.alphabet.empty()) {
        // The probability matrix is `probabilities` bytes long, independent of alphabet and
        // sequence length. With "AC" and "ACG", a full matrix is 3 x 2 = 6 bytes.
        base_mods = plinx_ipc::CreateBaseModData(
            b, b.CreateString(shape.alphabet), b.CreateString("long names"),
            b.CreateVector(std::vector<std::uint8_t>(shape.probabilities, 7)));
    }
    flatbuffers::Offset<flatbuffers::Vector<float>> state;
    if (shape.state_values != 0) {
        // With the default fill of 1 each state value is 0.5, which is the value the state-row
        // tests expect.
        state = b.CreateVector(std::vector<float>(shape.state_values, shape.fill * 0.5f));
    }
    // Alignments are always present: an empty vector unless the shape supplies a hit builder.
    const auto alignments =
        shape.hits ? shape.hits(b)
                   : b.CreateVector(std::vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>>());
    flatbuffers::Offset<plinx_ipc::BarcodeResults> barcoding;
    if (shape.barcoding) {
        barcoding = shape.barcoding(b);
    }

    plinx_ipc::CalledBlockDataBuilder cbd(b);
    cbd.add_num_trace_rows(shape.num_trace_rows);
    cbd.add_block_trace_rows(shape.block_trace_rows);
    cbd.add_sequence_length(shape.sequence_length);
    cbd.add_state_size(shape.state_size);
    cbd.add_model_stride(shape.model_stride);
    cbd.add_trimmed_samples(shape.trimmed_samples);
    cbd.add_sequence(sequence);
    cbd.add_qstring(qstring);
    cbd.add_basecall_type(basecall_type);
    // The union's type and value are added together, and only when a trace was built, so a none
    // trace leaves both fields absent.
    if (trace_type != plinx_ipc::TraceResults_NONE) {
        cbd.add_trace_results_type(trace_type);
        cbd.add_trace_results(trace_results);
    }
    if (!shape.alphabet.empty()) {
        cbd.add_base_mods(base_mods);
    }
    if (shape.state_values != 0) {
        cbd.add_state_data(state);
    }
    cbd.add_alignments(alignments);
    if (shape.barcoding) {
        cbd.add_barcoding(barcoding);
    }
    // Root table: read_tag 9 is the read the expected error messages name ("for read 9").
    const auto called = cbd.Finish();

    plinx_ipc::ReadBlockDataBuilder block(b);
    block.add_read_tag(9);
    block.add_num_blocks(shape.num_blocks);
    block.add_called_block(called);
    b.Finish(block.Finish());
    // The released buffer owns the finished bytes; its size() is what the helpers below pass as
    // the reply size.
    return b.Release();
}

// Reads the root without running a verifier; every buffer here comes from build.
const plinx_ipc::ReadBlockData& root_of(const flatbuffers::DetachedBuffer& buffer) {
    return *flatbuffers::GetRoot<plinx_ipc::ReadBlockData>(buffer.data());
}

// The decoder is told how many bytes each reply had: that is what its allocations answer to.
bool decode_first(CalledBlockDecoder& decoder, const flatbuffers::DetachedBuffer& buffer,
                  std::uint64_t duration, ErrorState& error) {
    // Only the first block passes the read's duration (its sample count); the error texts compare
    // trace rows against that figure.
    return decoder.decode_first_block(root_of(buffer), buffer.size(), duration, error);
}

bool decode_next(CalledBlockDecoder& decoder, const flatbuffers::DetachedBuffer& buffer,
                 ErrorState& error) {
    // Later blocks carry no duration; their counts are checked against the totals the first block
    // announced.
    return decoder.decode_next_block(root_of(buffer), buffer.size(), error);
}

// One row of the bounds table. disable_events and pull_state_data go to the decoder's constructor
// in that order, and next is a second block, decoded only after the first succeeds.
struct DecoderCase {
    std::string name;
    bool disable_events;
    bool pull_state_data;
    std::uint64_t duration;
    BlockShape first;
    std::optional<BlockShape> next;
    std::string error;  // empty: the read decodes; otherwise a text of the bad_reply message
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const DecoderCase& c, std::ostream* os) {
    *os << c.name;
}

// Starts from the default shape and applies one change, so each case states only how it differs
// from the plain read.
BlockShape with(std::function<void(BlockShape&)> change) {
    BlockShape shape;
    change(shape);
    return shape;
}

class CalledBlockDecoderBounds : public ::testing::TestWithParam<DecoderCase> {};

// Runs the first block, then the optional second block, then finish. Each step runs only if the
// earlier ones succeeded, so `error` holds the message of the first step that refused.
TEST_P(CalledBlockDecoderBounds, RefusesCountsBeyondWhatTheReadHolds) {
    const auto& param = GetParam();
    CalledBlockDecoder decoder(param.disable_events, param.pull_state_data);
    ErrorState error;
    const auto first = build(param.first);
    bool ok = decode_first(decoder, first, param.duration, error);
    if (ok && param.next) {
        const auto next = build(*param.next);
        ok = decode_next(decoder, next, error);
    }
    ok = ok && decoder.finish(error);
    // An empty expected text means every step must succeed; the error's text is printed if one did
    // not.
    if (param.error.empty()) {
        EXPECT_TRUE(ok) << basecall_service::to_string(error);
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(ConnectionError::bad_reply, error.code);
    // Every refusal must carry the bad_reply code, the fixed prefix naming read 9, and the case's
    // own fragment.
    EXPECT_THAT(error.message,
                ::testing::StartsWith("Malformed called block from server for read 9: "));
    EXPECT_THAT(error.message, ::testing::HasSubstr(param.error));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CalledBlockDecoderBounds,
    ::testing::Values(
        DecoderCase{"plain_read_decodes", false, false, 100, BlockShape{}, std::nullopt, ""},
        DecoderCase{"trace_rows_beyond_the_read", false, false, 100,
                    with([](BlockShape& s) { s.num_trace_rows = s.block_trace_rows = 101; }),
                    std::nullopt, "num_trace_rows 101 exceeds the read's 100 samples"},
        DecoderCase{"run_count_beyond_the_read", false, false, 100, with([](BlockShape& s) {
                        // Announces 4294967295 runs while carrying none (bases stays 0).
                        s.trace = Trace::runlength;
                        s.run_count = 0xFFFFFFFFu;
                    }),
                    std::nullopt, "run_count 4294967295 exceeds"},
        DecoderCase{"run_count_beyond_the_read_ignored_without_events", true, false, 100,
                    with([](BlockShape& s) {
                        s.trace = Trace::runlength;
                        s.run_count = 0xFFFFFFFFu;
                    }),
                    std::nullopt, ""},
        DecoderCase{"state_size_absurd", false, true, 100, with([](BlockShape& s) {
                        // Maximal state_size with state data pulled. The four floats actually sent
                        // do not change the verdict.
                        s.state_size = 0xFFFFFFFFu;
                        s.state_values = 4;
                    }),
                    std::nullopt, "state_size 4294967295 is too large"},
        DecoderCase{"moves_the_first_block_did_not_announce", false, false, 100,
                    with([](BlockShape& s) {
                        // The first block announces two blocks and a flip-flop trace without
                        // moves. The second block then brings two move flags, which the case
                        // expects to be refused with the quoted text.
                        s.trace = Trace::flipflop;
                        s.num_blocks = 2;
                        s.block_trace_rows = 2;
                    }),
                    with([](BlockShape& s) {
                        s.trace = Trace::flipflop;
                        s.block_trace_rows = 2;
                        s.with_moves = true;
                        s.moves = 2;
                    }),
                    "move data short of block_trace_rows"},
        DecoderCase{"rows_of_later_blocks_beyond_the_total", false, false, 100,
                    with([](BlockShape& s) {
                        // The first block brings 3 of the 4 announced rows and the second brings 2
                        // more: 3 + 2 = 5 > 4.
                        s.num_blocks = 2;
                        s.block_trace_rows = 3;
                    }),
                    with([](BlockShape& s) { s.block_trace_rows = 2; }),
                    "block_trace_rows exceed num_trace_rows"},
        DecoderCase{"runs_of_later_blocks_beyond_the_total", false, false, 100,
                    with([](BlockShape& s) {
                        // run_count 5 is announced; the first block carries 3 runs and the second
                        // 3 more, so 6 > 5.
                        s.trace = Trace::runlength;
                        s.num_blocks = 2;
                        s.run_count = 5;
                        s.bases = 3;
                    }),
                    with([](BlockShape& s) {
                        s.trace = Trace::runlength;
                        // The first block already brought all 4 rows, so the second adds none.
                        // Only the runs overflow, not the rows.
                        s.block_trace_rows = 0;
                        s.bases = 3;
                    }),
                    "runs exceed run_count"},
        DecoderCase{"probabilities_short_of_the_matrix", false, false, 100, with([](BlockShape& s) {
                        s.alphabet = "AC";
                        // A full matrix needs 6 bytes (3 bases x 2 alphabet letters); 5 falls one
                        // short.
                        s.probabilities = 5;  // 3 x 2 expected
                    }),
                    std::nullopt, "probabilities short of"},
        DecoderCase{"probabilities_that_the_first_block_did_not_announce", false, false, 100,
                    with([](BlockShape& s) {
                        // The first block carries no base_mods, so the 6 probabilities in the
                        // second block arrive for a matrix that was never announced.
                        s.num_blocks = 2;
                        s.block_trace_rows = 2;
                    }),
                    with([](BlockShape& s) {
                        s.block_trace_rows = 2;
                        s.alphabet = "AC";
                        s.probabilities = 6;
                    }),
                    "probabilities exceed"},
        DecoderCase{"state_data_short_of_its_rows", false, true, 100, with([](BlockShape& s) {
                        s.state_size = 3;
                        // A full block needs 12 floats (4 rows x 3 states); 11 falls one short.
                        s.state_values = 11;  // 4 rows x 3 expected
                    }),
                    std::nullopt, "state data short of"}),
    [](const ::testing::TestParamInfo<DecoderCase>& info) { return info.param.name; });

// More trimmed samples than the read has leaves nothing, not a wrapped-around count.
TEST(CalledBlockDecoderValues, TrimmingBeyondTheReadSaturatesAtZero) {
    // Events are disabled and state data is not pulled.
    CalledBlockDecoder decoder(true, false);
    ErrorState error;
    const auto block = build(with([](BlockShape& s) { s.trimmed_samples = 150; }));
    ASSERT_TRUE(decode_first(decoder, block, 100, error));
    ASSERT_TRUE(decoder.finish(error));
    interfaces::ReadHolder read;
    decoder.write_into(read);
    // The requested trimming is reported as sent (150), while the trimmed duration and trimmed
    // events stop at 0 rather than wrapping below the read's 100 samples.
    EXPECT_EQ(150u, metadata_value<unsigned long>(read, "trimmed_samples"));
    EXPECT_EQ(0u, metadata_value<unsigned long>(read, "trimmed_duration"));
    EXPECT_EQ(0u, metadata_value<unsigned long>(read, "trimmed_events"));
    EXPECT_EQ(20u, metadata_value<unsigned long>(read, "num_events"));
}

// With events disabled the state rows of every block land at their own rows, not over the
// first block's.
TEST(CalledBlockDecoderValues, StateRowsOfLaterBlocksFollowWithEventsDisabled) {
    // Events disabled, state data pulled: the state rows must be placed by row count, not by event
    // position.
    CalledBlockDecoder decoder(true, true);
    ErrorState error;
    // The first block brings 1 of 3 rows with 2 state values, i.e. 1 row x 2 states.
    const auto first = build(with([](BlockShape& s) {
        s.num_blocks = 2;
        s.block_trace_rows = 1;
        s.num_trace_rows = 3;
        s.state_size = 2;
        s.state_values = 2;
    }));
    ASSERT_TRUE(decode_first(decoder, first, 100, error));
    // The second block brings the remaining 2 rows, 2 x 2 = 4 values. Together that makes 3 rows x
    // 2 = 6 floats of 0.5.
    const auto next = build(with([](BlockShape& s) {
        s.block_trace_rows = 2;
        s.state_values = 4;
    }));
    ASSERT_TRUE(decode_next(decoder, next, error)) << error.message;
    ASSERT_TRUE(decoder.finish(error));
    interfaces::ReadHolder read;
    decoder.write_into(read);
    EXPECT_EQ(std::vector<float>(6, 0.5f), dataset_values<float>(read, dataset::state_data));
    // Each block's sequence "ACG" is appended in block order.
    EXPECT_EQ("ACGACG", dataset_text(read, dataset::sequence));
}

// ---- Alignment hits ----

struct HitSpec {
    // How many BED hits the hit claims; it decides whether `bed` contributes to the joined text.
    int bed_hits;
    std::string bed;
    std::string sam = "sam";
};

// Captures the specs by value, so the builder stays usable after the vector passed in is gone.
// Each hit gets its own genome, SAM and BED strings; the other numeric fields are fixed.
HitsBuilder hits_of(std::vector<HitSpec> specs) {
    return [specs](flatbuffers::FlatBufferBuilder& b) {
        std::vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>> hits;
        for (const auto& spec : specs) {
            const auto genome = b.CreateString("chr1");
            const auto sam = b.CreateString(spec.sam);
            const auto bed = b.CreateString(spec.bed);
            hits.push_back(plinx_ipc::CreateAlignmentHit(b, genome, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, sam, spec.bed_hits, bed, '+'));
        }
        return b.CreateVector(hits);
    };
}

// A hit vector of `entries` entries over `tables` distinct hit tables (taken round robin),
// every table pointing at the same SAM and BED strings: FlatBuffers lets any number of
// offsets point at one object, and verification accepts it.
HitsBuilder shared_hits(std::size_t entries, std::size_t tables, std::size_t sam_bytes,
                        int bed_hits, std::size_t bed_bytes) {
    // The strings are created once and shared by every hit table. Entry i points at table i %
    // tables, so any nonzero entry count needs at least one table.
    return [=](flatbuffers::FlatBufferBuilder& b) {
        const auto genome = b.CreateString("chr1");
        const auto sam = b.CreateString(std::string(sam_bytes, 'S'));
        const auto bed = b.CreateString(std::string(bed_bytes, 'B'));
        std::vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>> distinct;
        for (std::size_t i = 0; i < tables; ++i) {
            // The index as the second field keeps the tables distinct objects, while all of them
            // share the same SAM and BED strings.
            distinct.push_back(plinx_ipc::CreateAlignmentHit(b, genome, static_cast<int>(i), 2, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, sam,
                                                             bed_hits, bed, '+'));
        }
        std::vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>> hits(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            // Entries beyond `tables` repeat earlier offsets. For example, 20000 entries over 1
            // table all name the same hit.
            hits[i] = distinct[i % tables];
        }
        return b.CreateVector(hits);
    };
}

struct BedJoinCase {
    std::string name;
    std::vector<HitSpec> hits;
    std::optional<std::string> bed_text;              // "alignment_bed_lines"; nullopt: key absent
    std::vector<std::vector<std::string>> bed_lines;  // per hit, as the host gets them back
};

void PrintTo(const BedJoinCase& c, std::ostream* os) {
    *os << c.name;
}

class CalledBlockDecoderBedLines : public ::testing::TestWithParam<BedJoinCase> {};

// The joined BED text is split again by the hits' BedHits: a hit whose own text is empty must
// still take its line, or every later hit gets its neighbour's lines.
TEST_P(CalledBlockDecoderBedLines, EveryHitGetsBackItsOwnLines) {
    const auto& param = GetParam();
    CalledBlockDecoder decoder(false, false);
    ErrorState error;
    // Each case varies only the hits of an otherwise plain read.
    const auto block = build(with([&](BlockShape& s) { s.hits = hits_of(param.hits); }));
    ASSERT_TRUE(decode_first(decoder, block, 100, error)) << error.message;
    ASSERT_TRUE(decoder.finish(error));
    interfaces::ReadHolder read;
    decoder.write_into(read);

    // The case says whether the key should exist; when it does, its exact text is compared.
    EXPECT_EQ(param.bed_text.has_value(), read.metadata.exists("alignment_bed_lines"));
    if (param.bed_text) {
        EXPECT_EQ(*param.bed_text, metadata_value<std::string>(read, "alignment_bed_lines"));
    }
    // Splits the stored text back per hit. One entry per hit is expected, including hits that
    // claim no BED lines.
    const auto lines =
        interfaces::ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(read);
    ASSERT_EQ(param.bed_lines.size(), lines.size());
    for (std::size_t h = 0; h < lines.size(); ++h) {
        EXPECT_EQ(param.bed_lines[h], lines[h].bed_lines) << "hit " << h;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CalledBlockDecoderBedLines,
    ::testing::Values(BedJoinCase{"empty_text_then_a_line",
                                  {{1, ""}, {1, "chr2\t5\t9"}},
                                  std::string("\nchr2\t5\t9"),
                                  {{""}, {"chr2\t5\t9"}}},
                      BedJoinCase{
                          "two_empty_texts", {{1, ""}, {1, ""}}, std::string("\n"), {{""}, {""}}},
                      BedJoinCase{"hit_without_bed_hits_adds_nothing",
                                  {{0, ""}, {1, "a"}},
                                  std::string("a"),
                                  {{}, {"a"}}},
                      BedJoinCase{"skipped_hit_between_two",
                                  {{1, "a"}, {0, "ignored"}, {2, "b\nc"}},
                                  std::string("a\nb\nc"),
                                  {{"a"}, {}, {"b", "c"}}},
                      BedJoinCase{"one_empty_text_sets_no_key", {{1, ""}}, std::nullopt, {{""}}}),
    [](const ::testing::TestParamInfo<BedJoinCase>& info) { return info.param.name; });

// ---- Replies that ask for more than they carry ----

// Every byte a decoded read holds: the datasets' elements and the metadata texts.
std::size_t produced_bytes(const interfaces::ReadHolder& read) {
    // Counts dataset bytes as element_size x size for every dataset. Only string-typed metadata
    // adds its length; other metadata types are not counted.
    std::size_t total = 0;
    for (const auto& entry : read.datasets) {
        total += entry.second.element_size * entry.second.size;
    }
    for (const auto& key : read.metadata.get_keys()) {
        if (*key.type == typeid(std::string)) {
            total += read.metadata.get_value<std::string>(key.name).size();
        }
    }
    return total;
}

// Every barcoding text pointing at one string of `bytes` characters.
BarcodingBuilder shared_barcoding_texts(std::size_t bytes) {
    // One string of `bytes` characters is referenced by every text field of the barcoding results,
    // including those in the nested end, mid, lamp results. The payload is therefore sent once but
    // read many times.
    return [bytes](flatbuffers::FlatBufferBuilder& b) {
        const auto text = b.CreateString(std::string(bytes, 'T'));
        const auto front = plinx_ipc::CreateBarcodeEndResult(b, text, text, text);
        const auto rear = plinx_ipc::CreateBarcodeEndResult(b, text, text, text);
        const auto mid_front = plinx_ipc::CreateMidBarcodeResult(b, text);
        const auto mid_rear = plinx_ipc::CreateMidBarcodeResult(b, text);
        const auto lamp = plinx_ipc::CreateLampResult(b, text, 0.0f, text);
        // The adapter result carries only defaults; it adds no texts.
        const auto adapter = plinx_ipc::CreateAdapterResult(b);
        return plinx_ipc::CreateBarcodeResults(b, 0, 0, text, text, text, text, 0.0f, front, rear,
                                               mid_front, mid_rear, text, 0.0f, text, 0.0f, lamp,
                                               adapter);
    };
}

// `either` accepts a refusal or a decode; a decode must still stay under the byte bound.
enum class Outcome { refused, decoded, either };

struct AmplificationCase {
    std::string name;
    bool pull_state_data;
    std::uint64_t duration;
    BlockShape block;  // the read's only block
    Outcome outcome;
};

void PrintTo(const AmplificationCase& c, std::ostream* os) {
    *os << c.name;
}

class CalledBlockDecoderAmplification : public ::testing::TestWithParam<AmplificationCase> {};

// Whatever the counts and the sharing of objects inside a reply, a read decoded from it holds
// at most a small multiple of the reply's bytes; a reply that asks for more is refused as a
// bad reply naming the read.
TEST_P(CalledBlockDecoderAmplification, ReadHoldsNoMoreThanASmallMultipleOfTheReply) {
    const auto& param = GetParam();
    // Events stay enabled in every amplification case; only pulling state data varies.
    CalledBlockDecoder decoder(false, param.pull_state_data);
    ErrorState error;
    const auto reply = build(param.block);
    const bool ok = decode_first(decoder, reply, param.duration, error) && decoder.finish(error);
    if (!ok) {
        // A refusal is wrong only for cases marked decoded, and it must still be a bad_reply
        // naming read 9.
        EXPECT_NE(Outcome::decoded, param.outcome) << error.message;
        EXPECT_EQ(ConnectionError::bad_reply, error.code);
        EXPECT_THAT(error.message,
                    ::testing::StartsWith("Malformed called block from server for read 9: "));
        return;
    }
    EXPECT_NE(Outcome::refused, param.outcome) << "a reply of " << reply.size() << " bytes";
    interfaces::ReadHolder read;
    decoder.write_into(read);
    // The bound is 32 bytes per reply byte plus a fixed 1 MiB. A reply of a few hundred bytes may
    // therefore still yield about 1 MiB, but never the gigabyte sizes below.
    EXPECT_LE(produced_bytes(read), 32 * reply.size() + (std::size_t{1} << 20))
        << "a reply of " << reply.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CalledBlockDecoderAmplification,
    ::testing::Values(
        // 4000 rows x 65536 floats of state data, announced by a block that carries one float:
        // 1 GiB if sized from the totals.
        AmplificationCase{"state_rows_times_state_size", true, 4000, with([](BlockShape& s) {
                              // 4000 x 65536 x 4 bytes per float = 1,048,576,000 bytes, from a
                              // block that sends no rows and a single float.
                              s.num_trace_rows = 4000;
                              s.block_trace_rows = 0;
                              s.state_size = 65536;
                              s.state_values = 1;
                          }),
                          Outcome::refused},
        // 20,000 entries sharing one hit table with a 50 kB SAM line: a 1 GB SAM text.
        AmplificationCase{"hit_table_shared_by_every_entry", false, 100,
                          with([](BlockShape& s) { s.hits = shared_hits(20000, 1, 50000, 0, 0); }),
                          Outcome::refused},
        AmplificationCase{"sam_line_shared_by_distinct_hits", false, 100, with([](BlockShape& s) {
                              // 2000 distinct tables all sharing one 50 kB SAM string: 2000 x
                              // 50000 = 100,000,000 bytes if each is copied.
                              s.hits = shared_hits(2000, 2000, 50000, 0, 0);
                          }),
                          Outcome::refused},
        AmplificationCase{"bed_lines_shared_by_distinct_hits", false, 100, with([](BlockShape& s) {
                              // The same sharing through BED text: each table claims one BED hit
                              // pointing at the shared 50 kB string.
                              s.hits = shared_hits(2000, 2000, 0, 1, 50000);
                          }),
                          Outcome::refused},
        AmplificationCase{"shared_small_hit_table", false, 100,
                          with([](BlockShape& s) { s.hits = shared_hits(20000, 1, 0, 0, 0); }),
                          Outcome::either},
        AmplificationCase{"trace_rows_without_trace_data", false, 1000000, with([](BlockShape& s) {
                              // A million rows are announced against a million samples, but the
                              // moves and trace vectors are present and empty, and the block
                              // carries no rows.
                              s.num_trace_rows = 1000000;
                              s.block_trace_rows = 0;
                              s.trace = Trace::flipflop;
                              s.with_moves = true;
                              s.with_trace = true;
                          }),
                          Outcome::refused},
        AmplificationCase{"runs_without_bases", false, 1000000, with([](BlockShape& s) {
                              s.trace = Trace::runlength;
                              // A million runs are announced with no run vectors carried (bases
                              // stays 0).
                              s.run_count = 1000000;
                          }),
                          Outcome::refused},
        AmplificationCase{"barcoding_texts_sharing_one_string", false, 100,
                          with([](BlockShape& s) { s.barcoding = shared_barcoding_texts(65536); }),
                          Outcome::either},
        // What a server really sends: distinct hits, each with its own texts.
        AmplificationCase{"distinct_hits_with_their_own_texts", false, 100, with([](BlockShape& s) {
                              // 500 hits, each with a 300-byte SAM line and its own BED line:
                              // about 150 kB of text that the reply really carries.
                              std::vector<HitSpec> hits;
                              for (int i = 0; i < 500; ++i) {
                                  hits.push_back({1, "chr1\t" + std::to_string(i) + "\t9",
                                                  std::string(300, 'S')});
                              }
                              s.hits = hits_of(hits);
                          }),
                          Outcome::decoded},
        AmplificationCase{"complete_state_data", true, 1000, with([](BlockShape& s) {
                              // 1000 rows x 64 states = 64000 floats, exactly what is sent, so it
                              // must decode despite its size.
                              s.num_trace_rows = s.block_trace_rows = 1000;
                              s.state_size = 64;
                              s.state_values = 64000;
                          }),
                          Outcome::decoded}),
    [](const ::testing::TestParamInfo<AmplificationCase>& info) { return info.param.name; });

// A long read in many blocks: the arrays may not be sized from the first block's totals up
// front, yet every block's rows must land at their own place and the read must come out whole.
TEST(CalledBlockDecoderValues, ManyBlocksFillTheirTotals) {
    // 40 blocks x 50 rows = 2000 rows in total, each block carrying 50 moves, 400 trace bytes and
    // 3200 state floats.
    constexpr std::uint32_t BLOCKS = 40;
    constexpr std::uint32_t ROWS = 50;
    constexpr std::uint32_t STATES = 64;
    const auto block_of = [](std::uint32_t index) {
        return with([index](BlockShape& s) {
            s.num_blocks = BLOCKS;
            s.num_trace_rows = BLOCKS * ROWS;
            s.block_trace_rows = ROWS;
            s.state_size = STATES;
            s.state_values = ROWS * STATES;
            s.trace = Trace::flipflop;
            s.with_moves = true;
            s.moves = ROWS;
            s.with_trace = true;
            s.trace_values = ROWS * 8;
            // Each block fills with its own value (1 to 40), so a block written at another block's
            // offset changes the expected arrays.
            s.fill = static_cast<std::uint8_t>(index + 1);
        });
    };
    CalledBlockDecoder decoder(false, true);
    ErrorState error;
    // A duration of 100000 samples leaves room for the 2000 announced rows.
    ASSERT_TRUE(decode_first(decoder, build(block_of(0)), 100000, error)) << error.message;
    for (std::uint32_t i = 1; i < BLOCKS; ++i) {
        ASSERT_TRUE(decode_next(decoder, build(block_of(i)), error)) << error.message;
    }
    ASSERT_TRUE(decoder.finish(error)) << error.message;
    interfaces::ReadHolder read;
    decoder.write_into(read);

    std::vector<std::uint8_t> moves;
    std::vector<std::uint8_t> trace;
    std::vector<float> state;
    // The expected arrays are the blocks' contents laid end to end in block order.
    for (std::uint32_t i = 0; i < BLOCKS; ++i) {
        const auto fill = static_cast<std::uint8_t>(i + 1);
        moves.insert(moves.end(), ROWS, fill);
        trace.insert(trace.end(), ROWS * 8, fill);
        state.insert(state.end(), ROWS * STATES, fill * 0.5f);
    }
    EXPECT_EQ(moves, dataset_values<std::uint8_t>(read, dataset::movement));
    EXPECT_EQ(trace, dataset_values<std::uint8_t>(read, dataset::flipflop_trace));
    EXPECT_EQ(state, dataset_values<float>(read, dataset::state_data));
    // The state dataset's row count must equal the announced total, 40 x 50 = 2000.
    EXPECT_EQ(BLOCKS * ROWS, read.datasets.at(dataset::state_data).rows);
}

// Rows that no block carried stay zero, as long as the replies carry the bulk of the read.
TEST(CalledBlockDecoderValues, RowsNoBlockCarriedStayZero) {
    CalledBlockDecoder decoder(false, false);
    ErrorState error;
    // 4 rows are announced, but only 2 arrive with moves (fill 1), in a read of 100 samples.
    const auto block = build(with([](BlockShape& s) {
        s.num_trace_rows = 4;
        s.block_trace_rows = 2;
        s.trace = Trace::flipflop;
        s.with_moves = true;
        s.moves = 2;
    }));
    ASSERT_TRUE(decode_first(decoder, block, 100, error)) << error.message;
    ASSERT_TRUE(decoder.finish(error)) << error.message;
    interfaces::ReadHolder read;
    decoder.write_into(read);
    // The two carried flags come first, and the two rows no block sent stay 0.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 1, 0, 0}),
              dataset_values<std::uint8_t>(read, dataset::movement));
}

}  // namespace
