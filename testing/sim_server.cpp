#include "testing/sim_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zmq.hpp>

#include "ipc/connection_info.h"
#include "ipc/message.h"
#include "testing/reply_builder.h"

namespace plinx_testing {
namespace {

using ipc_tools::MessageType;

constexpr auto IDLE_POLL = std::chrono::milliseconds(10);
// A client may send reads of any length, but one read above this many samples is refused
// rather than allowed to exhaust memory.
constexpr uint64_t MAX_SAMPLES_PER_READ = uint64_t{1} << 28;
constexpr int MAX_MESSAGE_SIZE = 512 * 1024 * 1024;

bool is_called_block_kind(Malformed kind) {
    return kind >= Malformed::called_block_missing && kind <= Malformed::read_tag_unknown;
}

bool is_lists_kind(Malformed kind) {
    return kind >= Malformed::configs_missing && kind <= Malformed::lamp_kit_name_missing;
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream stream(text);
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

std::string index_header(const std::string& index) {
    return "@HD\tVN:1.6\tSO:unknown\n"
           "@SQ\tSN:chr1\tLN:248956422\n"
           "@SQ\tSN:chr2\tLN:242193529\n"
           "@SQ\tSN:chr3\tLN:198295559\n"
           "@PG\tID:plinx_sim_server\tPN:plinx_sim_server\tCL:" +
           index + "\n";
}

// A small read whose result stands in for a called block when a called-block malformation
// is scripted on a request that gets no called block.
RawRead stand_in_read(uint32_t tag) {
    RawRead read;
    read.read_tag = tag;
    read.read_id = "stand-in-read";
    read.daq_scaling = 1.0f;
    for (int i = 0; i < 400; ++i) {
        read.samples.push_back(static_cast<int16_t>((i * 37) % 251));
    }
    return read;
}

// The one result an instant-mode server gives every read.
CalledRead instant_called_read(const SimServerOptions& options) {
    CallContext context;
    context.config = options.configs.empty() ? ModelConfig{} : options.configs[0];
    RawRead read = stand_in_read(1);
    read.samples.resize(4000, 17);
    return fake_basecall(read, context);
}

}  // namespace

std::vector<std::string> instant_called_blocks(const SimServerOptions& options) {
    const CalledRead call = instant_called_read(options);
    std::vector<std::string> blocks;
    for (const CalledBlockSlice& slice :
         split_called_read(call, std::max<uint32_t>(1, options.called_blocks_per_read))) {
        blocks.push_back(build_called_block(call, slice));
    }
    return blocks;
}

std::vector<ModelConfig> SimServerOptions::default_configs() {
    ModelConfig fast;
    ModelConfig hac;
    hac.name = "dna_r9.4.1_450bps_modbases_hac";
    hac.state_size = 4;
    hac.base_mod_alphabet = "AYCZGT";
    hac.base_mod_long_names = "6mA 5mC";
    hac.qscore_offset = 0.5f;
    hac.qscore_scale = 0.9f;
    ModelConfig rle;
    rle.name = "dna_r10.3_450bps_rle";
    rle.model_type = "runlength";
    rle.model_stride = 10;
    rle.label_length = 4;
    return {fast, hac, rle};
}

std::vector<OfferedBarcodeKit> SimServerOptions::default_barcode_kits() {
    OfferedBarcodeKit rbk;
    rbk.kit_name = "SQK-RBK004";
    OfferedBarcodeKit nbd;
    nbd.kit_name = "EXP-NBD104";
    nbd.is_both_ends = true;
    nbd.first_index = 1;
    nbd.last_index = 24;
    OfferedBarcodeKit dual;
    dual.kit_name = "EXP-DUAL00";
    dual.is_dual = true;
    dual.is_both_ends = true;
    dual.uses_barcode_12a = true;
    dual.first_index = 1;
    dual.last_index = 96;
    dual.first_inner_index = 1;
    dual.last_inner_index = 12;
    dual.barcode_name_format = "barcode%03i";
    return {rbk, nbd, dual};
}

std::vector<OfferedLampKit> SimServerOptions::default_lamp_kits() {
    OfferedLampKit lamp;
    lamp.kit_name = "SQK-LAMP001";
    lamp.targets = {"ENV", "ORF1ab", "N"};
    OfferedLampKit plain;
    plain.kit_name = "SQK-LAMP002";
    plain.first_index = 1;
    plain.last_index = 8;
    return {lamp, plain};
}

// ---------------------------------------------------------------------------------------
// Impl: the socket, the protocol state and the request handlers.
//
// Threads: the serving thread runs poll_once(); test threads call the public accessors.
// Lock order: m_state_mutex, then the fault script's or the request log's own mutex (both
// leaves). No ZeroMQ call is made while m_state_mutex is held: a request is handled under
// the lock into bytes, and sent after the lock is released.
class SimServer::Impl {
public:
    Impl(const SimServerOptions& options, FaultScript& faults, RequestLog& log)
        : m_options(options), m_faults(faults), m_log(log), m_context(1) {
        m_blocks_per_read = std::max<uint32_t>(1, options.called_blocks_per_read);
        m_max_reads = options.max_reads_per_client;
        m_loading_replies = options.loading_replies;
    }

    // Caller thread, before the serving thread starts. Returns the bound endpoint.
    std::string open(const std::string& endpoint) {
        auto socket = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::router);
        socket->set(zmq::sockopt::linger, 0);
        socket->set(zmq::sockopt::maxmsgsize, int64_t{MAX_MESSAGE_SIZE});
        socket->bind(endpoint);
        std::string bound = socket->get(zmq::sockopt::last_endpoint);
        m_socket = std::move(socket);
        return bound;
    }

    // Caller thread, after the serving thread was joined.
    void close() {
        m_socket.reset();
        m_delayed.clear();
    }

    void set_endpoint(const std::string& endpoint) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_endpoint = endpoint;
    }

    // Serving thread: one poll, then everything that arrived and everything that is due.
    void poll_once() {
        auto timeout = IDLE_POLL;
        const auto now = std::chrono::steady_clock::now();
        for (const Delayed& d : m_delayed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now);
            timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, left));
        }
        zmq::pollitem_t item{m_socket->handle(), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, timeout);
        if (item.revents & ZMQ_POLLIN) {
            // Drain what is queued, but let due delayed replies out between bursts.
            for (int i = 0; i < 64; ++i) {
                std::vector<zmq::message_t> frames;
                if (!receive(frames)) {
                    break;
                }
                handle(std::move(frames));
            }
        }
        send_due();
    }

    void restart() {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        forget_everything();
    }

    void set_max_reads(size_t max_reads) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_max_reads = max_reads;
    }
    void set_blocks(uint32_t blocks) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_blocks_per_read = std::max<uint32_t>(1, blocks);
        m_instant_blocks.clear();
    }
    void set_loading_replies(unsigned replies) {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        m_loading_replies = replies;
    }

    std::vector<std::string> connection_ids() const {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return m_connection_order;
    }
    uint64_t reads_in() const {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return m_total_in;
    }
    uint64_t reads_out() const {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return m_total_out;
    }
    std::optional<CalledRead> returned_read(uint32_t tag) const {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        const auto it = m_results.find(tag);
        if (it == m_results.end()) {
            return std::nullopt;
        }
        return it->second;
    }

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
    struct Reply {
        MessageType type = ipc_tools::UNSET;  // type of the reply (or of the reply it stands for)
        uint32_t value = 0;
        std::string text;
        std::optional<std::string> bytes;  // built payload; none: a simple reply of type/value/text
        bool send = true;
        bool two_parts = false;  // sent as the reply followed by a copy of it
        bool used_malformed = false;

        static Reply simple(MessageType type, uint32_t value = 0, std::string text = {}) {
            Reply r;
            r.type = type;
            r.value = value;
            r.text = std::move(text);
            return r;
        }
        static Reply built(MessageType type, std::string bytes) {
            Reply r;
            r.type = type;
            r.bytes = std::move(bytes);
            return r;
        }
        std::string materialise() const {
            return bytes ? *bytes : build_simple_reply(type, value, text);
        }
    };
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::vector<zmq::message_t> envelope;
        std::string bytes;
        bool two_parts = false;
    };

    // Receives one multipart message without waiting; false when nothing is queued.
    bool receive(std::vector<zmq::message_t>& frames) {
        frames.clear();
        while (true) {
            zmq::message_t frame;
            const auto got = m_socket->recv(frame, zmq::recv_flags::dontwait);
            if (!got) {
                return !frames.empty();
            }
            const bool more = frame.more();
            frames.push_back(std::move(frame));
            if (!more) {
                return true;
            }
        }
    }

    void send(std::vector<zmq::message_t>& envelope, const std::string& bytes, bool two_parts) {
        for (zmq::message_t& frame : envelope) {
            m_socket->send(frame, zmq::send_flags::sndmore | zmq::send_flags::dontwait);
        }
        if (two_parts) {
            zmq::message_t first(bytes.data(), bytes.size());
            m_socket->send(first, zmq::send_flags::sndmore | zmq::send_flags::dontwait);
        }
        zmq::message_t payload(bytes.data(), bytes.size());
        m_socket->send(payload, zmq::send_flags::dontwait);
    }

    // Simple replies without value or text never change: build each type once.
    const std::string& simple_bytes(const Reply& reply) {
        if (reply.value != 0 || !reply.text.empty()) {
            m_scratch = build_simple_reply(reply.type, reply.value, reply.text);
            return m_scratch;
        }
        std::string& cached = m_prebuilt[reply.type];
        if (cached.empty()) {
            cached = build_simple_reply(reply.type, 0, {});
        }
        return cached;
    }

    void send_due() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_delayed.begin(); it != m_delayed.end();) {
            if (it->due <= now) {
                send(it->envelope, it->bytes, it->two_parts);
                it = m_delayed.erase(it);
            } else {
                ++it;
            }
        }
    }

    // One request: [identity] [empty delimiter] [payload] from a REQ peer. A peer that sends
    // another shape is answered with the frames up to the first empty one as envelope, or
    // ignored when there is no payload frame at all.
    void handle(std::vector<zmq::message_t> frames) {
        size_t delimiter = 0;
        while (delimiter < frames.size() && frames[delimiter].size() != 0) {
            ++delimiter;
        }
        if (frames.size() < 2) {
            return;
        }
        std::vector<zmq::message_t> envelope;
        size_t payload_at = 0;
        if (delimiter < frames.size()) {
            payload_at = delimiter + 1;
            for (size_t i = 0; i < payload_at; ++i) {
                envelope.push_back(std::move(frames[i]));
            }
        } else {
            payload_at = 1;
            envelope.push_back(std::move(frames[0]));
        }

        LoggedRequest entry;
        entry.received = std::chrono::steady_clock::now();
        Reply reply;
        std::chrono::milliseconds delay{0};
        if (frames.size() != payload_at + 1) {
            entry.type = ipc_tools::UNSET;
            entry.text =
                frames.size() == payload_at ? "no payload frame" : "several payload frames";
            reply = Reply::simple(ipc_tools::BAD_REQUEST, 0, "Request must be one message part");
        } else {
            zmq::message_t& payload = frames[payload_at];
            entry.size_bytes = payload.size();
            try {
                ipc_tools::Message request(payload);
                entry.type = request.type;
                std::lock_guard<std::mutex> lock(m_state_mutex);
                reply = decide(request, entry, delay);
            } catch (const std::exception& e) {
                // Nothing a client sends may stop the server; an allocation failure for an
                // absurd read, say, becomes a refusal of that one request.
                reply = Reply::simple(ipc_tools::BAD_REQUEST, 0,
                                      std::string("Request could not be handled: ") + e.what());
                delay = std::chrono::milliseconds(0);
            }
        }

        entry.reply = reply.send ? reply.type : ipc_tools::UNSET;
        if (m_options.record_requests) {
            m_log.append(std::move(entry));
        }
        if (!reply.send) {
            return;
        }
        std::string bytes = reply.bytes ? *reply.bytes : simple_bytes(reply);
        if (delay.count() > 0) {
            m_delayed.push_back(Delayed{std::chrono::steady_clock::now() + delay,
                                        std::move(envelope), std::move(bytes), reply.two_parts});
        } else {
            send(envelope, bytes, reply.two_parts);
        }
    }

    // Under m_state_mutex: logs the request's fields, applies the fault script and handles it.
    Reply decide(const ipc_tools::Message& request, LoggedRequest& entry,
                 std::chrono::milliseconds& delay) {
        if (request.empty()) {
            entry.text = request.type == ipc_tools::INVALID_PROTOCOL ? "invalid protocol"
                                                                     : "undecodable message";
            return apply_faults(entry, delay, [&](std::optional<Malformed>) {
                return Reply::simple(ipc_tools::BAD_REQUEST, 0,
                                     request.type == ipc_tools::INVALID_PROTOCOL
                                         ? "Invalid protocol identifier"
                                         : "Could not interpret request");
            });
        }
        const plinx_ipc::MessageData* root = request.get_message_data();
        if (root->connection_id()) {
            entry.connection_id = root->connection_id()->str();
        }
        if (const auto* simple = root->content_as_SimpleRequestData()) {
            entry.value = simple->value();
            if (simple->text()) {
                entry.text = simple->text()->str();
            }
        }
        const plinx_ipc::ReadBlockData* block = root->content_as_ReadBlockData();
        if (block) {
            entry.read_tag = block->read_tag();
            entry.block_index = block->block_index();
            entry.num_blocks = block->num_blocks();
            entry.duration = block->duration();
            entry.num_samples = block->raw_data() ? block->raw_data()->size() : 0;
            entry.daq_offset = block->daq_offset();
            entry.daq_scaling = block->daq_scaling();
            if (block->read_id()) {
                entry.read_id = block->read_id()->str();
            }
            if (const auto* so = block->scaling_override()) {
                entry.has_scaling_override = true;
                entry.override_median = so->median();
                entry.override_med_abs_dev = so->med_abs_dev();
            }
        }
        return apply_faults(entry, delay, [&](std::optional<Malformed> malformed) {
            return process(entry, block, malformed);
        });
    }

    template <typename Process>
    Reply apply_faults(LoggedRequest& entry, std::chrono::milliseconds& delay, Process process) {
        std::optional<Fault> fault;
        if (counts_for_faults(entry)) {
            fault = m_faults.match(entry.type);
        }
        if (!fault) {
            return process(std::nullopt);
        }
        entry.faulted = true;
        switch (fault->action) {
            case FaultAction::reply:
                return scripted_reply(*fault);
            case FaultAction::delay:
                delay = fault->delay;
                return process(std::nullopt);
            case FaultAction::no_reply: {
                Reply r;
                r.send = false;
                return r;
            }
            case FaultAction::raw_bytes:
                return Reply::built(ipc_tools::UNSET, fault->bytes);
            case FaultAction::wrong_identifier:
                return Reply::built(
                    ipc_tools::UNSET,
                    with_identifier(build_simple_reply(ipc_tools::HEARTBEAT_ECHO, 0, {}), "0006"));
            case FaultAction::restart:
                forget_everything();
                return process(std::nullopt);
            case FaultAction::lose_reads: {
                const auto it = m_connections.find(entry.connection_id);
                if (it != m_connections.end()) {
                    Connection& conn = it->second;
                    conn.assembling.clear();
                    conn.ready.clear();
                    conn.in_flight.clear();
                    conn.lost_reads = true;
                }
                return process(std::nullopt);
            }
            case FaultAction::malformed:
                return malformed_reply(process(fault->malformed), fault->malformed, entry);
            case FaultAction::two_parts: {
                Reply r = process(std::nullopt);
                r.two_parts = true;
                return r;
            }
        }
        return process(std::nullopt);
    }

    // GET_FIRST_CALLED_BLOCK counts for the fault script only when it will return a read
    // (or report lost reads), so scripts can name "the n-th read pulled".
    bool counts_for_faults(const LoggedRequest& entry) const {
        if (entry.type != ipc_tools::GET_FIRST_CALLED_BLOCK) {
            return true;
        }
        const auto it = m_connections.find(entry.connection_id);
        return it != m_connections.end() && (!it->second.ready.empty() || it->second.lost_reads);
    }

    Reply scripted_reply(const Fault& fault) {
        switch (fault.reply_type) {
            case ipc_tools::RETURN_CONFIGS:
                return Reply::built(fault.reply_type, build_lists(ListsContent{}));
            case ipc_tools::RETURN_STATISTICS:
                return Reply::built(fault.reply_type, build_stats(StatsContent{}));
            case ipc_tools::RETURN_FIRST_CALLED_BLOCK:
            case ipc_tools::RETURN_NEXT_CALLED_BLOCK: {
                CalledRead empty;
                empty.read_tag = fault.value;
                CalledBlockSlice slice;
                slice.block_index =
                    fault.reply_type == ipc_tools::RETURN_FIRST_CALLED_BLOCK ? 0 : 1;
                slice.num_blocks = slice.block_index + 1;
                return Reply::built(fault.reply_type, build_called_block(empty, slice));
            }
            default:
                break;
        }
        if (is_simple_reply_type(fault.reply_type)) {
            return Reply::simple(fault.reply_type, fault.value, fault.text);
        }
        try {
            // A simple request type as the "reply".
            ipc_tools::Message message(fault.reply_type, {}, fault.value, fault.text);
            zmq::message_t bytes;
            message.transfer_to_zmq(bytes);
            return Reply::built(fault.reply_type, bytes.to_string());
        } catch (const std::runtime_error&) {
            // UNSET, INVALID_PROTOCOL or a raw-block type: a buffer with no payload, which
            // classifies as UNSET.
            return Reply::built(ipc_tools::UNSET, build_payload_missing(0));
        }
    }

    Reply malformed_reply(Reply normal, Malformed kind, const LoggedRequest& entry) {
        if (normal.used_malformed) {
            return normal;
        }
        switch (kind) {
            case Malformed::truncated:
            case Malformed::root_offset_out_of_range:
                return Reply::built(normal.type, break_bytes(normal.materialise(), kind));
            case Malformed::payload_missing: {
                uint8_t tag = plinx_ipc::MessageContent_SimpleReplyData;
                if (normal.type == ipc_tools::RETURN_CONFIGS) {
                    tag = plinx_ipc::MessageContent_ServerListsData;
                } else if (normal.type == ipc_tools::RETURN_STATISTICS) {
                    tag = plinx_ipc::MessageContent_ServerStats;
                } else if (normal.type == ipc_tools::RETURN_FIRST_CALLED_BLOCK ||
                           normal.type == ipc_tools::RETURN_NEXT_CALLED_BLOCK) {
                    tag = plinx_ipc::MessageContent_ReadBlockData;
                }
                return Reply::built(normal.type, build_payload_missing(tag));
            }
            case Malformed::wrong_payload_table:
                return Reply::built(ipc_tools::RETURN_CONFIGS, build_wrong_payload_table());
            case Malformed::text_missing:
                if (!normal.bytes) {
                    return Reply::simple(normal.type, normal.value, {});
                }
                return normal;
            case Malformed::stats_payload_missing:
                return Reply::built(ipc_tools::RETURN_STATISTICS,
                                    build_payload_missing(plinx_ipc::MessageContent_ServerStats));
            default:
                break;
        }
        if (is_called_block_kind(kind)) {
            const ModelConfig config =
                m_options.configs.empty() ? ModelConfig{} : m_options.configs[0];
            CallContext context;
            context.config = config;
            const CalledRead call = fake_basecall(stand_in_read(entry.value), context);
            const auto slices = split_called_read(call, 1);
            return Reply::built(ipc_tools::RETURN_FIRST_CALLED_BLOCK,
                                build_called_block(call, slices[0], kind));
        }
        if (is_lists_kind(kind) || kind == Malformed::model_stride_zero) {
            std::vector<std::pair<std::string, std::string>> indices = m_indices;
            if (indices.empty()) {
                indices.emplace_back("/stand-in/index.mmi", index_header("/stand-in/index.mmi"));
            }
            ListsContent content{&m_options.configs, &indices, &m_options.barcode_kits,
                                 &m_options.lamp_kits};
            return Reply::built(ipc_tools::RETURN_CONFIGS, build_lists(content, kind));
        }
        return normal;
    }

    Reply process(const LoggedRequest& entry, const plinx_ipc::ReadBlockData* block,
                  std::optional<Malformed> malformed) {
        switch (entry.type) {
            case ipc_tools::LOAD_CONFIG:
            case ipc_tools::LOAD_INDEX:
            case ipc_tools::LOAD_BED:
                return load(entry.type, entry.text);
            case ipc_tools::GET_CONFIGS: {
                Reply r = Reply::built(
                    ipc_tools::RETURN_CONFIGS,
                    build_lists(ListsContent{&m_options.configs, nullptr, nullptr, nullptr},
                                lists_kind(malformed)));
                r.used_malformed = lists_kind(malformed).has_value();
                return r;
            }
            case ipc_tools::GET_INDICES: {
                Reply r =
                    Reply::built(ipc_tools::RETURN_CONFIGS,
                                 build_lists(ListsContent{nullptr, &m_indices, nullptr, nullptr},
                                             lists_kind(malformed)));
                r.used_malformed = lists_kind(malformed).has_value();
                return r;
            }
            case ipc_tools::GET_BARCODE_KITS: {
                Reply r = Reply::built(
                    ipc_tools::RETURN_CONFIGS,
                    build_lists(ListsContent{nullptr, nullptr, &m_options.barcode_kits, nullptr},
                                lists_kind(malformed)));
                r.used_malformed = lists_kind(malformed).has_value();
                return r;
            }
            case ipc_tools::GET_LAMP_KITS: {
                Reply r = Reply::built(
                    ipc_tools::RETURN_CONFIGS,
                    build_lists(ListsContent{nullptr, nullptr, nullptr, &m_options.lamp_kits},
                                lists_kind(malformed)));
                r.used_malformed = lists_kind(malformed).has_value();
                return r;
            }
            case ipc_tools::GET_STATISTICS:
                return statistics();
            case ipc_tools::GET_STATE:
                return Reply::simple(ipc_tools::RETURN_STATE, 0, state_json());
            case ipc_tools::CONNECT:
                return connect(entry.value, entry.text);
            case ipc_tools::TERMINATE:
                // Answered as a real server would, but the simulation keeps serving.
                return Reply::simple(ipc_tools::SHUTTING_DOWN);
            case ipc_tools::DISCONNECT:
            case ipc_tools::HEARTBEAT_PING:
            case ipc_tools::PASS_FIRST_RAW_BLOCK:
            case ipc_tools::PASS_NEXT_RAW_BLOCK:
            case ipc_tools::GET_FIRST_CALLED_BLOCK:
            case ipc_tools::GET_NEXT_CALLED_BLOCK:
                break;
            default:
                return Reply::simple(
                    ipc_tools::BAD_REQUEST, 0,
                    "Unexpected message type: " + ipc_tools::message_type_as_string(entry.type));
        }

        const auto it = m_connections.find(entry.connection_id);
        if (it == m_connections.end()) {
            return Reply::simple(ipc_tools::CLIENT_NOT_RECOGNISED);
        }
        Connection& conn = it->second;
        switch (entry.type) {
            case ipc_tools::DISCONNECT:
                m_connections.erase(it);
                m_connection_order.erase(std::remove(m_connection_order.begin(),
                                                     m_connection_order.end(), entry.connection_id),
                                         m_connection_order.end());
                return Reply::simple(ipc_tools::DISCONNECTED);
            case ipc_tools::HEARTBEAT_PING:
                return Reply::simple(ipc_tools::HEARTBEAT_ECHO);
            case ipc_tools::PASS_FIRST_RAW_BLOCK:
            case ipc_tools::PASS_NEXT_RAW_BLOCK:
                return raw_block(conn, entry.type == ipc_tools::PASS_FIRST_RAW_BLOCK, *block);
            case ipc_tools::GET_FIRST_CALLED_BLOCK:
                return first_called_block(conn, entry.value, called_kind(malformed));
            default:
                return next_called_block(conn, entry.value, called_kind(malformed));
        }
    }

    static std::optional<Malformed> lists_kind(std::optional<Malformed> kind) {
        if (kind && (is_lists_kind(*kind) || *kind == Malformed::model_stride_zero)) {
            return kind;
        }
        return std::nullopt;
    }
    static std::optional<Malformed> called_kind(std::optional<Malformed> kind) {
        if (kind && is_called_block_kind(*kind)) {
            return kind;
        }
        return std::nullopt;
    }

    Reply load(MessageType type, const std::string& file) {
        const char* what = type == ipc_tools::LOAD_CONFIG  ? "basecall config"
                           : type == ipc_tools::LOAD_INDEX ? "alignment index"
                                                           : "bed file";
        if (file.empty()) {
            return Reply::simple(ipc_tools::REQUEST_FAILED, 0,
                                 std::string("No ") + what + " given");
        }
        if (m_options.unloadable_files.count(file) != 0) {
            return Reply::simple(ipc_tools::REQUEST_FAILED, 0,
                                 std::string("Could not load ") + what + " '" + file + "'");
        }
        if (type == ipc_tools::LOAD_CONFIG && !find_config(file)) {
            return Reply::simple(ipc_tools::REQUEST_FAILED, 0,
                                 "Unknown basecall config '" + file + "'");
        }
        if (is_loaded(type, file)) {
            return Reply::simple(ipc_tools::SUCCESS);
        }
        unsigned& progress = m_load_progress[{type, file}];
        if (progress < m_loading_replies) {
            ++progress;
            return Reply::simple(ipc_tools::LOADING);
        }
        if (type == ipc_tools::LOAD_CONFIG) {
            m_loaded_configs.insert(file);
        } else if (type == ipc_tools::LOAD_INDEX) {
            m_indices.emplace_back(file, index_header(file));
        } else {
            m_loaded_beds.insert(file);
        }
        return Reply::simple(ipc_tools::SUCCESS);
    }

    bool is_loaded(MessageType type, const std::string& file) const {
        if (type == ipc_tools::LOAD_CONFIG) {
            return m_loaded_configs.count(file) != 0;
        }
        if (type == ipc_tools::LOAD_INDEX) {
            return std::any_of(m_indices.begin(), m_indices.end(),
                               [&](const auto& index) { return index.first == file; });
        }
        return m_loaded_beds.count(file) != 0;
    }

    const ModelConfig* find_config(const std::string& name) const {
        for (const ModelConfig& c : m_options.configs) {
            if (c.name == name) {
                return &c;
            }
        }
        return nullptr;
    }

    Reply connect(uint32_t priority, const std::string& text) {
        std::string error;
        const boost::optional<ipc_tools::ConnectionInfo> parsed =
            ipc_tools::ConnectionInfo::parse(text, error);
        if (!parsed) {
            return Reply::simple(ipc_tools::BAD_REQUEST, 0, error);
        }
        const ipc_tools::ConnectionInfo& info = *parsed;
        const ModelConfig* config = find_config(info.config_name);
        if (!config || m_loaded_configs.count(info.config_name) == 0) {
            return Reply::simple(ipc_tools::INVALID_CONFIG);
        }
        CallContext context;
        context.config = *config;
        for (const std::string& kit_name : split_list(info.barcode_kits)) {
            const auto kit =
                std::find_if(m_options.barcode_kits.begin(), m_options.barcode_kits.end(),
                             [&](const OfferedBarcodeKit& k) { return k.kit_name == kit_name; });
            if (kit == m_options.barcode_kits.end()) {
                return Reply::simple(ipc_tools::INVALID_BARCODE_KIT);
            }
            context.barcode_kits.push_back(*kit);
        }
        if (info.barcoding_options.lamp_kit) {
            const std::string& lamp = *info.barcoding_options.lamp_kit;
            const bool known =
                std::any_of(m_options.lamp_kits.begin(), m_options.lamp_kits.end(),
                            [&](const OfferedLampKit& k) { return k.kit_name == lamp; });
            if (!known) {
                return Reply::simple(ipc_tools::INVALID_BARCODE_KIT);
            }
        }
        if (!info.alignment_index_file.empty() &&
            !is_loaded(ipc_tools::LOAD_INDEX, info.alignment_index_file)) {
            return Reply::simple(ipc_tools::INVALID_INDEX);
        }
        if (!info.bed_file.empty() && !is_loaded(ipc_tools::LOAD_BED, info.bed_file)) {
            return Reply::simple(ipc_tools::INVALID_BED);
        }
        if (info.alignment_type == "full" &&
            m_options.indices_without_sequence.count(info.alignment_index_file) != 0) {
            return Reply::simple(ipc_tools::INDEX_NO_SEQ);
        }
        context.alignment_index = info.alignment_index_file;
        context.bed_file = info.alignment_index_file.empty() ? std::string() : info.bed_file;

        Connection conn;
        conn.id = "sim-" + std::to_string(m_epoch) + "-" + std::to_string(++m_connection_counter);
        conn.info = info;
        conn.priority = priority;
        conn.context = std::move(context);
        const std::string id = conn.id;
        m_connections.emplace(id, std::move(conn));
        m_connection_order.push_back(id);
        return Reply::simple(ipc_tools::CONNECTED, 0, id);
    }

    Reply raw_block(Connection& conn, bool first, const plinx_ipc::ReadBlockData& block) {
        const uint32_t tag = block.read_tag();
        const auto* samples = block.raw_data();
        const size_t count = samples ? samples->size() : 0;
        PendingRead* pending = nullptr;
        if (first) {
            if (m_max_reads != 0 && conn.pending() >= m_max_reads) {
                return Reply::simple(ipc_tools::NOT_READY);
            }
            PendingRead fresh;
            fresh.read.read_tag = tag;
            fresh.read.read_id = block.read_id() ? block.read_id()->str() : std::string();
            fresh.read.daq_offset = block.daq_offset();
            fresh.read.daq_scaling = block.daq_scaling();
            if (const auto* so = block.scaling_override()) {
                fresh.read.has_scaling_override = true;
                fresh.read.override_median = so->median();
                fresh.read.override_med_abs_dev = so->med_abs_dev();
            }
            fresh.num_blocks = block.num_blocks();
            // A first block for a tag still being assembled starts that read afresh.
            pending = &(conn.assembling[tag] = std::move(fresh));
        } else {
            const auto it = conn.assembling.find(tag);
            if (it == conn.assembling.end()) {
                return Reply::simple(
                    ipc_tools::BAD_REQUEST, 0,
                    "No read being assembled with read tag " + std::to_string(tag));
            }
            pending = &it->second;
        }
        if (pending->read.samples.size() + count > MAX_SAMPLES_PER_READ) {
            conn.assembling.erase(tag);
            return Reply::simple(ipc_tools::BAD_REQUEST, 0,
                                 "Read " + std::to_string(tag) + " exceeds the sample limit");
        }
        if (!m_options.instant && samples) {
            // Blocks are appended in arrival order: a reordered block changes the read.
            pending->read.samples.insert(pending->read.samples.end(), samples->begin(),
                                         samples->end());
        }
        ++pending->received;
        if (pending->received >= pending->num_blocks) {
            conn.ready.push_back(std::move(pending->read));
            conn.assembling.erase(tag);
            ++conn.reads_in;
            ++m_lifetime_in;
            ++m_period_in;
            ++m_total_in;
        }
        return Reply::simple(ipc_tools::RAW_BLOCK_ACCEPTED);
    }

    Reply first_called_block(Connection& conn, uint32_t flags, std::optional<Malformed> malformed) {
        if (conn.lost_reads) {
            conn.lost_reads = false;
            return Reply::simple(ipc_tools::NONE_PENDING, 1);
        }
        if (conn.ready.empty()) {
            return Reply::simple(ipc_tools::NONE_PENDING, 0);
        }
        RawRead raw = std::move(conn.ready.front());
        conn.ready.pop_front();
        const uint32_t tag = raw.read_tag;

        InFlight flight;
        if (m_options.instant) {
            flight.call = instant_call();
            flight.call.read_tag = tag;
            flight.call.read_id = raw.read_id;
        } else {
            CallContext context = conn.context;
            context.disable_events = (flags & 1) != 0;
            context.pull_state_data = (flags & 2) != 0;
            flight.call = fake_basecall(raw, context);
        }
        flight.slices = split_called_read(flight.call, m_blocks_per_read);
        Reply reply;
        if (m_options.instant && !malformed) {
            reply = Reply::built(ipc_tools::RETURN_FIRST_CALLED_BLOCK, instant_block(0, tag));
        } else {
            reply = Reply::built(ipc_tools::RETURN_FIRST_CALLED_BLOCK,
                                 build_called_block(flight.call, flight.slices[0], malformed));
        }
        reply.used_malformed = malformed.has_value();
        if (flight.slices.size() > 1) {
            conn.in_flight[tag] = std::move(flight);
        } else {
            finish_read(conn, std::move(flight.call));
        }
        return reply;
    }

    Reply next_called_block(Connection& conn, uint32_t tag, std::optional<Malformed> malformed) {
        const auto it = conn.in_flight.find(tag);
        if (it == conn.in_flight.end()) {
            return Reply::simple(
                ipc_tools::BAD_REQUEST, 0,
                "No called read being returned with read tag " + std::to_string(tag));
        }
        InFlight& flight = it->second;
        const size_t index = flight.next++;
        Reply reply;
        if (m_options.instant && !malformed) {
            reply = Reply::built(ipc_tools::RETURN_NEXT_CALLED_BLOCK,
                                 instant_block(static_cast<uint32_t>(index), tag));
        } else {
            reply = Reply::built(ipc_tools::RETURN_NEXT_CALLED_BLOCK,
                                 build_called_block(flight.call, flight.slices[index], malformed));
        }
        reply.used_malformed = malformed.has_value();
        if (flight.next >= flight.slices.size()) {
            CalledRead call = std::move(flight.call);
            conn.in_flight.erase(it);
            finish_read(conn, std::move(call));
        }
        return reply;
    }

    void finish_read(Connection& conn, CalledRead call) {
        ++conn.reads_out;
        ++m_lifetime_out;
        ++m_period_out;
        ++m_total_out;
        if (m_options.keep_results && !m_options.instant) {
            const uint32_t tag = call.read_tag;
            m_results[tag] = std::move(call);
        }
    }

    // Instant mode: one result, called once, and its blocks built once with a stored tag
    // that each reply rewrites.
    const CalledRead& instant_call() {
        if (!m_instant_call) {
            m_instant_call = instant_called_read(m_options);
        }
        return *m_instant_call;
    }
    std::string instant_block(uint32_t index, uint32_t tag) {
        if (m_instant_blocks.empty()) {
            const CalledRead& call = instant_call();
            for (const CalledBlockSlice& slice : split_called_read(call, m_blocks_per_read)) {
                m_instant_blocks.push_back(build_called_block(call, slice));
            }
        }
        std::string bytes = m_instant_blocks[std::min<size_t>(index, m_instant_blocks.size() - 1)];
        patch_read_tag(bytes, tag);
        return bytes;
    }

    Reply statistics() {
        StatsContent stats;
        stats.lifetime_reads_in = m_lifetime_in;
        stats.lifetime_reads_out = m_lifetime_out;
        stats.period_reads_in = m_period_in;
        stats.period_reads_out = m_period_out;
        for (const std::string& id : m_connection_order) {
            const Connection& conn = m_connections.at(id);
            stats.clients.push_back(ClientCounts{conn.reads_in, conn.reads_out});
        }
        // A period runs from one statistics request to the next.
        m_period_in = 0;
        m_period_out = 0;
        return Reply::built(ipc_tools::RETURN_STATISTICS, build_stats(stats));
    }

    std::string state_json() const {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        const auto string_array = [&](const char* key, const auto& items) {
            w.Key(key);
            w.StartArray();
            for (const std::string& item : items) {
                w.String(item.c_str(), static_cast<rapidjson::SizeType>(item.size()));
            }
            w.EndArray();
        };
        w.StartObject();
        w.Key("ServerInformation");
        w.StartObject();
        w.Key("server_name");
        w.String("plinx_sim_server");
        w.Key("version");
        w.String(m_options.server_version.c_str());
        w.Key("protocol_version");
        w.String("7.0.0");
        w.Key("endpoint");
        w.String(m_endpoint.c_str());
        w.Key("instant");
        w.Bool(m_options.instant);
        w.Key("called_blocks_per_read");
        w.Uint(m_blocks_per_read);
        w.Key("max_reads_per_client");
        w.Uint64(m_max_reads);
        std::vector<std::string> config_names;
        for (const ModelConfig& c : m_options.configs) {
            config_names.push_back(c.name);
        }
        string_array("configs", config_names);
        string_array("loaded_configs", m_loaded_configs);
        std::vector<std::string> index_names;
        for (const auto& index : m_indices) {
            index_names.push_back(index.first);
        }
        string_array("loaded_indices", index_names);
        string_array("loaded_bed_files", m_loaded_beds);
        w.Key("num_clients");
        w.Uint64(m_connections.size());
        w.Key("lifetime_reads_in");
        w.Uint64(m_lifetime_in);
        w.Key("lifetime_reads_out");
        w.Uint64(m_lifetime_out);
        w.EndObject();
        w.Key("Clients");
        w.StartArray();
        for (const std::string& id : m_connection_order) {
            const Connection& conn = m_connections.at(id);
            w.StartObject();
            w.Key("connection_id");
            w.String(id.c_str());
            w.Key("client_name");
            w.String(conn.info.client_name.c_str());
            w.Key("config_name");
            w.String(conn.info.config_name.c_str());
            w.Key("priority");
            w.Uint(conn.priority);
            w.Key("reads_in");
            w.Uint(conn.reads_in);
            w.Key("reads_out");
            w.Uint(conn.reads_out);
            w.Key("reads_pending");
            w.Uint64(conn.pending());
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        return buffer.GetString();
    }

    void forget_everything() {
        m_connections.clear();
        m_connection_order.clear();
        m_loaded_configs.clear();
        m_indices.clear();
        m_loaded_beds.clear();
        m_load_progress.clear();
        m_lifetime_in = m_lifetime_out = m_period_in = m_period_out = 0;
        ++m_epoch;
    }

    const SimServerOptions& m_options;
    FaultScript& m_faults;
    RequestLog& m_log;
    zmq::context_t m_context;
    std::unique_ptr<zmq::socket_t> m_socket;        // used by the serving thread only while it runs
    std::vector<Delayed> m_delayed;                 // serving thread only
    std::map<MessageType, std::string> m_prebuilt;  // serving thread only
    std::string m_scratch;                          // serving thread only

    mutable std::mutex m_state_mutex;  // guards everything below
    std::string m_endpoint;
    uint32_t m_blocks_per_read = 1;
    size_t m_max_reads = 0;
    unsigned m_loading_replies = 0;
    std::map<std::string, Connection> m_connections;
    std::vector<std::string> m_connection_order;
    std::set<std::string> m_loaded_configs;
    std::vector<std::pair<std::string, std::string>> m_indices;  // name, SAM header
    std::set<std::string> m_loaded_beds;
    std::map<std::pair<MessageType, std::string>, unsigned> m_load_progress;
    uint64_t m_epoch = 1;
    uint64_t m_connection_counter = 0;
    uint64_t m_lifetime_in = 0, m_lifetime_out = 0, m_period_in = 0, m_period_out = 0;
    uint64_t m_total_in = 0, m_total_out = 0;
    std::map<uint32_t, CalledRead> m_results;
    std::optional<CalledRead> m_instant_call;
    std::vector<std::string> m_instant_blocks;
};

// ---------------------------------------------------------------------------------------

SimServer::SimServer(SimServerOptions options)
    : m_options(std::move(options)), m_impl(std::make_unique<Impl>(m_options, m_faults, m_log)) {}

SimServer::~SimServer() {
    stop();
}

void SimServer::start(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(m_control_mutex);
    if (m_thread.joinable()) {
        throw std::logic_error("SimServer already running");
    }
    std::string bind_to = endpoint;
    if (bind_to.empty()) {
        bind_to = m_endpoint.empty() ? "tcp://127.0.0.1:*" : m_endpoint;
    }
    m_endpoint = m_impl->open(bind_to);
    m_bind_endpoint = bind_to;
    m_impl->set_endpoint(m_endpoint);
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void SimServer::stop() {
    // The serving thread never takes m_control_mutex, so joining under it cannot deadlock;
    // holding it keeps a concurrent start() from reopening the socket mid-stop.
    std::lock_guard<std::mutex> lock(m_control_mutex);
    if (!m_thread.joinable()) {
        return;
    }
    m_stop = true;
    m_thread.join();
    m_impl->close();
}

bool SimServer::running() const {
    std::lock_guard<std::mutex> lock(m_control_mutex);
    return m_thread.joinable();
}

void SimServer::run() {
    while (!m_stop) {
        try {
            m_impl->poll_once();
        } catch (const zmq::error_t& e) {
            // An interrupted poll is retried; any other socket failure ends serving rather
            // than terminating the test process from this thread.
            if (e.num() != EINTR) {
                std::fprintf(stderr, "plinx_testing::SimServer stops serving: %s\n", e.what());
                return;
            }
        }
    }
}

std::string SimServer::endpoint() const {
    std::lock_guard<std::mutex> lock(m_control_mutex);
    return m_endpoint;
}

std::string SimServer::address() const {
    const std::string bound = endpoint();
    const std::string tcp = "tcp://";
    if (bound.compare(0, tcp.size(), tcp) == 0) {
        return bound.substr(tcp.size());
    }
    return bound;
}

void SimServer::restart() {
    m_impl->restart();
}
void SimServer::set_max_reads_per_client(size_t max_reads) {
    m_impl->set_max_reads(max_reads);
}
void SimServer::set_called_blocks_per_read(uint32_t blocks) {
    m_impl->set_blocks(blocks);
}
void SimServer::set_loading_replies(unsigned replies) {
    m_impl->set_loading_replies(replies);
}
std::vector<std::string> SimServer::connection_ids() const {
    return m_impl->connection_ids();
}
uint64_t SimServer::reads_in() const {
    return m_impl->reads_in();
}
uint64_t SimServer::reads_out() const {
    return m_impl->reads_out();
}
std::optional<CalledRead> SimServer::returned_read(uint32_t read_tag) const {
    return m_impl->returned_read(read_tag);
}

CallContext SimServer::context(const std::string& config_name, uint32_t flags,
                               const std::string& barcode_kits, const std::string& index,
                               const std::string& bed) const {
    return make_call_context(m_options, config_name, flags, barcode_kits, index, bed);
}

CallContext make_call_context(const SimServerOptions& options, const std::string& config_name,
                              uint32_t flags, const std::string& barcode_kits,
                              const std::string& index, const std::string& bed) {
    CallContext context;
    const auto config = std::find_if(options.configs.begin(), options.configs.end(),
                                     [&](const ModelConfig& c) { return c.name == config_name; });
    if (config == options.configs.end()) {
        throw std::invalid_argument("unknown config: " + config_name);
    }
    context.config = *config;
    for (const std::string& kit_name : split_list(barcode_kits)) {
        const auto kit =
            std::find_if(options.barcode_kits.begin(), options.barcode_kits.end(),
                         [&](const OfferedBarcodeKit& k) { return k.kit_name == kit_name; });
        if (kit == options.barcode_kits.end()) {
            throw std::invalid_argument("unknown barcode kit: " + kit_name);
        }
        context.barcode_kits.push_back(*kit);
    }
    context.alignment_index = index;
    context.bed_file = index.empty() ? std::string() : bed;
    context.disable_events = (flags & 1) != 0;
    context.pull_state_data = (flags & 2) != 0;
    return context;
}

}  // namespace plinx_testing
