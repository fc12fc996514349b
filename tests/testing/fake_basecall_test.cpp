// The oracle: deterministic, sensitive to every sample, and split into blocks without losing
// or duplicating anything. Wire tests of the client rely on all three.

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>

#include "testing/fake_basecall.h"
#include "testing/sim_server.h"

namespace plinx_testing {
namespace {

// A linear congruential generator seeded by seed gives the same samples for the same seed. x >> 25
// lies in 0..127, so every sample falls in 300..427. The seed also appears in read_id.
RawRead make_read(size_t samples, uint32_t seed = 1) {
    RawRead read;
    read.read_tag = 42;
    read.read_id = "read-" + std::to_string(seed);
    read.daq_offset = 10.0f;
    read.daq_scaling = 0.5f;
    uint32_t x = seed;
    for (size_t i = 0; i < samples; ++i) {
        x = x * 1664525u + 1013904223u;
        read.samples.push_back(static_cast<int16_t>(300 + (x >> 25)));
    }
    return read;
}

// Default options with a kit, an index and a bed path, so that barcoding and alignment results get
// produced.
CallContext full_context(const std::string& config, uint32_t flags = 0) {
    return make_call_context(SimServerOptions{}, config, flags, "SQK-RBK004", "/ref/index.mmi",
                             "/ref/targets.bed");
}

// Everything the server sends, as one comparable text.
std::string fingerprint(const CalledRead& c) {
    // std::to_string prints floats with six decimals, so float differences smaller than that do
    // not show up in the fingerprint.
    std::string f = c.sequence + "|" + c.qstring + "|";
    for (float v :
         {c.call_score, c.mean_qscore, c.stay_prob, c.skip_prob, c.median, c.med_abs_dev}) {
        f += std::to_string(v) + ",";
    }
    f += std::to_string(c.trimmed_samples) + "|";
    f.append(c.moves.begin(), c.moves.end());
    f.append(c.trace.begin(), c.trace.end());
    f.append(c.rle_bases.begin(), c.rle_bases.end());
    for (uint32_t v : c.rle_runlength) {
        f += std::to_string(v);
    }
    for (float v : c.state_data) {
        f += std::to_string(v);
    }
    f.append(c.base_mod_probs.begin(), c.base_mod_probs.end());
    // Barcoding contributes only when it is present.
    if (c.barcoding) {
        f += c.barcoding->arrangement + std::to_string(c.barcoding->score);
    }
    for (const AlignmentCall& h : c.alignments) {
        f += h.sam_line + h.bed_lines;
    }
    return f;
}

const std::vector<std::string> CONFIGS = {"dna_r9.4.1_450bps_fast",
                                          "dna_r9.4.1_450bps_modbases_hac", "dna_r10.3_450bps_rle"};

// Flags 2 is used here; FlagsDecideWhatIsSent shows it keeps events and state data.
TEST(FakeBasecall, IsDeterministicAndConsistent) {
    const RawRead read = make_read(2003);
    for (const std::string& config : CONFIGS) {
        const CallContext context = full_context(config, 2);
        const CalledRead a = fake_basecall(read, context);
        const CalledRead b = fake_basecall(read, context);
        EXPECT_EQ(fingerprint(a), fingerprint(b)) << config;

        const uint32_t stride = context.config.model_stride;
        // Integer division drops the leftover samples: with stride 5, 2003 samples give 400 rows.
        EXPECT_EQ(a.num_trace_rows, read.samples.size() / stride) << config;
        EXPECT_EQ(a.sequence_length, a.sequence.size());
        EXPECT_EQ(a.qstring.size(), a.sequence.size());
        EXPECT_EQ(a.base_mod_probs.size(),
                  a.sequence.size() * context.config.base_mod_alphabet.size());
        EXPECT_EQ(a.state_data.size(), size_t{a.num_trace_rows} * context.config.state_size);
        EXPECT_LE(a.trimmed_samples, read.samples.size());
        // In run-length configurations the run lengths sum to the base count. Otherwise there is
        // one move per row, the moves sum to the base count, and the trace holds 8 values per row.
        if (context.config.is_runlength()) {
            EXPECT_EQ(std::accumulate(a.rle_runlength.begin(), a.rle_runlength.end(), size_t{0}),
                      a.sequence.size());
        } else {
            EXPECT_EQ(a.moves.size(), a.num_trace_rows);
            EXPECT_EQ(std::accumulate(a.moves.begin(), a.moves.end(), size_t{0}),
                      a.sequence.size());
            EXPECT_EQ(a.trace.size(), size_t{a.num_trace_rows} * 8);
        }
        ASSERT_TRUE(a.barcoding.has_value());
        EXPECT_EQ(a.barcoding->kit, "SQK-RBK004");
        EXPECT_FALSE(a.alignments.empty());
    }
}

TEST(FakeBasecall, EverySampleAndReadFieldChangesTheResult) {
    // 103 samples with stride 5: 20 whole rows and 3 samples after them, which must count too.
    const RawRead read = make_read(103);
    const CallContext context = full_context(CONFIGS[0]);
    const std::string base = fingerprint(fake_basecall(read, context));
    for (size_t i = 0; i < read.samples.size(); ++i) {
        RawRead damaged = read;
        // Flipping the lowest bit is the smallest possible change to one sample.
        damaged.samples[i] ^= 1;
        EXPECT_NE(fingerprint(fake_basecall(damaged, context)), base) << "sample " << i;
    }
    RawRead swapped = read;
    std::swap(swapped.samples[10], swapped.samples[60]);
    EXPECT_NE(fingerprint(fake_basecall(swapped, context)), base) << "reordered samples";
    RawRead shorter = read;
    // 100 samples still make 20 whole rows, so only the 3 trailing samples are lost. The
    // fingerprint must change anyway.
    shorter.samples.resize(100);
    EXPECT_NE(fingerprint(fake_basecall(shorter, context)), base) << "lost samples";

    RawRead other_id = read;
    other_id.read_id += "x";
    EXPECT_NE(fingerprint(fake_basecall(other_id, context)), base);
    RawRead other_offset = read;
    other_offset.daq_offset += 1.0f;
    EXPECT_NE(fingerprint(fake_basecall(other_offset, context)), base);
    RawRead other_scaling = read;
    other_scaling.daq_scaling *= 2.0f;
    EXPECT_NE(fingerprint(fake_basecall(other_scaling, context)), base);
}

// Flag 1 clears moves, trace and modification probabilities but leaves the sequence as it is. Flag
// 0 has no state data, yet still reports the state size.
TEST(FakeBasecall, FlagsDecideWhatIsSent) {
    const RawRead read = make_read(800);
    const CalledRead all = fake_basecall(read, full_context(CONFIGS[1], 2));
    const CalledRead no_events = fake_basecall(read, full_context(CONFIGS[1], 1));
    const CalledRead no_state = fake_basecall(read, full_context(CONFIGS[1], 0));
    EXPECT_EQ(no_events.sequence, all.sequence) << "flags change what is sent, not the call";
    EXPECT_EQ(no_events.trace_kind, TraceKind::none);
    EXPECT_TRUE(no_events.moves.empty());
    EXPECT_TRUE(no_events.base_mod_probs.empty());
    EXPECT_FALSE(all.state_data.empty());
    EXPECT_TRUE(no_state.state_data.empty());
    EXPECT_EQ(no_state.state_size, all.state_size) << "the state size is sent either way";

    // A scaling override replaces median and med_abs_dev exactly, with no rescaling.
    RawRead overridden = read;
    overridden.has_scaling_override = true;
    overridden.override_median = 81.5f;
    overridden.override_med_abs_dev = 7.25f;
    const CalledRead scaled = fake_basecall(overridden, full_context(CONFIGS[1], 0));
    EXPECT_EQ(scaled.median, 81.5f);
    EXPECT_EQ(scaled.med_abs_dev, 7.25f);
}

// One split: samples for a read of seed 7, the requested block count, and the configuration.
struct SplitCase {
    size_t samples;
    uint32_t blocks;
    std::string config;
};

// Names the case in test listings (the default printer dumps the object's bytes).
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.samples << "_samples_in_" << c.blocks << "_blocks_" << c.config;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Each slice must start where the previous one ended in rows, bases and runs, and the totals must
// cover the whole call.
TEST_P(SplitTest, BlocksCoverTheReadOnceInOrder) {
    const SplitCase& c = GetParam();
    const CalledRead call = fake_basecall(make_read(c.samples, 7), full_context(c.config, 2));
    const auto slices = split_called_read(call, c.blocks);
    // A request for 0 blocks still yields one slice.
    ASSERT_EQ(slices.size(), std::max<uint32_t>(1, c.blocks));
    uint32_t row = 0, base = 0, run = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
        const CalledBlockSlice& s = slices[i];
        EXPECT_EQ(s.block_index, i);
        EXPECT_EQ(s.num_blocks, slices.size());
        EXPECT_EQ(s.first_row, row);
        EXPECT_EQ(s.first_base, base);
        EXPECT_EQ(s.first_run, run);
        row += s.rows;
        base += s.bases;
        run += s.runs;
    }
    EXPECT_EQ(row, call.num_trace_rows);
    EXPECT_EQ(base, call.sequence.size());
    EXPECT_EQ(run, call.rle_bases.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(SplitCase{1000, 1, "dna_r9.4.1_450bps_fast"},
                      SplitCase{1003, 3, "dna_r9.4.1_450bps_fast"},
                      SplitCase{12, 4, "dna_r9.4.1_450bps_fast"},  // fewer rows than blocks
                      SplitCase{0, 2, "dna_r9.4.1_450bps_fast"},   // empty read
                      SplitCase{5000, 7, "dna_r10.3_450bps_rle"},
                      SplitCase{2000, 0, "dna_r9.4.1_450bps_modbases_hac"}));  // 0 means 1

// Only numeric conversions such as %02i, %03d and %u take the number. Any other text, including
// "%s%n", comes back verbatim with the number appended.
TEST(FakeBasecall, BarcodeNamesNeverReachPrintf) {
    EXPECT_EQ(format_barcode_name("barcode%02i", 5), "barcode05");
    EXPECT_EQ(format_barcode_name("BC%03d", 12), "BC012");
    EXPECT_EQ(format_barcode_name("NB%u", 7), "NB7");
    EXPECT_EQ(format_barcode_name("%s%n", 3), "%s%n3");
    EXPECT_EQ(format_barcode_name("plain", 3), "plain3");
}

}  // namespace
}  // namespace plinx_testing
