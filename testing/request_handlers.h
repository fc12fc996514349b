#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ipc/connection_info.h"
#include "ipc/message.h"
#include "testing/fake_basecall.h"
#include "testing/fault_script.h"
#include "testing/request_log.h"
#include "testing/sim_reply.h"
#include "testing/sim_server_options.h"

namespace plinx_testing {

/// The server's protocol state and its answer to each request, with no socket: a request
/// goes in, a reply comes out. Not thread-safe: the owner serialises every call (SimServer
/// holds its state lock around them).
class RequestHandlers {
public:
    explicit RequestHandlers(const SimServerOptions& options);

    /// The request's fields as the log records them (type, connection id, value, text and
    /// the raw block's fields; for an undecodable request the reason in `text`).
    static LoggedRequest describe(const ipc_tools::Message& request);

    /// The answer to `request`, whose fields `entry` holds (see describe()). `malformed`:
    /// a scripted malformation that the reply of this request carries itself (a lists or
    /// called-block kind); the reply's `used_malformed` says whether it did.
    SimReply handle(const ipc_tools::Message& request, const LoggedRequest& entry,
                    std::optional<Malformed> malformed = std::nullopt);
    /// describe() and handle() in one, for callers that need no log entry.
    SimReply handle(const ipc_tools::Message& request);

    /// GET_FIRST_CALLED_BLOCK counts for the fault script only when it will return a read
    /// (or report lost reads), so scripts can name "the n-th read pulled".
    bool counts_for_faults(const LoggedRequest& entry) const;
    /// Forgets every connection, read and loaded file, as a restarted server would.
    void forget_everything();
    /// Drops the connection's reads; its next GET_FIRST_CALLED_BLOCK answers NONE_PENDING 1.
    void lose_reads(const std::string& connection_id);

    /// Loaded indices: name and SAM header.
    const std::vector<std::pair<std::string, std::string>>& indices() const { return m_indices; }

    void set_endpoint(const std::string& endpoint) { m_endpoint = endpoint; }
    void set_max_reads(size_t max_reads) { m_max_reads = max_reads; }
    void set_blocks(uint32_t blocks);
    void set_loading_replies(unsigned replies) { m_loading_replies = replies; }

    const std::vector<std::string>& connection_ids() const { return m_connection_order; }
    uint64_t reads_in() const { return m_total_in; }
    uint64_t reads_out() const { return m_total_out; }
    std::optional<CalledRead> returned_read(uint32_t tag) const;

private:
    struct PendingRead {
        RawRead read;
        uint32_t num_blocks = 1;
        uint32_t received = 0;
    };
    struct InFlight {
        CalledRead call;
        std::vector<CalledBlockSlice> slices;
        size_t next = 1;
    };
    struct Connection {
        std::string id;
        ipc_tools::ConnectionInfo info;
        std::string connection_string;  // as received: tests read what the client sent
        uint32_t priority = 0;
        CallContext context;  // without the pull flags
        std::map<uint32_t, PendingRead> assembling;
        std::deque<RawRead> ready;
        std::map<uint32_t, InFlight> in_flight;
        bool lost_reads = false;
        uint32_t reads_in = 0;
        uint32_t reads_out = 0;

        size_t pending() const { return assembling.size() + ready.size() + in_flight.size(); }
    };

    SimReply lists(const ListsContent& content, std::optional<Malformed> malformed) const;
    SimReply load(ipc_tools::MessageType type, const std::string& file);
    bool is_loaded(ipc_tools::MessageType type, const std::string& file) const;
    const ModelConfig* find_config(const std::string& name) const;
    SimReply connect(uint32_t priority, const std::string& text);
    SimReply raw_block(Connection& conn, bool first, const plinx_ipc::ReadBlockData& block);
    SimReply first_called_block(Connection& conn, uint32_t flags,
                                std::optional<Malformed> malformed);
    SimReply next_called_block(Connection& conn, uint32_t tag, std::optional<Malformed> malformed);
    void finish_read(Connection& conn, CalledRead call);
    void count_read_out(Connection& conn);
    const CalledRead& instant_call();
    const std::vector<std::string>& instant_blocks();
    std::string instant_block(uint32_t index, uint32_t tag);
    SimReply statistics();
    std::string state_json() const;

    const SimServerOptions& m_options;
    std::string m_endpoint;
    uint32_t m_blocks_per_read = 1;
    size_t m_max_reads = 0;
    unsigned m_loading_replies = 0;
    std::map<std::string, Connection> m_connections;
    std::vector<std::string> m_connection_order;
    std::set<std::string> m_loaded_configs;
    std::vector<std::pair<std::string, std::string>> m_indices;  // name, SAM header
    std::set<std::string> m_loaded_beds;
    std::map<std::pair<ipc_tools::MessageType, std::string>, unsigned> m_load_progress;
    uint64_t m_epoch = 1;
    uint64_t m_connection_counter = 0;
    uint64_t m_lifetime_in = 0, m_lifetime_out = 0, m_period_in = 0, m_period_out = 0;
    uint64_t m_total_in = 0, m_total_out = 0;
    std::map<uint32_t, CalledRead> m_results;
    std::optional<CalledRead> m_instant_call;
    std::vector<std::string> m_instant_blocks;
    // Where each block of m_instant_blocks holds its read tag; NO_TAG_FIELD: nowhere.
    static constexpr size_t NO_TAG_FIELD = static_cast<size_t>(-1);
    std::vector<size_t> m_instant_tag_offsets;
};

/// Kit names of a comma-separated list, empty items skipped.
std::vector<std::string> split_kit_list(const std::string& text);
/// The SAM header the server reports for a loaded index.
std::string index_header(const std::string& index);
/// A small read whose result stands in for a called block when a called-block malformation
/// is scripted on a request that gets no called block.
RawRead stand_in_read(uint32_t tag);
/// The one result an instant-mode server gives every read.
CalledRead instant_called_read(const SimServerOptions& options);

}  // namespace plinx_testing
