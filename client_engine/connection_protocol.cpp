/*
 * Registers a client with the basecall server through a fixed sequence of requests and turns each
 * reply into stored details or an ErrorState. establish_server_connection runs prepare, load
 * config, load alignment index, load bed file and connect in that order, and stops at the first
 * step that returns false. Each step first sets its status in the shared ClientConnectionState,
 * whose transition table accepts only this order. The registration_reply functions only parse
 * replies. The members send requests through the request broker adapter, copy its error on
 * failure, and keep config details and the index header under m_details_mutex for other threads.
 * disconnect_from_server ends a registration with a time-bounded DISCONNECT.
 */
#include "client_engine/connection_protocol.h"

#include "common/logger/logger.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>

namespace basecall_service {

namespace {

// How often a file load is asked about again while the server answers LOADING.
constexpr std::chrono::milliseconds LOADING_POLL_INTERVAL{500};
// How long a stopping engine waits for the answer to its DISCONNECT.
constexpr std::chrono::milliseconds STOP_GRACE{250};

std::string type_name(ipc_tools::MessageType type) {
    return ipc_tools::message_type_as_string(type);
}

// The text of a simple reply, or null when the payload is not a simple reply or carries
// no text. Never follows an absent offset.
const flatbuffers::String* simple_reply_text(ipc_tools::Message& reply) {
    // An empty message has no data to parse, so both helpers return null before calling
    // get_message_data.
    if (reply.empty()) {
        return nullptr;
    }
    const auto* root = reply.get_message_data();
    // The content_as accessor yields null when the payload union holds another table type, so a
    // reply of the wrong shape reads as no text.
    const auto* payload = root ? root->content_as_SimpleReplyData() : nullptr;
    return payload ? payload->text() : nullptr;
}

// The lists table of a RETURN_CONFIGS reply, or null when it is absent.
const plinx_ipc::ServerListsData* server_lists(ipc_tools::Message& reply) {
    if (reply.empty()) {
        return nullptr;
    }
    const auto* root = reply.get_message_data();
    return root ? root->content_as_ServerListsData() : nullptr;
}

// With code basecall_config_unavailable, reason "unsupported basecall config" and value "my_cfg",
// the message ends: refused due to unsupported basecall config "my_cfg").
ErrorState refusal(ConnectionError code, const std::string& reason, const std::string& value) {
    return {code, "Could not register on server (connection refused due to " + reason + " \"" +
                      value + "\")."};
}

const char* const INVALID_REGISTRATION_RESPONSE =
    "Could not register on server (invalid response).";

}  // namespace

ErrorState create_load_request_error_state(ipc_tools::MessageType request_type,
                                           const std::string& reason) {
    // Maps each load request to the error code for its file kind; any other request type falls to
    // failed. The server's reason text is kept in every case.
    switch (request_type) {
        case ipc_tools::MessageType::LOAD_CONFIG:
            return {ConnectionError::basecall_config_unavailable, reason};
        case ipc_tools::MessageType::LOAD_INDEX:
            return {ConnectionError::align_index_unavailable, reason};
        case ipc_tools::MessageType::LOAD_BED:
            return {ConnectionError::bed_file_unavailable, reason};
        default:
            return {ConnectionError::failed, reason};
    }
}

namespace registration_reply {

// SUCCESS gives loaded and LOADING gives loading, both leaving error untouched; every other reply
// gives refused with error filled in, which is how callers tell a pending load from a failed one.
LoadOutcome read_load_reply(ipc_tools::MessageType request_type, ipc_tools::Message& reply,
                            ErrorState& error) {
    switch (reply.type) {
        case ipc_tools::MessageType::SUCCESS:
            return LoadOutcome::loaded;
        case ipc_tools::MessageType::LOADING:
            return LoadOutcome::loading;
        case ipc_tools::MessageType::REQUEST_FAILED: {
            const auto* reason = simple_reply_text(reply);
            // A REQUEST_FAILED without text is reported as a malformed reply with
            // invalid_response, not as a refusal with an empty reason and the file-kind code.
            if (reason == nullptr) {
                error = {ConnectionError::invalid_response,
                         "Error. Load request '" + type_name(request_type) +
                             "' received a malformed reply: REQUEST_FAILED without a reason"};
            } else {
                error = create_load_request_error_state(request_type, reason->str());
            }
            return LoadOutcome::refused;
        }
        default:
            error = {ConnectionError::invalid_response,
                     "Error. Load request '" + type_name(request_type) +
                         "' received an invalid reply type: " + type_name(reply.type)};
            return LoadOutcome::refused;
    }
}

bool read_config_details(ipc_tools::Message& reply, const std::string& config_name,
                         interfaces::ConfigDetails& details, ErrorState& error) {
    if (reply.type != ipc_tools::MessageType::RETURN_CONFIGS) {
        error = {
            ConnectionError::invalid_response,
            "Could not get details from server (invalid reply type). " + type_name(reply.type)};
        return false;
    }

    // Every malformed case stores invalid_response with the given detail and returns false, so
    // each check below can end the read in one statement.
    const auto malformed = [&error](const std::string& what) {
        error = {ConnectionError::invalid_response,
                 "Could not get details from server (malformed reply). " + what};
        return false;
    };
    const auto* lists = server_lists(reply);
    const auto* configs = lists ? lists->configs() : nullptr;
    if (configs == nullptr) {
        return malformed("RETURN_CONFIGS without a config list");
    }

    const plinx_ipc::ConfigData* match = nullptr;
    // The first entry whose name equals config_name wins; a nameless entry before it fails the
    // whole reply, and entries after the match are never checked.
    for (flatbuffers::uoffset_t i = 0; i < configs->size(); ++i) {
        const auto* entry = configs->Get(i);
        if (entry == nullptr || entry->config_name() == nullptr) {
            return malformed("config entry without a name");
        }
        if (entry->config_name()->str() == config_name) {
            match = entry;
            break;
        }
    }
    // A well-formed list without the requested name is reported as an unavailable config, not as a
    // bad reply.
    if (match == nullptr) {
        error = {ConnectionError::basecall_config_unavailable,
                 "could not retrieve details for config from server: " + config_name};
        return false;
    }
    if (match->model_type() == nullptr) {
        return malformed("config entry without a model type: " + config_name);
    }
    // Reads are cut into blocks of a whole number of model strides; a stride of 0 would
    // divide by zero later, so such a configuration cannot be used.
    if (match->model_stride() == 0) {
        return malformed("config entry with model_stride 0: " + config_name);
    }

    // Nothing is written until every check has passed, so a failed read leaves the caller's
    // details unchanged; beam_cut and beam_width are never touched.
    details.config_name = config_name;
    details.qscore_offset = match->qscore_offset();
    details.qscore_scale = match->qscore_scale();
    details.temp_weight = match->temp_weight();
    details.temp_bias = match->temp_bias();
    details.model_stride = match->model_stride();
    details.label_length = match->label_length();
    details.model_type = match->model_type()->str();
    return true;
}

bool read_alignment_file_header(ipc_tools::Message& reply, const std::string& index_name,
                                std::string& header, ErrorState& error) {
    if (reply.type != ipc_tools::MessageType::RETURN_CONFIGS) {
        error = {ConnectionError::invalid_response,
                 "Could not get alignment indices from server (invalid reply type). " +
                     type_name(reply.type)};
        return false;
    }

    const auto malformed = [&error](const std::string& what) {
        error = {ConnectionError::invalid_response,
                 "Could not get alignment indices from server (malformed reply). " + what};
        return false;
    };
    const auto* lists = server_lists(reply);
    const auto* indices = lists ? lists->indices() : nullptr;
    if (indices == nullptr) {
        return malformed("RETURN_CONFIGS without an index list");
    }

    // Same scan as for configs: the first entry named index_name wins, only that entry must carry
    // a header, and entries after it are never checked.
    for (flatbuffers::uoffset_t i = 0; i < indices->size(); ++i) {
        const auto* entry = indices->Get(i);
        if (entry == nullptr || entry->name() == nullptr) {
            return malformed("index entry without a name");
        }
        if (entry->name()->str() != index_name) {
            continue;
        }
        if (entry->header() == nullptr) {
            return malformed("index entry without a header: " + index_name);
        }
        header = entry->header()->str();
        return true;
    }
    // Reached only when no entry carries the name, which is reported as an unavailable index
    // rather than a malformed reply.
    error = {ConnectionError::align_index_unavailable,
             "Could not retrieve alignment file header for: " + index_name};
    return false;
}

bool read_connect_reply(ipc_tools::Message& reply, const ipc_tools::ConnectionInfo& info,
                        std::string& connection_id, ErrorState& error) {
    switch (reply.type) {
        case ipc_tools::MessageType::CONNECTED: {
            // The connection id is what every later request carries; a reply without one
            // cannot be used.
            const auto* id = simple_reply_text(reply);
            // An empty id is treated the same as a missing one.
            if (id == nullptr || id->size() == 0) {
                error = {ConnectionError::invalid_response, INVALID_REGISTRATION_RESPONSE};
                return false;
            }
            connection_id = id->str();
            return true;
        }
        // Each INVALID_* reply quotes the value the client asked for from info; INVALID_BED, for
        // example, quotes info.bed_file.
        case ipc_tools::MessageType::INVALID_CONFIG:
            error = refusal(ConnectionError::basecall_config_unavailable,
                            "unsupported basecall config", info.config_name);
            return false;
        case ipc_tools::MessageType::INVALID_BARCODE_KIT:
            error = refusal(ConnectionError::barcode_kit_unavailable, "unsupported barcoding kit",
                            info.barcode_kits);
            return false;
        case ipc_tools::MessageType::INVALID_INDEX:
            error = refusal(ConnectionError::align_index_unavailable, "unsupported alignment index",
                            info.alignment_index_file);
            return false;
        case ipc_tools::MessageType::INVALID_BED:
            error = refusal(ConnectionError::bed_file_unavailable, "unsupported bed file",
                            info.bed_file);
            return false;
        case ipc_tools::MessageType::INDEX_NO_SEQ:
            error = refusal(ConnectionError::align_index_no_seq,
                            "full alignment not being supported by alignment index",
                            info.alignment_index_file);
            return false;
        // Any other reply type, including one meant for a different request, gets the generic
        // invalid-response error.
        default:
            error = {ConnectionError::invalid_response, INVALID_REGISTRATION_RESPONSE};
            return false;
    }
}

}  // namespace registration_reply

ConnectionProtocol::ConnectionProtocol(ClientConnectionState& state)
    : m_client_connection_state(state) {
    auto trace = create_trace("ConnectionProtocol");
}

// Only stores the values for the next prepare_connection; nothing is contacted here.
void ConnectionProtocol::set_connection_params(const std::string& address, unsigned int timeout) {
    auto trace = create_trace("set_connection_params");
    write_trace("set_connection_params", "port: " + address);
    write_trace("set_connection_params", "timeout: " + std::to_string(timeout));
    m_server_address = address;
    m_timeout = timeout;
}

RequestBrokerAdapter* ConnectionProtocol::establish_server_connection(
    const ipc_tools::ConnectionInfo& info, std::uint32_t server_file_load_timeout) {
    auto trace = create_trace("establish_server_connection");
    // The error state is cleared so that an earlier attempt's error is not reported for this one.
    m_connection_info = info;
    m_server_file_load_timeout = server_file_load_timeout;
    m_error_state = ErrorState{};
    PLINX_LOG_INFO << "Connecting to server as '" << m_connection_info.client_name << "'";

    // Short-circuit evaluation runs each step only after the previous one succeeded. On failure
    // the reason is in m_error_state, and the status stays at the last step reached, because this
    // function never calls set_error.
    if (!prepare_connection() || !load_config() || !load_alignment_index() || !load_bed_file() ||
        !connect()) {
        return nullptr;
    }
    // connected is allowed only from connecting, which connect() has just set.
    m_client_connection_state.set_status(ClientStatus::connected);
    PLINX_LOG_INFO << "Connected to server as '" << m_connection_info.client_name
                   << "'. Connection id: " << m_connection_id;
    // The pointer is to a member, so it is valid only as long as this object lives.
    return &m_request_broker_adapter;
}

interfaces::ConfigDetails ConnectionProtocol::get_config_details() const {
    std::lock_guard<std::mutex> lock(m_details_mutex);
    return m_config_details;
}

std::string ConnectionProtocol::get_connection_id() const {
    return m_connection_id;
}

std::string ConnectionProtocol::get_alignment_file_header() const {
    std::lock_guard<std::mutex> lock(m_details_mutex);
    return m_alignment_file_header;
}

// On failure the adapter's error becomes this object's error, so every caller only needs to check
// m_error_state.
bool ConnectionProtocol::send_request(ipc_tools::Message& request, ipc_tools::Message& reply) {
    const bool sent = m_request_broker_adapter.send_request(request, reply);
    if (!sent) {
        copy_adapter_error();
    }
    return sent;
}

void ConnectionProtocol::copy_adapter_error() {
    m_error_state = m_request_broker_adapter.error_state();
}

bool ConnectionProtocol::prepare_connection() {
    auto trace = create_trace("prepare_connection");
    // Set before the adapter runs, so observers see preparing_connection even when preparation
    // fails. The table allows this from every status except error, so an errored state must be
    // moved to disconnected before a new attempt.
    m_client_connection_state.set_status(ClientStatus::preparing_connection);
    if (!m_request_broker_adapter.prepare_connection(m_server_address, m_timeout)) {
        copy_adapter_error();
        return false;
    }
    return true;
}

bool ConnectionProtocol::connect() {
    auto trace = create_trace("connect");
    m_client_connection_state.set_status(ClientStatus::connecting);

    // The string rewrites the stored paths to their canonical form; a path that cannot be
    // resolved, or a value the format cannot carry, ends this attempt instead of escaping
    // from the worker.
    std::string connection_string;
    try {
        connection_string = m_connection_info.build_connection_string();
    } catch (const std::runtime_error& e) {
        m_error_state = {ConnectionError::failed, e.what()};
        return false;
    } catch (const std::invalid_argument& e) {
        m_error_state = {ConnectionError::failed, e.what()};
        return false;
    }
    trace.message("config string: " + connection_string);

    // The server ranks priorities the other way round: high is sent as 2, low as 0.
    const int priority = m_connection_info.priority;
    // Priority 0 is sent as 2, 1 as 1 and 2 as 0; a value of 3 or more is sent unchanged.
    const auto priority_code = static_cast<unsigned int>(priority < 3 ? 2 - priority : priority);

    // CONNECT carries an empty id, because no id exists until the server replies.
    ipc_tools::Message request(ipc_tools::MessageType::CONNECT, std::string(), priority_code,
                               connection_string);
    ipc_tools::Message reply;
    // Once CONNECT has reached the server it may register this client whatever happens to
    // the reply, so a stop does not abandon it: the reply is awaited, and a registration it
    // brings is ended with DISCONNECT by the engine. A stop raised before it is sent sends
    // nothing.
    if (!m_request_broker_adapter.send_committed_request(request, reply)) {
        copy_adapter_error();
        return false;
    }

    // On success the id is written straight into m_connection_id, which later requests and
    // DISCONNECT use.
    if (!registration_reply::read_connect_reply(reply, m_connection_info, m_connection_id,
                                                m_error_state)) {
        return false;
    }
    trace.message("Connected. id: " + m_connection_id);
    return true;
}

void ConnectionProtocol::set_stop_signal(
    std::shared_ptr<const common::synchronisation::StopSignal> signal) {
    // Copied here before the move on the next line, so the load polling and the adapter's requests
    // watch the same stop signal.
    m_stop_signal = signal;
    m_request_broker_adapter.set_stop_signal(std::move(signal));
}

void ConnectionProtocol::disconnect_from_server() const {
    auto trace = create_trace("disconnect_from_server");
    trace.message("sending DISCONNECT with ID: " + m_connection_id);
    // DISCONNECT carries the id that connect() received, with priority 0 and an empty body.
    ipc_tools::Message request(ipc_tools::MessageType::DISCONNECT, m_connection_id, 0,
                               std::string());
    ipc_tools::Message reply;
    // The goodbye is owed also after a stop, and a stop raised while its reply is awaited
    // must not cut it short; a server that does not answer soon must not hold the stop up.
    const bool sent = m_request_broker_adapter.send_final_request(request, reply, STOP_GRACE);
    // Failures are only traced and logged; the function returns nothing, so its caller cannot tell
    // whether the server was told.
    if (!sent) {
        const auto text = to_string(m_request_broker_adapter.error_state());
        trace.message(text);
        PLINX_LOG_WARNING << "Error disconnecting from server: " << text;
        return;
    }
    trace.message("reply type: " + type_name(reply.type));
    // A reply other than DISCONNECTED is logged at info level; the registration is not retried.
    if (reply.type != ipc_tools::MessageType::DISCONNECTED) {
        PLINX_LOG_INFO << "Could not disconnect from basecall server, invalid reply: "
                       << type_name(reply.type);
    }
}

// ---- Server file loading ------------------------------------------------------------

bool ConnectionProtocol::load_config() {
    auto trace = create_trace("load_config");
    m_client_connection_state.set_status(ClientStatus::loading_config);
    const std::string name = m_connection_info.config_name;
    // The config details are requested only after the server reports the config loaded.
    if (!load_file_on_server(ipc_tools::MessageType::LOAD_CONFIG, name,
                             m_server_file_load_timeout)) {
        return false;
    }
    return retrieve_config_details(name);
}

bool ConnectionProtocol::load_alignment_index() {
    auto trace = create_trace("load_alignment_index");
    // The status passes through this step also when no index is used.
    m_client_connection_state.set_status(ClientStatus::loading_alignment_index);
    const std::string path = m_connection_info.alignment_index_file;
    // An empty path skips both the load and the header request, leaving m_alignment_file_header as
    // it was.
    if (path.empty()) {
        return true;
    }
    if (!load_file_on_server(ipc_tools::MessageType::LOAD_INDEX, path,
                             m_server_file_load_timeout)) {
        return false;
    }
    return retrieve_alignment_file_header(path);
}

bool ConnectionProtocol::load_bed_file() {
    auto trace = create_trace("load_bed_file");
    m_client_connection_state.set_status(ClientStatus::loading_bed_file);
    const std::string path = m_connection_info.bed_file;
    // Without a bed file no request is sent, but the status has already moved, so connect's move
    // from loading_bed_file is still allowed.
    if (path.empty()) {
        return true;
    }
    return load_file_on_server(ipc_tools::MessageType::LOAD_BED, path, m_server_file_load_timeout);
}

// Repeats the load request until the server reports the file loaded, refuses it, the time-out
// passes, or a stop is raised.
bool ConnectionProtocol::load_file_on_server(ipc_tools::MessageType request_type,
                                             const std::string& file, unsigned int timeout) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    auto trace = create_trace("load_file_on_server");
    trace.message(file);

    const auto now_ms = []() {
        return std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
            .count();
    };
    // 64-bit: a time-out of more than about 49 days would overflow 32-bit milliseconds.
    const std::int64_t start_ms = now_ms();
    // The time-out is in seconds; 120 becomes 120000 ms.
    const std::int64_t limit_ms = static_cast<std::int64_t>(timeout) * 1000;

    for (;;) {
        if (try_load_on_server(request_type, file)) {
            return true;
        }
        // try_load_on_server returns false both for LOADING and for a failure. They are told apart
        // here because the error state was cleared at the start of the attempt and stays no_error
        // only after LOADING.
        if (m_error_state.code != ConnectionError::no_error) {
            return false;
        }
        // The server answered LOADING.
        if (now_ms() - start_ms > limit_ms) {
            break;
        }
        if (m_stop_signal != nullptr) {
            // A true result is treated as a stop: the wait ends early and the load fails without
            // another request.
            if (m_stop_signal->wait_for(LOADING_POLL_INTERVAL)) {
                m_error_state = {ConnectionError::failed,
                                 "Stopped while the server was loading " + file};
                return false;
            }
        } else {
            // sleep_for resumes after a signal for the rest of its time.
            std::this_thread::sleep_for(LOADING_POLL_INTERVAL);
        }
    }

    trace.message("timeout");
    // file_load_timeout tells a load that never finished apart from one the server refused.
    m_error_state = {ConnectionError::file_load_timeout,
                     "Server did not process load request '" + type_name(request_type) +
                         "' for file " + file + "within the " + std::to_string(timeout) +
                         "s timeout. Try increasing server_file_load_timeout"};
    return false;
}

bool ConnectionProtocol::try_load_on_server(ipc_tools::MessageType request_type,
                                            const std::string& file) {
    auto trace = create_trace("try_load_on_server");
    // The file path travels in the body; no connection id exists yet during registration.
    ipc_tools::Message request(request_type, std::string(), 0, file);
    ipc_tools::Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    trace.message(type_name(reply.type));

    // Returns true only for loaded. loading returns false with no error set, and refused returns
    // false with the error already stored by read_load_reply.
    switch (registration_reply::read_load_reply(request_type, reply, m_error_state)) {
        case registration_reply::LoadOutcome::loaded:
            return true;
        case registration_reply::LoadOutcome::loading:
            return false;
        case registration_reply::LoadOutcome::refused:
            break;
    }
    trace.message(to_string(m_error_state));
    return false;
}

bool ConnectionProtocol::retrieve_config_details(const std::string& config_name) {
    auto trace = create_trace("retrieve_config_details");
    trace.message(config_name);
    ipc_tools::Message request(ipc_tools::MessageType::GET_CONFIGS, std::string(), 0,
                               std::string());
    ipc_tools::Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    // Read into a copy: host threads read the details under the lock, and no reply is read
    // while it is held.
    interfaces::ConfigDetails details = get_config_details();
    if (!registration_reply::read_config_details(reply, config_name, details, m_error_state)) {
        return false;
    }
    // The lock is held only for the store, never while a reply is parsed.
    std::lock_guard<std::mutex> lock(m_details_mutex);
    m_config_details = std::move(details);
    return true;
}

bool ConnectionProtocol::retrieve_alignment_file_header(std::string index_name) {
    auto trace = create_trace("retrieve_alignment_file_header");
    ipc_tools::Message request(ipc_tools::MessageType::GET_INDICES, std::string(), 0,
                               std::string());
    ipc_tools::Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    std::string header;
    // The header is stored only when the read succeeds; a failed read leaves the previous header
    // in place.
    if (!registration_reply::read_alignment_file_header(reply, index_name, header, m_error_state)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_details_mutex);
    m_alignment_file_header = std::move(header);
    return true;
}

}  // namespace basecall_service
