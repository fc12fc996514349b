#include "api/plinx_client_impl.h"

#include "api/engine_code_conversion.h"

#include "client_engine/basecall_client.h"
#include "client_engine/client_connection_state.h"
#include "client_engine/client_connection_state_snapshot.h"
#include "client_engine/config_details.h"
#include "common/diagnostics/json_formatter.h"
#include "common/diagnostics/state_logger.h"
#include "common/diagnostics/state_logging.h"
#include "common/logger/logger.h"
#include "common/path_utils.h"
#include "data_wrappers/read_alignment_helper.h"
#include "ipc/connection_info.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace plinx {

namespace {

const char* const CLIENT_REGISTRATION_NAME = "PlinxClient";

// Longest wait handed to the engine: about a hundred years. Larger values mean "for ever"
// to a host, but would overflow a steady-clock deadline (nanoseconds since boot).
constexpr std::uint64_t MAX_WAIT_MS = 100ull * 365 * 24 * 60 * 60 * 1000;
constexpr std::uint64_t MAX_WAIT_S = MAX_WAIT_MS / 1000;

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// A barcode score setter's answer once the status test has given `result`: NaN or an
// infinity would be written into the connection string as "nan" or "inf", which the server
// cannot read back, so the connect would fail long after the setter said success.
Result refuse_non_finite(Result result, float score) {
    return result == Result::success && !std::isfinite(score) ? Result::failed : result;
}

// The engine whose connection-state notifier is running a state-change bridge on this
// thread, while the bridge calls the host's handler; null on every other thread.
thread_local const basecall_service::BasecallClient* t_notifying_engine = nullptr;

class NotifierThreadMark {
public:
    explicit NotifierThreadMark(const basecall_service::BasecallClient* engine)
        : m_previous(t_notifying_engine) {
        t_notifying_engine = engine;
    }
    ~NotifierThreadMark() { t_notifying_engine = m_previous; }
    NotifierThreadMark(const NotifierThreadMark&) = delete;
    NotifierThreadMark& operator=(const NotifierThreadMark&) = delete;

private:
    const basecall_service::BasecallClient* m_previous;
};

}  // namespace

// ---- read check -----------------------------------------------------------------------------

bool validate_read_impl(const interfaces::ReadHolder& read, std::string& message) {
    std::string text = "Missing data in ReadHolder object:";
    bool valid = true;
    if (read.datasets.find(dataset::raw_data) == read.datasets.end()) {
        text += " raw_data dataset not found.";
        valid = false;
    }
    if (!read.metadata.exists("read_id")) {
        text += " read_id metadata field not found.";
        valid = false;
    }
    if (!read.metadata.exists("daq_offset")) {
        text += " daq_offset field not found.";
        valid = false;
    }
    if (!read.metadata.exists("daq_scaling")) {
        text += " daq_scaling metadata field not found.";
        valid = false;
    }
    // Only the low 32 bits travel on the wire: a wider tag would be answered under another
    // read's tag.
    if (read.read_tag > std::numeric_limits<std::uint32_t>::max()) {
        text += " read_tag does not fit in 32 bits.";
        valid = false;
    }
    if (!valid) {
        message = std::move(text);
    }
    return valid;
}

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

// ---- engine lease ---------------------------------------------------------------------------

// A copy of the engine pointer for one call, counted per engine under m_client_mutex. The copy
// is dropped before the count goes down, so whoever took the engine out of the client and
// waited for its count to reach zero (release_engine) holds the last reference: the engine is
// then destroyed on that thread, never on a thread that happened to hold a lease (such as
// another engine's notifier, or the engine's own, which would make it join itself), and never
// after the client is gone (its handler would call into a destroyed client).
class PlinxClientImpl::EngineLease {
public:
    EngineLease(const PlinxClientImpl& owner, EnginePtr engine)
        : m_owner(owner), m_engine(std::move(engine)) {}

    ~EngineLease() {
        if (!m_engine) {
            return;
        }
        const basecall_service::BasecallClient* key = m_engine.get();
        m_engine.reset();
        std::lock_guard<std::mutex> lock(m_owner.m_client_mutex);
        auto it = m_owner.m_engine_leases.find(key);
        if (it != m_owner.m_engine_leases.end() && --it->second == 0) {
            m_owner.m_engine_leases.erase(it);
            m_owner.m_lease_released.notify_all();
        }
    }

    EngineLease(EngineLease&& other) noexcept
        : m_owner(other.m_owner), m_engine(std::move(other.m_engine)) {}
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;

    explicit operator bool() const { return static_cast<bool>(m_engine); }
    basecall_service::BasecallClient* operator->() const { return m_engine.get(); }
    basecall_service::BasecallClient& operator*() const { return *m_engine; }

private:
    const PlinxClientImpl& m_owner;
    EnginePtr m_engine;
};

PlinxClientImpl::EngineLease PlinxClientImpl::lease_engine() const {
    std::lock_guard<std::mutex> lock(m_client_mutex);
    return lease_locked(m_client);
}

PlinxClientImpl::EngineLease PlinxClientImpl::lease_locked(EnginePtr engine) const {
    if (engine) {
        ++m_engine_leases[engine.get()];
    }
    return EngineLease(*this, std::move(engine));
}

void PlinxClientImpl::keep_completed_reads(basecall_service::BasecallClient& engine) {
    std::list<std::unique_ptr<interfaces::ReadHolder>> reads;
    engine.get_completed_reads(reads, interfaces::ReadPriority::medium);
    if (reads.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_client_mutex);
    if (!m_closing) {
        m_released_reads.splice(m_released_reads.end(), reads);
    }
    // Otherwise nobody can collect them any more; they go with `reads`, outside the lock.
}

void PlinxClientImpl::release_engine(EnginePtr engine) {
    if (!engine) {
        return;
    }
    if (engine.get() == t_notifying_engine) {
        // Running on this engine's notifier thread: destroying (or stopping) the engine here
        // would join the thread we are on. Keep it until a connect or the destructor on
        // another thread; its reads stay collectable meanwhile.
        keep_completed_reads(*engine);
        std::lock_guard<std::mutex> lock(m_client_mutex);
        m_retired_engines.push_back(std::move(engine));
        return;
    }
    // Stopped first: a call that holds a lease and waits on the engine (a connect still
    // registering, a finish, a pass_read waiting for room) returns promptly.
    engine->stop();
    {
        std::unique_lock<std::mutex> lock(m_client_mutex);
        const basecall_service::BasecallClient* key = engine.get();
        m_lease_released.wait(lock, [&] { return m_engine_leases.count(key) == 0; });
    }
    keep_completed_reads(*engine);
    engine.reset();  // the last reference: joins the engine's threads; no lock of ours held
}

// ---- construction -----------------------------------------------------------------------------

PlinxClientImpl::PlinxClientImpl(std::string address, std::string config_name)
    : m_priority(Read::Priority::MEDIUM_PRIORITY),
      m_connection_timeout_ms(15000),
      m_address(std::move(address)),
      m_config_name(std::move(config_name)),
      m_alignment_type("auto"),
      m_timeout(2000),
      m_server_file_load_timeout(30),
      m_default_pass_read_timeout_ms(0),
      m_reconnect_timeout(300),
      m_block_size(50000),
      m_max_reads_queued(20),
      m_disable_events(true),
      m_enable_state_data(false),
      m_callback(nullptr),
      m_state_change_handler(std::make_shared<HandlerSlot>()) {
    auto trace = create_trace("PlinxClientImpl");
    // Last step: from here on other threads may reach this object through the registry.
    common::diagnostics::state::context::register_provider(this, CLIENT_REGISTRATION_NAME);
}

PlinxClientImpl::~PlinxClientImpl() {
    { auto trace = create_trace("~PlinxClientImpl"); }
    // Removes the entry only while it still refers to this client, and waits for any state
    // walk that may be inside report_state of this client.
    common::diagnostics::state::context::unregister_provider(this, CLIENT_REGISTRATION_NAME);

    // Release the engines while every field (the handler above all) is alive, and outside
    // m_client_mutex: their destruction joins the notifier threads, which may be running a
    // handler that calls back into this client. Once m_closing is set, no connect installs
    // an engine any more; the loop takes whatever was installed before that.
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        m_closing = true;
    }
    for (;;) {
        EnginePtr engine;
        std::vector<EnginePtr> retired;
        {
            std::lock_guard<std::mutex> lock(m_client_mutex);
            engine = std::move(m_client);
            retired.swap(m_retired_engines);
        }
        if (!engine && retired.empty()) {
            break;
        }
        release_engine(std::move(engine));
        for (auto& old_engine : retired) {
            release_engine(std::move(old_engine));
        }
    }
}

// ---- lifecycle --------------------------------------------------------------------------------

ConnectionStatus PlinxClientImpl::get_status() const {
    auto engine = lease_engine();
    if (!engine) {
        return ConnectionStatus::disconnected;
    }
    return to_connection_status(engine->get_connection_state().get_status());
}

bool PlinxClientImpl::is_disconnected() const {
    return get_status() == ConnectionStatus::disconnected;
}

std::string PlinxClientImpl::get_error_message() const {
    auto engine = lease_engine();
    if (!engine) {
        return std::string();
    }
    // Status and error from one snapshot, so they belong together.
    const auto snapshot = engine->get_connection_state().create_snapshot();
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
            NotifierThreadMark mark(notifying_engine);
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
    {
        // A handler reconnecting while the client is destroyed: refused before an engine is
        // built for nothing (tested again where the engine would be installed).
        std::lock_guard<std::mutex> lock(m_client_mutex);
        if (m_closing) {
            return Result::failed;
        }
    }
    const ConnectionStatus status = get_status();
    if (status != ConnectionStatus::disconnected) {
        return status == ConnectionStatus::error ? Result::failed : Result::already_connected;
    }

    // The parameters as they are now; a setter may not run during connect, but a state report
    // of another thread may read them (the lock is for that reader).
    ipc_tools::ConnectionInfo info;
    std::string align_index_file;
    std::string bed_file;
    std::uint64_t block_size;
    std::uint64_t max_reads_queued;
    bool disable_events;
    bool enable_state_data;
    StartCallback callback;
    std::uint32_t reconnect_timeout;
    std::uint32_t timeout;
    std::uint32_t server_file_load_timeout;
    {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        info.config_name = m_config_name;
        info.client_name = m_client_name;
        info.barcode_kits = m_barcode_kits;
        info.alignment_type = m_alignment_type;
        info.priority = static_cast<int>(m_priority);
        info.barcoding_options = m_barcoding_options;
        info.client_timeout = m_connection_timeout_ms;
        align_index_file = m_align_index_file;
        bed_file = m_bed_file;
        block_size = m_block_size;
        max_reads_queued = m_max_reads_queued;
        disable_events = m_disable_events;
        enable_state_data = m_enable_state_data;
        callback = m_callback;
        reconnect_timeout = m_reconnect_timeout;
        timeout = m_timeout;
        server_file_load_timeout = m_server_file_load_timeout;
    }
    // Throws for a relative path that cannot be resolved, before anything has changed; the
    // index path first.
    info.alignment_index_file = common::make_canonical_path(align_index_file);
    info.bed_file = common::make_canonical_path(bed_file);

    trace.message("connecting");

    auto engine = std::make_shared<basecall_service::BasecallClient>(
        block_size, max_reads_queued, disable_events, enable_state_data, callback);
    engine->set_reconnect_timeout(std::chrono::seconds(reconnect_timeout));
    if (m_state_change_handler->get()) {
        register_state_change_bridge(*engine);
    }

    EnginePtr previous;
    std::vector<EnginePtr> retired;
    Result refused = Result::success;
    std::optional<EngineLease> lease;
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        // Tested again under the lock: another connect that is installing or registering an
        // engine (m_connecting), or has registered one, wins. Lock order: m_client_mutex,
        // then the connection state's own lock.
        if (m_closing) {
            refused = Result::failed;
        } else if (m_connecting) {
            refused = Result::already_connected;
        } else if (m_client) {
            const auto current = m_client->get_connection_state().get_status();
            if (current == basecall_service::ClientStatus::error) {
                refused = Result::failed;
            } else if (current != basecall_service::ClientStatus::disconnected) {
                refused = Result::already_connected;
            }
        }
        if (refused == Result::success) {
            previous = std::exchange(m_client, engine);
            retired.swap(m_retired_engines);
            m_connecting = true;
            // A lease, so that a destructor releasing this engine waits for this call.
            lease.emplace(lease_locked(engine));
        }
    }
    if (refused != Result::success) {
        return refused;
    }
    engine.reset();  // the lease holds it from here on
    // Runs on every way out of the steps below.
    struct ConnectingFlag {
        PlinxClientImpl& client;
        ~ConnectingFlag() {
            std::lock_guard<std::mutex> lock(client.m_client_mutex);
            client.m_connecting = false;
        }
    } connecting_flag{*this};

    // The previous engine goes now; reads it completed and nobody collected stay with the
    // client.
    release_engine(std::move(previous));
    for (auto& old_engine : retired) {
        release_engine(std::move(old_engine));
    }

    (*lease)->connect(m_address, timeout, server_file_load_timeout, info);

    const auto snapshot = (*lease)->get_connection_state().create_snapshot();
    switch (snapshot->get_status()) {
        case basecall_service::ClientStatus::disconnected:
            return Result::failed;
        case basecall_service::ClientStatus::error:
            return to_result(snapshot->get_error_state().code);
        default:
            // Connected, or a later status reached meanwhile (a reconnection under way).
            return Result::success;
    }
}

Result PlinxClientImpl::finish(std::size_t timeout_s) {
    auto trace = create_trace("finish");
    const ConnectionStatus status = get_status();
    if (status == ConnectionStatus::disconnected) {
        return Result::no_connection;
    }
    if (status == ConnectionStatus::error) {
        return Result::failed;
    }
    auto engine = lease_engine();
    if (!engine) {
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
    if (get_status() == ConnectionStatus::disconnected) {
        return Result::no_connection;
    }
    auto engine = lease_engine();
    if (!engine) {
        return Result::no_connection;
    }
    engine->disconnect();
    return Result::success;
}

// ---- configuration details ------------------------------------------------------------------

Result PlinxClientImpl::get_basecalling_config(wemb::data_wrappers::Metadata& config) const {
    auto engine = lease_engine();
    if (!engine) {
        return Result::no_connection;
    }
    const interfaces::ConfigDetails details = engine->get_basecalling_config();
    config.insert("qscore_offset", details.qscore_offset);
    config.insert("qscore_scale", details.qscore_scale);
    config.insert("temp_weight", details.temp_weight);
    config.insert("temp_bias", details.temp_bias);
    config.insert("model_stride", static_cast<unsigned long>(details.model_stride));
    config.insert("label_length", static_cast<unsigned long>(details.label_length));
    config.insert("config_name", details.config_name);
    config.insert("model_type", details.model_type);
    config.insert("beam_cut", details.beam_cut);
    config.insert("beam_width", static_cast<unsigned long>(details.beam_width));
    return Result::success;
}

Result PlinxClientImpl::get_alignment_sam_header(std::string& header) const {
    auto engine = lease_engine();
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
    long priority;
    unsigned long connection_timeout_ms, timeout, server_file_load_timeout, block_size,
        max_reads_queued;
    std::string barcode_kits, align_index_file, bed_file;
    bool disable_events, enable_state_data;
    {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        priority = static_cast<long>(m_priority);
        connection_timeout_ms = m_connection_timeout_ms;
        barcode_kits = m_barcode_kits;
        align_index_file = m_align_index_file;
        bed_file = m_bed_file;
        timeout = m_timeout;
        server_file_load_timeout = m_server_file_load_timeout;
        block_size = m_block_size;
        max_reads_queued = m_max_reads_queued;
        disable_events = m_disable_events;
        enable_state_data = m_enable_state_data;
    }
    logger.log("priority", priority);
    logger.log("m_connection_timeout_ms", connection_timeout_ms);
    logger.log("m_address", m_address);
    logger.log("m_config_name", m_config_name);
    logger.log("m_barcode_kits", barcode_kits);
    logger.log("m_align_index_file", align_index_file);
    logger.log("m_bed_file", bed_file);
    logger.log("m_timeout", timeout);
    logger.log("m_server_file_load_timeout", server_file_load_timeout);
    logger.log("m_block_size", block_size);
    logger.log("m_max_reads_queued", max_reads_queued);
    logger.log("m_disable_events", disable_events);
    logger.log("m_enable_state_data", enable_state_data);

    const auto section = logger.create_child_section("BasecallClient");
    auto engine = lease_engine();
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
    if (!read.has_readholder()) {
        message = "Missing data in ReadHolder object: no read holder (the record was moved from).";
        return false;
    }
    return validate_read_impl(*read.m_holder, message);
}

PassReadResult PlinxClientImpl::pass_read(Read& read, std::uint64_t wait_ms) {
    // The engine found here serves the whole call, even if a connect replaces it meanwhile.
    auto engine = lease_engine();
    if (!engine) {
        return PassReadResult::not_accepting_reads;
    }
    if (!read.has_readholder()) {
        return PassReadResult::bad_read;
    }
    interfaces::ReadHolder& holder = *read.m_holder;
    std::string message;
    if (!validate_read_impl(holder, message)) {
        return PassReadResult::bad_read;
    }

    std::uint64_t block_size;
    Read::Priority priority;
    std::uint64_t default_wait_ms;
    {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        block_size = m_block_size;
        priority = m_priority;
        default_wait_ms = m_default_pass_read_timeout_ms;
    }
    const interfaces::ConfigDetails details = engine->get_basecalling_config();
    const std::uint64_t model_stride = details.model_stride;
    // The engine cuts reads into blocks of model stride x block size samples; a zero (or a
    // product that wraps) would divide by zero there. Nothing can be cut with this
    // configuration, so the read is refused untouched.
    if (block_size == 0 || model_stride == 0 ||
        block_size > std::numeric_limits<std::uint64_t>::max() / model_stride) {
        return PassReadResult::not_accepting_reads;
    }

    const auto& raw = holder.datasets.at(dataset::raw_data);
    holder.metadata.insert("duration", static_cast<unsigned long>(raw.size));
    holder.priority = static_cast<std::uint32_t>(static_cast<std::int32_t>(priority));
    holder.metadata.insert("model_stride", static_cast<unsigned long>(model_stride));

    std::uint64_t wait = wait_ms != 0 ? wait_ms : default_wait_ms;
    wait = std::min(wait, MAX_WAIT_MS);

    switch (engine->pass_read(holder, static_cast<unsigned long>(wait))) {
        case basecall_service::PassReadResult::success:
            return PassReadResult::success;
        case basecall_service::PassReadResult::queue_full:
            return PassReadResult::queue_full;
        case basecall_service::PassReadResult::not_accepting_reads:
        default:
            return PassReadResult::not_accepting_reads;
    }
}

void PlinxClientImpl::get_completed_reads(std::list<Read>& reads) {
    std::list<std::unique_ptr<interfaces::ReadHolder>> holders;
    {
        // Reads of engines released earlier come first.
        std::lock_guard<std::mutex> lock(m_client_mutex);
        holders.swap(m_released_reads);
    }
    auto engine = lease_engine();
    if (engine) {
        engine->get_completed_reads(holders, interfaces::ReadPriority::medium);
    }

    // Every read taken from the engine goes into the caller's list before any conversion
    // runs, so a conversion that fails part-way loses no read.
    auto first_new = reads.end();
    for (auto& holder : holders) {
        if (!holder) {
            continue;
        }
        reads.push_back(Read(std::move(holder)));
        if (first_new == reads.end()) {
            first_new = std::prev(reads.end());
        }
    }
    std::exception_ptr failure;
    for (auto it = first_new; it != reads.end(); ++it) {
        try {
            interfaces::ReadHolder& holder = *it->m_holder;
            if (interfaces::ReadAlignmentHelper::read_holder_contains_alignment_data(holder)) {
                interfaces::ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);
            }
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// ---- parameters -------------------------------------------------------------------------------

Result PlinxClientImpl::check_disconnected(const char* setter,
                                           const std::string& trace_value) const {
    write_trace(setter, trace_value);
    return is_disconnected() ? Result::success : Result::already_connected;
}

Result PlinxClientImpl::set_priority(Read::Priority priority) {
    const Result result =
        check_disconnected("set_priority", std::to_string(static_cast<int>(priority)));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_priority = priority;
    }
    return result;
}

Result PlinxClientImpl::set_connection_timeout_ms(std::uint32_t timeout_ms) {
    const Result result =
        check_disconnected("set_connection_timeout_ms", std::to_string(timeout_ms));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_connection_timeout_ms = timeout_ms;
    }
    return result;
}

Result PlinxClientImpl::set_timeout(std::uint32_t timeout_ms) {
    const Result result = check_disconnected("set_timeout", std::to_string(timeout_ms));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_timeout = timeout_ms;
    }
    return result;
}

Result PlinxClientImpl::set_server_file_load_timeout(std::uint32_t timeout_s) {
    const Result result =
        check_disconnected("set_server_file_load_timeout", std::to_string(timeout_s));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_server_file_load_timeout = timeout_s;
    }
    return result;
}

Result PlinxClientImpl::set_reconnect_timeout(std::uint32_t timeout_s) {
    const Result result = check_disconnected("set_reconnect_timeout", std::to_string(timeout_s));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_reconnect_timeout = timeout_s;
    }
    return result;
}

Result PlinxClientImpl::set_default_pass_read_timeout_ms(std::uint64_t timeout_ms) {
    const Result result =
        check_disconnected("set_default_pass_read_timeout_ms", std::to_string(timeout_ms));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_default_pass_read_timeout_ms = timeout_ms;
    }
    return result;
}

Result PlinxClientImpl::set_block_size(std::uint64_t block_size) {
    const Result result = check_disconnected("set_block_size", std::to_string(block_size));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_block_size = block_size;
    }
    return result;
}

Result PlinxClientImpl::set_max_reads_queued(std::uint64_t max_reads) {
    const Result result = check_disconnected("set_max_reads_queued", std::to_string(max_reads));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_max_reads_queued = max_reads;
    }
    return result;
}

Result PlinxClientImpl::set_move_and_trace_enabled(bool enabled) {
    const Result result = check_disconnected("set_move_and_trace_enabled", bool_text(enabled));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_disable_events = !enabled;
    }
    return result;
}

Result PlinxClientImpl::set_state_data_enabled(bool enabled) {
    const Result result = check_disconnected("set_state_data_enabled", bool_text(enabled));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_enable_state_data = enabled;
    }
    return result;
}

Result PlinxClientImpl::set_name(std::string name) {
    const Result result = check_disconnected("set_name", name);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_client_name = std::move(name);
    }
    return result;
}

Result PlinxClientImpl::set_barcode_kits(const std::string& kits) {
    const Result result = check_disconnected("set_barcode_kits", kits);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcode_kits = kits;
    }
    return result;
}

Result PlinxClientImpl::set_alignment_index_file(const std::string& file,
                                                 const std::string& alignment_type) {
    const Result result = check_disconnected("set_alignment_index_file", file);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_align_index_file = file;
        m_alignment_type = alignment_type;
    }
    return result;
}

Result PlinxClientImpl::set_bed_file(const std::string& file) {
    const Result result = check_disconnected("set_bed_file", file);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_bed_file = file;
    }
    return result;
}

Result PlinxClientImpl::set_require_barcodes_both_ends(bool required) {
    const Result result = check_disconnected("set_require_barcodes_both_ends", bool_text(required));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.require_barcodes_both_ends = required;
    }
    return result;
}

Result PlinxClientImpl::set_detect_mid_strand_barcodes(bool detect) {
    const Result result = check_disconnected("set_detect_mid_strand_barcodes", bool_text(detect));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.detect_mid_strand_barcodes = detect;
    }
    return result;
}

Result PlinxClientImpl::set_detect_mid_strand_adapter(bool detect) {
    const Result result = check_disconnected("set_detect_mid_strand_adapter", bool_text(detect));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.detect_mid_strand_adapter = detect;
    }
    return result;
}

Result PlinxClientImpl::set_barcode_trimming_enabled(bool enabled) {
    const Result result = check_disconnected("set_barcode_trimming_enabled", bool_text(enabled));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.trim_barcodes = enabled;
    }
    return result;
}

Result PlinxClientImpl::set_min_score_front_barcodes(float score) {
    const Result result = refuse_non_finite(
        check_disconnected("set_min_score_front_barcodes", std::to_string(double{score})), score);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_score = score;
        // The rear score follows the front score until it is set in its own right.
        if (!m_barcoding_options.min_score_rear_override) {
            m_barcoding_options.min_score_rear_override = score;
        }
    }
    return result;
}

Result PlinxClientImpl::set_min_score_rear_barcodes(float score) {
    const Result result = refuse_non_finite(
        check_disconnected("set_min_score_rear_barcodes", std::to_string(double{score})), score);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_score_rear_override = score;
    }
    return result;
}

Result PlinxClientImpl::set_min_score_masks(float score) {
    const Result result = refuse_non_finite(
        check_disconnected("set_min_score_masks", std::to_string(double{score})), score);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_score_mask = score;
    }
    return result;
}

Result PlinxClientImpl::set_min_score_mid_barcodes(float score) {
    const Result result = refuse_non_finite(
        check_disconnected("set_min_score_mid_barcodes", std::to_string(double{score})), score);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_score_mid_barcodes = score;
    }
    return result;
}

Result PlinxClientImpl::set_lamp_kit(const std::string& kit) {
    const Result result = check_disconnected("set_lamp_kit", kit);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.lamp_kit = kit;
    }
    return result;
}

Result PlinxClientImpl::set_min_score_lamp_barcodes(float score) {
    const Result result = refuse_non_finite(
        check_disconnected("set_min_score_lamp_barcodes", std::to_string(double{score})), score);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_score_lamp = score;
    }
    return result;
}

Result PlinxClientImpl::set_min_score_lamp_masks(float score) {
    const Result result = refuse_non_finite(
        check_disconnected("set_min_score_lamp_masks", std::to_string(double{score})), score);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_score_lamp_mask = score;
    }
    return result;
}

Result PlinxClientImpl::set_min_score_lamp_targets(float score) {
    const Result result = refuse_non_finite(
        check_disconnected("set_min_score_lamp_targets", std::to_string(double{score})), score);
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_score_lamp_target = score;
    }
    return result;
}

Result PlinxClientImpl::set_additional_context_bases(std::uint64_t bases) {
    // The one setter without a trace record.
    if (!is_disconnected()) {
        return Result::already_connected;
    }
    std::lock_guard<std::mutex> lock(m_parameters_mutex);
    m_barcoding_options.additional_context_bases = bases;
    return Result::success;
}

Result PlinxClientImpl::set_min_length_lamp_contexts(std::uint64_t length) {
    const Result result =
        check_disconnected("set_min_length_lamp_contexts", std::to_string(length));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_length_lamp_context = length;
    }
    return result;
}

Result PlinxClientImpl::set_min_length_lamp_targets(std::uint64_t length) {
    const Result result = check_disconnected("set_min_length_lamp_targets", std::to_string(length));
    if (result == Result::success) {
        std::lock_guard<std::mutex> lock(m_parameters_mutex);
        m_barcoding_options.min_length_lamp_target = length;
    }
    return result;
}

Result PlinxClientImpl::set_state_change_handler(StateChangeHandler handler) {
    const Result result =
        check_disconnected("set_state_change_handler", "state change handler registered");
    if (result == Result::success) {
        m_state_change_handler->set(std::move(handler));
    }
    return result;
}

Result PlinxClientImpl::set_callback_function(StartCallback callback) {
    auto trace = create_trace("set_callback_function");
    if (!is_disconnected()) {
        return Result::already_connected;
    }
    std::lock_guard<std::mutex> lock(m_parameters_mutex);
    m_callback = callback;
    return Result::success;
}

}  // namespace plinx
