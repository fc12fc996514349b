#include "api/plinx_client_impl.h"

#include "api/engine_code_conversion.h"
#include "api/read_traffic.h"

#include "client_engine/basecall_client.h"
#include "client_engine/client_connection_state.h"
#include "client_engine/client_connection_state_snapshot.h"
#include "client_engine/config_details.h"
#include "common/diagnostics/json_formatter.h"
#include "common/diagnostics/state_logger.h"
#include "common/diagnostics/state_logging.h"
#include "common/logger/logger.h"
#include "common/path_utils.h"
#include "ipc/connection_info.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace plinx {

namespace {

const char* const CLIENT_REGISTRATION_NAME = "PlinxClient";

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// A barcode score setter's answer once the status test has given `result`: NaN or an
// infinity would be written into the connection string as "nan" or "inf", which the server
// cannot read back, so the connect would fail long after the setter said success.
Result refuse_non_finite(Result result, float score) {
    return result == Result::success && !std::isfinite(score) ? Result::failed : result;
}

// A size setter's answer once the status test has given `result`: a block of 0 strides
// cannot carry a read and a queue of 0 takes none, so every pass_read of a client that
// reports itself connected would be refused.
Result refuse_zero(Result result, std::uint64_t value) {
    return result == Result::success && value == 0 ? Result::failed : result;
}

}  // namespace

// ---- handler slot ---------------------------------------------------------------------------

void PlinxClientImpl::HandlerSlot::set(StateChangeHandler handler) {
    std::shared_ptr<const StateChangeHandler> fresh;
    if (handler) {
        fresh = std::make_shared<const StateChangeHandler>(std::move(handler));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler.swap(fresh);
    }
    // The previous handler is destroyed here, outside the lock (or later, by a bridge still
    // calling it).
}

std::shared_ptr<const PlinxClientImpl::StateChangeHandler> PlinxClientImpl::HandlerSlot::get()
    const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handler;
}

// ---- construction -----------------------------------------------------------------------------

PlinxClientImpl::PlinxClientImpl(std::string address, std::string config_name)
    : m_state_change_handler(std::make_shared<HandlerSlot>()) {
    m_parameters.address = std::move(address);
    m_parameters.config_name = std::move(config_name);
    auto trace = create_trace("PlinxClientImpl");
    // Last step: from here on other threads may reach this object through the registry.
    common::diagnostics::state::context::register_provider(this, CLIENT_REGISTRATION_NAME);
}

PlinxClientImpl::~PlinxClientImpl() {
    { auto trace = create_trace("~PlinxClientImpl"); }
    // Removes the entry only while it still refers to this client, and waits for any state
    // walk that may be inside report_state of this client.
    common::diagnostics::state::context::unregister_provider(this, CLIENT_REGISTRATION_NAME);

    // Release the engines while every field (the handler above all) is alive: their
    // destruction joins the notifier threads, which may be running a handler that calls back
    // into this client. From here on no connect installs an engine any more.
    m_engines.close();
}

// ---- lifecycle --------------------------------------------------------------------------------

ConnectionStatus PlinxClientImpl::get_status() const {
    auto engine = m_engines.lease();
    if (!engine) {
        return ConnectionStatus::disconnected;
    }
    return to_connection_status(engine->get_connection_state().get_status());
}

bool PlinxClientImpl::is_disconnected() const {
    return get_status() == ConnectionStatus::disconnected;
}

std::string PlinxClientImpl::get_error_message() const {
    auto engine = m_engines.lease();
    if (!engine) {
        return std::string();
    }
    // Status and error from one snapshot, so they belong together.
    const auto snapshot = engine->get_connection_state().create_snapshot();
    if (snapshot->get_status() == basecall_service::ClientStatus::disconnected &&
        engine->connect_was_stopped()) {
        // The connect of this engine was cut short by a stop: that is why it is disconnected.
        return basecall_service::to_string(basecall_service::connect_stopped_error());
    }
    if (snapshot->get_status() != basecall_service::ClientStatus::error) {
        return std::string();
    }
    return basecall_service::to_string(snapshot->get_error_state());
}

void PlinxClientImpl::register_state_change_bridge(basecall_service::BasecallClient& engine) {
    // The bridge keeps the handler slot alive itself rather than pointing at this object, so
    // it stays valid for as long as the engine can notify, whoever holds the engine last.
    std::shared_ptr<HandlerSlot> slot = m_state_change_handler;
    const basecall_service::BasecallClient* notifying_engine = &engine;
    engine.get_connection_state().register_change_handler(
        [slot, notifying_engine](
            basecall_service::ClientStatus old_status,
            std::shared_ptr<basecall_service::ClientConnectionStateSnapshot> new_state) {
            EngineSlot::NotifierThreadMark mark(notifying_engine);
            // Nothing may escape: the notifier stops delivering after an exception.
            try {
                const std::string error_text =
                    basecall_service::to_string(new_state->get_error_state());
                const ConnectionStatus new_status = to_connection_status(new_state->get_status());
                const ConnectionStatus old = to_connection_status(old_status);
                const auto handler = slot->get();
                if (handler) {
                    (*handler)(old, new_status, error_text);
                }
            } catch (const std::exception& e) {
                PLINX_LOG_ERROR << "Exception thrown in external client state change handler: "
                                << e.what();
            } catch (...) {
                PLINX_LOG_ERROR << "Exception thrown in external client state change handler: "
                                << "unknown exception";
            }
        });
}

Result PlinxClientImpl::connect() {
    auto trace = create_trace("connect");
    // First of all the client is claimed for this connect: from here on a stop on another
    // thread stops it, also before its engine exists or has moved the status. Refused while
    // connected, connecting or in error, and while the client is destroyed (a handler that
    // reconnects then gets no engine built for nothing).
    std::optional<EngineSlot::Connecting> connecting;
    const Result claimed = m_engines.claim(connecting);
    if (claimed != Result::success) {
        return claimed;
    }

    // The parameters as they are now; a setter may not run during connect, but a state report
    // of another thread may read them (the lock is for that reader).
    const ClientParameters parameters = copy_parameters();
    ipc_tools::ConnectionInfo info;
    info.config_name = parameters.config_name;
    info.client_name = parameters.client_name;
    info.barcode_kits = parameters.barcode_kits;
    info.alignment_type = parameters.alignment_type;
    info.priority = static_cast<int>(parameters.priority);
    info.barcoding_options = parameters.barcoding_options;
    info.client_timeout = parameters.connection_timeout_ms;
    // Throws for a relative path that cannot be resolved, before anything has changed; the
    // index path first.
    info.alignment_index_file = common::make_canonical_path(parameters.align_index_file);
    info.bed_file = common::make_canonical_path(parameters.bed_file);

    trace.message("connecting");

    auto engine = std::make_shared<basecall_service::BasecallClient>(
        parameters.block_size, parameters.max_reads_queued, parameters.disable_events,
        parameters.enable_state_data, parameters.callback);
    engine->set_reconnect_timeout(std::chrono::seconds(parameters.reconnect_timeout_s));
    if (m_state_change_handler->get()) {
        register_state_change_bridge(*engine);
    }

    // Releases the previous engine (its uncollected reads stay with the client); an engine
    // that a stop overtook is stopped before its connect below.
    const Result installed = m_engines.install(std::move(engine), *connecting);
    if (installed != Result::success) {
        return installed;
    }

    // The outcome as the worker decided it, not the status read after waking: a disconnect
    // on another thread may already have turned an error, or a connection, into disconnected.
    const basecall_service::ConnectOutcome outcome = connecting->engine().connect(
        parameters.address, parameters.timeout_ms, parameters.server_file_load_timeout_s, info);
    switch (outcome.status) {
        case basecall_service::ClientStatus::disconnected:
            // Cut short by a stop; get_error_message says so.
            return Result::failed;
        case basecall_service::ClientStatus::error:
            return to_result(outcome.error.code);
        default:
            // Connected, or a later status reached meanwhile (a reconnection under way).
            return Result::success;
    }
}

Result PlinxClientImpl::finish(std::size_t timeout_s) {
    auto trace = create_trace("finish");
    // A connect under way counts as a connection even while its status still reads
    // disconnected (it has not reached its first step yet).
    const EngineSlot::StopTarget target = m_engines.stop_target();
    auto& engine = target.engine;
    if (!engine) {
        // A connect without its engine yet holds no read; it is stopped as it installs it.
        return target.connecting ? Result::success : Result::no_connection;
    }
    const auto status = engine->get_connection_state().get_status();
    if (status == basecall_service::ClientStatus::error) {
        return Result::failed;
    }
    if (status == basecall_service::ClientStatus::disconnected && !target.connecting) {
        return Result::no_connection;
    }
    const std::uint64_t limit = std::min<std::uint64_t>(timeout_s, MAX_WAIT_S);
    if (engine->finish_by(static_cast<std::size_t>(limit))) {
        return Result::success;
    }
    const auto after = engine->get_connection_state().get_status();
    return after == basecall_service::ClientStatus::disconnected ? Result::not_ready
                                                                 : Result::failed;
}

Result PlinxClientImpl::disconnect() {
    auto trace = create_trace("disconnect");
    // A connect under way is stopped even while its status still reads disconnected.
    const EngineSlot::StopTarget target = m_engines.stop_target();
    auto& engine = target.engine;
    if (!engine) {
        // A connect without its engine yet: stopped as it installs it.
        return target.connecting ? Result::success : Result::no_connection;
    }
    if (!target.connecting && engine->get_connection_state().get_status() ==
                                  basecall_service::ClientStatus::disconnected) {
        return Result::no_connection;
    }
    engine->disconnect();
    return Result::success;
}

// ---- configuration details ------------------------------------------------------------------

Result PlinxClientImpl::get_basecalling_config(wemb::data_wrappers::Metadata& config) const {
    auto engine = m_engines.lease();
    if (!engine) {
        return Result::no_connection;
    }
    const interfaces::ConfigDetails details = engine->get_basecalling_config();
    config.insert("qscore_offset", details.qscore_offset);
    config.insert("qscore_scale", details.qscore_scale);
    config.insert("temp_weight", details.temp_weight);
    config.insert("temp_bias", details.temp_bias);
    config.set<basecall_data::model_stride>(details.model_stride);
    config.insert("label_length", static_cast<unsigned long>(details.label_length));
    config.insert("config_name", details.config_name);
    config.insert("model_type", details.model_type);
    config.insert("beam_cut", details.beam_cut);
    config.insert("beam_width", static_cast<unsigned long>(details.beam_width));
    return Result::success;
}

Result PlinxClientImpl::get_alignment_sam_header(std::string& header) const {
    auto engine = m_engines.lease();
    if (!engine) {
        return Result::no_connection;
    }
    header = engine->get_alignment_sam_header();
    return Result::success;
}

// ---- diagnostics ----------------------------------------------------------------------------

void PlinxClientImpl::report_state(common::diagnostics::state::StateLogger& logger) const {
    logger.log("status", to_string(get_status()));
    // Copied under the lock, logged outside it (the logger is the caller's code).
    const ClientParameters parameters = copy_parameters();
    logger.log("priority", static_cast<long>(parameters.priority));
    logger.log("m_connection_timeout_ms",
               static_cast<unsigned long>(parameters.connection_timeout_ms));
    logger.log("m_address", parameters.address);
    logger.log("m_config_name", parameters.config_name);
    logger.log("m_barcode_kits", parameters.barcode_kits);
    logger.log("m_align_index_file", parameters.align_index_file);
    logger.log("m_bed_file", parameters.bed_file);
    logger.log("m_timeout", static_cast<unsigned long>(parameters.timeout_ms));
    logger.log("m_server_file_load_timeout",
               static_cast<unsigned long>(parameters.server_file_load_timeout_s));
    logger.log("m_block_size", static_cast<unsigned long>(parameters.block_size));
    logger.log("m_max_reads_queued", static_cast<unsigned long>(parameters.max_reads_queued));
    logger.log("m_disable_events", parameters.disable_events);
    logger.log("m_enable_state_data", parameters.enable_state_data);

    const auto section = logger.create_child_section("BasecallClient");
    auto engine = m_engines.lease();
    if (engine) {
        engine->report_state(logger);
    } else {
        logger.log("client", std::string("null"));
    }
}

std::string PlinxClientImpl::get_internal_state() const {
    auto trace = create_trace("get_internal_state");
    const std::function<std::string(const std::vector<common::diagnostics::state::StateRecord>&)>
        formatter = common::diagnostics::state::JsonFormatter();
    return common::diagnostics::state::context::request_state(formatter);
}

// ---- reads ------------------------------------------------------------------------------------

bool PlinxClientImpl::validate_read(const Read& read, std::string& message) const {
    return ReadTraffic::validate_read(read, message);
}

PassReadResult PlinxClientImpl::pass_read(Read& read, std::uint64_t wait_ms) {
    // The engine found here serves the whole call, even if a connect replaces it meanwhile.
    auto engine = m_engines.lease();
    if (!engine) {
        return PassReadResult::not_accepting_reads;
    }
    ReadSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        settings.block_size = m_parameters.block_size;
        settings.priority = m_parameters.priority;
        settings.default_wait_ms = m_parameters.default_pass_read_timeout_ms;
    }
    return ReadTraffic::pass_read(*engine, read, settings, wait_ms);
}

void PlinxClientImpl::get_completed_reads(std::list<Read>& reads) {
    ReadTraffic::get_completed_reads(m_engines, reads);
}

// ---- parameters -------------------------------------------------------------------------------

ClientParameters PlinxClientImpl::copy_parameters() const {
    std::lock_guard<std::mutex> lock(m_parameters_mutex);
    return m_parameters;
}

Result PlinxClientImpl::check_disconnected(const char* setter,
                                           const std::string& trace_value) const {
    write_trace(setter, trace_value);
    return is_disconnected() ? Result::success : Result::already_connected;
}

template <typename Store>
Result PlinxClientImpl::update_parameters(Result status, Store&& store) {
    if (status == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        store(m_parameters);
    }
    return status;
}

Result PlinxClientImpl::set_priority(Read::Priority priority) {
    return update_parameters(
        check_disconnected("set_priority", std::to_string(static_cast<int>(priority))),
        [&](ClientParameters& p) { p.priority = priority; });
}

Result PlinxClientImpl::set_connection_timeout_ms(std::uint32_t timeout_ms) {
    return update_parameters(
        check_disconnected("set_connection_timeout_ms", std::to_string(timeout_ms)),
        [&](ClientParameters& p) { p.connection_timeout_ms = timeout_ms; });
}

Result PlinxClientImpl::set_timeout(std::uint32_t timeout_ms) {
    return update_parameters(check_disconnected("set_timeout", std::to_string(timeout_ms)),
                             [&](ClientParameters& p) { p.timeout_ms = timeout_ms; });
}

Result PlinxClientImpl::set_server_file_load_timeout(std::uint32_t timeout_s) {
    return update_parameters(
        check_disconnected("set_server_file_load_timeout", std::to_string(timeout_s)),
        [&](ClientParameters& p) { p.server_file_load_timeout_s = timeout_s; });
}

Result PlinxClientImpl::set_reconnect_timeout(std::uint32_t timeout_s) {
    return update_parameters(check_disconnected("set_reconnect_timeout", std::to_string(timeout_s)),
                             [&](ClientParameters& p) { p.reconnect_timeout_s = timeout_s; });
}

Result PlinxClientImpl::set_default_pass_read_timeout_ms(std::uint64_t timeout_ms) {
    return update_parameters(
        check_disconnected("set_default_pass_read_timeout_ms", std::to_string(timeout_ms)),
        [&](ClientParameters& p) { p.default_pass_read_timeout_ms = timeout_ms; });
}

Result PlinxClientImpl::set_block_size(std::uint64_t block_size) {
    return update_parameters(
        refuse_zero(check_disconnected("set_block_size", std::to_string(block_size)), block_size),
        [&](ClientParameters& p) { p.block_size = block_size; });
}

Result PlinxClientImpl::set_max_reads_queued(std::uint64_t max_reads) {
    return update_parameters(
        refuse_zero(check_disconnected("set_max_reads_queued", std::to_string(max_reads)),
                    max_reads),
        [&](ClientParameters& p) { p.max_reads_queued = max_reads; });
}

Result PlinxClientImpl::set_move_and_trace_enabled(bool enabled) {
    return update_parameters(check_disconnected("set_move_and_trace_enabled", bool_text(enabled)),
                             [&](ClientParameters& p) { p.disable_events = !enabled; });
}

Result PlinxClientImpl::set_state_data_enabled(bool enabled) {
    return update_parameters(check_disconnected("set_state_data_enabled", bool_text(enabled)),
                             [&](ClientParameters& p) { p.enable_state_data = enabled; });
}

Result PlinxClientImpl::set_name(std::string name) {
    return update_parameters(check_disconnected("set_name", name),
                             [&](ClientParameters& p) { p.client_name = std::move(name); });
}

Result PlinxClientImpl::set_barcode_kits(const std::string& kits) {
    return update_parameters(check_disconnected("set_barcode_kits", kits),
                             [&](ClientParameters& p) { p.barcode_kits = kits; });
}

Result PlinxClientImpl::set_alignment_index_file(const std::string& file,
                                                 const std::string& alignment_type) {
    return update_parameters(check_disconnected("set_alignment_index_file", file),
                             [&](ClientParameters& p) {
                                 p.align_index_file = file;
                                 p.alignment_type = alignment_type;
                             });
}

Result PlinxClientImpl::set_bed_file(const std::string& file) {
    return update_parameters(check_disconnected("set_bed_file", file),
                             [&](ClientParameters& p) { p.bed_file = file; });
}

Result PlinxClientImpl::set_require_barcodes_both_ends(bool required) {
    return update_parameters(
        check_disconnected("set_require_barcodes_both_ends", bool_text(required)),
        [&](ClientParameters& p) { p.barcoding_options.require_barcodes_both_ends = required; });
}

Result PlinxClientImpl::set_detect_mid_strand_barcodes(bool detect) {
    return update_parameters(
        check_disconnected("set_detect_mid_strand_barcodes", bool_text(detect)),
        [&](ClientParameters& p) { p.barcoding_options.detect_mid_strand_barcodes = detect; });
}

Result PlinxClientImpl::set_detect_mid_strand_adapter(bool detect) {
    return update_parameters(
        check_disconnected("set_detect_mid_strand_adapter", bool_text(detect)),
        [&](ClientParameters& p) { p.barcoding_options.detect_mid_strand_adapter = detect; });
}

Result PlinxClientImpl::set_barcode_trimming_enabled(bool enabled) {
    return update_parameters(
        check_disconnected("set_barcode_trimming_enabled", bool_text(enabled)),
        [&](ClientParameters& p) { p.barcoding_options.trim_barcodes = enabled; });
}

Result PlinxClientImpl::set_min_score_front_barcodes(float score) {
    return update_parameters(refuse_non_finite(check_disconnected("set_min_score_front_barcodes",
                                                                  std::to_string(double{score})),
                                               score),
                             [&](ClientParameters& p) {
                                 p.barcoding_options.min_score = score;
                                 // The rear score follows the front score until it is set in its
                                 // own right.
                                 if (!p.barcoding_options.min_score_rear_override) {
                                     p.barcoding_options.min_score_rear_override = score;
                                 }
                             });
}

Result PlinxClientImpl::set_min_score_rear_barcodes(float score) {
    return update_parameters(
        refuse_non_finite(
            check_disconnected("set_min_score_rear_barcodes", std::to_string(double{score})),
            score),
        [&](ClientParameters& p) { p.barcoding_options.min_score_rear_override = score; });
}

Result PlinxClientImpl::set_min_score_masks(float score) {
    return update_parameters(
        refuse_non_finite(check_disconnected("set_min_score_masks", std::to_string(double{score})),
                          score),
        [&](ClientParameters& p) { p.barcoding_options.min_score_mask = score; });
}

Result PlinxClientImpl::set_min_score_mid_barcodes(float score) {
    return update_parameters(
        refuse_non_finite(
            check_disconnected("set_min_score_mid_barcodes", std::to_string(double{score})), score),
        [&](ClientParameters& p) { p.barcoding_options.min_score_mid_barcodes = score; });
}

Result PlinxClientImpl::set_lamp_kit(const std::string& kit) {
    return update_parameters(check_disconnected("set_lamp_kit", kit),
                             [&](ClientParameters& p) { p.barcoding_options.lamp_kit = kit; });
}

Result PlinxClientImpl::set_min_score_lamp_barcodes(float score) {
    return update_parameters(
        refuse_non_finite(
            check_disconnected("set_min_score_lamp_barcodes", std::to_string(double{score})),
            score),
        [&](ClientParameters& p) { p.barcoding_options.min_score_lamp = score; });
}

Result PlinxClientImpl::set_min_score_lamp_masks(float score) {
    return update_parameters(
        refuse_non_finite(
            check_disconnected("set_min_score_lamp_masks", std::to_string(double{score})), score),
        [&](ClientParameters& p) { p.barcoding_options.min_score_lamp_mask = score; });
}

Result PlinxClientImpl::set_min_score_lamp_targets(float score) {
    return update_parameters(
        refuse_non_finite(
            check_disconnected("set_min_score_lamp_targets", std::to_string(double{score})), score),
        [&](ClientParameters& p) { p.barcoding_options.min_score_lamp_target = score; });
}

Result PlinxClientImpl::set_additional_context_bases(std::uint64_t bases) {
    // The one setter without a trace record.
    return update_parameters(
        is_disconnected() ? Result::success : Result::already_connected,
        [&](ClientParameters& p) { p.barcoding_options.additional_context_bases = bases; });
}

Result PlinxClientImpl::set_min_length_lamp_contexts(std::uint64_t length) {
    return update_parameters(
        check_disconnected("set_min_length_lamp_contexts", std::to_string(length)),
        [&](ClientParameters& p) { p.barcoding_options.min_length_lamp_context = length; });
}

Result PlinxClientImpl::set_min_length_lamp_targets(std::uint64_t length) {
    return update_parameters(
        check_disconnected("set_min_length_lamp_targets", std::to_string(length)),
        [&](ClientParameters& p) { p.barcoding_options.min_length_lamp_target = length; });
}

Result PlinxClientImpl::set_state_change_handler(StateChangeHandler handler) {
    // The handler lives in its own slot, shared with the engines' bridges, not with the
    // parameters.
    const Result result =
        check_disconnected("set_state_change_handler", "state change handler registered");
    if (result == Result::success) {
        m_state_change_handler->set(std::move(handler));
    }
    return result;
}

Result PlinxClientImpl::set_callback_function(StartCallback callback) {
    auto trace = create_trace("set_callback_function");
    return update_parameters(is_disconnected() ? Result::success : Result::already_connected,
                             [&](ClientParameters& p) { p.callback = callback; });
}

}  // namespace plinx
