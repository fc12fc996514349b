#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/message_type.h"

namespace plinx_testing {

/// Named malformed replies. Each breaks one rule that a reader relies on; the rest of the
/// reply is what the server would have sent. Kinds that concern a reply the request does not
/// get (a called-block kind on HEARTBEAT_PING, say) are applied to a stand-in reply of the
/// kind they name: a called block of a small synthetic read, or a lists table.
/// The server tells the groups apart by enumerator ranges: add a kind inside its group.
enum class Malformed {
    // Any reply.
    truncated,                 ///< the normal reply cut to half its bytes (identifier kept)
    root_offset_out_of_range,  ///< identifier "0007", root offset pointing past the end
    payload_missing,           ///< content_type of the normal reply, content absent
    wrong_payload_table,       ///< content_type 4 (ServerListsData) over a SimpleReplyData
    text_missing,              ///< the normal simple reply without its text
    // Called blocks (RETURN_FIRST/NEXT_CALLED_BLOCK of the next ready read).
    called_block_missing,
    sequence_missing,
    qstring_missing,
    basecall_type_missing,
    alignments_missing,
    move_short,                ///< move vector one shorter than block_trace_rows
    trace_short,               ///< trace vector 8 shorter than 8 x block_trace_rows
    state_data_short,          ///< state_data one shorter than block_trace_rows x state_size
    rows_exceed_total,         ///< block_trace_rows (and its vectors) one more than num_trace_rows
    runs_exceed_total,         ///< run-length arrays one longer than run_count
    runlength_arrays_missing,  ///< bases present, scale/shape/weight/index/runlength absent
    runlength_array_short,     ///< index vector one shorter than bases
    base_mods_field_missing,   ///< base_mods without its alphabet
    base_mod_probs_exceed,     ///< probabilities longer than sequence_length x alphabet length
    barcoding_subtable_missing,  ///< barcoding without its front table
    barcoding_string_missing,    ///< barcoding without its kit
    model_stride_zero,           ///< called block (or config entry) with model_stride 0
    genome_name_252,             ///< first hit's genome 252 characters (still valid)
    genome_name_253,             ///< first hit's genome 253 characters (too long)
    trace_kind_changes,          ///< the block carries the other trace kind
    read_tag_unknown,            ///< the first block names a read tag the client never sent
    // Lists (RETURN_CONFIGS).
    configs_missing,
    config_name_missing,
    model_type_missing,
    indices_missing,
    index_header_missing,
    barcode_kits_missing,
    kit_name_missing,
    kit_format_missing,
    lamp_kits_missing,
    lamp_kit_name_missing,
    // Statistics.
    stats_payload_missing,
};

/// What a fault does to a request it matches.
enum class FaultAction {
    reply,       ///< not processed; answered with `reply_type` / `value` / `text` instead
    delay,       ///< processed normally; the reply leaves after `delay` (other peers are served)
    no_reply,    ///< dropped: not processed and never answered
    raw_bytes,   ///< not processed; answered with `bytes` as they are
    malformed,   ///< answered with the named malformed reply (see Malformed)
    restart,     ///< the server forgets every connection and loaded file, then processes it
    lose_reads,  ///< the connection's reads are dropped; the next GET_FIRST_CALLED_BLOCK
                 ///< (this one, if it is one) is answered NONE_PENDING with value 1
    wrong_identifier,  ///< not processed; a HEARTBEAT_ECHO whose identifier reads "0006"
    two_parts,         ///< processed normally; the reply leaves as two message parts (the
                       ///< reply, then a copy of it): not a reply of this protocol
};

/// One scripted fault. It counts the requests of type `request` that arrive after it was
/// added and fires on the `nth` of them and the `times - 1` that follow (times 0: on every
/// one from the nth). GET_FIRST_CALLED_BLOCK requests count only while a called read is
/// ready for the connection (polls answered NONE_PENDING do not count), so "the 2nd
/// GET_FIRST_CALLED_BLOCK" means "the pull of the 2nd read".
struct Fault {
    ipc_tools::MessageType request = ipc_tools::UNSET;  ///< UNSET matches every request
    unsigned nth = 1;
    unsigned times = 1;
    FaultAction action = FaultAction::reply;
    ipc_tools::MessageType reply_type = ipc_tools::UNSET;  ///< for `reply`
    uint32_t value = 0;                                    ///< for `reply`
    std::string text;                                      ///< for `reply`
    std::chrono::milliseconds delay{0};                    ///< for `delay`
    std::string bytes;                                     ///< for `raw_bytes`
    Malformed malformed = Malformed::truncated;            ///< for `malformed`

    /// Answer with another type: simple replies and requests carry `value` and `text`;
    /// RETURN_CONFIGS and RETURN_STATISTICS give an empty table of their kind; the called-block
    /// types give an empty called block whose read tag is `value`; UNSET and the raw-block
    /// types give a buffer without payload (classifies as UNSET).
    static Fault reply(ipc_tools::MessageType request, ipc_tools::MessageType reply_type,
                       uint32_t value = 0, std::string text = {});
    static Fault delayed(ipc_tools::MessageType request, std::chrono::milliseconds delay);
    static Fault dropped(ipc_tools::MessageType request);
    static Fault raw(ipc_tools::MessageType request, std::string bytes);
    /// 5 bytes: too short to hold a message.
    static Fault short_reply(ipc_tools::MessageType request);
    /// A well-formed HEARTBEAT_ECHO whose identifier reads "0006".
    static Fault wrong_identifier(ipc_tools::MessageType request);
    static Fault malformed_reply(ipc_tools::MessageType request, Malformed kind);
    /// The normal reply, sent as two message parts.
    static Fault two_part_reply(ipc_tools::MessageType request);
    static Fault restart_on(ipc_tools::MessageType request);
    static Fault lose_reads_on(ipc_tools::MessageType request = ipc_tools::GET_FIRST_CALLED_BLOCK);

    /// Chainable: fire on the n-th matching request (1-based).
    Fault& on(unsigned n) {
        nth = n;
        return *this;
    }
    /// Chainable: fire on this many consecutive matching requests (0 = forever).
    Fault& repeat(unsigned n) {
        times = n;
        return *this;
    }
};

/// Thread-safe list of faults. Tests add faults at any time; the server thread matches
/// each request against it.
class FaultScript {
public:
    void add(Fault fault);
    void clear();

    /// Server side: counts the request against every fault of its type and returns the
    /// first (in the order added) whose window includes it.
    std::optional<Fault> match(ipc_tools::MessageType type);

    /// Number of times any fault fired.
    size_t fired() const;
    /// True when every fault has used up its window (none with times 0 is ever done).
    bool done() const;

private:
    struct Entry {
        Fault fault;
        unsigned seen = 0;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    size_t m_fired = 0;
};

/// Text name of a malformed kind ("genome_name_253"), and the reverse (for command lines).
std::string malformed_name(Malformed kind);
std::optional<Malformed> malformed_from_name(const std::string& name);

/// The malformation groups (see Malformed): kinds carried by a called block, and kinds
/// carried by a lists table.
bool is_called_block_kind(Malformed kind);
bool is_lists_kind(Malformed kind);

/// A fault written as text, the form the server executable takes on its command line:
/// REQUEST[@N[xTIMES]]=ACTION[:ARG]. REQUEST is a message type name or ANY; N the first
/// matching request it fires on (default 1); TIMES how many (default 1, 0 = forever).
/// ACTION: reply:TYPE[:VALUE[:TEXT]], delay:MILLISECONDS, drop, short, wrong_identifier,
/// raw:HEXBYTES, malformed:KIND, restart, lose_reads. Throws std::invalid_argument, whose
/// message says what is wrong, for text that does not parse.
Fault parse_fault(const std::string& spec);

/// A whole unsigned decimal number given to a command-line option; otherwise
/// std::invalid_argument "option <option> needs a number, got '<text>'".
unsigned long parse_option_number(const std::string& text, const std::string& option);

}  // namespace plinx_testing
