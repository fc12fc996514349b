#pragma once

#include "client_engine/abstract_connection_protocol.h"
#include "client_engine/abstract_read_processing_protocol.h"
#include "client_engine/client_connection_state.h"
#include "client_engine/config_details.h"
#include "client_engine/error_state.h"
#include "client_engine/read_buffer.h"
#include "common/diagnostics/state_provider.h"
#include "common/latch.h"
#include "common/stop_signal.h"
#include "common/tracing/trace_domain.h"
#include "data_wrappers/read_holder.h"
#include "ipc/connection_info.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace basecall_service {

class RequestBrokerAdapter;

/// Outcome of BasecallClient::pass_read.
enum class PassReadResult : std::uint32_t {
    success = 0,              ///< taken (queued, or completed at once when too short)
    not_accepting_reads = 1,  ///< no worker yet, stopped, or in the error state
    queue_full = 2,           ///< no room came within the wait
};

/// "success", "not_accepting_reads", "queue_full"; any other value throws
/// std::runtime_error "unrecognised PassReadResult".
std::string to_string(PassReadResult result);
std::ostream& operator<<(std::ostream& stream, PassReadResult result);

/// How a connect ended, as the worker left it when it let connect return: connected (or
/// later), error with the error state that ended the attempts, or disconnected with the
/// error state connect_stopped_error() when a stop came first.
struct ConnectOutcome {
    ClientStatus status = ClientStatus::disconnected;
    ErrorState error;
};

/// Why a connect that a stop (disconnect, finish, destruction) cut short did not connect:
/// failed, with a message that says so.
ErrorState connect_stopped_error();

/// Now plus `window` on the steady clock (saturating): the end of a reconnect window.
std::chrono::steady_clock::time_point calculate_reconnect_timeout_time(std::chrono::seconds window);

/// The engine behind one connection of the public client: a new one for every connect.
/// Owns the connection state, the connection protocol, the read buffer, the read loop and
/// the worker thread "client_worker", which registers with the server, runs the read loop,
/// registers again after time-outs within the reconnect window (attempts start at least
/// 100 ms apart) and records how the connection ended.
///
/// Thread-safety: every public operation may be called from any host thread. connect is
/// called at most once. The worker is joined by finish_by, disconnect, stop or the destructor,
/// whichever comes first (later calls find it joined).
class BasecallClient : private common::tracing::TraceDomain<BasecallClient>,
                       public common::diagnostics::state::StateProvider {
public:
    /// block_size: block length in model strides (at least 1); max_reads_queued: reads
    /// waiting to be pushed before pass_read has to wait; the two flags go to the read loop.
    /// start_callback (may be null) runs once at the start of the worker, on the worker.
    BasecallClient(std::uint64_t block_size, std::uint64_t max_reads_queued, bool disable_events,
                   bool pull_state_data, void (*start_callback)());
    /// Stops intake and the read loop and joins the worker (which sends DISCONNECT for a
    /// registered connection); the connection state's notifier then delivers every change
    /// still queued.
    ~BasecallClient();

    BasecallClient(const BasecallClient&) = delete;
    BasecallClient& operator=(const BasecallClient&) = delete;
    BasecallClient(BasecallClient&&) = delete;
    BasecallClient& operator=(BasecallClient&&) = delete;

    /// Starts the worker and waits (no limit of its own) until it has registered (status
    /// connected) or ended (status error or disconnected). timeout_ms: reply poll time-out;
    /// server_file_load_timeout_s: per file load on the server. Only the first call on an
    /// engine that was not stopped does anything; any other returns at once.
    ///
    /// The outcome is decided by the worker, so it does not depend on when the caller wakes:
    /// a stop raised before the registration completed makes it "stopped" (see
    /// ConnectOutcome), also when the server answered CONNECT after the stop (the worker then
    /// says DISCONNECT before connect returns). A stop raised once CONNECT is with the server
    /// waits for its reply, up to four polls of timeout_ms.
    ConnectOutcome connect(const std::string& address, unsigned timeout_ms,
                           unsigned server_file_load_timeout_s, ipc_tools::ConnectionInfo info);

    /// True once a stop has cut connect short (its outcome was "stopped").
    bool connect_was_stopped() const { return m_connect_stopped; }

    /// Queues a read that carries "duration" and "model_stride" (see ReadBuffer::queue_read,
    /// whose exceptions pass through with the read untouched). timeout_ms: how long to wait
    /// for room (0: no wait). On success the read is left cleared.
    PassReadResult pass_read(interfaces::ReadHolder& read, unsigned long timeout_ms);

    /// Appends every completed read, in completion order. The priority is not used.
    void get_completed_reads(std::list<std::unique_ptr<interfaces::ReadHolder>>& reads,
                             interfaces::ReadPriority priority);

    /// Stops intake, waits (polling every 100 ms) until nothing is queued or submitted, the
    /// connection has ended (error, or disconnected with the worker ended: a worker that has
    /// not reached its first step yet is still connecting), or timeout_s seconds have passed
    /// (0: no limit), then stops the engine (see stop). Returns whether every read passed
    /// was processed, none of them handed back uncalled by the stop.
    bool finish_by(unsigned long timeout_s);

    /// Stops the engine (see stop) and turns the error state into disconnected.
    void disconnect();

    /// Stops intake and the worker at once, wherever it is: a registration attempt, a
    /// pause between file-load polls, or a request awaiting its reply is abandoned (a
    /// registered connection still says DISCONNECT, waiting briefly for the answer), and
    /// the reconnect window is given up. The one wait it does not cut short is that for the
    /// reply to a CONNECT already sent (up to four polls), since the server may have
    /// registered the client: a registration it brings gets its DISCONNECT. Joins the worker. Every
    /// read still held (queued, partly sent, or submitted and not returned) is then in the
    /// completed list, uncalled. Returns when all that is done; later calls return at once.
    void stop();

    /// Reads handed back uncalled because the engine stopped with them still held.
    std::uint64_t num_reads_returned_at_stop() const { return m_reads_returned_at_stop; }

    /// Reconnect window; set before connect.
    void set_reconnect_timeout(std::chrono::seconds window);

    ClientConnectionState& get_connection_state() { return m_client_connection_state; }
    const ClientConnectionState& get_connection_state() const { return m_client_connection_state; }

    /// Copies taken under the connection protocol's lock; defaults before registration.
    interfaces::ConfigDetails get_basecalling_config() const;
    std::string get_alignment_sam_header() const;

    void report_state(common::diagnostics::state::StateLogger& logger) const override;

    /// True when the status is neither disconnected nor error.
    bool connection_status_is_active() const;

    std::shared_ptr<ReadBuffer> get_read_buffer();
    std::shared_ptr<const ReadBuffer> get_read_buffer() const;

    /// Replace the protocol objects; only before connect.
    void set_connection_protocol(std::shared_ptr<AbstractConnectionProtocol> protocol);
    void set_read_processing_protocol(std::shared_ptr<AbstractReadProcessingProtocol> protocol);

private:
    /// Caller holds m_worker_mutex and has checked that no worker was started or stopped.
    void start_worker_thread();
    void join_worker_thread();
    void worker_loop(void (*start_callback)());
    void run_connection(common::tracing::Trace& trace);
    void record_worker_failure(const std::string& what);
    /// On the worker, once: records the connect outcome from the connection state as it is
    /// now, then lets connect return. Later calls do nothing.
    void release_connect() noexcept;
    /// After intake has closed: moves every read still held to the completed list,
    /// uncalled, with one warning that counts them.
    void return_held_reads(ReadBuffer& read_buffer) noexcept;
    RequestBrokerAdapter* connect_to_server(ReadBuffer& read_buffer);
    std::shared_ptr<ReadBuffer> create_read_buffer();

    // Declared first, destroyed last: its notifier delivers the changes that the members
    // below made while they were destroyed.
    ClientConnectionState m_client_connection_state;
    std::shared_ptr<AbstractConnectionProtocol> m_connection_protocol;
    mutable std::mutex m_read_buffer_mutex;  // guards only the pointer m_read_buffer
    std::shared_ptr<ReadBuffer> m_read_buffer;
    std::shared_ptr<AbstractReadProcessingProtocol> m_read_processing_protocol;
    void (*m_start_callback)();
    // Guards starting and joining the worker, so that host threads racing to stop the
    // engine (finish_by, disconnect, destruction) never join twice and every one of them
    // returns only after the worker has ended. Held across the join; the worker never
    // takes it. Lock order: m_worker_mutex, then m_read_buffer_mutex.
    std::mutex m_worker_mutex;
    bool m_stopped = false;  // guarded by m_worker_mutex: once stopped, no worker starts
    std::unique_ptr<std::thread> m_worker_thread;
    std::atomic<bool> m_accept_data{false};
    // From the worker's start until its end, also before it has moved the status.
    std::atomic<bool> m_worker_running{false};
    // Raised by stop(): ends every wait of the worker (its polls and pauses) at once.
    std::shared_ptr<common::synchronisation::StopSignal> m_stop_signal;
    std::atomic<std::uint64_t> m_reads_returned_at_stop{0};
    common::synchronisation::Latch m_latch{1};
    // Written by the worker before it counts m_latch down, read by connect once released:
    // the latch orders the two.
    bool m_connect_released = false;  // worker only
    ConnectOutcome m_connect_outcome;
    std::atomic<bool> m_connect_stopped{false};
    ipc_tools::ConnectionInfo m_connection_info;
    std::uint32_t m_server_file_load_timeout = 0;  // seconds
    std::chrono::seconds m_reconnect_timeout{300};
    std::uint64_t m_max_reads_queued;
    std::uint64_t m_block_size;
};

}  // namespace basecall_service
