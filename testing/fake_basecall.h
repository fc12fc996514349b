#pragma once

// The simulated server's basecaller, and the oracle that tests use to predict its output.
//
// fake_basecall() is a pure, deterministic function of a read's samples, its identifier,
// offset, scaling and scaling override, and the call context (configuration and the
// client's registration). Every sample influences the result: the signal is hashed row by
// row (one row per model stride) with a chained hash, so a lost, reordered or damaged
// block changes the bases from that point on, and the samples after the last whole row
// change the per-read scores. Tests call it directly to compute the whole-read result the
// client must reassemble from the called blocks, so they check the client's reassembly, not
// the server's arithmetic.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plinx_testing {

/// One basecalling configuration the server offers (an entry of its GET_CONFIGS list).
struct ModelConfig {
    std::string name = "dna_r9.4.1_450bps_fast";  ///< config_name, matched byte for byte
    std::string model_type = "flipflop";  ///< "flipflop" or "runlength": the trace data kind
    uint32_t model_stride = 5;  ///< samples per trace row; 0 is replaced by 1 when calling
    uint32_t label_length = 1;
    float qscore_offset = 0.0f;
    float qscore_scale = 1.0f;
    float temp_weight = 1.0f;
    float temp_bias = 0.0f;
    uint32_t state_size = 0;          ///< floats per trace row of state data; 0 = none
    std::string base_mod_alphabet;    ///< values per base in the probabilities; empty = none
    std::string base_mod_long_names;  ///< e.g. "5mC 6mA"

    bool is_runlength() const { return model_type == "runlength"; }
};

/// One barcode kit the server offers (an entry of its GET_BARCODE_KITS list).
struct OfferedBarcodeKit {
    std::string kit_name;
    bool is_dual = false;
    bool is_both_ends = false;
    bool uses_barcode_12a = false;
    uint32_t first_index = 1;
    uint32_t last_index = 12;
    uint32_t first_inner_index = 0;
    uint32_t last_inner_index = 0;
    std::string barcode_name_format = "barcode%02i";  ///< printf format for one barcode number
};

/// One LAMP kit the server offers (an entry of its GET_LAMP_KITS list).
struct OfferedLampKit {
    std::string kit_name;
    uint32_t first_index = 1;
    uint32_t last_index = 96;
    std::string barcode_name_format = "FIP%02i";
    std::vector<std::string> targets;  ///< may be empty
};

/// One read as the server assembled it from the raw blocks.
struct RawRead {
    uint32_t read_tag = 0;  ///< low 32 bits of the client's read tag
    std::string read_id;
    float daq_offset = 0.0f;
    float daq_scaling = 1.0f;
    std::vector<int16_t> samples;
    bool has_scaling_override = false;  ///< the raw blocks carried a ScalingOverride table
    float override_median = 0.0f;
    float override_med_abs_dev = 0.0f;
};

/// What the call depends on besides the read: the configuration, the client's registration
/// and the flags of its GET_FIRST_CALLED_BLOCK request.
struct CallContext {
    ModelConfig config;
    bool disable_events = false;   ///< flag bit 0: no move, trace, run-length or base-mod data
    bool pull_state_data = false;  ///< flag bit 1: state data (when config.state_size > 0)
    std::vector<OfferedBarcodeKit>
        barcode_kits;             ///< kits the client registered; empty = no barcoding
    std::string alignment_index;  ///< index the client registered; empty = no alignment
    std::string bed_file;         ///< BED file the client registered; empty = no BED hits
};

enum class TraceKind { none, flipflop, runlength };

struct ScalingCall {
    float median = 0, med_abs_dev = 0, pt_median = 0, ptsd = 0, adapter_max = 0;
    bool pt_detect_success = false;
};

struct BarcodeEndCall {
    std::string id, refseq, foundseq;
    float score = 0;
    int32_t index = 0;
};

struct MidBarcodeCall {
    std::string id;
    float score = 0;
    int32_t end_index = 0;
};

struct BarcodeCall {
    int32_t trim_front = 0, trim_rear = 0;
    std::string full_arrangement, arrangement, kit, variant;
    float score = 0;
    BarcodeEndCall front, rear;
    MidBarcodeCall mid_front, mid_rear;
    std::string front_id_inner;
    float front_score_inner = 0;
    std::string rear_id_inner;
    float rear_score_inner = 0;
    std::string lamp_barcode_id;
    float lamp_barcode_score = 0;
    std::string lamp_target_id;
    float lamp_target_score = 0;
    float adapter_score = 0;
    int32_t adapter_end_index = 0;
};

struct AlignmentCall {
    std::string genome;
    int32_t genome_start = 0, genome_end = 0, strand_start = 0, strand_end = 0;
    int32_t num_events = 0, num_insertions = 0, num_deletions = 0, num_aligned = 0, num_correct = 0;
    float coverage = 0, identity = 0, accuracy = 0;
    int32_t strand_score = 0;
    std::string sam_line;
    int32_t bed_hits = 0;
    std::string bed_lines;  ///< empty when bed_hits is 0
    uint8_t direction = '+';
};

/// The whole-read result. The arrays hold what the server sends in total; the client's
/// reassembled datasets must equal them (with events disabled the trace arrays are empty).
struct CalledRead {
    uint32_t read_tag = 0;
    std::string read_id;
    std::string basecall_type = "1D";
    uint32_t num_trace_rows = 0;   ///< samples / model_stride (whole rows only)
    uint32_t sequence_length = 0;  ///< == sequence.size()
    uint32_t state_size = 0;  ///< the configuration's state size (sent even without state data)
    uint32_t label_length = 0;
    uint32_t model_stride = 0;
    uint32_t trimmed_samples = 0;  ///< never more than the number of samples
    float call_score = 0, mean_qscore = 0, stay_prob = 0, step_prob = 0, skip_prob = 0;
    float median = 0, med_abs_dev = 0;  ///< picoampere statistics (or the scaling override)
    std::string sequence, qstring;

    TraceKind trace_kind = TraceKind::none;  ///< none when events are disabled
    std::vector<uint8_t> moves;              ///< flip-flop: one flag per trace row
    std::vector<uint8_t> trace;              ///< flip-flop: 8 values per trace row
    std::vector<uint8_t> rle_bases;          ///< run-length: one base per run ...
    std::vector<float> rle_scale, rle_shape, rle_weight;
    std::vector<uint32_t> rle_index, rle_runlength;
    std::vector<float> state_data;  ///< num_trace_rows x state_size, when requested and offered

    bool has_base_mods = false;  ///< config has an alphabet and events are enabled
    std::string base_mod_alphabet, base_mod_long_names;
    std::vector<uint8_t> base_mod_probs;  ///< sequence_length x alphabet length

    std::optional<ScalingCall> scaling;     ///< always present in this simulation
    std::optional<BarcodeCall> barcoding;   ///< present when kits are registered
    std::vector<AlignmentCall> alignments;  ///< one or two hits when an index is registered

    /// Bookkeeping for splitting (not sent as such): bases each trace row produced, and
    /// runs each trace row produced (run-length only; 0 or 1).
    std::vector<uint32_t> row_bases;
    std::vector<uint8_t> row_runs;
};

/// The part of a called read that one called block carries. The per-read values of the
/// first block are those of the CalledRead.
struct CalledBlockSlice {
    uint32_t block_index = 0;
    uint32_t num_blocks = 1;
    uint32_t first_row = 0, rows = 0;  ///< trace rows [first_row, first_row + rows)
    uint32_t first_base = 0, bases = 0;
    uint32_t first_run = 0, runs = 0;
};

/// The deterministic basecall (the oracle). Never fails: an empty read gives an empty call.
CalledRead fake_basecall(const RawRead& read, const CallContext& context);

/// Splits a called read over `num_blocks` called blocks (at least 1) by trace rows: block
/// b covers rows [b * rows / num_blocks, (b + 1) * rows / num_blocks), so blocks may be
/// empty when the read has fewer rows than blocks. Bases, runs, probabilities and state rows
/// follow their rows.
std::vector<CalledBlockSlice> split_called_read(const CalledRead& read, uint32_t num_blocks);

/// printf-style barcode name ("barcode%02i", 5 -> "barcode05"); a format that is not a
/// single integer conversion is used as a prefix followed by the number.
std::string format_barcode_name(const std::string& format, uint32_t number);

}  // namespace plinx_testing
