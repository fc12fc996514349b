#pragma once

#include "plinx/connection_status.h"
#include "plinx/pass_read_result.h"
#include "plinx/plinx_client.h"
#include "plinx/read.h"
#include "plinx/result.h"

#include "api/client_parameters.h"
#include "api/engine_slot.h"

#include "common/diagnostics/state_provider.h"
#include "common/tracing/trace_domain.h"
#include "data_wrappers/metadata.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace basecall_service {
class BasecallClient;
}

namespace plinx {

/// The implementation behind PlinxClient: parameters, the engine of the last connect, the
/// host's state-change handler and start callback. Registered in the process-wide
/// diagnostics registry under "PlinxClient" from construction to destruction (unless a
/// later client replaced the entry).
///
/// Locks: the engine slot has its own (see EngineSlot). m_parameters_mutex guards
/// m_parameters against readers on other threads (state reports of any client, pass_read);
/// it is a leaf, held only to copy or store values. The host still must not run a setter
/// concurrently with connect, other setters or destruction.
class PlinxClientImpl : private common::tracing::TraceDomain<PlinxClientImpl>,
                        public common::diagnostics::state::StateProvider {
public:
    using StateChangeHandler = PlinxClient::StateChangeHandler;
    using StartCallback = PlinxClient::StartCallback;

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
    bool is_disconnected() const;
    /// success and a trace record when disconnected, already_connected otherwise.
    Result check_disconnected(const char* setter, const std::string& trace_value) const;
    /// The one way a setter stores: `store` runs on the parameters under their lock when
    /// `status` (the setter's checks) is success; returns `status`.
    template <typename Store>
    Result update_parameters(Result status, Store&& store);
    /// A copy of every parameter, taken under their lock.
    ClientParameters copy_parameters() const;

    void register_state_change_bridge(basecall_service::BasecallClient& engine);

    mutable std::mutex m_parameters_mutex;  // guards m_parameters only
    ClientParameters m_parameters;
    std::shared_ptr<HandlerSlot> m_state_change_handler;  // never null
    // Declared last, so that its engines would go first; the destructor closes it
    // explicitly before anything else goes anyway.
    EngineSlot m_engines;
};

}  // namespace plinx
