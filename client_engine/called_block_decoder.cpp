#include "client_engine/called_block_decoder.h"

#include "data_wrappers/data_view.h"
#include "common/mat_view.h"
#include "data_wrappers/read_alignment_helper.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace basecall_service {

namespace {

// Longest genome name the alignment table holds (its column has one more byte for the
// terminator).
constexpr std::size_t MAX_GENOME_NAME = 252;

// Floats per trace row of state data that a reply may ask us to hold. Far above any model's
// state count; it only stops a damaged reply from sizing an absurd array.
constexpr std::uint64_t MAX_STATE_SIZE = 1u << 16;

constexpr unsigned TRACE_VALUES_PER_ROW = 8;

// Appends a string up to its first zero byte (the buffer was verified, so the string's bytes
// lie inside it; the bound keeps us inside the string as well).
void append_c_string(std::string& target, const flatbuffers::String& text) {
    target.append(text.c_str(), ::strnlen(text.c_str(), text.size()));
}

template <typename T>
void copy_into(std::vector<T>& target, std::uint64_t offset, const flatbuffers::Vector<T>& source,
               std::uint64_t count) {
    if (count != 0) {
        std::memcpy(target.data() + offset, source.data(), count * sizeof(T));
    }
}

// Writes one value into a row of the alignment table at its column's offset.
template <typename T>
void put(wemb::data_wrappers::DataTable& table, std::size_t row, const std::string& column,
         T value) {
    const auto& field = table.fields.at(table.field_index.at(column));
    std::memcpy(table.data.data() + row * table.row_size + field.offset, &value, sizeof(T));
}

}  // namespace

CalledBlockDecoder::CalledBlockDecoder(bool disable_events, bool pull_state_data)
    : m_disable_events(disable_events), m_pull_state_data(pull_state_data) {}

bool CalledBlockDecoder::malformed(ErrorState& error, const std::string& reason) const {
    error = {ConnectionError::bad_reply, "Malformed called block from server for read " +
                                             std::to_string(m_read_tag) + ": " + reason};
    return false;
}

CalledBlockDecoder::TraceKind CalledBlockDecoder::trace_kind_of(
    const plinx_ipc::CalledBlockData& block) {
    switch (block.trace_results_type()) {
        case plinx_ipc::TraceResults_FlipflopTraceData:
            return TraceKind::flipflop;
        case plinx_ipc::TraceResults_RunlengthTraceData:
            return TraceKind::runlength;
        default:
            return TraceKind::none;
    }
}

bool CalledBlockDecoder::decode_first_block(const plinx_ipc::ReadBlockData& block,
                                            std::uint64_t duration, ErrorState& error) {
    m_read_tag = block.read_tag();
    m_num_blocks = block.num_blocks();
    const plinx_ipc::CalledBlockData* cbd = block.called_block();
    if (cbd == nullptr) {
        return malformed(error, "no called_block");
    }
    if (cbd->sequence() == nullptr || cbd->qstring() == nullptr) {
        return malformed(error, "no sequence or qstring");
    }
    if (cbd->basecall_type() == nullptr) {
        return malformed(error, "no basecall_type");
    }
    if (cbd->alignments() == nullptr) {
        return malformed(error, "no alignments");
    }
    const std::uint64_t model_stride = cbd->model_stride();
    if (model_stride == 0) {
        return malformed(error, "model_stride is 0");
    }
    m_num_trace_rows = cbd->num_trace_rows();
    if (m_num_trace_rows > duration) {
        return malformed(error, "num_trace_rows " + std::to_string(m_num_trace_rows) +
                                    " exceeds the read's " + std::to_string(duration) + " samples");
    }
    m_sequence_length = cbd->sequence_length();
    m_trace_kind = trace_kind_of(*cbd);

    // Sizing, from the totals of the whole read; every size is bounded by the read first.
    const plinx_ipc::BaseModData* base_mods = nullptr;
    if (!m_disable_events) {
        if (m_trace_kind == TraceKind::flipflop) {
            const auto* flipflop = cbd->trace_results_as_FlipflopTraceData();
            if (flipflop != nullptr && flipflop->move() != nullptr) {
                m_moves.assign(m_num_trace_rows, 0);
            }
            if (flipflop != nullptr && flipflop->trace() != nullptr) {
                m_trace.assign(m_num_trace_rows * TRACE_VALUES_PER_ROW, 0);
            }
        } else if (m_trace_kind == TraceKind::runlength) {
            const auto* runlength = cbd->trace_results_as_RunlengthTraceData();
            m_run_count = runlength != nullptr ? runlength->run_count() : 0;
            if (m_run_count > duration) {
                return malformed(error, "run_count " + std::to_string(m_run_count) +
                                            " exceeds the read's " + std::to_string(duration) +
                                            " samples");
            }
            m_run_bases.assign(m_run_count, 0);
            m_run_scale.assign(m_run_count, 0.0f);
            m_run_shape.assign(m_run_count, 0.0f);
            m_run_weight.assign(m_run_count, 0.0f);
            m_run_index.assign(m_run_count, 0);
            m_run_length.assign(m_run_count, 0);
        }
        base_mods = cbd->base_mods();
        if (base_mods != nullptr) {
            if (base_mods->alphabet() == nullptr || base_mods->long_names() == nullptr ||
                base_mods->probabilities() == nullptr) {
                return malformed(error,
                                 "base_mods without alphabet, long_names or "
                                 "probabilities");
            }
            m_alphabet_length = base_mods->alphabet()->size();
            // Only a reserve, bounded by the read: the probabilities grow as they arrive,
            // each block checked against the total.
            m_probabilities.reserve(
                std::min<std::uint64_t>(m_sequence_length * m_alphabet_length, duration));
        }
    }
    if (m_pull_state_data && cbd->state_data() != nullptr) {
        m_state_size = cbd->state_size();
        if (m_state_size > MAX_STATE_SIZE) {
            return malformed(error, "state_size " + std::to_string(m_state_size) + " is too large");
        }
        m_state.assign(m_num_trace_rows * m_state_size, 0.0f);
    }

    // Per-read values.
    auto& md = m_metadata;
    md.insert("basecall_type", cbd->basecall_type()->str());
    md.insert("mean_qscore", cbd->mean_qscore());
    md.insert("call_score", cbd->call_score());
    md.insert("stay_prob", cbd->stay_prob());
    md.insert("step_prob", cbd->step_prob());
    md.insert("skip_prob", cbd->skip_prob());
    md.insert("label_length", static_cast<unsigned long>(cbd->label_length()));
    md.insert("model_stride", static_cast<unsigned long>(model_stride));
    md.insert("state_size", static_cast<unsigned long>(cbd->state_size()));
    md.insert("median", cbd->median());
    md.insert("med_abs_dev", cbd->med_abs_dev());
    const std::uint64_t trimmed_samples = cbd->trimmed_samples();
    md.insert("trimmed_samples", static_cast<unsigned long>(trimmed_samples));
    // More trimmed samples than the read has leaves nothing: saturate at 0.
    const std::uint64_t trimmed_duration =
        trimmed_samples < duration ? duration - trimmed_samples : 0;
    md.insert("trimmed_duration", static_cast<unsigned long>(trimmed_duration));
    md.insert("num_events", static_cast<unsigned long>(duration / model_stride));
    md.insert("trimmed_events", static_cast<unsigned long>(trimmed_duration / model_stride));
    md.insert("sequence_length", static_cast<unsigned long>(m_sequence_length));
    md.insert("rle_count",
              static_cast<unsigned long>(
                  !m_disable_events && m_trace_kind == TraceKind::runlength ? m_run_count : 0));

    if (const auto* scaling = cbd->scaling()) {
        md.insert("scaling_median", scaling->median());
        md.insert("scaling_med_abs_dev", scaling->med_abs_dev());
        md.insert("pt_median", scaling->pt_median());
        md.insert("ptsd", scaling->ptsd());
        md.insert("adapter_max", scaling->adapter_max());
        md.insert("pt_detect_success", scaling->pt_detect_success());
    }
    if (const auto* barcoding = cbd->barcoding()) {
        if (!take_barcoding(*barcoding, error)) {
            return false;
        }
    }
    if (!take_alignments(*cbd, error)) {
        return false;
    }
    if (!m_disable_events) {
        md.insert("base_mod_alphabet",
                  base_mods != nullptr ? base_mods->alphabet()->str() : std::string());
        md.insert("base_mod_long_names",
                  base_mods != nullptr ? base_mods->long_names()->str() : std::string());
    }
    return take_block_arrays(*cbd, error);
}

bool CalledBlockDecoder::take_barcoding(const plinx_ipc::BarcodeResults& br, ErrorState& error) {
    const auto* front = br.front();
    const auto* rear = br.rear();
    const auto* mid_front = br.mid_front();
    const auto* mid_rear = br.mid_rear();
    const auto* lamp = br.lamp();
    const auto* adapter = br.adapter();
    if (front == nullptr || rear == nullptr || mid_front == nullptr || mid_rear == nullptr ||
        lamp == nullptr || adapter == nullptr) {
        return malformed(error, "barcoding without one of its result tables");
    }
    if (br.full_arrangement() == nullptr || br.arrangement() == nullptr || br.kit() == nullptr ||
        br.variant() == nullptr || br.front_id_inner() == nullptr ||
        br.rear_id_inner() == nullptr || front->id() == nullptr || front->refseq() == nullptr ||
        front->foundseq() == nullptr || rear->id() == nullptr || rear->refseq() == nullptr ||
        rear->foundseq() == nullptr || mid_front->id() == nullptr || mid_rear->id() == nullptr ||
        lamp->barcode_id() == nullptr || lamp->target_id() == nullptr) {
        return malformed(error, "barcoding without one of its texts");
    }
    auto& md = m_metadata;
    md.insert("barcode_trim_front", static_cast<int>(br.trim_front()));
    md.insert("barcode_trim_rear", static_cast<int>(br.trim_rear()));
    md.insert("barcode_score", br.score());
    md.insert("barcode_full_arrangement", br.full_arrangement()->str());
    md.insert("barcode_kit", br.kit()->str());
    md.insert("barcode_arrangement", br.arrangement()->str());
    md.insert("barcode_variant", br.variant()->str());
    md.insert("barcode_front_id", front->id()->str());
    md.insert("barcode_front_score", front->score());
    md.insert("barcode_front_refseq", front->refseq()->str());
    md.insert("barcode_front_foundseq", front->foundseq()->str());
    md.insert("barcode_front_foundseq_length", static_cast<int>(front->foundseq()->size()));
    md.insert("barcode_front_begin_index", static_cast<int>(front->index()));
    md.insert("barcode_front_id_inner", br.front_id_inner()->str());
    md.insert("barcode_front_score_inner", br.front_score_inner());
    md.insert("barcode_mid_front_id", mid_front->id()->str());
    md.insert("barcode_mid_front_score", mid_front->score());
    md.insert("barcode_mid_front_end_index", static_cast<int>(mid_front->end_index()));
    md.insert("barcode_rear_id", rear->id()->str());
    md.insert("barcode_rear_score", rear->score());
    md.insert("barcode_rear_refseq", rear->refseq()->str());
    md.insert("barcode_rear_foundseq", rear->foundseq()->str());
    md.insert("barcode_rear_foundseq_length", static_cast<int>(rear->foundseq()->size()));
    md.insert("barcode_rear_end_index", static_cast<int>(rear->index()));
    md.insert("barcode_rear_id_inner", br.rear_id_inner()->str());
    md.insert("barcode_rear_score_inner", br.rear_score_inner());
    md.insert("barcode_mid_rear_id", mid_rear->id()->str());
    md.insert("barcode_mid_rear_score", mid_rear->score());
    md.insert("barcode_mid_rear_end_index", static_cast<int>(mid_rear->end_index()));
    md.insert("lamp_barcode_id", lamp->barcode_id()->str());
    md.insert("lamp_barcode_score", lamp->barcode_score());
    md.insert("lamp_target_id", lamp->target_id()->str());
    md.insert("lamp_target_score", lamp->target_score());
    md.insert("adapter_score", adapter->score());
    md.insert("adapter_end_index", static_cast<int>(adapter->end_index()));
    return true;
}

bool CalledBlockDecoder::take_alignments(const plinx_ipc::CalledBlockData& cbd, ErrorState& error) {
    const auto& hits = *cbd.alignments();
    if (hits.size() == 0) {
        return true;
    }
    for (const auto* hit : hits) {
        if (hit == nullptr || hit->genome() == nullptr || hit->sam_line() == nullptr ||
            hit->bed_lines() == nullptr) {
            return malformed(error, "alignment hit without genome, sam_line or bed_lines");
        }
        if (hit->genome()->size() > MAX_GENOME_NAME) {
            error = {ConnectionError::bad_reply, "Alignment genome name " + hit->genome()->str() +
                                                     " exceeds maximum allowed size of " +
                                                     std::to_string(MAX_GENOME_NAME + 1)};
            return false;
        }
    }
    m_alignments = interfaces::ReadAlignmentHelper::create_alignment_table(hits.size());
    std::string sam_text;
    std::string bed_text;
    for (flatbuffers::uoffset_t h = 0; h < hits.size(); ++h) {
        const auto* hit = hits.Get(h);
        const auto& genome_field = m_alignments.fields.at(m_alignments.field_index.at("Genome"));
        char* genome = m_alignments.data.data() + h * m_alignments.row_size + genome_field.offset;
        std::memcpy(genome, hit->genome()->data(), hit->genome()->size());
        genome[hit->genome()->size()] = '\0';
        put(m_alignments, h, "Direction", static_cast<std::int8_t>(hit->direction()));
        put(m_alignments, h, "GenomeStart", static_cast<std::int32_t>(hit->genome_start()));
        put(m_alignments, h, "GenomeEnd", static_cast<std::int32_t>(hit->genome_end()));
        put(m_alignments, h, "StrandStart", static_cast<std::int32_t>(hit->strand_start()));
        put(m_alignments, h, "StrandEnd", static_cast<std::int32_t>(hit->strand_end()));
        put(m_alignments, h, "NumEvents", static_cast<std::int32_t>(hit->num_events()));
        put(m_alignments, h, "NumInsertions", static_cast<std::int32_t>(hit->num_insertions()));
        put(m_alignments, h, "NumDeletions", static_cast<std::int32_t>(hit->num_deletions()));
        put(m_alignments, h, "NumAligned", static_cast<std::int32_t>(hit->num_aligned()));
        put(m_alignments, h, "NumCorrect", static_cast<std::int32_t>(hit->num_correct()));
        put(m_alignments, h, "Coverage", hit->coverage());
        put(m_alignments, h, "Identity", hit->identity());
        put(m_alignments, h, "Accuracy", hit->accuracy());
        put(m_alignments, h, "StrandScore", static_cast<std::int32_t>(hit->strand_score()));
        put(m_alignments, h, "BedHits", static_cast<std::int32_t>(hit->bed_hits()));

        if (h != 0) {
            sam_text += '\n';
        }
        sam_text += hit->sam_line()->str();
        if (hit->bed_hits() != 0) {
            if (!bed_text.empty()) {
                bed_text += '\n';
            }
            bed_text += hit->bed_lines()->str();
        }
    }
    if (!sam_text.empty()) {
        m_metadata.emplace("alignment_sam_record", std::move(sam_text));
    }
    if (!bed_text.empty()) {
        m_metadata.emplace("alignment_bed_lines", std::move(bed_text));
    }
    m_has_alignments = true;
    return true;
}

bool CalledBlockDecoder::decode_next_block(const plinx_ipc::ReadBlockData& block,
                                           ErrorState& error) {
    const plinx_ipc::CalledBlockData* cbd = block.called_block();
    if (cbd == nullptr) {
        return malformed(error, "no called_block");
    }
    if (cbd->sequence() == nullptr || cbd->qstring() == nullptr) {
        return malformed(error, "no sequence or qstring");
    }
    if (cbd->alignments() == nullptr) {
        return malformed(error, "no alignments");
    }
    return take_block_arrays(*cbd, error);
}

bool CalledBlockDecoder::take_block_arrays(const plinx_ipc::CalledBlockData& cbd,
                                           ErrorState& error) {
    const std::uint64_t rows = cbd.block_trace_rows();
    if (rows > m_num_trace_rows - m_row_offset) {
        return malformed(error, "block_trace_rows exceed num_trace_rows");
    }
    if (trace_kind_of(cbd) != m_trace_kind) {
        return malformed(error, "trace data of another kind than in the first block");
    }

    // Every check of this block comes before the first copy, so a rejected block leaves
    // nothing half-appended (not that it matters: a rejected pull discards everything).
    const flatbuffers::Vector<std::uint8_t>* moves = nullptr;
    const flatbuffers::Vector<std::uint8_t>* trace = nullptr;
    const plinx_ipc::RunlengthTraceData* runlength = nullptr;
    std::uint64_t runs = 0;
    const flatbuffers::Vector<std::uint8_t>* probabilities = nullptr;
    if (!m_disable_events) {
        if (m_trace_kind == TraceKind::flipflop) {
            if (const auto* flipflop = cbd.trace_results_as_FlipflopTraceData()) {
                moves = flipflop->move();
                trace = flipflop->trace();
            }
            if (moves != nullptr &&
                (moves->size() < rows || m_moves.size() < m_row_offset + rows)) {
                return malformed(error, "move data short of block_trace_rows");
            }
            if (trace != nullptr &&
                (trace->size() < rows * TRACE_VALUES_PER_ROW ||
                 m_trace.size() < (m_row_offset + rows) * TRACE_VALUES_PER_ROW)) {
                return malformed(error, "trace data short of block_trace_rows");
            }
        } else if (m_trace_kind == TraceKind::runlength) {
            runlength = cbd.trace_results_as_RunlengthTraceData();
            if (runlength == nullptr || runlength->bases() == nullptr) {
                return malformed(error, "run-length data without bases");
            }
            runs = runlength->bases()->size();
            if (runs > m_run_count - m_run_offset) {
                return malformed(error, "runs exceed run_count");
            }
            if (runs != 0) {
                if (runlength->scale() == nullptr || runlength->shape() == nullptr ||
                    runlength->weight() == nullptr || runlength->index() == nullptr ||
                    runlength->runlength() == nullptr) {
                    return malformed(error, "run-length data without its arrays");
                }
                if (runlength->scale()->size() < runs || runlength->shape()->size() < runs ||
                    runlength->weight()->size() < runs || runlength->index()->size() < runs ||
                    runlength->runlength()->size() < runs) {
                    return malformed(error, "run-length arrays short of the block's bases");
                }
            }
        }
        if (const auto* base_mods = cbd.base_mods()) {
            probabilities = base_mods->probabilities();
            if (probabilities == nullptr) {
                return malformed(error, "base_mods without probabilities");
            }
            const std::uint64_t expected = m_sequence_length * m_alphabet_length;
            if (probabilities->size() > expected - std::min(expected, m_probabilities.size())) {
                return malformed(error,
                                 "base modification probabilities exceed "
                                 "sequence_length x alphabet length");
            }
        }
    }
    const flatbuffers::Vector<float>* state = nullptr;
    if (!m_state.empty() && cbd.state_data() != nullptr) {
        state = cbd.state_data();
        if (state->size() < rows * m_state_size) {
            return malformed(error, "state data short of block_trace_rows x state_size");
        }
    }

    append_c_string(m_sequence, *cbd.sequence());
    append_c_string(m_qstring, *cbd.qstring());
    if (moves != nullptr) {
        copy_into(m_moves, m_row_offset, *moves, rows);
    }
    if (trace != nullptr) {
        copy_into(m_trace, m_row_offset * TRACE_VALUES_PER_ROW, *trace,
                  rows * TRACE_VALUES_PER_ROW);
    }
    if (runlength != nullptr && runs != 0) {
        copy_into(m_run_bases, m_run_offset, *runlength->bases(), runs);
        copy_into(m_run_scale, m_run_offset, *runlength->scale(), runs);
        copy_into(m_run_shape, m_run_offset, *runlength->shape(), runs);
        copy_into(m_run_weight, m_run_offset, *runlength->weight(), runs);
        copy_into(m_run_index, m_run_offset, *runlength->index(), runs);
        copy_into(m_run_length, m_run_offset, *runlength->runlength(), runs);
    }
    if (probabilities != nullptr) {
        m_probabilities.insert(m_probabilities.end(), probabilities->begin(), probabilities->end());
    }
    if (state != nullptr) {
        copy_into(m_state, m_row_offset * m_state_size, *state, rows * m_state_size);
    }
    // State rows follow the block's rows whether or not events are disabled.
    m_row_offset += rows;
    m_run_offset += runs;
    return true;
}

bool CalledBlockDecoder::finish(ErrorState& error) {
    if (!m_probabilities.empty() &&
        m_probabilities.size() != m_sequence_length * m_alphabet_length) {
        return malformed(error,
                         "base modification probabilities short of sequence_length x "
                         "alphabet length");
    }
    return true;
}

void CalledBlockDecoder::write_into(interfaces::ReadHolder& read) {
    using wemb::data_wrappers::DataView;
    using wemb::data_wrappers::MatView;

    // Every key written here replaces the read's value; the read's other keys stay.
    m_metadata.merge(read.metadata);
    read.metadata.swap(m_metadata);

    auto& datasets = read.datasets;
    datasets.emplace(dataset::sequence, DataView(m_sequence, true));
    datasets.emplace(dataset::qstring, DataView(m_qstring, true));
    if (!m_moves.empty()) {
        datasets.emplace(dataset::movement, DataView(m_moves, true));
    }
    if (!m_probabilities.empty()) {
        MatView<unsigned char> matrix;
        matrix.view(m_probabilities.data(), m_sequence_length, m_alphabet_length,
                    m_alphabet_length == 0 ? 1 : m_alphabet_length, 1);
        datasets.emplace(dataset::base_mod_probs, DataView(matrix, m_probabilities));
    }
    if (!m_trace.empty()) {
        MatView<unsigned char> matrix;
        matrix.view(m_trace.data(), m_trace.size() / TRACE_VALUES_PER_ROW, TRACE_VALUES_PER_ROW,
                    TRACE_VALUES_PER_ROW, 1);
        datasets.emplace(dataset::flipflop_trace, DataView(matrix, m_trace));
    }
    if (!m_run_bases.empty()) {
        datasets.emplace(dataset::rle_base, DataView(m_run_bases, true));
        datasets.emplace(dataset::rle_scale, DataView(m_run_scale, true));
        datasets.emplace(dataset::rle_shape, DataView(m_run_shape, true));
        datasets.emplace(dataset::rle_weight, DataView(m_run_weight, true));
        datasets.emplace(dataset::rle_index, DataView(m_run_index, true));
        datasets.emplace(dataset::rle_runlength, DataView(m_run_length, true));
    }
    if (!m_state.empty()) {
        MatView<float> matrix;
        matrix.view(m_state.data(), m_state.size() / m_state_size, m_state_size, m_state_size, 1);
        datasets.emplace(dataset::state_data, DataView(matrix, m_state));
    }
    if (m_has_alignments) {
        datasets.emplace(dataset::align_results, DataView(m_alignments));
    }
}

}  // namespace basecall_service
