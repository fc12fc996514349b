#pragma once

#include "client_engine/error_state.h"
#include "data_wrappers/data_table.h"
#include "data_wrappers/metadata.h"
#include "data_wrappers/read_holder.h"
#include "ipc/plinx_ipc_generated.h"

#include <cstdint>
#include <string>
#include <vector>

namespace basecall_service {

/// Reassembles one called read from its called blocks, as the server returns them for one
/// pull. Everything is decoded into this object's own state; the read is touched only by
/// write_into(), once every block is in, so a pull that fails part-way leaves the read
/// exactly as it was passed (it may be re-encoded and pushed again after a reconnection).
///
/// Nothing in a block is trusted beyond what the message layer verified (offsets, lengths
/// and string terminators inside the buffer): every field the reader needs is checked for
/// presence, and every count against the bytes present and against the totals of the first
/// block, before anything is copied or allocated. A block that breaks a rule is rejected as
/// bad_reply naming the read tag. One decoder per pull, on the worker thread.
///
/// The totals and the objects a block points at are the server's word, and FlatBuffers lets
/// any number of offsets share one string, vector or table. So every byte the read will hold
/// (arrays, texts, alignment rows) is charged against a budget that grows with the bytes of
/// the replies actually received; a reply that asks for more is rejected, whatever its
/// counts say. The arrays are sized to the read's totals as soon as the budget covers them,
/// which for all but very long reads is the first block, so they are filled in place.
class CalledBlockDecoder {
public:
    /// The flags of the pull's GET_FIRST_CALLED_BLOCK request.
    CalledBlockDecoder(bool disable_events, bool pull_state_data);

    /// First block of the read: takes the totals and per-read results and its own part of
    /// the arrays. `reply_bytes` is the size of the reply that carried the block.
    /// `duration` is the read's sample count (above 0); it bounds the totals the server
    /// gives before anything is sized from them.
    bool decode_first_block(const plinx_ipc::ReadBlockData& block, std::size_t reply_bytes,
                            std::uint64_t duration, ErrorState& error);

    /// A later block: appends its part of the texts and arrays.
    bool decode_next_block(const plinx_ipc::ReadBlockData& block, std::size_t reply_bytes,
                           ErrorState& error);

    /// After the last block: checks the totals that only the whole read can show, and fills
    /// the rows no block carried with zeros (within the budget).
    bool finish(ErrorState& error);

    /// Writes every metadata key and dataset into the read (a dataset id the read already
    /// has keeps its view). Call once, after finish() succeeded.
    void write_into(interfaces::ReadHolder& read);

    std::uint64_t read_tag() const { return m_read_tag; }
    /// Blocks of the read, as the first block gave it.
    std::uint32_t num_blocks() const { return m_num_blocks; }

private:
    enum class TraceKind { none, flipflop, runlength };

    bool malformed(ErrorState& error, const std::string& reason) const;
    /// Takes `bytes` from the budget; false (and bad_reply) when they are not left.
    bool charge(std::uint64_t bytes, const char* what, ErrorState& error);
    std::uint64_t budget_left() const { return m_budget - m_charged; }
    /// Grows `array` to `needed` elements, already charged, or straight to `total` when the
    /// budget also covers the rest, so that later blocks fill it without reallocating.
    template <typename T>
    void grow(std::vector<T>& array, std::uint64_t needed, std::uint64_t total);
    /// Zero-fills `array` up to `total` elements, charging what it adds.
    template <typename T>
    bool pad(std::vector<T>& array, std::uint64_t total, const char* what, ErrorState& error);
    /// First block: checks that every part the read needs is present and takes the read's
    /// totals, each bounded by `duration`, and which arrays the read has.
    bool size_read(const plinx_ipc::CalledBlockData& cbd, std::uint64_t duration,
                   ErrorState& error);
    /// First block, once sized: the per-read values, barcoding and alignments.
    bool take_read_values(const plinx_ipc::CalledBlockData& cbd, std::uint64_t duration,
                          ErrorState& error);
    bool take_block_arrays(const plinx_ipc::CalledBlockData& block, ErrorState& error);
    bool take_alignments(const plinx_ipc::CalledBlockData& block, ErrorState& error);
    bool take_barcoding(const plinx_ipc::BarcodeResults& results, ErrorState& error);
    static TraceKind trace_kind_of(const plinx_ipc::CalledBlockData& block);

    const bool m_disable_events;
    const bool m_pull_state_data;

    std::uint64_t m_read_tag = 0;
    std::uint32_t m_num_blocks = 0;
    TraceKind m_trace_kind = TraceKind::none;

    // Totals of the whole read, from the first block.
    std::uint64_t m_num_trace_rows = 0;
    std::uint64_t m_sequence_length = 0;
    std::uint64_t m_state_size = 0;  // of the state data taken; 0 when none is taken
    std::uint64_t m_run_count = 0;
    std::uint64_t m_alphabet_length = 0;

    // Which arrays the read has, as the first block set it.
    bool m_take_moves = false;
    bool m_take_trace = false;
    bool m_take_runs = false;
    bool m_take_probabilities = false;
    bool m_take_state = false;

    // Filled so far.
    std::uint64_t m_row_offset = 0;  // move/trace/state rows (also advances with events disabled)
    std::uint64_t m_run_offset = 0;
    std::uint64_t m_probability_offset = 0;

    // Bytes the read may hold, from the replies received so far, and bytes taken of them.
    std::uint64_t m_budget;
    std::uint64_t m_charged = 0;

    // The read's results, written into the read by write_into().
    wemb::data_wrappers::Metadata m_metadata;
    std::string m_sequence;
    std::string m_qstring;
    std::vector<unsigned char> m_moves;
    std::vector<unsigned char> m_trace;
    std::vector<unsigned char> m_run_bases;
    std::vector<float> m_run_scale;
    std::vector<float> m_run_shape;
    std::vector<float> m_run_weight;
    std::vector<unsigned int> m_run_index;
    std::vector<unsigned int> m_run_length;
    std::vector<unsigned char> m_probabilities;
    std::vector<float> m_state;
    bool m_has_alignments = false;
    wemb::data_wrappers::DataTable m_alignments;
};

}  // namespace basecall_service
