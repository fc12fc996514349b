#pragma once

// SimServer: an in-process simulated basecall server for tests, speaking the real wire
// protocol (FlatBuffers messages, identifier "0007", protocol 7.0.0) on a ZeroMQ ROUTER
// socket. Typical use:
//
//   plinx_testing::SimServer server;                 // default configs and kits
//   server.start();                                  // tcp://127.0.0.1:<free port>
//   client.connect(server.address(), "dna_r9.4.1_450bps_fast", ...);
//   server.faults().add(Fault::reply(ipc_tools::GET_STATE, ipc_tools::SHUTTING_DOWN));
//   server.log().wait_for_count(ipc_tools::DISCONNECT, 1, 50ms);
//   auto expected = plinx_testing::fake_basecall(read, server.context("dna_r9...", 0));
//
// Conversation: LOAD_CONFIG / LOAD_INDEX / LOAD_BED answer SUCCESS (after
// `loading_replies` LOADING answers for a file not yet loaded) or REQUEST_FAILED; CONNECT
// parses the connection string and answers CONNECTED with a fresh id or INVALID_CONFIG /
// INVALID_BARCODE_KIT / INVALID_INDEX / INVALID_BED / INDEX_NO_SEQ (BAD_REQUEST when the
// string does not parse); raw blocks are assembled per read tag in arrival order (NOT_READY
// to a first block when the client is at capacity); a read is ready once its last block
// arrives; GET_FIRST_CALLED_BLOCK calls the oldest ready read with the request's flags and
// returns it split over `called_blocks_per_read` blocks (the rest via GET_NEXT_CALLED_BLOCK
// with the read tag), or NONE_PENDING; requests naming an unknown connection id get
// CLIENT_NOT_RECOGNISED; undecodable requests get BAD_REQUEST. Every request is logged.
// Replies leave in the order requests arrive unless a fault delays or drops one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_basecall.h"
#include "testing/fault_script.h"
#include "testing/request_log.h"
#include "testing/sim_server_options.h"

namespace plinx_testing {

/// The simulated basecall server. Serves on its own thread; every public member is
/// thread-safe. Destroying it stops it.
class SimServer {
public:
    explicit SimServer(SimServerOptions options = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    /// Binds `endpoint` ("tcp://127.0.0.1:*" picks a free port; "ipc:///path" a socket file)
    /// and starts serving. Throws zmq::error_t when the bind fails. With no argument after a
    /// stop(), binds the endpoint it had before (a server "coming back" at the same address).
    void start(const std::string& endpoint = {});
    /// Stops serving and joins the thread; delayed replies not yet sent are dropped.
    /// Connections and reads are kept (start() again resumes them). Idempotent.
    void stop();
    bool running() const;

    /// The bound ZeroMQ endpoint, e.g. "tcp://127.0.0.1:41234" or "ipc:///tmp/x/sim.sock".
    std::string endpoint() const;
    /// The address to hand to the client: "127.0.0.1:41234" for TCP (the client adds
    /// "tcp://" itself), the endpoint unchanged for ipc://.
    std::string address() const;

    /// Forgets every connection, read and loaded file, as a restarted server would: the
    /// next request of a registered client gets CLIENT_NOT_RECOGNISED. The socket stays.
    void restart();

    FaultScript& faults() { return m_faults; }
    RequestLog& log() { return m_log; }

    /// Runtime knobs, effective from the next request.
    void set_max_reads_per_client(size_t max_reads);
    void set_called_blocks_per_read(uint32_t blocks);
    void set_loading_replies(unsigned replies);

    /// Ids of the registered connections, oldest first.
    std::vector<std::string> connection_ids() const;
    /// Reads accepted (all blocks) and returned (all called blocks) over the server's life.
    uint64_t reads_in() const;
    uint64_t reads_out() const;

    /// The call context of a client registered with these settings and pulling with the
    /// GET_FIRST_CALLED_BLOCK `flags` (bit 0 disable events, bit 1 state data): what the
    /// oracle fake_basecall() needs. Throws std::invalid_argument for an unknown config or kit.
    CallContext context(const std::string& config_name, uint32_t flags = 0,
                        const std::string& barcode_kits = {}, const std::string& index = {},
                        const std::string& bed = {}) const;
    /// The result the server sent for a read tag (last one with that tag), when
    /// keep_results is on and the read's blocks were all returned.
    std::optional<CalledRead> returned_read(uint32_t read_tag) const;

    const SimServerOptions& options() const { return m_options; }

private:
    class Impl;
    void run();

    const SimServerOptions m_options;
    FaultScript m_faults;
    RequestLog m_log;
    // Owns the socket and all protocol state; declared after the fault script and log that
    // it uses, so it is destroyed (after stop() joined the thread) before them.
    std::unique_ptr<Impl> m_impl;
    mutable std::mutex m_control_mutex;  // guards start/stop and the two endpoint strings
    std::string m_endpoint;
    std::string m_bind_endpoint;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;  // the serving thread; owned and joined by stop()
};

/// The call context the server uses for a client registered with these settings (kits
/// joined with commas) pulling with GET_FIRST_CALLED_BLOCK `flags`. Throws
/// std::invalid_argument for an unknown config or kit. SimServer::context() calls this.
CallContext make_call_context(const SimServerOptions& options, const std::string& config_name,
                              uint32_t flags = 0, const std::string& barcode_kits = {},
                              const std::string& index = {}, const std::string& bed = {});

/// The called blocks (read tag 1) that a server with `options` in instant mode returns for
/// every read: what a benchmark needs to give stand-in traffic the same message sizes.
std::vector<std::string> instant_called_blocks(const SimServerOptions& options);

}  // namespace plinx_testing
