#pragma once

#include "plinx/connection_status.h"
#include "plinx/pass_read_result.h"
#include "plinx/read.h"
#include "plinx/result.h"
#include "plinx/version_tag.h"
#include "plinx/visibility.h"

#include "data_wrappers/metadata.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace plinx {

class PlinxClientImpl;

/// The client of one basecall server and one basecalling configuration.
///
/// Set the parameters while disconnected, connect, pass reads and collect the called ones,
/// then finish (or disconnect). Every connect creates a fresh engine with two threads of its
/// own ("client_worker" and "conn_state_ntfy"); the engine of the last connect stays until
/// the next connect or the client's destruction, so completed reads can be collected after
/// finish or disconnect.
///
/// Every read passed comes back once through get_completed_reads: called, or uncalled (the
/// metadata and raw signal it was passed with, no called data) when the client stopped with it
/// still held (finish, disconnect, the reconnect window running out, an error) or the server
/// reported it lost. Reads not collected before a new connect stay collectable; the
/// destructor discards them.
///
/// Threads: get_status, get_error_message, get_internal_state, pass_read,
/// get_completed_reads and validate_read may be called from any thread, also while connect,
/// finish or disconnect run elsewhere. The parameters carry no lock: do not run a setter at
/// the same time as connect, another setter or the destructor.
class PLINX_EXPORT PlinxClient {
public:
    /// Told of every status change of the engine, on the thread "conn_state_ntfy", in the
    /// order of the changes: old status, new status, and the engine's error state written as
    /// "[" + code name + "] " + message ("[no_error] " when there is no error). It may call
    /// back into the client. An exception it throws is logged and the next change is still
    /// delivered.
    using StateChangeHandler = std::function<void(
        ConnectionStatus old_status, ConnectionStatus new_status, const std::string& error_text)>;
    /// Run once at the start of every engine worker thread, on that thread.
    using StartCallback = void (*)();

    /// Address forms: "host:port" (TCP), a bare port on the local host, or a ZeroMQ endpoint
    /// that names its transport ("tcp://host:port", "ipc:///path"), used as given.
    PlinxClient(std::string address, std::string config_name);
    /// Stops and releases the engine (joining its threads) as disconnect does: at once, but
    /// for the reply to a CONNECT already sent, which it awaits first (see disconnect). A
    /// state-change handler that calls connect meanwhile is refused (failed).
    ~PlinxClient();
    PlinxClient(const PlinxClient&) = delete;
    PlinxClient& operator=(const PlinxClient&) = delete;
    PlinxClient(PlinxClient&&) = delete;
    PlinxClient& operator=(PlinxClient&&) = delete;

    // --- connection lifecycle -------------------------------------------------------------

    /// Creates a new engine (the previous one is released; its uncollected reads stay
    /// collectable) and blocks until it has registered with the server or stopped trying
    /// (with a server that keeps timing out, for the whole reconnect window, unless another
    /// thread stops the client). already_connected unless disconnected, or while another
    /// connect is under way (of two concurrent calls exactly one registers); failed in the
    /// error state. A disconnect or finish on another thread before the registration
    /// completed makes it return failed, with the client disconnected and get_error_message
    /// saying so; this holds from the moment connect is called, also while the status still
    /// reads disconnected (before the engine's first step). Throws std::runtime_error when a
    /// relative alignment-index or BED path cannot be resolved.
    Result connect();
    /// disconnected without engine.
    ConnectionStatus get_status() const;
    /// In the error state "[" + code name + "] " + message; after a connect that a stop cut
    /// short, "[failed] Connect stopped: ..." until the next connect; else "".
    std::string get_error_message() const;
    /// Stops intake and waits until every read is processed, the connection drops, or
    /// timeout_s seconds have passed (0: no limit); then stops the engine as disconnect does
    /// (a CONNECT already sent is awaited first). success when every read passed was
    /// processed. not_ready when reads were still outstanding; they are then among the
    /// completed reads, uncalled. failed in the error state, and when the connection ended
    /// in error with reads outstanding (they come back uncalled, and the client stays in the
    /// error state until disconnect). no_connection when disconnected with no connect under
    /// way; a finish during connect (also before its status has left disconnected) with no
    /// read outstanding stops that connect and answers success.
    Result finish(std::size_t timeout_s);
    /// Stops the engine at once (a registration attempt, a request awaiting its reply or the
    /// reconnect window is cut short; a registered connection still says DISCONNECT, waiting
    /// at most 250 ms); leaves the error state. Reads still held come back uncalled. The one
    /// wait it lets run is that for the reply to a CONNECT already sent, during connect or
    /// during a re-registration after a lost connection (at most four times the request
    /// timeout), so that a registration it brings is ended with DISCONNECT. no_connection
    /// when disconnected with no connect under way; a connect under way on another thread is
    /// stopped (it answers failed), also before its status has left disconnected.
    Result disconnect();

    // --- what the engine learnt while registering ------------------------------------------

    /// Inserts the configuration details (qscore_offset, qscore_scale, temp_weight,
    /// temp_bias, model_stride, label_length, config_name, model_type, beam_cut, beam_width)
    /// into config; other keys stay. no_connection before the first connect.
    Result get_basecalling_config(wemb::data_wrappers::Metadata& config) const;
    /// The alignment index's SAM header ("" without index). no_connection before the first
    /// connect.
    Result get_alignment_sam_header(std::string& header) const;

    /// The diagnostic state of the registered clients as JSON text: the most recently
    /// constructed client reports under "PlinxClient". Once that client is destroyed no
    /// client reports, even while older ones exist.
    std::string get_internal_state() const;

    // --- reads ------------------------------------------------------------------------------

    /// Checks the read, sets its "duration", "model_stride" and priority, and queues it,
    /// waiting up to wait_ms for room (0: the default pass-read wait). On success the record
    /// is left with an empty holder. A read shorter than 20 model strides is not sent and
    /// comes back uncalled. The model stride is the configuration's once connect has
    /// registered; a read passed while connect is still registering is judged and cut into
    /// blocks with a stride of 1 (so it is sent even when shorter than 20 strides of the real
    /// model, in blocks of fewer samples). Throws std::invalid_argument when the client
    /// already holds a read with the same tag (queued, being sent or awaiting its results),
    /// and std::out_of_range or std::runtime_error for an item of the wrong type (see
    /// validate_read).
    PassReadResult pass_read(Read& read, std::uint64_t wait_ms);
    /// Appends every read completed since the last call, in completion order (reads of an
    /// engine released by a later connect first); never waits for reads to complete.
    void get_completed_reads(std::list<Read>& reads);
    /// true when the read holds what pass_read needs: the raw signal, "read_id",
    /// "daq_offset", "daq_scaling" and a tag that fits in 32 bits; otherwise false with the
    /// reason in message (which is left as it was for a valid read). It checks that the items
    /// are there, not their types: pass_read still throws for a read it accepts whose
    /// "read_id" is not a std::string, whose "daq_offset" or "daq_scaling" is not a float
    /// (std::out_of_range "Key '...' not found.") or whose raw signal is not int16
    /// (std::runtime_error).
    bool validate_read(const Read& read, std::string& message) const;

    // --- parameters: success while disconnected, already_connected otherwise --------------

    Result set_priority(Read::Priority priority);
    /// Sent to the server only; the client times nothing with it. Milliseconds.
    Result set_connection_timeout_ms(std::uint32_t timeout_ms);
    /// Time for one server request, in milliseconds (a reply is awaited in up to four polls).
    Result set_timeout(std::uint32_t timeout_ms);
    /// Time the server may take to load a file, in seconds.
    Result set_server_file_load_timeout(std::uint32_t timeout_s);
    /// Window in which the engine keeps reconnecting after time-outs, in seconds.
    Result set_reconnect_timeout(std::uint32_t timeout_s);
    /// The wait pass_read uses when its own is 0, in milliseconds; 0 means no wait.
    Result set_default_pass_read_timeout_ms(std::uint64_t timeout_ms);
    /// Raw-block length in model strides, from 1 up; 0 is refused (failed, nothing changed).
    Result set_block_size(std::uint64_t block_size);
    /// Limit of reads queued for sending, from 1 up; 0 is refused (failed, nothing changed).
    Result set_max_reads_queued(std::uint64_t max_reads);
    Result set_move_and_trace_enabled(bool enabled);
    Result set_state_data_enabled(bool enabled);
    Result set_name(std::string name);
    /// Kit names joined by commas; empty: no barcoding kit.
    Result set_barcode_kits(const std::string& kits);
    /// The path is made canonical at connect; the alignment type replaces "auto".
    Result set_alignment_index_file(const std::string& file, const std::string& alignment_type);
    Result set_bed_file(const std::string& file);
    Result set_require_barcodes_both_ends(bool required);
    Result set_detect_mid_strand_barcodes(bool detect);
    Result set_detect_mid_strand_adapter(bool detect);
    Result set_barcode_trimming_enabled(bool enabled);
    /// The barcode scores must be finite: NaN or an infinity gives `failed` and changes
    /// nothing. The front score also sets the rear score while no rear score has been set.
    Result set_min_score_front_barcodes(float score);
    Result set_min_score_rear_barcodes(float score);
    Result set_min_score_masks(float score);
    Result set_min_score_mid_barcodes(float score);
    Result set_lamp_kit(const std::string& kit);
    Result set_min_score_lamp_barcodes(float score);
    Result set_min_score_lamp_masks(float score);
    Result set_min_score_lamp_targets(float score);
    Result set_additional_context_bases(std::uint64_t bases);
    Result set_min_length_lamp_contexts(std::uint64_t length);
    Result set_min_length_lamp_targets(std::uint64_t length);
    /// Replaces the handler (an empty function clears it); used from the next connect on.
    Result set_state_change_handler(StateChangeHandler handler);
    /// null: no callback.
    Result set_callback_function(StartCallback callback);

    // --- versions -----------------------------------------------------------------------------

    /// 5.0.7, text "5.0.7+" followed by the nine-hex-digit build identifier.
    static VersionTag get_software_version();
    /// 5.0.0
    static VersionTag get_api_version();
    /// 7.0.0, the protocol version every message carries.
    static VersionTag get_protocol_version();
    /// 1.0.0
    static VersionTag get_data_wrappers_version();

private:
    std::unique_ptr<PlinxClientImpl> m_impl;
};

}  // namespace plinx
