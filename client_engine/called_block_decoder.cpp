/*
 * Decodes the called blocks of one read, as the server's replies deliver them, into the read's
 * metadata and datasets. decode_first_block checks the first block, records the read's totals and
 * its per-read values, then appends that block's arrays. decode_next_block appends each later
 * block, and finish pads whatever no block carried. write_into then hands everything to the read.
 * Memory follows a budget: a fixed allowance plus 16 bytes for every reply byte. Each copy is
 * charged against it first, so a damaged or hostile reply is rejected as malformed before it can
 * size an array past what the replies paid for.
 */
#include "client_engine/called_block_decoder.h"

#include "common/mat_view.h"
#include "data_wrappers/data_view.h"

#include <cstring>

namespace basecall_service {

namespace {

// Floats per trace row of state data that a reply may ask us to hold. Far above any model's
// state count; it only stops a damaged reply from sizing an absurd array.
constexpr std::uint64_t MAX_STATE_SIZE = 1u << 16;

// Bytes per row of flip-flop trace data. m_trace holds num_trace_rows × 8 bytes, and write_into
// shows it as a matrix with 8 columns.
constexpr unsigned TRACE_VALUES_PER_ROW = 8;

// What a read may hold, in bytes: this many per byte of the replies that carried it, plus a
// fixed allowance so that a small read never runs short over the fixed overhead of a reply.
// A well-formed read holds about as many bytes as its replies carry (its arrays and texts are
// copies of theirs) and 312 per alignment hit, a hit taking a few dozen bytes or more on the
// wire; the margin only matters to replies whose counts or shared objects ask for far more.
constexpr std::uint64_t BYTES_PER_REPLY_BYTE = 16;
// The budget a decoder starts with, before any reply adds to it. For example, one reply of 10,000
// bytes raises the budget from 65,536 to 225,536 bytes.
constexpr std::uint64_t BYTES_PER_READ = 64 * 1024;

// Bytes of a string up to its first zero byte (the buffer was verified, so the string's bytes
// lie inside it; the bound keeps us inside the string as well).
std::size_t c_string_length(const flatbuffers::String& text) {
    // A zero byte inside the string ends it there. "ACG\0T" with size 5 gives 3, so only "ACG" is
    // appended and charged.
    return ::strnlen(text.c_str(), text.size());
}

template <typename T>
std::uint64_t shortfall(const std::vector<T>& array, std::uint64_t needed) {
    // Bytes the array would have to grow by to hold `needed` elements, or 0 if it already does.
    // For example, a float array of 10 elements and needed 25 gives (25 - 10) × 4 = 60 bytes. This
    // is the unit that charge and grow account in.
    return needed > array.size() ? (needed - array.size()) * sizeof(T) : 0;
}

template <typename T>
void copy_into(std::vector<T>& target, std::uint64_t offset, const flatbuffers::Vector<T>& source,
               std::uint64_t count) {
    // A zero count skips memcpy, so an empty target or source, whose data() may be null, is never
    // passed to it.
    if (count != 0) {
        std::memcpy(target.data() + offset, source.data(), count * sizeof(T));
    }
}

}  // namespace

// The budget begins at the fixed allowance; each decode_*_block call adds to it before it charges
// anything.
CalledBlockDecoder::CalledBlockDecoder(bool disable_events, bool pull_state_data)
    : m_disable_events(disable_events),
      m_pull_state_data(pull_state_data),
      m_budget(BYTES_PER_READ) {}

// Fills `error` with bad_reply, naming the read tag and the reason. It always returns false, so
// callers can write `return malformed(...)`.
bool CalledBlockDecoder::malformed(ErrorState& error, const std::string& reason) const {
    error = {ConnectionError::bad_reply, "Malformed called block from server for read " +
                                             std::to_string(m_read_tag) + ": " + reason};
    return false;
}

// The only gate on the budget: a charge larger than budget_left() fails as malformed and changes
// nothing. Otherwise the bytes count as spent.
bool CalledBlockDecoder::charge(std::uint64_t bytes, const char* what, ErrorState& error) {
    if (bytes > budget_left()) {
        return malformed(error, std::string(what) + " of " + std::to_string(bytes) +
                                    " bytes is more than the replies carry");
    }
    m_charged += bytes;
    return true;
}

template <typename T>
void CalledBlockDecoder::grow(std::vector<T>& array, std::uint64_t needed, std::uint64_t total) {
    if (needed <= array.size()) {
        return;
    }
    const std::uint64_t rest = (total - needed) * sizeof(T);
    if (rest != 0 && rest <= budget_left()) {
        m_charged += rest;
        array.resize(total);
    } else {
        array.resize(needed);
    }
}

template <typename T>
bool CalledBlockDecoder::pad(std::vector<T>& array, std::uint64_t total, const char* what,
                             ErrorState& error) {
    if (!charge(shortfall(array, total), what, error)) {
        return false;
    }
    if (total > array.size()) {
        array.resize(total);
    }
    return true;
}

CalledBlockDecoder::TraceKind CalledBlockDecoder::trace_kind_of(
    const plinx_ipc::CalledBlockData& block) {
    // Any union type other than the two trace tables, including none, counts as no trace data.
    // take_block_arrays requires every block to report the same kind.
    switch (block.trace_results_type()) {
        case plinx_ipc::TraceResults_FlipflopTraceData:
            return TraceKind::flipflop;
        case plinx_ipc::TraceResults_RunlengthTraceData:
            return TraceKind::runlength;
        default:
            return TraceKind::none;
    }
}

// The reply's bytes are added to the budget before any check, so even a rejected block has paid
// in. The read tag is recorded first so that later error messages can name it.
bool CalledBlockDecoder::decode_first_block(const plinx_ipc::ReadBlockData& block,
                                            std::size_t reply_bytes, std::uint64_t duration,
                                            ErrorState& error) {
    m_budget += BYTES_PER_REPLY_BYTE * reply_bytes;
    m_read_tag = block.read_tag();
    m_num_blocks = block.num_blocks();
    const plinx_ipc::CalledBlockData* cbd = block.called_block();
    if (cbd == nullptr) {
        return malformed(error, "no called_block");
    }
    // Short-circuits: per-read values are taken only if sizing succeeded, and arrays only if both
    // earlier steps did.
    return size_read(*cbd, duration, error) && take_read_values(*cbd, duration, error) &&
           take_block_arrays(*cbd, error);
}

// Records the read's totals and which arrays it will have, each bounded before anything is
// allocated. Later blocks are checked against these totals. A zero model_stride is rejected here
// because take_read_values divides by it.
bool CalledBlockDecoder::size_read(const plinx_ipc::CalledBlockData& cbd, std::uint64_t duration,
                                   ErrorState& error) {
    if (cbd.sequence() == nullptr || cbd.qstring() == nullptr) {
        return malformed(error, "no sequence or qstring");
    }
    if (cbd.basecall_type() == nullptr) {
        return malformed(error, "no basecall_type");
    }
    if (cbd.alignments() == nullptr) {
        return malformed(error, "no alignments");
    }
    const std::uint64_t model_stride = cbd.model_stride();
    if (model_stride == 0) {
        return malformed(error, "model_stride is 0");
    }
    m_num_trace_rows = cbd.num_trace_rows();
    // Trace rows can never exceed samples. For example, a read of 4,000 samples with
    // num_trace_rows 4,001 is rejected.
    if (m_num_trace_rows > duration) {
        return malformed(error, "num_trace_rows " + std::to_string(m_num_trace_rows) +
                                    " exceeds the read's " + std::to_string(duration) + " samples");
    }
    m_sequence_length = cbd.sequence_length();
    m_trace_kind = trace_kind_of(cbd);

    // Which arrays the read has, and their totals; every total is bounded by the read first.
    // They are allocated as the blocks fill them, and only as far as the replies carry.
    const plinx_ipc::BaseModData* base_mods = nullptr;
    if (!m_disable_events) {
        if (m_trace_kind == TraceKind::flipflop) {
            const auto* flipflop = cbd.trace_results_as_FlipflopTraceData();
            // Moves and trace are taken only if the first block carries them. A later block that
            // brings them when the first did not is rejected in take_block_arrays.
            m_take_moves = flipflop != nullptr && flipflop->move() != nullptr;
            m_take_trace = flipflop != nullptr && flipflop->trace() != nullptr;
        } else if (m_trace_kind == TraceKind::runlength) {
            const auto* runlength = cbd.trace_results_as_RunlengthTraceData();
            m_run_count = runlength != nullptr ? runlength->run_count() : 0;
            if (m_run_count > duration) {
                return malformed(error, "run_count " + std::to_string(m_run_count) +
                                            " exceeds the read's " + std::to_string(duration) +
                                            " samples");
            }
            // Runs are expected even when the first block has no run-length table; run_count is
            // then 0, and any later block's runs exceed it.
            m_take_runs = true;
        }
        base_mods = cbd.base_mods();
        if (base_mods != nullptr) {
            if (base_mods->alphabet() == nullptr || base_mods->long_names() == nullptr ||
                base_mods->probabilities() == nullptr) {
                return malformed(error,
                                 "base_mods without alphabet, long_names or "
                                 "probabilities");
            }
            // The alphabet's byte count becomes the column count of the probability matrix.
            m_alphabet_length = base_mods->alphabet()->size();
            m_take_probabilities = true;
            // Both name strings are copied into the metadata by take_read_values, so they are paid
            // for here.
            if (!charge(
                    std::uint64_t{base_mods->alphabet()->size()} + base_mods->long_names()->size(),
                    "base modification names", error)) {
                return false;
            }
        }
    }
    // State data is taken only when pulling it was asked for and the first block carries it. Its
    // row width is capped so that rows × state_size stays bounded.
    if (m_pull_state_data && cbd.state_data() != nullptr) {
        m_state_size = cbd.state_size();
        if (m_state_size > MAX_STATE_SIZE) {
            return malformed(error, "state_size " + std::to_string(m_state_size) + " is too large");
        }
        m_take_state = true;
    }
    return true;
}

bool CalledBlockDecoder::take_read_values(const plinx_ipc::CalledBlockData& cbd,
                                          std::uint64_t duration, ErrorState& error) {
    const std::uint64_t model_stride = cbd.model_stride();  // checked by size_read
    // Present (checked by size_read) whenever they are taken.
    const plinx_ipc::BaseModData* base_mods = m_take_probabilities ? cbd.base_mods() : nullptr;
    // The basecall_type text is copied into the metadata, so its bytes are charged first.
    if (!charge(cbd.basecall_type()->size(), "basecall_type", error)) {
        return false;
    }
    auto& md = m_metadata;
    md.insert("basecall_type", cbd.basecall_type()->str());
    md.insert("mean_qscore", cbd.mean_qscore());
    md.insert("call_score", cbd.call_score());
    md.insert("stay_prob", cbd.stay_prob());
    md.insert("step_prob", cbd.step_prob());
    md.insert("skip_prob", cbd.skip_prob());
    md.insert("label_length", static_cast<unsigned long>(cbd.label_length()));
    md.set<basecall_data::model_stride>(model_stride);
    md.insert("state_size", static_cast<unsigned long>(cbd.state_size()));
    md.insert("median", cbd.median());
    md.insert("med_abs_dev", cbd.med_abs_dev());
    const std::uint64_t trimmed_samples = cbd.trimmed_samples();
    md.insert("trimmed_samples", static_cast<unsigned long>(trimmed_samples));
    // More trimmed samples than the read has leaves nothing: saturate at 0.
    const std::uint64_t trimmed_duration =
        trimmed_samples < duration ? duration - trimmed_samples : 0;
    md.insert("trimmed_duration", static_cast<unsigned long>(trimmed_duration));
    // Event counts are samples divided by model stride. For example, duration 4,000, stride 5 and
    // 1,000 trimmed samples give trimmed_duration 3,000, num_events 800 and trimmed_events 600.
    md.insert("num_events", static_cast<unsigned long>(duration / model_stride));
    md.insert("trimmed_events", static_cast<unsigned long>(trimmed_duration / model_stride));
    md.insert("sequence_length", static_cast<unsigned long>(m_sequence_length));
    md.insert("rle_count",
              static_cast<unsigned long>(
                  !m_disable_events && m_trace_kind == TraceKind::runlength ? m_run_count : 0));

    if (const auto* scaling = cbd.scaling()) {
        md.insert("scaling_median", scaling->median());
        md.insert("scaling_med_abs_dev", scaling->med_abs_dev());
        md.insert("pt_median", scaling->pt_median());
        md.insert("ptsd", scaling->ptsd());
        md.insert("adapter_max", scaling->adapter_max());
        md.insert("pt_detect_success", scaling->pt_detect_success());
    }
    if (const auto* barcoding = cbd.barcoding()) {
        if (!take_barcoding(*barcoding, error)) {
            return false;
        }
    }
    if (!take_alignments(cbd, error)) {
        return false;
    }
    if (!m_disable_events) {
        // With events enabled, both keys are always written, as empty strings when the read has no
        // base modifications.
        md.insert("base_mod_alphabet",
                  base_mods != nullptr ? base_mods->alphabet()->str() : std::string());
        md.insert("base_mod_long_names",
                  base_mods != nullptr ? base_mods->long_names()->str() : std::string());
    }
    return true;
}

bool CalledBlockDecoder::decode_next_block(const plinx_ipc::ReadBlockData& block,
                                           std::size_t reply_bytes, ErrorState& error) {
    // Later blocks re-check only what take_block_arrays reads. Per-read fields such as
    // basecall_type are taken from the first block alone.
    m_budget += BYTES_PER_REPLY_BYTE * reply_bytes;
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
    // Written as a subtraction so that offset plus rows cannot overflow. It cannot underflow,
    // since m_row_offset never passes m_num_trace_rows.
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
    // The probability matrix's full size: sequence_length rows of one byte per alphabet letter.
    // For example, 100 × 4 gives 400.
    const std::uint64_t probabilities_total = m_sequence_length * m_alphabet_length;
    if (!m_disable_events) {
        if (m_trace_kind == TraceKind::flipflop) {
            if (const auto* flipflop = cbd.trace_results_as_FlipflopTraceData()) {
                moves = flipflop->move();
                trace = flipflop->trace();
            }
            // Present moves must have been announced by the first block and cover every row of
            // this block. Extra entries beyond rows are ignored.
            if (moves != nullptr && (!m_take_moves || moves->size() < rows)) {
                return malformed(error, "move data short of block_trace_rows");
            }
            if (trace != nullptr &&
                (!m_take_trace || trace->size() < rows * TRACE_VALUES_PER_ROW)) {
                return malformed(error, "trace data short of block_trace_rows");
            }
        } else if (m_trace_kind == TraceKind::runlength) {
            runlength = cbd.trace_results_as_RunlengthTraceData();
            if (runlength == nullptr || runlength->bases() == nullptr) {
                return malformed(error, "run-length data without bases");
            }
            runs = runlength->bases()->size();
            // The block's run count is its bases array's size, bounded by the runs still expected.
            if (runs > m_run_count - m_run_offset) {
                return malformed(error, "runs exceed run_count");
            }
            // The five parallel arrays are required only when the block has runs, and each must
            // hold at least as many entries as bases.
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
            // Probabilities accumulate across blocks, and each block may add at most what remains
            // of the matrix.
            if (probabilities->size() > probabilities_total - m_probability_offset) {
                return malformed(error,
                                 "base modification probabilities exceed "
                                 "sequence_length x alphabet length");
            }
        }
    }
    const flatbuffers::Vector<float>* state = nullptr;
    if (m_take_state && cbd.state_data() != nullptr) {
        state = cbd.state_data();
        // State is copied row by row alongside the trace rows, so it must cover rows × state_size
        // floats.
        if (state->size() < rows * m_state_size) {
            return malformed(error, "state data short of block_trace_rows x state_size");
        }
    }

    // What this block adds is paid for before anything grows; whatever budget is left may
    // then size the arrays to their totals at once.
    const std::size_t sequence_length = c_string_length(*cbd.sequence());
    const std::size_t qstring_length = c_string_length(*cbd.qstring());
    const std::uint64_t row_end = m_row_offset + rows;
    const std::uint64_t run_end = m_run_offset + runs;
    const std::uint64_t probability_end =
        m_probability_offset + (probabilities != nullptr ? probabilities->size() : 0);
    // Strings are charged by their appended length; arrays by their shortfall. An array that grow
    // already sized to its total costs nothing more. For example, 100 new rows into an empty
    // m_trace cost 800 bytes.
    std::uint64_t bytes = std::uint64_t{sequence_length} + qstring_length;
    if (moves != nullptr) {
        bytes += shortfall(m_moves, row_end);
    }
    if (trace != nullptr) {
        bytes += shortfall(m_trace, row_end * TRACE_VALUES_PER_ROW);
    }
    if (runs != 0) {
        bytes += shortfall(m_run_bases, run_end) + shortfall(m_run_scale, run_end) +
                 shortfall(m_run_shape, run_end) + shortfall(m_run_weight, run_end) +
                 shortfall(m_run_index, run_end) + shortfall(m_run_length, run_end);
    }
    if (probabilities != nullptr) {
        bytes += shortfall(m_probabilities, probability_end);
    }
    if (state != nullptr) {
        bytes += shortfall(m_state, row_end * m_state_size);
    }
    if (!charge(bytes, "called block data", error)) {
        return false;
    }

    // Sequence and quality strings grow by plain appending; unlike the arrays, they have no total
    // set by the first block.
    m_sequence.append(cbd.sequence()->c_str(), sequence_length);
    m_qstring.append(cbd.qstring()->c_str(), qstring_length);
    if (moves != nullptr) {
        // Each array is grown to cover this block, or to its total if the budget allows, then
        // filled at the block's offset.
        grow(m_moves, row_end, m_num_trace_rows);
        copy_into(m_moves, m_row_offset, *moves, rows);
    }
    if (trace != nullptr) {
        grow(m_trace, row_end * TRACE_VALUES_PER_ROW, m_num_trace_rows * TRACE_VALUES_PER_ROW);
        copy_into(m_trace, m_row_offset * TRACE_VALUES_PER_ROW, *trace,
                  rows * TRACE_VALUES_PER_ROW);
    }
    if (runs != 0) {
        grow(m_run_bases, run_end, m_run_count);
        grow(m_run_scale, run_end, m_run_count);
        grow(m_run_shape, run_end, m_run_count);
        grow(m_run_weight, run_end, m_run_count);
        grow(m_run_index, run_end, m_run_count);
        grow(m_run_length, run_end, m_run_count);
        copy_into(m_run_bases, m_run_offset, *runlength->bases(), runs);
        copy_into(m_run_scale, m_run_offset, *runlength->scale(), runs);
        copy_into(m_run_shape, m_run_offset, *runlength->shape(), runs);
        copy_into(m_run_weight, m_run_offset, *runlength->weight(), runs);
        copy_into(m_run_index, m_run_offset, *runlength->index(), runs);
        copy_into(m_run_length, m_run_offset, *runlength->runlength(), runs);
    }
    if (probabilities != nullptr) {
        grow(m_probabilities, probability_end, probabilities_total);
        copy_into(m_probabilities, m_probability_offset, *probabilities, probabilities->size());
    }
    if (state != nullptr) {
        grow(m_state, row_end * m_state_size, m_num_trace_rows * m_state_size);
        copy_into(m_state, m_row_offset * m_state_size, *state, rows * m_state_size);
    }
    // State rows follow the block's rows whether or not events are disabled.
    m_row_offset = row_end;
    m_run_offset = run_end;
    m_probability_offset = probability_end;
    return true;
}

// Probabilities must be all or nothing: with sequence_length 100 and 4 letters, exactly 0 or 400
// bytes must have arrived.
bool CalledBlockDecoder::finish(ErrorState& error) {
    if (m_probability_offset != 0 &&
        m_probability_offset != m_sequence_length * m_alphabet_length) {
        return malformed(error,
                         "base modification probabilities short of sequence_length x "
                         "alphabet length");
    }
    if (m_probability_offset == 0) {
        m_probabilities = {};  // none arrived: the read has no probabilities
    }
    // Rows and runs that no block carried stay zero, as far as the replies pay for them.
    if (m_take_moves && !pad(m_moves, m_num_trace_rows, "move data", error)) {
        return false;
    }
    if (m_take_trace &&
        !pad(m_trace, m_num_trace_rows * TRACE_VALUES_PER_ROW, "trace data", error)) {
        return false;
    }
    if (m_take_runs && !(pad(m_run_bases, m_run_count, "run-length data", error) &&
                         pad(m_run_scale, m_run_count, "run-length data", error) &&
                         pad(m_run_shape, m_run_count, "run-length data", error) &&
                         pad(m_run_weight, m_run_count, "run-length data", error) &&
                         pad(m_run_index, m_run_count, "run-length data", error) &&
                         pad(m_run_length, m_run_count, "run-length data", error))) {
        return false;
    }
    if (m_take_state && !pad(m_state, m_num_trace_rows * m_state_size, "state data", error)) {
        return false;
    }
    return true;
}

// Must follow a successful finish. Afterwards m_metadata holds the read's previous metadata, and
// the datasets view this decoder's arrays.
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
        // Rows are sequence_length and columns are the alphabet length. The stride is kept at
        // least 1, although an empty alphabet leaves no probabilities to show.
        matrix.view(m_probabilities.data(), m_sequence_length, m_alphabet_length,
                    m_alphabet_length == 0 ? 1 : m_alphabet_length, 1);
        datasets.emplace(dataset::base_mod_probs, DataView(matrix, m_probabilities));
    }
    if (!m_trace.empty()) {
        MatView<unsigned char> matrix;
        // Row count is derived from the array: after finish, 800 trace bytes give 100 rows of 8.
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
        // A non-empty m_state means state_size was non-zero, since every total is rows ×
        // state_size, so the division is defined.
        matrix.view(m_state.data(), m_state.size() / m_state_size, m_state_size, m_state_size, 1);
        datasets.emplace(dataset::state_data, DataView(matrix, m_state));
    }
    // Alignments are added only when m_has_alignments is set; otherwise the read gets no alignment
    // dataset.
    if (m_has_alignments) {
        datasets.emplace(dataset::align_results, DataView(m_alignments));
    }
}

}  // namespace basecall_service
