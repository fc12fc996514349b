/*
 * Turns a CalledRead into one compact JSON object, using a rapidjson Writer that streams into a
 * StringBuffer. The typed put overloads write single values, and field and array pair a key with a
 * value or a list, so the JSON keys come out in the order of the calls. The object holds the
 * read's own fields first, then nested scaling, barcoding and alignment objects, then a "metadata"
 * object of values derived from the duration, and finally one "blocks" entry per slice. Each
 * StartObject or StartArray must be matched by its End call, and every key must be followed by
 * exactly one value.
 */
#include "testing/oracle_json.h"

#include <cmath>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace plinx_testing {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// JSON has no encoding for NaN or infinity, so non-finite floats become null. A double holds every
// float exactly, so the written double narrows back to the same 32-bit value when read.
void put(Writer& w, float value) {
    if (std::isfinite(value)) {
        w.Double(static_cast<double>(value));
    } else {
        w.Null();
    }
}
// The explicit length keeps any embedded null characters that c_str alone would cut off.
void put(Writer& w, const std::string& value) {
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}
void put(Writer& w, uint32_t value) {
    w.Uint(value);
}
void put(Writer& w, uint64_t value) {
    w.Uint64(value);
}
void put(Writer& w, int32_t value) {
    w.Int(value);
}
void put(Writer& w, bool value) {
    w.Bool(value);
}
// A uint8_t goes through Uint so it is written as a number, not as a character.
void put(Writer& w, uint8_t value) {
    w.Uint(value);
}

// The static type of T chooses the put overload, so a field type with no matching overload fails
// to compile instead of being converted silently.
template <typename T>
void field(Writer& w, const char* key, const T& value) {
    w.Key(key);
    put(w, value);
}

// Each element is written with the same put overload as a single field, and an empty vector
// becomes [].
template <typename T>
void array(Writer& w, const char* key, const std::vector<T>& values) {
    w.Key(key);
    w.StartArray();
    for (const T& v : values) {
        put(w, v);
    }
    w.EndArray();
}

// Writes only key and value pairs, with no StartObject or EndObject, so the caller can use it
// inside the nested "barcoding" object and also inside the flat "metadata" object. The two
// foundseq lengths come from the string sizes, not from any stored field.
void barcoding_metadata(Writer& w, const BarcodeCall& b) {
    field(w, "barcode_trim_front", b.trim_front);
    field(w, "barcode_trim_rear", b.trim_rear);
    field(w, "barcode_score", b.score);
    field(w, "barcode_full_arrangement", b.full_arrangement);
    field(w, "barcode_kit", b.kit);
    field(w, "barcode_arrangement", b.arrangement);
    field(w, "barcode_variant", b.variant);
    field(w, "barcode_front_id", b.front.id);
    field(w, "barcode_front_score", b.front.score);
    field(w, "barcode_front_refseq", b.front.refseq);
    field(w, "barcode_front_foundseq", b.front.foundseq);
    field(w, "barcode_front_foundseq_length", static_cast<int32_t>(b.front.foundseq.size()));
    field(w, "barcode_front_begin_index", b.front.index);
    field(w, "barcode_front_id_inner", b.front_id_inner);
    field(w, "barcode_front_score_inner", b.front_score_inner);
    field(w, "barcode_mid_front_id", b.mid_front.id);
    field(w, "barcode_mid_front_score", b.mid_front.score);
    field(w, "barcode_mid_front_end_index", b.mid_front.end_index);
    field(w, "barcode_rear_id", b.rear.id);
    field(w, "barcode_rear_score", b.rear.score);
    field(w, "barcode_rear_refseq", b.rear.refseq);
    field(w, "barcode_rear_foundseq", b.rear.foundseq);
    field(w, "barcode_rear_foundseq_length", static_cast<int32_t>(b.rear.foundseq.size()));
    field(w, "barcode_rear_end_index", b.rear.index);
    field(w, "barcode_rear_id_inner", b.rear_id_inner);
    field(w, "barcode_rear_score_inner", b.rear_score_inner);
    field(w, "barcode_mid_rear_id", b.mid_rear.id);
    field(w, "barcode_mid_rear_score", b.mid_rear.score);
    field(w, "barcode_mid_rear_end_index", b.mid_rear.end_index);
    field(w, "lamp_barcode_id", b.lamp_barcode_id);
    field(w, "lamp_barcode_score", b.lamp_barcode_score);
    field(w, "lamp_target_id", b.lamp_target_id);
    field(w, "lamp_target_score", b.lamp_target_score);
    field(w, "adapter_score", b.adapter_score);
    field(w, "adapter_end_index", b.adapter_end_index);
}

// Writes one hit as its own object. The direction value becomes a one-character string.
void alignment(Writer& w, const AlignmentCall& h) {
    w.StartObject();
    field(w, "genome", h.genome);
    field(w, "genome_start", h.genome_start);
    field(w, "genome_end", h.genome_end);
    field(w, "strand_start", h.strand_start);
    field(w, "strand_end", h.strand_end);
    field(w, "num_events", h.num_events);
    field(w, "num_insertions", h.num_insertions);
    field(w, "num_deletions", h.num_deletions);
    field(w, "num_aligned", h.num_aligned);
    field(w, "num_correct", h.num_correct);
    field(w, "coverage", h.coverage);
    field(w, "identity", h.identity);
    field(w, "accuracy", h.accuracy);
    field(w, "strand_score", h.strand_score);
    field(w, "sam_line", h.sam_line);
    field(w, "bed_hits", h.bed_hits);
    field(w, "bed_lines", h.bed_lines);
    field(w, "direction", std::string(1, static_cast<char>(h.direction)));
    w.EndObject();
}

}  // namespace

// Builds the JSON object for one read. The duration is counted in samples, and blocks lists the
// slices the read was split into.
std::string called_read_to_json(const CalledRead& r, uint64_t duration,
                                const std::vector<CalledBlockSlice>& blocks) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    field(w, "read_tag", r.read_tag);
    field(w, "read_id", r.read_id);
    field(w, "duration", duration);
    field(w, "basecall_type", r.basecall_type);
    field(w, "num_trace_rows", r.num_trace_rows);
    field(w, "sequence_length", r.sequence_length);
    field(w, "state_size", r.state_size);
    field(w, "label_length", r.label_length);
    field(w, "model_stride", r.model_stride);
    field(w, "trimmed_samples", r.trimmed_samples);
    field(w, "call_score", r.call_score);
    field(w, "mean_qscore", r.mean_qscore);
    field(w, "stay_prob", r.stay_prob);
    field(w, "step_prob", r.step_prob);
    field(w, "skip_prob", r.skip_prob);
    field(w, "median", r.median);
    field(w, "med_abs_dev", r.med_abs_dev);
    field(w, "sequence", r.sequence);
    field(w, "qstring", r.qstring);
    // Any trace kind other than flipflop or runlength is written as "none".
    field(w, "trace_kind",
          std::string(r.trace_kind == TraceKind::flipflop    ? "flipflop"
                      : r.trace_kind == TraceKind::runlength ? "runlength"
                                                             : "none"));
    array(w, "moves", r.moves);
    array(w, "trace", r.trace);
    array(w, "state_data", r.state_data);
    array(w, "rle_bases", r.rle_bases);
    array(w, "rle_scale", r.rle_scale);
    array(w, "rle_shape", r.rle_shape);
    array(w, "rle_weight", r.rle_weight);
    array(w, "rle_index", r.rle_index);
    array(w, "rle_runlength", r.rle_runlength);
    field(w, "has_base_mods", r.has_base_mods);
    field(w, "base_mod_alphabet", r.base_mod_alphabet);
    field(w, "base_mod_long_names", r.base_mod_long_names);
    array(w, "base_mod_probs", r.base_mod_probs);

    // An absent scaling or barcoding is written as null rather than being left out, so tests can
    // rely on the key being present.
    w.Key("scaling");
    if (r.scaling) {
        w.StartObject();
        field(w, "median", r.scaling->median);
        field(w, "med_abs_dev", r.scaling->med_abs_dev);
        field(w, "pt_median", r.scaling->pt_median);
        field(w, "ptsd", r.scaling->ptsd);
        field(w, "adapter_max", r.scaling->adapter_max);
        field(w, "pt_detect_success", r.scaling->pt_detect_success);
        w.EndObject();
    } else {
        w.Null();
    }
    w.Key("barcoding");
    if (r.barcoding) {
        w.StartObject();
        barcoding_metadata(w, *r.barcoding);
        w.EndObject();
    } else {
        w.Null();
    }
    // Hits are written in their stored order, and a read with no hits gives an empty array.
    w.Key("alignments");
    w.StartArray();
    for (const AlignmentCall& h : r.alignments) {
        alignment(w, h);
    }
    w.EndArray();

    // What the client writes into the read's metadata from these values.
    const uint32_t stride = r.model_stride;
    // For example, duration 4000 and trimmed_samples 200 give a trimmed_duration of 3800.
    const uint64_t trimmed_duration = duration - r.trimmed_samples;
    w.Key("metadata");
    w.StartObject();
    field(w, "basecall_type", r.basecall_type);
    field(w, "mean_qscore", r.mean_qscore);
    field(w, "call_score", r.call_score);
    field(w, "stay_prob", r.stay_prob);
    field(w, "step_prob", r.step_prob);
    field(w, "skip_prob", r.skip_prob);
    // Brace initialisation selects the uint64_t overload and would not compile for a signed or
    // floating source field.
    field(w, "label_length", uint64_t{r.label_length});
    field(w, "model_stride", uint64_t{r.model_stride});
    field(w, "state_size", uint64_t{r.state_size});
    field(w, "median", r.median);
    field(w, "med_abs_dev", r.med_abs_dev);
    field(w, "trimmed_samples", uint64_t{r.trimmed_samples});
    field(w, "trimmed_duration", trimmed_duration);
    // A zero stride would mean dividing by zero, so both event counts are left out. With duration
    // 4000, trimmed 200 and stride 5, num_events is 800 and trimmed_events is 760.
    if (stride != 0) {
        field(w, "num_events", duration / stride);
        field(w, "trimmed_events", trimmed_duration / stride);
    }
    field(w, "sequence_length", uint64_t{r.sequence_length});
    // Run-length arrays count only when the trace kind is runlength; otherwise the count is 0 even
    // if rle_bases holds entries.
    field(w, "rle_count", uint64_t{r.trace_kind == TraceKind::runlength ? r.rle_bases.size() : 0});
    // The scaling median keys get a prefix because the read's own "median" and "med_abs_dev"
    // already sit in this object.
    if (r.scaling) {
        field(w, "scaling_median", r.scaling->median);
        field(w, "scaling_med_abs_dev", r.scaling->med_abs_dev);
        field(w, "pt_median", r.scaling->pt_median);
        field(w, "ptsd", r.scaling->ptsd);
        field(w, "adapter_max", r.scaling->adapter_max);
        field(w, "pt_detect_success", r.scaling->pt_detect_success);
    }
    if (r.barcoding) {
        barcoding_metadata(w, *r.barcoding);
    }
    // The SAM lines of all hits are joined with newlines, but BED text is taken only from hits
    // with a nonzero bed_hits. With three hits where the second has bed_hits 0, the BED text is
    // the first hit's lines, one newline, then the third's. A separator is added only once the
    // text is non-empty, so leading empty lines add no newline.
    std::string sam, bed;
    for (const AlignmentCall& h : r.alignments) {
        if (!sam.empty()) {
            sam += "\n";
        }
        sam += h.sam_line;
        if (h.bed_hits != 0) {
            if (!bed.empty()) {
                bed += "\n";
            }
            bed += h.bed_lines;
        }
    }
    // A key whose joined text is empty is left out of the metadata entirely.
    if (!sam.empty()) {
        field(w, "alignment_sam_record", sam);
    }
    if (!bed.empty()) {
        field(w, "alignment_bed_lines", bed);
    }
    // The base modification names appear in the metadata only when the read has a trace kind.
    if (r.trace_kind != TraceKind::none) {
        field(w, "base_mod_alphabet", r.base_mod_alphabet);
        field(w, "base_mod_long_names", r.base_mod_long_names);
    }
    w.EndObject();

    // Writes one object per slice, in the order the slices were given.
    w.Key("blocks");
    w.StartArray();
    for (const CalledBlockSlice& b : blocks) {
        w.StartObject();
        field(w, "block_index", b.block_index);
        field(w, "rows", b.rows);
        field(w, "bases", b.bases);
        field(w, "runs", b.runs);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // GetString returns the buffer's null-terminated text, which is copied into the returned
    // string.
    return buffer.GetString();
}

}  // namespace plinx_testing
