/*
 * Makes a deterministic call from a raw read: a hash seeded from the read id, DAQ offset and
 * scaling and model stride, and advanced by each sample, decides per trace row whether it moves or
 * stays and picks bases, qualities, trace bytes, state data and base-mod probabilities, then
 * per-read scores, scaling, and optional barcode and alignment results. The same read and context
 * give the same call. fake_basecall fills row_bases and row_runs, which split_called_read then
 * sums to give each block slice its row, base and run offsets. format_barcode_name builds the
 * barcode names used in the barcode result.
 */
#include "testing/fake_basecall.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plinx_testing {
namespace {

// Indexed by two hash bits, so only the four letters are used, never the terminator.
constexpr char BASES[] = "ACGT";

// splitmix64 finaliser: cheap, and every input bit reaches every output bit.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The result depends on the seed, the length and each byte in order.
uint64_t hash_text(const std::string& text, uint64_t seed) {
    uint64_t h = mix(seed ^ text.size());
    for (unsigned char c : text) {
        h = mix(h ^ c);
    }
    return h;
}

// Copies the float's bytes so the hash sees its exact bit pattern, e.g. 0.0f and -0.0f give
// different values; the upper 32 bits of the result are zero.
uint64_t float_bits(float value) {
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value), "float is 32 bits");
    std::copy_n(reinterpret_cast<const unsigned char*>(&value), sizeof(value),
                reinterpret_cast<unsigned char*>(&bits));
    return bits;
}

// A value in [0, 1) from 24 bits of a hash: exactly representable as a float.
float unit(uint64_t h) {
    return static_cast<float>((h >> 40) & 0xFFFFFF) / 16777216.0f;
}

// Reorders `values`.
float median_of(std::vector<float>& values) {
    // An empty list gives 0.
    if (values.empty()) {
        return 0.0f;
    }
    // For an even count this takes the upper middle element without averaging, e.g. index 2 of 4.
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

BarcodeCall make_barcode_call(const CalledRead& call, const std::vector<OfferedBarcodeKit>& kits,
                              uint64_t h) {
    // kits must not be empty (modulo by its size); fake_basecall only calls this when barcode_kits
    // has entries.
    const OfferedBarcodeKit& kit = kits[h % kits.size()];
    // A kit whose last index is below its first gets span 1, so number is always first_index; with
    // first 1 and last 12, number falls in 1..12.
    const uint32_t span =
        kit.last_index >= kit.first_index ? kit.last_index - kit.first_index + 1 : 1;
    const uint32_t number = kit.first_index + static_cast<uint32_t>(mix(h) % span);
    const std::string name = format_barcode_name(kit.barcode_name_format, number);
    const uint32_t seq_len = static_cast<uint32_t>(call.sequence.size());
    // Ends are at most 24 bases; for a 10-base sequence end_len is 10, trim_front 10 and trim_rear
    // 5.
    const uint32_t end_len = std::min<uint32_t>(24, seq_len);

    BarcodeCall bc;
    bc.kit = kit.kit_name;
    bc.arrangement = name;
    bc.full_arrangement = kit.kit_name + "_" + name;
    bc.variant = (h & 1) ? "var1" : "var2";
    bc.score = 50.0f + 50.0f * unit(mix(h + 1));
    bc.trim_front = static_cast<int32_t>(end_len);
    bc.trim_rear = static_cast<int32_t>(end_len / 2);
    bc.front.id = name + "_FWD";
    bc.front.refseq = call.sequence.substr(0, end_len);
    bc.front.foundseq =
        call.sequence.substr(0, end_len / 2 + 1 > seq_len ? seq_len : end_len / 2 + 1);
    bc.front.score = 40.0f + 60.0f * unit(mix(h + 2));
    bc.front.index = static_cast<int32_t>(mix(h + 3) % 16);
    bc.rear.id = name + "_REV";
    // end_len never exceeds seq_len, so both start positions are in range.
    bc.rear.refseq = call.sequence.substr(seq_len - end_len);
    bc.rear.foundseq = call.sequence.substr(seq_len - end_len / 2);
    bc.rear.score = 40.0f + 60.0f * unit(mix(h + 4));
    // Can be negative when the sequence has fewer than 16 bases.
    bc.rear.index = static_cast<int32_t>(seq_len) - static_cast<int32_t>(mix(h + 5) % 16);
    bc.mid_front.id = "none";
    bc.mid_front.score = unit(mix(h + 6));
    // Modulo seq_len + 1 gives an index from 0 to seq_len and avoids dividing by zero for an empty
    // sequence.
    bc.mid_front.end_index = static_cast<int32_t>(mix(h + 7) % (seq_len + 1));
    bc.mid_rear.id = "none";
    bc.mid_rear.score = unit(mix(h + 8));
    bc.mid_rear.end_index = static_cast<int32_t>(mix(h + 9) % (seq_len + 1));
    // Inner ids are set only for dual kits, and both use first_inner_index.
    if (kit.is_dual) {
        bc.front_id_inner = format_barcode_name(kit.barcode_name_format, kit.first_inner_index);
        bc.front_score_inner = 30.0f + 70.0f * unit(mix(h + 10));
        bc.rear_id_inner = bc.front_id_inner;
        bc.rear_score_inner = 30.0f + 70.0f * unit(mix(h + 11));
    }
    bc.lamp_barcode_id = "na";
    bc.lamp_barcode_score = 0.0f;
    bc.lamp_target_id = "na";
    bc.lamp_target_score = 0.0f;
    bc.adapter_score = unit(mix(h + 12));
    bc.adapter_end_index = static_cast<int32_t>(mix(h + 13) % 64);
    return bc;
}

std::vector<AlignmentCall> make_alignments(const CalledRead& call, const CallContext& context,
                                           uint64_t h) {
    std::vector<AlignmentCall> hits;
    // One or two hits, chosen by bit 20 of the hash.
    const size_t num_hits = 1 + (h >> 20) % 2;
    const int32_t length = static_cast<int32_t>(call.sequence.size());
    for (size_t i = 0; i < num_hits; ++i) {
        // Each hit gets its own hash from its position, so two hits differ.
        const uint64_t hh = mix(h + 100 + i);
        AlignmentCall hit;
        hit.genome = "chr" + std::to_string(1 + hh % 3);
        hit.direction = (hh >> 8) & 1 ? '-' : '+';
        hit.genome_start = static_cast<int32_t>((hh >> 16) % 100000);
        hit.genome_end = hit.genome_start + length;
        hit.strand_start = 0;
        hit.strand_end = length;
        hit.num_events = static_cast<int32_t>(call.num_trace_rows);
        hit.num_insertions = static_cast<int32_t>((hh >> 24) % 5);
        hit.num_deletions = static_cast<int32_t>((hh >> 28) % 5);
        hit.num_aligned = length;
        hit.num_correct = length - hit.num_insertions;
        hit.coverage = unit(mix(hh + 1));
        hit.identity = unit(mix(hh + 2));
        hit.accuracy = unit(mix(hh + 3));
        hit.strand_score = static_cast<int32_t>((hh >> 32) % 1000);
        // SAM flags: 16 marks reverse strand and 256 a secondary hit, so a second hit on '-' gets
        // 272.
        const int flag = (hit.direction == '-' ? 16 : 0) + (i > 0 ? 256 : 0);
        // Position is written 1-based, with mapping quality 60, a CIGAR of length followed by M,
        // and "*" in place of an empty sequence or quality string.
        hit.sam_line = call.read_id + "\t" + std::to_string(flag) + "\t" + hit.genome + "\t" +
                       std::to_string(hit.genome_start + 1) + "\t60\t" + std::to_string(length) +
                       "M\t*\t0\t0\t" + (call.sequence.empty() ? "*" : call.sequence) + "\t" +
                       (call.qstring.empty() ? "*" : call.qstring);
        // With a BED file, zero to two lines joined by newlines, the start of each shifted by 10
        // per line.
        if (!context.bed_file.empty()) {
            hit.bed_hits = static_cast<int32_t>((hh >> 40) % 3);
            for (int32_t b = 0; b < hit.bed_hits; ++b) {
                if (b > 0) {
                    hit.bed_lines += "\n";
                }
                hit.bed_lines += hit.genome + "\t" + std::to_string(hit.genome_start + 10 * b) +
                                 "\t" + std::to_string(hit.genome_end) + "\tfeature" +
                                 std::to_string(b + 1) + "\t0\t" + static_cast<char>(hit.direction);
            }
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace

std::string format_barcode_name(const std::string& format, uint32_t number) {
    // Parse one "%[0][width](i|d|u)" by hand: the format comes from command lines and kit
    // tables, and must never reach printf.
    const size_t percent = format.find('%');
    // Without '%', the number is appended, e.g. "BC" and 7 give "BC7".
    if (percent != std::string::npos) {
        size_t pos = percent + 1;
        bool zero = false;
        if (pos < format.size() && format[pos] == '0') {
            zero = true;
            ++pos;
        }
        size_t width = 0;
        // Width parsing stops once width reaches 20; with "BC%02i" and 5 the result is "BC05", and
        // "%5d" with 42 pads with spaces to "   42".
        while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9' && width < 20) {
            width = width * 10 + static_cast<size_t>(format[pos] - '0');
            ++pos;
        }
        if (pos < format.size() &&
            (format[pos] == 'i' || format[pos] == 'd' || format[pos] == 'u')) {
            std::string digits = std::to_string(number);
            if (digits.size() < width) {
                digits.insert(0, width - digits.size(), zero ? '0' : ' ');
            }
            // Only the first '%' is replaced; the rest is copied as it is. An unknown conversion
            // such as "x%s" falls through to the append below, giving "x%s3" for 3.
            return format.substr(0, percent) + digits + format.substr(pos + 1);
        }
    }
    return format + std::to_string(number);
}

CalledRead fake_basecall(const RawRead& read, const CallContext& context) {
    const ModelConfig& config = context.config;
    // Stride at least 1 avoids a division by zero; 1000 samples at stride 6 give 166 rows and 4
    // trailing samples.
    const uint32_t stride = std::max<uint32_t>(1, config.model_stride);
    const size_t num_samples = read.samples.size();
    const uint32_t rows = static_cast<uint32_t>(num_samples / stride);
    const bool events = !context.disable_events;
    const bool runlength = config.is_runlength();
    const size_t alphabet = config.base_mod_alphabet.size();
    // Base-mod probabilities are only produced when events are.
    const bool base_mods = events && alphabet > 0;
    const uint32_t state_size = config.state_size;
    const bool state = context.pull_state_data && state_size > 0;

    CalledRead call;
    call.read_tag = read.read_tag;
    call.read_id = read.read_id;
    call.num_trace_rows = rows;
    call.state_size = state_size;
    call.label_length = config.label_length;
    call.model_stride = config.model_stride;
    call.trace_kind =
        !events ? TraceKind::none : (runlength ? TraceKind::runlength : TraceKind::flipflop);
    call.sequence.reserve(rows);
    call.qstring.reserve(rows);
    // Zero for stay rows; split_called_read sums these per block.
    call.row_bases.assign(rows, 0);
    call.row_runs.assign(rows, 0);
    if (call.trace_kind == TraceKind::flipflop) {
        call.moves.reserve(rows);
        call.trace.reserve(size_t{rows} * 8);
    }
    if (state) {
        call.state_data.reserve(size_t{rows} * state_size);
    }
    if (base_mods) {
        call.has_base_mods = true;
        call.base_mod_alphabet = config.base_mod_alphabet;
        call.base_mod_long_names = config.base_mod_long_names;
    }

    // The seed covers everything but the samples that the call depends on, so the same
    // signal under another read id or scaling gives another call.
    uint64_t h = hash_text(read.read_id, 0x5EEDull);
    h = mix(h ^ float_bits(read.daq_offset));
    h = mix(h ^ (float_bits(read.daq_scaling) << 1));
    h = mix(h ^ stride);

    uint64_t qsum = 0;
    uint32_t stays = 0;
    // Each row's samples feed the hash in order, so each decision depends on every sample up to
    // that row.
    for (uint32_t r = 0; r < rows; ++r) {
        const int16_t* s = read.samples.data() + size_t{r} * stride;
        for (uint32_t k = 0; k < stride; ++k) {
            h = mix(h ^ static_cast<uint16_t>(s[k]));
        }
        const uint64_t x = h;
        // Row 0 always moves; later rows move when the low three bits are below 5, that is 5 of 8
        // values.
        const bool move = r == 0 || (x & 7) < 5;
        if (!move) {
            ++stays;
        }
        // Flip-flop keeps one move flag and the 8 bytes of t, lowest first, per row, stays
        // included.
        if (call.trace_kind == TraceKind::flipflop) {
            call.moves.push_back(move ? 1 : 0);
            const uint64_t t = mix(x ^ 0x7AC3ull);
            for (int b = 0; b < 8; ++b) {
                call.trace.push_back(static_cast<uint8_t>(t >> (8 * b)));
            }
        }
        // State data has state_size values for every row, stays included.
        if (state) {
            for (uint32_t k = 0; k < state_size; ++k) {
                call.state_data.push_back(unit(mix(x + 0x100 + k)));
            }
        }
        if (!move) {
            continue;
        }
        const char base = BASES[(x >> 3) & 3];
        // q runs from 2 to 39, written as '!' + q, so q 2 is '#'.
        const uint32_t q = 2 + static_cast<uint32_t>((x >> 5) % 38);
        // Run-length models repeat the base 1 to 4 times; other models emit one base.
        const uint32_t run_length = runlength ? 1 + static_cast<uint32_t>((x >> 11) % 4) : 1;
        call.row_bases[r] = run_length;
        for (uint32_t i = 0; i < run_length; ++i) {
            call.sequence.push_back(base);
            call.qstring.push_back(static_cast<char>('!' + q));
            qsum += q;
            if (base_mods) {
                const uint64_t p = mix(x + 0x200 + i);
                for (size_t a = 0; a < alphabet; ++a) {
                    // One byte per alphabet entry for each emitted base, taken from byte a % 8 of
                    // p, so entries 8 apart share a byte.
                    call.base_mod_probs.push_back(static_cast<uint8_t>(p >> (8 * (a % 8))));
                }
            }
        }
        // One run-length entry per move row, with the row index and its run length.
        if (call.trace_kind == TraceKind::runlength) {
            call.row_runs[r] = 1;
            call.rle_bases.push_back(static_cast<uint8_t>(base));
            call.rle_scale.push_back(0.5f + unit(mix(x + 1)));
            call.rle_shape.push_back(1.0f + unit(mix(x + 2)));
            call.rle_weight.push_back(unit(mix(x + 3)));
            call.rle_index.push_back(r);
            call.rle_runlength.push_back(run_length);
        }
    }
    // The samples after the last whole row still count, through the per-read scores.
    for (size_t i = size_t{rows} * stride; i < num_samples; ++i) {
        h = mix(h ^ static_cast<uint16_t>(read.samples[i]));
    }
    h = mix(h ^ num_samples);

    call.sequence_length = static_cast<uint32_t>(call.sequence.size());
    // Mean over emitted bases; 0 when nothing was called.
    call.mean_qscore = call.sequence.empty()
                           ? 0.0f
                           : static_cast<float>(qsum) / static_cast<float>(call.sequence.size());
    call.call_score = 100.0f * unit(mix(h + 1));
    // With no rows the stay and step probabilities are left as CalledRead sets them.
    if (rows > 0) {
        call.stay_prob = static_cast<float>(stays) / static_cast<float>(rows);
        call.step_prob = 1.0f - call.stay_prob;
    }
    call.skip_prob = 0.01f * unit(mix(h + 2));
    // A multiple of stride from 0 to 9 strides, capped at the sample count.
    call.trimmed_samples = static_cast<uint32_t>(
        std::min<uint64_t>(num_samples, uint64_t{stride} * (mix(h + 3) % 10)));

    if (read.has_scaling_override) {
        call.median = read.override_median;
        call.med_abs_dev = read.override_med_abs_dev;
    } else {
        // Converts samples to (sample + offset) * scaling; samples 0, 1, 2 with offset 0 and
        // scaling 1 give median 1, deviations 1, 0, 1 and a median absolute deviation of 1.
        std::vector<float> pa(num_samples);
        for (size_t i = 0; i < num_samples; ++i) {
            pa[i] = (static_cast<float>(read.samples[i]) + read.daq_offset) * read.daq_scaling;
        }
        call.median = median_of(pa);
        for (float& v : pa) {
            v = std::fabs(v - call.median);
        }
        call.med_abs_dev = median_of(pa);
    }

    ScalingCall scaling;
    scaling.median = call.median;
    scaling.med_abs_dev = call.med_abs_dev;
    scaling.pt_median = call.median + 10.0f * unit(mix(h + 4));
    scaling.ptsd = 1.0f + unit(mix(h + 5));
    scaling.adapter_max = unit(mix(h + 6));
    scaling.pt_detect_success = (mix(h + 7) & 1) != 0;
    call.scaling = scaling;

    if (!context.barcode_kits.empty()) {
        call.barcoding = make_barcode_call(call, context.barcode_kits, mix(h + 8));
    }
    // Runs after the sequence and qstring are final, since the SAM line copies them.
    if (!context.alignment_index.empty()) {
        call.alignments = make_alignments(call, context, mix(h + 9));
    }
    return call;
}

std::vector<CalledBlockSlice> split_called_read(const CalledRead& read, uint32_t num_blocks) {
    // A block count of 0 is treated as 1.
    num_blocks = std::max<uint32_t>(1, num_blocks);
    const uint32_t rows = read.num_trace_rows;
    std::vector<CalledBlockSlice> blocks(num_blocks);
    uint32_t base = 0;
    uint32_t run = 0;
    for (uint32_t b = 0; b < num_blocks; ++b) {
        CalledBlockSlice& slice = blocks[b];
        slice.block_index = b;
        slice.num_blocks = num_blocks;
        // Block b covers rows from b * rows / n to (b + 1) * rows / n, computed in 64 bits; 10
        // rows in 3 blocks give 3, 3 and 4 rows.
        slice.first_row = static_cast<uint32_t>(uint64_t{b} * rows / num_blocks);
        const uint32_t end_row = static_cast<uint32_t>(uint64_t{b + 1} * rows / num_blocks);
        slice.rows = end_row - slice.first_row;
        slice.first_base = base;
        slice.first_run = run;
        // Stops at the end of row_bases if it is shorter than num_trace_rows.
        for (uint32_t r = slice.first_row; r < end_row && r < read.row_bases.size(); ++r) {
            base += read.row_bases[r];
            run += read.row_runs[r];
        }
        // first_base and first_run are running totals over earlier blocks, so adding bases and
        // runs gives the next block's offsets.
        slice.bases = base - slice.first_base;
        slice.runs = run - slice.first_run;
    }
    return blocks;
}

}  // namespace plinx_testing
