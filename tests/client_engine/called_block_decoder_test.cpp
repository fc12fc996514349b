// The called-block decoder on hand-built blocks: totals and counts the simulated server never
// sends out of range (sizes beyond the read, trimming beyond the read, arrays the first block
// did not announce), which the decoder must refuse before it sizes or copies anything.

#include "client_engine/called_block_decoder.h"
#include "tests/client_engine/read_test_helpers.h"

#include <flatbuffers/flatbuffers.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using basecall_service::CalledBlockDecoder;
using basecall_service::ConnectionError;
using basecall_service::ErrorState;
using namespace read_test;

namespace {

enum class Trace { none, flipflop, runlength };

// One called block as the server could send it; only what the cases vary.
struct BlockShape {
    std::uint32_t num_trace_rows = 4;
    std::uint32_t block_trace_rows = 4;
    std::uint32_t sequence_length = 3;
    std::uint32_t state_size = 0;
    std::uint32_t model_stride = 5;
    std::uint32_t trimmed_samples = 0;
    std::uint32_t num_blocks = 1;
    std::string sequence = "ACG";
    Trace trace = Trace::none;
    std::size_t moves = 0;  // flip-flop move flags present (when trace is flipflop)
    bool with_moves = false;
    std::uint32_t run_count = 0;  // run-length total
    std::size_t bases = 0;        // this block's runs
    std::string alphabet;         // base_mods present when not empty
    std::size_t probabilities = 0;
    std::size_t state_values = 0;  // state_data present when not 0
};

flatbuffers::DetachedBuffer build(const BlockShape& shape) {
    flatbuffers::FlatBufferBuilder b;
    const auto sequence = b.CreateString(shape.sequence);
    const auto qstring = b.CreateString(std::string(shape.sequence.size(), '+'));
    const auto basecall_type = b.CreateString("test");
    flatbuffers::Offset<void> trace_results;
    plinx_ipc::TraceResults trace_type = plinx_ipc::TraceResults_NONE;
    if (shape.trace == Trace::flipflop) {
        flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> moves;
        if (shape.with_moves) {
            moves = b.CreateVector(std::vector<std::uint8_t>(shape.moves, 1));
        }
        trace_results = plinx_ipc::CreateFlipflopTraceData(b, moves).Union();
        trace_type = plinx_ipc::TraceResults_FlipflopTraceData;
    } else if (shape.trace == Trace::runlength) {
        const auto bases = b.CreateVector(std::vector<std::uint8_t>(shape.bases, 2));
        const auto floats = b.CreateVector(std::vector<float>(shape.bases, 1.0f));
        const auto uints = b.CreateVector(std::vector<std::uint32_t>(shape.bases, 3));
        trace_results = plinx_ipc::CreateRunlengthTraceData(b, shape.run_count, bases, floats,
                                                            floats, floats, uints, uints)
                            .Union();
        trace_type = plinx_ipc::TraceResults_RunlengthTraceData;
    }
    flatbuffers::Offset<plinx_ipc::BaseModData> base_mods;
    if (!shape.alphabet.empty()) {
        base_mods = plinx_ipc::CreateBaseModData(
            b, b.CreateString(shape.alphabet), b.CreateString("long names"),
            b.CreateVector(std::vector<std::uint8_t>(shape.probabilities, 7)));
    }
    flatbuffers::Offset<flatbuffers::Vector<float>> state;
    if (shape.state_values != 0) {
        state = b.CreateVector(std::vector<float>(shape.state_values, 0.5f));
    }
    const auto alignments =
        b.CreateVector(std::vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>>());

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
    const auto called = cbd.Finish();

    plinx_ipc::ReadBlockDataBuilder block(b);
    block.add_read_tag(9);
    block.add_num_blocks(shape.num_blocks);
    block.add_called_block(called);
    b.Finish(block.Finish());
    return b.Release();
}

const plinx_ipc::ReadBlockData& root_of(const flatbuffers::DetachedBuffer& buffer) {
    return *flatbuffers::GetRoot<plinx_ipc::ReadBlockData>(buffer.data());
}

struct DecoderCase {
    std::string name;
    bool disable_events;
    bool pull_state_data;
    std::uint64_t duration;
    BlockShape first;
    std::optional<BlockShape> next;
    std::string error;  // empty: the read decodes; otherwise a text of the bad_reply message
};

void PrintTo(const DecoderCase& c, std::ostream* os) {
    *os << c.name;
}

BlockShape with(std::function<void(BlockShape&)> change) {
    BlockShape shape;
    change(shape);
    return shape;
}

class CalledBlockDecoderBounds : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(CalledBlockDecoderBounds, RefusesCountsBeyondWhatTheReadHolds) {
    const auto& param = GetParam();
    CalledBlockDecoder decoder(param.disable_events, param.pull_state_data);
    ErrorState error;
    const auto first = build(param.first);
    bool ok = decoder.decode_first_block(root_of(first), param.duration, error);
    if (ok && param.next) {
        const auto next = build(*param.next);
        ok = decoder.decode_next_block(root_of(next), error);
    }
    ok = ok && decoder.finish(error);
    if (param.error.empty()) {
        EXPECT_TRUE(ok) << basecall_service::to_string(error);
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(ConnectionError::bad_reply, error.code);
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
                        s.state_size = 0xFFFFFFFFu;
                        s.state_values = 4;
                    }),
                    std::nullopt, "state_size 4294967295 is too large"},
        DecoderCase{"moves_the_first_block_did_not_announce", false, false, 100,
                    with([](BlockShape& s) {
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
                        s.num_blocks = 2;
                        s.block_trace_rows = 3;
                    }),
                    with([](BlockShape& s) { s.block_trace_rows = 2; }),
                    "block_trace_rows exceed num_trace_rows"},
        DecoderCase{"runs_of_later_blocks_beyond_the_total", false, false, 100,
                    with([](BlockShape& s) {
                        s.trace = Trace::runlength;
                        s.num_blocks = 2;
                        s.run_count = 5;
                        s.bases = 3;
                    }),
                    with([](BlockShape& s) {
                        s.trace = Trace::runlength;
                        s.block_trace_rows = 0;
                        s.bases = 3;
                    }),
                    "runs exceed run_count"},
        DecoderCase{"probabilities_short_of_the_matrix", false, false, 100, with([](BlockShape& s) {
                        s.alphabet = "AC";
                        s.probabilities = 5;  // 3 x 2 expected
                    }),
                    std::nullopt, "probabilities short of"},
        DecoderCase{"probabilities_that_the_first_block_did_not_announce", false, false, 100,
                    with([](BlockShape& s) {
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
                        s.state_values = 11;  // 4 rows x 3 expected
                    }),
                    std::nullopt, "state data short of"}),
    [](const ::testing::TestParamInfo<DecoderCase>& info) { return info.param.name; });

// More trimmed samples than the read has leaves nothing, not a wrapped-around count.
TEST(CalledBlockDecoderValues, TrimmingBeyondTheReadSaturatesAtZero) {
    CalledBlockDecoder decoder(true, false);
    ErrorState error;
    const auto block = build(with([](BlockShape& s) { s.trimmed_samples = 150; }));
    ASSERT_TRUE(decoder.decode_first_block(root_of(block), 100, error));
    ASSERT_TRUE(decoder.finish(error));
    interfaces::ReadHolder read;
    decoder.write_into(read);
    EXPECT_EQ(150u, metadata_value<unsigned long>(read, "trimmed_samples"));
    EXPECT_EQ(0u, metadata_value<unsigned long>(read, "trimmed_duration"));
    EXPECT_EQ(0u, metadata_value<unsigned long>(read, "trimmed_events"));
    EXPECT_EQ(20u, metadata_value<unsigned long>(read, "num_events"));
}

// With events disabled the state rows of every block land at their own rows, not over the
// first block's.
TEST(CalledBlockDecoderValues, StateRowsOfLaterBlocksFollowWithEventsDisabled) {
    CalledBlockDecoder decoder(true, true);
    ErrorState error;
    const auto first = build(with([](BlockShape& s) {
        s.num_blocks = 2;
        s.block_trace_rows = 1;
        s.num_trace_rows = 3;
        s.state_size = 2;
        s.state_values = 2;
    }));
    ASSERT_TRUE(decoder.decode_first_block(root_of(first), 100, error));
    const auto next = build(with([](BlockShape& s) {
        s.block_trace_rows = 2;
        s.state_values = 4;
    }));
    ASSERT_TRUE(decoder.decode_next_block(root_of(next), error)) << error.message;
    ASSERT_TRUE(decoder.finish(error));
    interfaces::ReadHolder read;
    decoder.write_into(read);
    EXPECT_EQ(std::vector<float>(6, 0.5f), dataset_values<float>(read, dataset::state_data));
    EXPECT_EQ("ACGACG", dataset_text(read, dataset::sequence));
}

}  // namespace
