#include "client_engine/basecall_client.h"

#include "client_engine/connection_protocol.h"
#include "client_engine/read_processing_protocol.h"
#include "client_engine/request_broker_adapter.h"
#include "common/logger/logger.h"
#include "common/thread_name.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace basecall_service {

namespace {

constexpr std::chrono::milliseconds FINISH_POLL_INTERVAL{100};
// The least time from the start of one registration attempt to the start of the next. Only
// a request time-out of a few milliseconds (or 0) makes attempts this quick; without a
// floor each one replaces its socket at once, and the closed sockets pile up past
// ZeroMQ's limit of open descriptors while the worker spins. A silent server at the default
// time-out is never held up by it.
constexpr std::chrono::milliseconds MIN_ATTEMPT_SPACING{100};

}  // namespace

ErrorState connect_stopped_error() {
    return ErrorState{ConnectionError::failed,
                      "Connect stopped: the client was disconnected or finished before its "
                      "registration with the server completed"};
}

std::string to_string(PassReadResult result) {
    switch (result) {
        case PassReadResult::success:
            return "success";
        case PassReadResult::not_accepting_reads:
            return "not_accepting_reads";
        case PassReadResult::queue_full:
            return "queue_full";
    }
    throw std::runtime_error("unrecognised PassReadResult");
}

std::ostream& operator<<(std::ostream& stream, PassReadResult result) {
    return stream << to_string(result);
}

std::chrono::steady_clock::time_point calculate_reconnect_timeout_time(
    std::chrono::seconds window) {
    using clock = std::chrono::steady_clock;
    const clock::time_point now = clock::now();
    clock::time_point deadline = clock::time_point::max();
    if (window.count() <= 0) {
        deadline = now;
    } else if (window <
               std::chrono::duration_cast<std::chrono::seconds>(clock::time_point::max() - now)) {
        deadline = now + window;
    }
    common::tracing::TraceDomain<ReadProcessingProtocol>::write_trace(
        "calculate_reconnect_timeout_time",
        "retry until (ms): " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline.time_since_epoch())
                                                  .count()));
    return deadline;
}

BasecallClient::BasecallClient(std::uint64_t block_size, std::uint64_t max_reads_queued,
                               bool disable_events, bool pull_state_data, void (*start_callback)())
    : m_connection_protocol(std::make_shared<ConnectionProtocol>(m_client_connection_state)),
      m_read_buffer(std::make_shared<ReadBuffer>()),
      m_read_processing_protocol(std::make_shared<ReadProcessingProtocol>()),
      m_start_callback(start_callback),
      m_stop_signal(std::make_shared<common::synchronisation::StopSignal>()),
      m_max_reads_queued(max_reads_queued),
      m_block_size(block_size) {
    auto trace = create_trace("BasecallClient");
    m_read_processing_protocol->set_disable_events(disable_events);
    m_read_processing_protocol->set_pull_state_data(pull_state_data);
}

BasecallClient::~BasecallClient() {
    auto trace = create_trace("~BasecallClient");
    join_worker_thread();
}

ConnectOutcome BasecallClient::connect(const std::string& address, unsigned timeout_ms,
                                       unsigned server_file_load_timeout_s,
                                       ipc_tools::ConnectionInfo info) {
    auto trace = create_trace("connect");
    {
        // Everything the worker reads is set under the worker lock and before the worker
        // starts; a second connect, or one after the engine was stopped, changes nothing.
        std::lock_guard<std::mutex> lock(m_worker_mutex);
        if (m_stopped && !m_worker_thread) {
            // Stopped before it began: nothing was sent.
            m_connect_stopped = true;
            return ConnectOutcome{ClientStatus::disconnected, connect_stopped_error()};
        }
        if (m_worker_thread) {
            const auto snapshot = m_client_connection_state.create_snapshot();
            return ConnectOutcome{snapshot->get_status(), snapshot->get_error_state()};
        }
        m_connection_info = std::move(info);
        m_server_file_load_timeout = server_file_load_timeout_s;
        m_connection_protocol->set_connection_params(address, timeout_ms);
        m_connection_protocol->set_stop_signal(m_stop_signal);
        start_worker_thread();
    }
    m_latch.wait();
    return m_connect_outcome;
}

PassReadResult BasecallClient::pass_read(interfaces::ReadHolder& read, unsigned long timeout_ms) {
    if (!m_accept_data) {
        return PassReadResult::not_accepting_reads;
    }
    if (m_client_connection_state.get_status() == ClientStatus::error) {
        return PassReadResult::not_accepting_reads;
    }
    const std::shared_ptr<ReadBuffer> read_buffer = get_read_buffer();
    if (read_buffer->queue_read(read, timeout_ms)) {
        return PassReadResult::success;
    }
    if (!m_accept_data || m_client_connection_state.get_status() == ClientStatus::error) {
        return PassReadResult::not_accepting_reads;
    }
    return PassReadResult::queue_full;
}

void BasecallClient::get_completed_reads(std::list<std::unique_ptr<interfaces::ReadHolder>>& reads,
                                         interfaces::ReadPriority /*priority*/) {
    get_read_buffer()->get_reads_out(reads);
}

bool BasecallClient::finish_by(unsigned long timeout_s) {
    auto trace = create_trace("finish_by");
    m_accept_data = false;
    const std::shared_ptr<ReadBuffer> read_buffer = get_read_buffer();
    const float limit = static_cast<float>(timeout_s) * 10.0f;
    unsigned long checks = 0;
    for (;;) {
        if (read_buffer->all_reads_processed()) {
            break;
        }
        // Disconnected while the worker runs is its first moment, before the registration's
        // first step: the connection has not ended.
        const ClientStatus status = m_client_connection_state.get_status();
        if (status == ClientStatus::error ||
            (status == ClientStatus::disconnected && !m_worker_running)) {
            break;
        }
        std::this_thread::sleep_for(FINISH_POLL_INTERVAL);
        ++checks;
        if (timeout_s != 0 && static_cast<float>(checks) > limit) {
            break;
        }
    }
    join_worker_thread();
    return read_buffer->all_reads_processed() && m_reads_returned_at_stop == 0;
}

void BasecallClient::disconnect() {
    auto trace = create_trace("disconnect");
    join_worker_thread();
    m_client_connection_state.set_status_if(ClientStatus::error, ClientStatus::disconnected);
}

void BasecallClient::stop() {
    auto trace = create_trace("stop");
    join_worker_thread();
}

void BasecallClient::set_reconnect_timeout(std::chrono::seconds window) {
    write_trace("set_reconnect_timeout", std::to_string(window.count()));
    m_reconnect_timeout = window;
}

interfaces::ConfigDetails BasecallClient::get_basecalling_config() const {
    return m_connection_protocol->get_config_details();
}

std::string BasecallClient::get_alignment_sam_header() const {
    return m_connection_protocol->get_alignment_file_header();
}

void BasecallClient::report_state(common::diagnostics::state::StateLogger& logger) const {
    logger.log("m_client_connection_state", to_string(m_client_connection_state.get_status()));
    logger.log("m_accept_data", m_accept_data.load());
    auto section = logger.create_child_section("ReadBuffer");
    get_read_buffer()->report_state(logger);
    section.reset();
}

bool BasecallClient::connection_status_is_active() const {
    const ClientStatus status = m_client_connection_state.get_status();
    return status != ClientStatus::disconnected && status != ClientStatus::error;
}

std::shared_ptr<ReadBuffer> BasecallClient::get_read_buffer() {
    std::lock_guard<std::mutex> lock(m_read_buffer_mutex);
    return m_read_buffer;
}

std::shared_ptr<const ReadBuffer> BasecallClient::get_read_buffer() const {
    std::lock_guard<std::mutex> lock(m_read_buffer_mutex);
    return m_read_buffer;
}

void BasecallClient::set_connection_protocol(std::shared_ptr<AbstractConnectionProtocol> protocol) {
    m_connection_protocol = std::move(protocol);
}

void BasecallClient::set_read_processing_protocol(
    std::shared_ptr<AbstractReadProcessingProtocol> protocol) {
    m_read_processing_protocol = std::move(protocol);
}

std::shared_ptr<ReadBuffer> BasecallClient::create_read_buffer() {
    auto read_buffer = std::make_shared<ReadBuffer>();
    read_buffer->set_block_size(m_block_size);
    read_buffer->set_max_input_queue_size(m_max_reads_queued);
    std::shared_ptr<ReadBuffer> previous;
    {
        std::lock_guard<std::mutex> lock(m_read_buffer_mutex);
        previous = std::move(m_read_buffer);
        m_read_buffer = read_buffer;
    }
    // `previous` (the buffer made at construction, which never took a read that needs
    // sending) is released here, outside the lock.
    return read_buffer;
}

void BasecallClient::start_worker_thread() {
    auto trace = create_trace("start_worker_thread");
    // The fresh buffer, with its limits, exists before intake opens: a read passed from
    // now on lands in the buffer the worker works on.
    create_read_buffer();
    m_accept_data = true;
    m_worker_running = true;
    try {
        m_worker_thread =
            std::make_unique<std::thread>(&BasecallClient::worker_loop, this, m_start_callback);
    } catch (...) {
        m_accept_data = false;
        m_worker_running = false;
        throw;
    }
}

void BasecallClient::join_worker_thread() {
    auto trace = create_trace("join_worker_thread");
    // The worker lock first: a connect racing this stop either has started its worker
    // already (and the stop below reaches that worker and its fresh buffer) or finds the
    // engine stopped and starts nothing, so intake never reopens behind a stop.
    std::lock_guard<std::mutex> lock(m_worker_mutex);
    m_stopped = true;
    m_accept_data = false;
    const std::shared_ptr<ReadBuffer> read_buffer = get_read_buffer();
    read_buffer->set_no_more_data();
    m_read_processing_protocol->stop();
    m_stop_signal->raise();
    if (m_worker_thread && m_worker_thread->joinable()) {
        m_worker_thread->join();
    }
    // The worker hands its reads back as it ends; this covers a worker that never ran.
    return_held_reads(*read_buffer);
}

void BasecallClient::return_held_reads(ReadBuffer& read_buffer) noexcept {
    try {
        read_buffer.set_no_more_data();
        const std::uint64_t returned = read_buffer.return_held_reads();
        if (returned != 0) {
            m_reads_returned_at_stop += returned;
            PLINX_LOG_WARNING << "The client stopped with " << returned
                              << " read(s) not yet called; they are returned uncalled.";
        }
    } catch (...) {
        // Only the warning can fail here (the reads have moved by then).
    }
}

RequestBrokerAdapter* BasecallClient::connect_to_server(ReadBuffer& read_buffer) {
    RequestBrokerAdapter* adapter = m_connection_protocol->establish_server_connection(
        m_connection_info, m_server_file_load_timeout);
    if (adapter == nullptr) {
        return nullptr;
    }
    const std::string connection_id = m_connection_protocol->get_connection_id();
    // Reads held from an earlier connection are encoded again for the new id.
    read_buffer.set_connection_id(connection_id);
    m_read_processing_protocol->set_connection_id(connection_id);
    return adapter;
}

void BasecallClient::worker_loop(void (*start_callback)()) {
    wemb::util::set_thread_name("client_worker");
    auto trace = create_trace("worker_loop");
    // Runs on every way out: connect returns, and callers waiting for room in the buffer
    // are released.
    struct LatchGuard {
        BasecallClient& client;
        ~LatchGuard() {
            try {
                client.get_read_buffer()->set_no_more_data();
            } catch (...) {
            }
            client.m_worker_running = false;
            client.release_connect();
        }
    } latch_guard{*this};

    // No exception may leave this thread (the process would end): it is recorded as the
    // connection's failure instead.
    std::string failure;
    bool failed = false;
    try {
        if (start_callback != nullptr) {
            start_callback();
        }
        run_connection(trace);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown exception";
    }
    if (failed) {
        // Handed back before the failure shows in the status, so a host that sees the error
        // finds its reads already collectable.
        m_accept_data = false;
        return_held_reads(*get_read_buffer());
        record_worker_failure(failure);
    }
}

void BasecallClient::run_connection(common::tracing::Trace& trace) {
    ErrorState error;
    std::shared_ptr<ReadBuffer> read_buffer = get_read_buffer();
    struct BufferGuard {
        std::shared_ptr<ReadBuffer>& buffer;
        ~BufferGuard() {
            try {
                buffer->set_no_more_data();
            } catch (...) {
            }
            buffer.reset();
        }
    } buffer_guard{read_buffer};

    auto deadline = calculate_reconnect_timeout_time(m_reconnect_timeout);
    RequestBrokerAdapter* adapter = nullptr;
    for (;;) {
        const auto attempt_started = std::chrono::steady_clock::now();
        adapter = connect_to_server(*read_buffer);
        error = m_connection_protocol->error_state();
        if (adapter != nullptr) {
            if (m_stop_signal->raised()) {
                // The stop came while this registration was under way (CONNECT is not
                // abandoned once sent): it is ended at once with DISCONNECT below, and a
                // connect still waiting reports the stop.
                trace.message("registered after a stop");
                break;
            }
            trace.message("connected");
            release_connect();
            error = m_read_processing_protocol->process_reads(read_buffer.get(), adapter);
            trace.message(to_string(error));
            deadline = calculate_reconnect_timeout_time(m_reconnect_timeout);
        }
        if (error.code != ConnectionError::timed_out || m_stop_signal->raised() ||
            std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        // Pace attempts that end almost at once; a stop ends the pause, and a pause never
        // runs past the window.
        const auto next_attempt = std::min(attempt_started + MIN_ATTEMPT_SPACING, deadline);
        const auto now = std::chrono::steady_clock::now();
        if (now < next_attempt) {
            m_stop_signal->wait_for(
                std::chrono::ceil<std::chrono::milliseconds>(next_attempt - now));
            if (m_stop_signal->raised() || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
    }

    if (m_stop_signal->raised()) {
        // The host stopped the engine: whatever the stop cut short is no failure.
        error = ErrorState{};
    }
    m_accept_data = false;
    read_buffer->set_no_more_data();
    // Before the status changes, so a host that sees the end finds every read it passed
    // among the completed ones.
    return_held_reads(*read_buffer);
    if (error.code != ConnectionError::no_error) {
        m_client_connection_state.set_error(error);
        PLINX_LOG_ERROR << "Connection error. " << to_string(error);
    }
    if (adapter != nullptr &&
        m_client_connection_state.get_error_state().code != ConnectionError::timed_out) {
        m_connection_protocol->disconnect_from_server();
    }
    const ClientStatus status = m_client_connection_state.get_status();
    if (status != ClientStatus::error && status != ClientStatus::disconnected) {
        m_client_connection_state.set_status(ClientStatus::disconnected);
    }
    trace.message(to_string(m_client_connection_state.get_error_state()));
}

void BasecallClient::release_connect() noexcept {
    if (m_connect_released) {
        return;
    }
    m_connect_released = true;
    try {
        const auto snapshot = m_client_connection_state.create_snapshot();
        m_connect_outcome = ConnectOutcome{snapshot->get_status(), snapshot->get_error_state()};
        if (m_connect_outcome.status == ClientStatus::disconnected) {
            // A worker ends before registering, without an error, only when stopped.
            m_connect_outcome.error = connect_stopped_error();
            m_connect_stopped = true;
        }
    } catch (...) {
        // Out of memory for the texts: connect still returns, with what the outcome holds.
    }
    m_latch.count_down();
}

void BasecallClient::record_worker_failure(const std::string& what) {
    m_accept_data = false;
    try {
        const ErrorState error{ConnectionError::failed, "Exception in client worker: " + what};
        const ClientStatus status = m_client_connection_state.get_status();
        if (status == ClientStatus::error) {
            // An earlier failure is already recorded; it stays the one the host sees.
            PLINX_LOG_ERROR << error.message;
            return;
        }
        if (status == ClientStatus::disconnected) {
            // The table leads to error only from an attempt (e.g. the start callback threw
            // before the first registration step): open one so the failure is recorded.
            m_client_connection_state.set_status(ClientStatus::preparing_connection);
        }
        m_client_connection_state.set_error(error);
        PLINX_LOG_ERROR << "Connection error. " << to_string(error);
    } catch (...) {
        // Nothing more can be done on this thread; the latch guard still releases connect.
    }
}

}  // namespace basecall_service
