// Called reads reassembled by the engine from the simulated server's called blocks, checked
// key by key and dataset by dataset against the server's oracle; and malformed called
// blocks, which must be refused as bad replies without reading or writing outside an array.

#include "data_wrappers/read_alignment_helper.h"
#include "tests/client_engine/engine_test_fixture.h"
#include "tests/common/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace read_test;
using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using plinx_testing::Fault;
using plinx_testing::Malformed;

namespace {

// Joins every hit's SAM line with "\n" and no trailing newline, so hits "A" and "B" give "A\nB"
// and no hits give "". Every hit adds a separator, including one whose SAM line is empty.
std::string joined_sam(const plinx_testing::CalledRead& expected) {
    std::string text;
    for (std::size_t i = 0; i < expected.alignments.size(); ++i) {
        text += (i == 0 ? "" : "\n") + expected.alignments[i].sam_line;
    }
    return text;
}

// Only hits with non-zero bed_hits contribute. With bed_hits 0, 2, 1 the result is the second
// hit's bed_lines, "\n", then the third's. The separator is decided by whether text is still
// empty, so the first contributing hit never gets a leading "\n".
std::string joined_bed(const plinx_testing::CalledRead& expected) {
    std::string text;
    for (const auto& hit : expected.alignments) {
        if (hit.bed_hits != 0) {
            text += (text.empty() ? "" : "\n") + hit.bed_lines;
        }
    }
    return text;
}

// Each typed helper streams the key name into the failure message, so a mismatch names the key
// that failed rather than only the two values.
void expect_float_key(const interfaces::ReadHolder& read, const std::string& key, float value) {
    EXPECT_FLOAT_EQ(value, read.metadata.get_value<float>(key)) << key;
}

void expect_ulong_key(const interfaces::ReadHolder& read, const std::string& key,
                      unsigned long value) {
    EXPECT_EQ(value, read.metadata.get_value<unsigned long>(key)) << key;
}

void expect_string_key(const interfaces::ReadHolder& read, const std::string& key,
                       const std::string& value) {
    EXPECT_EQ(value, read.metadata.get_value<std::string>(key)) << key;
}

void expect_int_key(const interfaces::ReadHolder& read, const std::string& key, int value) {
    EXPECT_EQ(value, read.metadata.get_value<int>(key)) << key;
}

// Every metadata key and dataset of a completed read against the oracle's whole-read result.
void expect_matches_oracle(const interfaces::ReadHolder& got,
                           const plinx_testing::CalledRead& expected, bool disable_events,
                           unsigned long duration) {
    // Compares against the oracle's whole-read result, so a multi-block read must equal what the
    // server called for the read as one piece.
    EXPECT_EQ(expected.sequence, dataset_text(got, dataset::sequence));
    EXPECT_EQ(expected.qstring, dataset_text(got, dataset::qstring));

    expect_string_key(got, "basecall_type", expected.basecall_type);
    expect_float_key(got, "mean_qscore", expected.mean_qscore);
    expect_float_key(got, "call_score", expected.call_score);
    expect_float_key(got, "stay_prob", expected.stay_prob);
    expect_float_key(got, "step_prob", expected.step_prob);
    expect_float_key(got, "skip_prob", expected.skip_prob);
    expect_ulong_key(got, "label_length", expected.label_length);
    expect_ulong_key(got, "model_stride", expected.model_stride);
    expect_ulong_key(got, "state_size", expected.state_size);
    expect_float_key(got, "median", expected.median);
    expect_float_key(got, "med_abs_dev", expected.med_abs_dev);
    expect_ulong_key(got, "trimmed_samples", expected.trimmed_samples);
    // Derived keys are checked from the passed length. For example, duration 4000, trimmed_samples
    // 100 and model_stride 5 give trimmed_duration 3900, num_events 800 and trimmed_events 780,
    // using integer division.
    const unsigned long trimmed_duration = duration - expected.trimmed_samples;
    expect_ulong_key(got, "trimmed_duration", trimmed_duration);
    expect_ulong_key(got, "num_events", duration / expected.model_stride);
    expect_ulong_key(got, "trimmed_events", trimmed_duration / expected.model_stride);
    expect_ulong_key(got, "sequence_length", expected.sequence_length);
    // rle_count is not sent as its own value here; it must equal the number of run-length bases.
    expect_ulong_key(got, "rle_count", expected.rle_bases.size());
    expect_ulong_key(got, "duration", duration);  // the read's own keys stay
    // The fixture names each passed read "read_<tag>", so tag 101 must still carry read_id
    // "read_101" after calling.
    EXPECT_EQ("read_" + std::to_string(got.read_tag),
              got.metadata.get_value<std::string>("read_id"));
    // Calling adds datasets but must leave the raw signal on the read.
    EXPECT_EQ(1u, got.datasets.count(dataset::raw_data));

    EXPECT_EQ(expected.moves, dataset_values<std::uint8_t>(got, dataset::movement));
    EXPECT_EQ(expected.trace, dataset_values<std::uint8_t>(got, dataset::flipflop_trace));
    // The trace is stored eight columns per row, so 800 trace bytes must appear as a 100 x 8 view.
    // The shape is checked only when there is a trace to shape.
    if (!expected.trace.empty()) {
        const auto& view = got.datasets.at(dataset::flipflop_trace);
        EXPECT_EQ(expected.trace.size() / 8, view.rows);
        EXPECT_EQ(8u, view.cols);
    }
    EXPECT_EQ(expected.rle_bases, dataset_values<std::uint8_t>(got, dataset::rle_base));
    EXPECT_EQ(expected.rle_scale, dataset_values<float>(got, dataset::rle_scale));
    EXPECT_EQ(expected.rle_shape, dataset_values<float>(got, dataset::rle_shape));
    EXPECT_EQ(expected.rle_weight, dataset_values<float>(got, dataset::rle_weight));
    EXPECT_EQ(expected.rle_index, dataset_values<std::uint32_t>(got, dataset::rle_index));
    EXPECT_EQ(expected.rle_runlength, dataset_values<std::uint32_t>(got, dataset::rle_runlength));
    EXPECT_EQ(expected.state_data, dataset_values<float>(got, dataset::state_data));
    // State data is num_trace_rows rows of state_size floats. The shape check is skipped when
    // state data was not pulled and the dataset is empty.
    if (!expected.state_data.empty()) {
        const auto& view = got.datasets.at(dataset::state_data);
        EXPECT_EQ(expected.state_size, view.cols);
        EXPECT_EQ(expected.num_trace_rows, view.rows);
    }

    EXPECT_EQ(expected.base_mod_probs, dataset_values<std::uint8_t>(got, dataset::base_mod_probs));
    // Modified-base probabilities have one row per called base and one column per alphabet symbol.
    if (!expected.base_mod_probs.empty()) {
        const auto& view = got.datasets.at(dataset::base_mod_probs);
        EXPECT_EQ(expected.sequence_length, view.rows);
        EXPECT_EQ(expected.base_mod_alphabet.size(), view.cols);
    }
    // With events disabled the two alphabet keys are absent. Otherwise they are present, holding
    // "" when the model reports no base modifications.
    if (disable_events) {
        EXPECT_FALSE(got.metadata.exists("base_mod_alphabet"));
        EXPECT_FALSE(got.metadata.exists("base_mod_long_names"));
    } else {
        expect_string_key(got, "base_mod_alphabet",
                          expected.has_base_mods ? expected.base_mod_alphabet : "");
        expect_string_key(got, "base_mod_long_names",
                          expected.has_base_mods ? expected.base_mod_long_names : "");
    }

    // Scaling and barcoding are optional in the oracle. When either is missing, the absence of one
    // representative key (scaling_median or barcode_kit) stands for the whole group.
    if (expected.scaling) {
        const auto& s = *expected.scaling;
        expect_float_key(got, "scaling_median", s.median);
        expect_float_key(got, "scaling_med_abs_dev", s.med_abs_dev);
        expect_float_key(got, "pt_median", s.pt_median);
        expect_float_key(got, "ptsd", s.ptsd);
        expect_float_key(got, "adapter_max", s.adapter_max);
        EXPECT_EQ(s.pt_detect_success, got.metadata.get_value<bool>("pt_detect_success"));
    } else {
        EXPECT_FALSE(got.metadata.exists("scaling_median"));
    }

    if (expected.barcoding) {
        const auto& b = *expected.barcoding;
        expect_int_key(got, "barcode_trim_front", b.trim_front);
        expect_int_key(got, "barcode_trim_rear", b.trim_rear);
        expect_float_key(got, "barcode_score", b.score);
        expect_string_key(got, "barcode_full_arrangement", b.full_arrangement);
        expect_string_key(got, "barcode_kit", b.kit);
        expect_string_key(got, "barcode_arrangement", b.arrangement);
        expect_string_key(got, "barcode_variant", b.variant);
        expect_string_key(got, "barcode_front_id", b.front.id);
        expect_float_key(got, "barcode_front_score", b.front.score);
        expect_string_key(got, "barcode_front_refseq", b.front.refseq);
        expect_string_key(got, "barcode_front_foundseq", b.front.foundseq);
        expect_int_key(got, "barcode_front_foundseq_length",
                       static_cast<int>(b.front.foundseq.size()));
        expect_int_key(got, "barcode_front_begin_index", b.front.index);
        expect_string_key(got, "barcode_front_id_inner", b.front_id_inner);
        expect_float_key(got, "barcode_front_score_inner", b.front_score_inner);
        expect_string_key(got, "barcode_mid_front_id", b.mid_front.id);
        expect_float_key(got, "barcode_mid_front_score", b.mid_front.score);
        expect_int_key(got, "barcode_mid_front_end_index", b.mid_front.end_index);
        expect_string_key(got, "barcode_rear_id", b.rear.id);
        expect_float_key(got, "barcode_rear_score", b.rear.score);
        expect_string_key(got, "barcode_rear_refseq", b.rear.refseq);
        expect_string_key(got, "barcode_rear_foundseq", b.rear.foundseq);
        expect_int_key(got, "barcode_rear_foundseq_length",
                       static_cast<int>(b.rear.foundseq.size()));
        expect_int_key(got, "barcode_rear_end_index", b.rear.index);
        expect_string_key(got, "barcode_rear_id_inner", b.rear_id_inner);
        expect_float_key(got, "barcode_rear_score_inner", b.rear_score_inner);
        expect_string_key(got, "barcode_mid_rear_id", b.mid_rear.id);
        expect_float_key(got, "barcode_mid_rear_score", b.mid_rear.score);
        expect_int_key(got, "barcode_mid_rear_end_index", b.mid_rear.end_index);
        expect_string_key(got, "lamp_barcode_id", b.lamp_barcode_id);
        expect_float_key(got, "lamp_barcode_score", b.lamp_barcode_score);
        expect_string_key(got, "lamp_target_id", b.lamp_target_id);
        expect_float_key(got, "lamp_target_score", b.lamp_target_score);
        expect_float_key(got, "adapter_score", b.adapter_score);
        expect_int_key(got, "adapter_end_index", b.adapter_end_index);
    } else {
        EXPECT_FALSE(got.metadata.exists("barcode_kit"));
    }

    // No hits means neither the table dataset nor the two text keys are written. Returning here
    // skips the table checks below, which would otherwise fail on a missing dataset.
    if (expected.alignments.empty()) {
        EXPECT_EQ(0u, got.datasets.count(dataset::align_results));
        EXPECT_FALSE(got.metadata.exists("alignment_sam_record"));
        EXPECT_FALSE(got.metadata.exists("alignment_bed_lines"));
        return;
    }
    // ASSERT so that a missing table ends this helper before the table is rebuilt from the read.
    ASSERT_EQ(1u, got.datasets.count(dataset::align_results));
    const std::string sam = joined_sam(expected);
    const std::string bed = joined_bed(expected);
    // Each text key must exist exactly when its joined text is non-empty. A read whose hits all
    // have bed_hits 0 has a SAM record but no BED lines.
    EXPECT_EQ(!sam.empty(), got.metadata.exists("alignment_sam_record"));
    if (!sam.empty()) {
        expect_string_key(got, "alignment_sam_record", sam);
    }
    EXPECT_EQ(!bed.empty(), got.metadata.exists("alignment_bed_lines"));
    if (!bed.empty()) {
        expect_string_key(got, "alignment_bed_lines", bed);
    }
    // Rebuilds the fixed-width table from the read's align_results dataset. Row h starts at data +
    // h * row_size, and numeric fields are read through strided views at index h * stride.
    const auto table =
        interfaces::ReadAlignmentHelper::create_alignment_table_from_read_holder(got);
    ASSERT_EQ(expected.alignments.size(), table.num_rows);
    const auto genome_start = table.view_field<int>("GenomeStart");
    const auto identity = table.view_field<float>("Identity");
    const auto bed_hits = table.view_field<int>("BedHits");
    const auto& genome_field = table.fields.at(table.field_index.at("Genome"));
    const auto& direction_field = table.fields.at(table.field_index.at("Direction"));
    for (std::size_t h = 0; h < expected.alignments.size(); ++h) {
        const auto& hit = expected.alignments[h];
        const char* row = table.data.data() + h * table.row_size;
        // Genome is read as a NUL-terminated string starting at its field offset. Direction is a
        // single character stored in the row.
        EXPECT_EQ(hit.genome, std::string(row + genome_field.offset));
        EXPECT_EQ(static_cast<char>(hit.direction), row[direction_field.offset]);
        EXPECT_EQ(hit.genome_start, genome_start.data[h * genome_start.stride]);
        EXPECT_FLOAT_EQ(hit.identity, identity.data[h * identity.stride]);
        EXPECT_EQ(hit.bed_hits, bed_hits.data[h * bed_hits.stride]);
    }
}

// One row of the oracle table. called_blocks is how many called blocks the simulated server splits
// each read into, kits is passed as the engine's barcode kit list, and index and bed decide
// whether temp reference and region files are configured.
struct OracleCase {
    std::string name;
    std::string config;
    bool disable_events;
    bool pull_state_data;
    std::uint32_t called_blocks;
    std::uint64_t block_size;  // raw block length in model strides
    std::string kits;
    bool index;
    bool bed;
};

// Lets gtest print a parameter by its case name instead of dumping its bytes.
void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.name;
}

class CalledReadOracle : public EngineFixture, public ::testing::WithParamInterface<OracleCase> {};

// Three reads are passed under one configuration. Each completed read is then compared with the
// oracle, and the request log is checked for the number and content of pull requests.
TEST_P(CalledReadOracle, EveryKeyAndDatasetMatchesTheServersCall) {
    const auto& param = GetParam();
    plinx_testing::SimServerOptions options;
    options.called_blocks_per_read = param.called_blocks;
    start_server(options);
    engine_options.config = param.config;
    engine_options.disable_events = param.disable_events;
    engine_options.pull_state_data = param.pull_state_data;
    engine_options.block_size = param.block_size;
    engine_options.barcode_kits = param.kits;
    if (param.index) {
        engine_options.alignment_index = temp_file("ref.mmi");
    }
    if (param.bed) {
        engine_options.bed_file = temp_file("regions.bed");
    }
    ASSERT_TRUE(connect_engine());

    // Tags 100, 101 and 102 get different lengths, so reads of several sizes and block counts are
    // decoded in one run.
    const std::vector<std::size_t> lengths = {4000, 9137, 2501};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        ASSERT_EQ(basecall_service::PassReadResult::success, pass(100 + i, lengths[i]));
    }
    // collect waits for the given number of completed reads; the ASSERT guards against getting
    // fewer.
    auto reads = collect(lengths.size());
    ASSERT_EQ(lengths.size(), reads.size());
    for (const auto& read : reads) {
        SCOPED_TRACE("read " + std::to_string(read->read_tag));
        const auto expected = oracle(read->read_tag);
        // Check the oracle covers what the case is about, so a case cannot pass vacuously.
        if (param.called_blocks > 1) {
            EXPECT_GT(expected.num_trace_rows, param.called_blocks);
        }
        if (param.pull_state_data) {
            EXPECT_FALSE(expected.state_data.empty());
        }
        expect_matches_oracle(*read, expected, param.disable_events,
                              passed.at(read->read_tag).samples.size());
    }
    EXPECT_EQ(ClientStatus::connected, status());
    // The pull requests carry the flags, and the tag of the read being pulled.
    for (const auto& request : server->log().entries(ipc_tools::GET_FIRST_CALLED_BLOCK)) {
        EXPECT_EQ(pull_flags(), request.value);
    }
    const auto next_requests = server->log().entries(ipc_tools::GET_NEXT_CALLED_BLOCK);
    // Each read makes one first request and called_blocks - 1 next requests. With three reads and
    // three blocks that is 3 x 2 = 6 next requests, and with single-block cases it is none.
    EXPECT_EQ(lengths.size() * (param.called_blocks - 1), next_requests.size());
    for (const auto& request : next_requests) {
        // Each next request's value must be the tag of a read that was actually passed.
        EXPECT_EQ(1u, passed.count(request.value));
    }
}

// Small block_size values (300, 100, 200 model strides) are combined with several called blocks so
// reads are reassembled from many pieces. The "everything" row turns on state data, base mods,
// barcoding, alignment and BED at once. Case names become test names, so each must be unique and a
// valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, CalledReadOracle,
    ::testing::Values(
        OracleCase{"flipflop", FAST_CONFIG, false, false, 1, 50000, "", false, false},
        OracleCase{"flipflop_no_events", FAST_CONFIG, true, false, 1, 50000, "", false, false},
        OracleCase{"flipflop_multi_block", FAST_CONFIG, false, false, 3, 300, "", false, false},
        OracleCase{"state_and_base_mods", MODBASE_CONFIG, false, true, 3, 50000, "", false, false},
        OracleCase{"state_no_events_multi_block", MODBASE_CONFIG, true, true, 3, 50000, "", false,
                   false},
        OracleCase{"base_mods_no_state", MODBASE_CONFIG, false, false, 2, 50000, "", false, false},
        OracleCase{"runlength", RLE_CONFIG, false, false, 1, 50000, "", false, false},
        OracleCase{"runlength_multi_block", RLE_CONFIG, false, false, 4, 100, "", false, false},
        OracleCase{"runlength_no_events", RLE_CONFIG, true, false, 2, 50000, "", false, false},
        OracleCase{"barcoding", FAST_CONFIG, false, false, 1, 50000, "SQK-RBK004", false, false},
        OracleCase{"alignment_with_bed", FAST_CONFIG, false, false, 2, 50000, "", true, true},
        OracleCase{"alignment_without_bed", FAST_CONFIG, false, false, 1, 50000, "", true, false},
        OracleCase{"everything", MODBASE_CONFIG, false, true, 3, 200, "EXP-DUAL00", true, true}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return info.param.name; });

// ---- Malformed called blocks ----

struct MalformedCase {
    // The kind of breakage the simulated server writes into one reply.
    Malformed kind;
    ipc_tools::MessageType on;  // the request whose reply is broken
    // config, pull_state_data, kits and index set up the engine so that the field the fault breaks
    // is one the client actually reads.
    std::string config;
    bool pull_state_data;
    std::string kits;
    bool index;
    // Expected outcome: empty = the read completes normally; otherwise the error code's
    // name and a text the error message must contain.
    std::string code;
    std::string text;
};

// Appends "_first" or "_next" to the kind's name. called_block_missing appears for both requests,
// and the suffix keeps their test names apart.
std::string malformed_case_name(const MalformedCase& c) {
    return plinx_testing::malformed_name(c.kind) +
           (c.on == ipc_tools::GET_NEXT_CALLED_BLOCK ? "_next" : "_first");
}

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << malformed_case_name(c);
}

// A refused reply ends the connection; the read it was about comes back to the host once,
// uncalled and as it was passed (raw signal only, no called keys).
void expect_handed_back_uncalled(basecall_service::BasecallClient& engine, std::uint64_t tag) {
    // Drains completed reads at medium priority. Exactly one read, the refused one, must come back
    // with only its raw_data dataset and none of the called keys.
    std::list<std::unique_ptr<interfaces::ReadHolder>> out;
    engine.get_completed_reads(out, interfaces::ReadPriority::medium);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(tag, out.front()->read_tag);
    EXPECT_EQ(1u, out.front()->datasets.size());
    EXPECT_EQ(1u, out.front()->datasets.count(dataset::raw_data));
    EXPECT_FALSE(out.front()->metadata.exists("basecall_type"));
    EXPECT_FALSE(out.front()->metadata.exists("sequence_length"));
}

class MalformedCalledBlock : public EngineFixture,
                             public ::testing::WithParamInterface<MalformedCase> {};

// Each case either completes the read normally, when code is empty, or must end the connection
// with the named error while handing read 77 back uncalled.
TEST_P(MalformedCalledBlock, IsRefusedWithoutTouchingTheRead) {
    const auto& param = GetParam();
    plinx_testing::SimServerOptions options;
    // Two blocks per read, so both a first and a next request are made and a fault can target
    // either one.
    options.called_blocks_per_read = 2;
    start_server(options);
    engine_options.config = param.config;
    engine_options.pull_state_data = param.pull_state_data;
    engine_options.barcode_kits = param.kits;
    // The reconnect window is set to zero for these cases, which then wait for
    // ClientStatus::error.
    engine_options.reconnect_window = std::chrono::seconds(0);
    if (param.index) {
        engine_options.alignment_index = temp_file("ref.mmi");
    }
    ASSERT_TRUE(connect_engine());
    // The fault is armed after connecting and before passing, so the read's own pull gets the
    // broken reply.
    server->faults().add(Fault::malformed_reply(param.on, param.kind));
    ASSERT_EQ(basecall_service::PassReadResult::success, pass(77, 6000));

    // Only genome_name_252 expects success. A 252-character genome name must survive intact in the
    // first table row, with no error and the connection still up.
    if (param.code.empty()) {
        auto reads = collect(1);
        ASSERT_EQ(1u, reads.size());
        const auto table = interfaces::ReadAlignmentHelper::create_alignment_table_from_read_holder(
            *reads.front());
        ASSERT_GE(table.num_rows, 1u);
        // std::string reads up to the first NUL, so this measures the stored name in row 0.
        EXPECT_EQ(252u, std::string(table.data.data()).size());  // Genome is the first column
        EXPECT_EQ(ClientStatus::connected, status());
        return;
    }
    ASSERT_TRUE(wait_for_status(ClientStatus::error));
    const auto error = engine->get_connection_state().get_error_state();
    // The error code is compared by its string name, matching the code field in the table.
    EXPECT_EQ(param.code, basecall_service::to_string(error.code));
    // Cases with an empty text match any message, so only their error code is checked.
    EXPECT_THAT(error.message, ::testing::HasSubstr(param.text));
    expect_handed_back_uncalled(*engine, 77);
}

// Message fragment that ties a refusal to the read it concerns.
const std::string READ_77 = "for read 77";

// genome_name_252 and genome_name_253 sit on either side of the size limit: 252 characters are
// accepted, while 253 are refused with a message quoting the maximum. Most other kinds must name
// read 77; the first three break the reply before any read is identified, so only their code is
// checked.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedCalledBlock,
    ::testing::Values(
        MalformedCase{Malformed::truncated, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG, false,
                      "", false, "bad_reply", ""},
        MalformedCase{Malformed::root_offset_out_of_range, ipc_tools::GET_FIRST_CALLED_BLOCK,
                      FAST_CONFIG, false, "", false, "bad_reply", ""},
        MalformedCase{Malformed::payload_missing, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG,
                      false, "", false, "bad_reply", ""},
        MalformedCase{Malformed::called_block_missing, ipc_tools::GET_FIRST_CALLED_BLOCK,
                      FAST_CONFIG, false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::called_block_missing, ipc_tools::GET_NEXT_CALLED_BLOCK,
                      FAST_CONFIG, false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::sequence_missing, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG,
                      false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::qstring_missing, ipc_tools::GET_NEXT_CALLED_BLOCK, FAST_CONFIG,
                      false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::basecall_type_missing, ipc_tools::GET_FIRST_CALLED_BLOCK,
                      FAST_CONFIG, false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::alignments_missing, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG,
                      false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::move_short, ipc_tools::GET_NEXT_CALLED_BLOCK, FAST_CONFIG, false,
                      "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::trace_short, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG, false,
                      "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::state_data_short, ipc_tools::GET_NEXT_CALLED_BLOCK, MODBASE_CONFIG,
                      true, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::rows_exceed_total, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG,
                      false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::runs_exceed_total, ipc_tools::GET_FIRST_CALLED_BLOCK, RLE_CONFIG,
                      false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::runlength_arrays_missing, ipc_tools::GET_NEXT_CALLED_BLOCK,
                      RLE_CONFIG, false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::runlength_array_short, ipc_tools::GET_FIRST_CALLED_BLOCK,
                      RLE_CONFIG, false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::base_mods_field_missing, ipc_tools::GET_FIRST_CALLED_BLOCK,
                      MODBASE_CONFIG, false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::base_mod_probs_exceed, ipc_tools::GET_NEXT_CALLED_BLOCK,
                      MODBASE_CONFIG, false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::barcoding_subtable_missing, ipc_tools::GET_FIRST_CALLED_BLOCK,
                      FAST_CONFIG, false, "SQK-RBK004", false, "bad_reply", READ_77},
        MalformedCase{Malformed::barcoding_string_missing, ipc_tools::GET_FIRST_CALLED_BLOCK,
                      FAST_CONFIG, false, "SQK-RBK004", false, "bad_reply", READ_77},
        MalformedCase{Malformed::model_stride_zero, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG,
                      false, "", false, "bad_reply", READ_77},
        MalformedCase{Malformed::genome_name_252, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG,
                      false, "", true, "", ""},
        MalformedCase{Malformed::genome_name_253, ipc_tools::GET_FIRST_CALLED_BLOCK, FAST_CONFIG,
                      false, "", true, "bad_reply", "exceeds maximum allowed size of 253"},
        MalformedCase{Malformed::trace_kind_changes, ipc_tools::GET_NEXT_CALLED_BLOCK, FAST_CONFIG,
                      false, "", false, "bad_reply", READ_77}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        // Test names come from the same helper PrintTo uses.
        return malformed_case_name(info.param);
    });

// A called read under a tag this client does not hold (here: read 77's result with its tag
// scrambled) is dropped with a warning; the connection goes on, and read 77, which the server
// believes returned, comes back uncalled when the client stops.
TEST_F(EngineFixture, CalledReadOfAnUnknownTagIsDroppedAndTheConnectionGoesOn) {
    start_server();
    // The capture is started before connecting, so the warning from the scrambled reply is
    // recorded.
    test_support::LogCapture capture;
    ASSERT_TRUE(connect_engine());
    // The reply to read 77's first pull carries a tag the client does not hold.
    server->faults().add(
        Fault::malformed_reply(ipc_tools::GET_FIRST_CALLED_BLOCK, Malformed::read_tag_unknown));
    ASSERT_EQ(basecall_service::PassReadResult::success, pass(77, 6000));
    // Polls the captured log for up to five seconds until the drop warning appears. That warning
    // is the only visible sign that the reply was handled.
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& record : capture.records()) {
                if (record.message.find("which this client no longer holds") !=
                    std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        5s));
    // A second read passed and called normally shows that the connection survived the dropped
    // reply.
    ASSERT_EQ(basecall_service::PassReadResult::success, pass(78, 6000));
    auto reads = collect(1);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(78u, reads.front()->read_tag);
    EXPECT_EQ(ClientStatus::connected, status());
    // finish_by is expected to return false while read 77 is still outstanding. The read is then
    // expected back, uncalled.
    EXPECT_FALSE(engine->finish_by(1));
    expect_handed_back_uncalled(*engine, 77);
}

// ---- Small replies that ask for huge reads ----

// A RETURN_FIRST_CALLED_BLOCK of a one-block read, as raw bytes; `hits` and `state` fill in
// what the case is about.
std::string hostile_first_block(
    std::uint32_t tag, std::uint32_t num_trace_rows, std::uint32_t state_size,
    const std::function<
        flatbuffers::Offset<flatbuffers::Vector<float>>(flatbuffers::FlatBufferBuilder&)>& state,
    const std::function<
        flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>>>(
            flatbuffers::FlatBufferBuilder&)>& hits) {
    // Builds one well-formed message around a called block whose announced sizes are set by the
    // caller. Only the arrays passed in may contradict those sizes, so the client has to check
    // announced sizes against what arrived.
    flatbuffers::FlatBufferBuilder b;
    const auto sequence = b.CreateString("ACGT");
    const auto qstring = b.CreateString("++++");
    const auto basecall_type = b.CreateString("test");
    // A null state callback leaves state_data unset, and the field is not added below, so the
    // block has no state data at all.
    const auto state_data = state ? state(b) : 0;
    // Without a hits callback an empty alignments vector is still written, since a missing
    // alignments field is itself refused.
    const auto alignments =
        hits ? hits(b)
             : b.CreateVector(std::vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>>());
    plinx_ipc::CalledBlockDataBuilder cbd(b);
    // num_trace_rows and state_size are written exactly as given, independent of how much state
    // data the callback sent.
    cbd.add_num_trace_rows(num_trace_rows);
    cbd.add_sequence_length(4);
    cbd.add_state_size(state_size);
    // A non-zero stride keeps these cases from being refused as model_stride_zero instead of for
    // their intended reason.
    cbd.add_model_stride(5);
    cbd.add_sequence(sequence);
    cbd.add_qstring(qstring);
    cbd.add_basecall_type(basecall_type);
    if (state) {
        cbd.add_state_data(state_data);
    }
    cbd.add_alignments(alignments);
    const auto called = cbd.Finish();
    plinx_ipc::ReadBlockDataBuilder block(b);
    block.add_block_type(plinx_ipc::ReadBlockType_RETURN_FIRST_CALLED_BLOCK);
    block.add_read_tag(tag);
    // One block with no next block, so the first reply alone completes the read.
    block.add_num_blocks(1);
    block.add_called_block(called);
    const auto payload = block.Finish();
    const plinx_ipc::ProtocolVersion version(7, 0, 0);
    // The header carries protocol version 7.0.0 around the ReadBlockData payload, with the buffer
    // finished as a message.
    plinx_ipc::FinishMessageDataBuffer(
        b, plinx_ipc::CreateMessageData(b, &version, 0, plinx_ipc::MessageContent_ReadBlockData,
                                        payload.Union()));
    // Copies the finished bytes, so the returned string outlives the builder.
    return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}

// reply builds the raw bytes for a given tag, and pull_state_data configures the engine so the
// announced state data is actually read.
struct HostileReplyCase {
    std::string name;
    bool pull_state_data;
    std::function<std::string(std::uint32_t tag)> reply;
    std::size_t reply_bytes_at_most;  // the reply is as small as the case says
};

void PrintTo(const HostileReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileCalledBlock : public EngineFixture,
                           public ::testing::WithParamInterface<HostileReplyCase> {};

// The raw reply replaces the server's answer to the first pull. It must be refused as a bad reply
// naming read 77, and the read handed back uncalled, instead of the client allocating what the
// reply announces.
TEST_P(HostileCalledBlock, IsRefusedAsABadReplyForTheRead) {
    const auto& param = GetParam();
    start_server();
    engine_options.pull_state_data = param.pull_state_data;
    engine_options.reconnect_window = std::chrono::seconds(0);
    ASSERT_TRUE(connect_engine());
    const std::string reply = param.reply(77);
    // Checks that the attack is cheap: a reply this small must not be able to force a huge
    // allocation.
    EXPECT_LE(reply.size(), param.reply_bytes_at_most);
    server->faults().add(Fault::raw(ipc_tools::GET_FIRST_CALLED_BLOCK, reply));
    ASSERT_EQ(basecall_service::PassReadResult::success, pass(77, 6000));

    ASSERT_TRUE(wait_for_status(ClientStatus::error));
    const auto error = engine->get_connection_state().get_error_state();
    EXPECT_EQ(ConnectionError::bad_reply, error.code);
    // The message prefix ties the refusal to read 77 and to called-block decoding.
    EXPECT_THAT(error.message,
                ::testing::StartsWith("Malformed called block from server for read 77: "));
    expect_handed_back_uncalled(*engine, 77);
}

// Both replies are at most a few hundred kilobytes, yet taken at face value they describe roughly
// a gigabyte each.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileCalledBlock,
    ::testing::Values(
        // 4000 rows x 65536 states announced, one float sent.
        HostileReplyCase{"state_data_of_a_gibibyte", true,
                         [](std::uint32_t tag) {
                             // 4000 x 65536 = 262,144,000 floats, or 1,048,576,000 bytes (one
                             // gibibyte), against the four bytes actually sent.
                             return hostile_first_block(
                                 tag, 4000, 65536,
                                 [](flatbuffers::FlatBufferBuilder& b) {
                                     // A single float, far short of rows x state_size.
                                     return b.CreateVector(std::vector<float>{0.5f});
                                 },
                                 nullptr);
                         },
                         256},
        // 20,000 hit entries all pointing at one hit table with a 50 kB SAM line.
        HostileReplyCase{"one_hit_table_shared_by_20000_entries", false,
                         [](std::uint32_t tag) {
                             return hostile_first_block(
                                 tag, 0, 0, nullptr, [](flatbuffers::FlatBufferBuilder& b) {
                                     // One hit table holds a 50,000-character string, which the
                                     // case's comment calls its SAM line, plus a short BED line.
                                     const auto hit = plinx_ipc::CreateAlignmentHit(
                                         b, b.CreateString("chr1"), 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, b.CreateString(std::string(50000, 'S')), 1,
                                         b.CreateString("chr1\t1\t2"), '+');
                                     // Each of the 20,000 vector entries is an offset to the same
                                     // table. The reply stays near 80,000 bytes of offsets plus
                                     // one 50,000-byte string, while copying every entry's SAM
                                     // line would produce 1,000,000,000 bytes.
                                     return b.CreateVector(
                                         std::vector<flatbuffers::Offset<plinx_ipc::AlignmentHit>>(
                                             20000, hit));
                                 });
                         },
                         135000}),
    [](const ::testing::TestParamInfo<HostileReplyCase>& info) { return info.param.name; });

}  // namespace
