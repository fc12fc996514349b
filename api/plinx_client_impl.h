#pragma once

#include "plinx/connection_status.h"
#include "plinx/pass_read_result.h"
#include "plinx/plinx_client.h"
#include "plinx/read.h"
#include "plinx/result.h"

#include "common/diagnostics/state_provider.h"
#include "common/tracing/trace_domain.h"
#include "data_wrappers/metadata.h"
#include "data_wrappers/read_holder.h"
#include "ipc/barcoding_options.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace basecall_service {
class BasecallClient;
}

namespace plinx {

/// The read check of pass_read and validate_read: whether the holder carries the raw signal,
/// "read_id", "daq_offset" and "daq_scaling", and a read tag that fits in 32 bits. Invalid:
/// the message is replaced by "Missing data in ReadHolder object:" and one text per failed
/// check, and the result is false. Valid: true, message untouched.
bool validate_read_impl(const interfaces::ReadHolder& read, std::string& message);

/// The implementation behind PlinxClient: parameters, the engine of the last connect, the
/// host's state-change handler and start callback. Registered in the process-wide
/// diagnostics registry under "PlinxClient" from construction to destruction (unless a
/// later client replaced the entry).
///
/// Locks: m_client_mutex guards m_client, m_engine_leases, m_retired_engines, m_released_reads,
/// m_connecting and m_closing only; it
/// is never held while calling the engine, so it nests inside nothing and nothing nests
/// inside it except the engine's connection-state lock in the status test of connect.
/// m_parameters_mutex guards the parameter fields against readers on other threads (state
/// reports of any client, pass_read); it is a leaf, held only to copy or store values. The
/// host still must not run a setter concurrently with connect, other setters or destruction.
class PlinxClientImpl : private common::tracing::TraceDomain<PlinxClientImpl>,
                        public common::diagnostics::state::StateProvider {
public:
    using StateChangeHandler = PlinxClient::StateChangeHandler;
    using StartCallback = PlinxClient::StartCallback;
    using EnginePtr = std::shared_ptr<basecall_service::BasecallClient>;

    PlinxClientImpl(std::string address, std::string config_name);
    ~PlinxClientImpl();
    PlinxClientImpl(const PlinxClientImpl&) = delete;
    PlinxClientImpl& operator=(const PlinxClientImpl&) = delete;

    Result connect();
    ConnectionStatus get_status() const;
    std::string get_error_message() const;
    Result finish(std::size_t timeout_s);
    Result disconnect();

    Result get_basecalling_config(wemb::data_wrappers::Metadata& config) const;
    Result get_alignment_sam_header(std::string& header) const;

    void report_state(common::diagnostics::state::StateLogger& logger) const override;
    std::string get_internal_state() const;

    PassReadResult pass_read(Read& read, std::uint64_t wait_ms);
    void get_completed_reads(std::list<Read>& reads);
    bool validate_read(const Read& read, std::string& message) const;

    Result set_priority(Read::Priority priority);
    Result set_connection_timeout_ms(std::uint32_t timeout_ms);
    Result set_timeout(std::uint32_t timeout_ms);
    Result set_server_file_load_timeout(std::uint32_t timeout_s);
    Result set_reconnect_timeout(std::uint32_t timeout_s);
    Result set_default_pass_read_timeout_ms(std::uint64_t timeout_ms);
    Result set_block_size(std::uint64_t block_size);
    Result set_max_reads_queued(std::uint64_t max_reads);
    Result set_move_and_trace_enabled(bool enabled);
    Result set_state_data_enabled(bool enabled);
    Result set_name(std::string name);
    Result set_barcode_kits(const std::string& kits);
    Result set_alignment_index_file(const std::string& file, const std::string& alignment_type);
    Result set_bed_file(const std::string& file);
    Result set_require_barcodes_both_ends(bool required);
    Result set_detect_mid_strand_barcodes(bool detect);
    Result set_detect_mid_strand_adapter(bool detect);
    Result set_barcode_trimming_enabled(bool enabled);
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
    Result set_state_change_handler(StateChangeHandler handler);
    Result set_callback_function(StartCallback callback);

    /// The host's handler, shared with the bridges of this client's engines. The setter
    /// replaces it under the slot's mutex while a bridge may be delivering on an engine's
    /// notifier thread; a bridge copies the pointer under the mutex and calls the copy
    /// unlocked, so a handler replaced mid-call stays alive until that call returns.
    class HandlerSlot {
    public:
        void set(StateChangeHandler handler);
        std::shared_ptr<const StateChangeHandler> get() const;

    private:
        mutable std::mutex m_mutex;
        std::shared_ptr<const StateChangeHandler> m_handler;  // null: no handler
    };

private:
    class EngineLease;

    bool is_disconnected() const;
    /// success and a trace record when disconnected, already_connected otherwise.
    Result check_disconnected(const char* setter, const std::string& trace_value) const;

    /// A copy of m_client that may be used outside the lock (see EngineLease).
    EngineLease lease_engine() const;
    /// Caller holds m_client_mutex: a lease on `engine`, which need not be m_client.
    EngineLease lease_locked(EnginePtr engine) const;
    /// Drops the client's reference to an engine that has left m_client. Stops it first (so
    /// a call still waiting on it returns), then waits until no call holds a lease on it, so
    /// this reference is the last and the engine is destroyed here: never on a thread that
    /// happened to hold a lease (the engine's own notifier would join itself) and never after
    /// the client is gone. The reads it completed and nobody collected move to
    /// m_released_reads (unless the client is being destroyed). Called without m_client_mutex
    /// held. On the engine's own notifier thread (a handler that called connect) the engine
    /// is parked in m_retired_engines instead, its completed reads moved all the same.
    void release_engine(EnginePtr engine);
    /// Moves the engine's completed reads to m_released_reads, unless the client is closing.
    void keep_completed_reads(basecall_service::BasecallClient& engine);

    void register_state_change_bridge(basecall_service::BasecallClient& engine);

    // Fields in declared order; destruction runs in reverse, but the destructor body releases
    // the engine explicitly first, while every other field is still alive.
    mutable std::mutex m_client_mutex;
    mutable std::mutex m_parameters_mutex;  // guards the parameters below (not m_client)
    Read::Priority m_priority;
    std::uint32_t m_connection_timeout_ms;
    std::string m_address;
    std::string m_config_name;
    std::string m_barcode_kits;
    std::string m_align_index_file;
    std::string m_bed_file;
    std::string m_alignment_type;
    std::string m_client_name;
    std::uint32_t m_timeout;
    std::uint32_t m_server_file_load_timeout;
    std::uint64_t m_default_pass_read_timeout_ms;
    std::uint32_t m_reconnect_timeout;
    std::uint64_t m_block_size;
    std::uint64_t m_max_reads_queued;
    bool m_disable_events;
    bool m_enable_state_data;
    StartCallback m_callback;
    std::shared_ptr<HandlerSlot> m_state_change_handler;  // never null
    EnginePtr m_client;                                   // guarded by m_client_mutex
    interfaces::BarcodingOptions m_barcoding_options;

    // Engine copies held by calls in progress, counted per engine; guarded by m_client_mutex
    // and signalled through m_lease_released when an engine's count drops to zero.
    mutable std::map<const basecall_service::BasecallClient*, std::size_t> m_engine_leases;
    mutable std::condition_variable m_lease_released;
    // Engines the client let go of on their own notifier thread; released later on another.
    std::vector<EnginePtr> m_retired_engines;
    // Completed reads of engines the client let go of, not collected yet; handed out by
    // get_completed_reads before those of the current engine.
    std::list<std::unique_ptr<interfaces::ReadHolder>> m_released_reads;
    // A connect is installing or registering an engine: a second one is already_connected.
    bool m_connecting = false;
    // The destructor has begun: connect refuses and no engine is installed any more.
    bool m_closing = false;
};

}  // namespace plinx
