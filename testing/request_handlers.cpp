/*
 * Answers each decoded request of the simulated server, with all server state held in
 * RequestHandlers: loaded files, connections, their reads and the read counters. handle() first
 * answers the types that need no connection (loads, lists, statistics, state, connect, terminate),
 * then looks up the connection for the rest. A read goes through raw_block (assembled in
 * `assembling`, then queued in `ready`), first_called_block (called by fake_basecall and split
 * into slices, with any further slices parked in `in_flight`), next_called_block, and finish_read,
 * which counts it out. In instant mode, one cached result and its pre-built blocks serve every
 * read, with each read's tag written into the bytes.
 */
#include "testing/request_handlers.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <flatbuffers/flatbuffers.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zmq.hpp>

#include "testing/reply_builder.h"

namespace plinx_testing {
namespace {

using ipc_tools::MessageType;

// A client may send reads of any length, but one read above this many samples is refused
// rather than allowed to exhaust memory.
constexpr uint64_t MAX_SAMPLES_PER_READ = uint64_t{1} << 28;

// Keeps a scripted malformation only when build_lists can apply it (a lists kind or
// model_stride_zero). Any other kind becomes nullopt, so the lists reply goes out well-formed and
// its used_malformed is false.
std::optional<Malformed> lists_kind(std::optional<Malformed> kind) {
    if (kind && (is_lists_kind(*kind) || *kind == Malformed::model_stride_zero)) {
        return kind;
    }
    return std::nullopt;
}

// Same filter for called-block replies: a lists kind scripted on a GET_*_CALLED_BLOCK request is
// dropped here and does not reach build_called_block.
std::optional<Malformed> called_kind(std::optional<Malformed> kind) {
    if (kind && is_called_block_kind(*kind)) {
        return kind;
    }
    return std::nullopt;
}

}  // namespace

// getline yields an empty item for each doubled, leading or trailing comma, and those are dropped,
// so "A,,B," gives {"A", "B"}. An empty text gives an empty list, and a connection made with it
// has no barcode kits.
std::vector<std::string> split_kit_list(const std::string& text) {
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

// The header is the same for every index except the CL field, which carries the index name. Two
// loaded indices therefore differ only in their last line.
std::string index_header(const std::string& index) {
    return "@HD\tVN:1.6\tSO:unknown\n"
           "@SQ\tSN:chr1\tLN:248956422\n"
           "@SQ\tSN:chr2\tLN:242193529\n"
           "@SQ\tSN:chr3\tLN:198295559\n"
           "@PG\tID:plinx_sim_server\tPN:plinx_sim_server\tCL:" +
           index + "\n";
}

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

CalledRead instant_called_read(const SimServerOptions& options) {
    CallContext context;
    context.config = options.configs.empty() ? ModelConfig{} : options.configs[0];
    RawRead read = stand_in_read(1);
    read.samples.resize(4000, 17);
    return fake_basecall(read, context);
}

// m_options is held by reference, so the options object must outlive this one. A configured block
// count of 0 is raised to 1, so every read goes back in at least one block.
RequestHandlers::RequestHandlers(const SimServerOptions& options)
    : m_options(options),
      m_blocks_per_read(std::max<uint32_t>(1, options.called_blocks_per_read)),
      m_max_reads(options.max_reads_per_client),
      m_loading_replies(options.loading_replies) {}

// Clearing m_instant_blocks makes instant_blocks() rebuild the pre-built blocks with the new split
// on its next use. The cached instant result is kept, because building it does not use the block
// count.
void RequestHandlers::set_blocks(uint32_t blocks) {
    m_blocks_per_read = std::max<uint32_t>(1, blocks);
    m_instant_blocks.clear();
}

// Returns a copy. Results are stored only when keep_results is set and instant mode is off (see
// finish_read), so in instant mode this always gives nullopt.
std::optional<CalledRead> RequestHandlers::returned_read(uint32_t tag) const {
    const auto it = m_results.find(tag);
    if (it == m_results.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Reads only the request and touches no handler state, which is why it can be static. Fields come
// from whichever content table is present: SimpleRequestData gives value and text, and
// ReadBlockData gives the block fields. num_samples is 0 when raw_data is absent, and absent
// strings leave their fields at their defaults.
LoggedRequest RequestHandlers::describe(const ipc_tools::Message& request) {
    LoggedRequest entry;
    entry.type = request.type;
    if (request.empty()) {
        entry.text = request.type == ipc_tools::INVALID_PROTOCOL ? "invalid protocol"
                                                                 : "undecodable message";
        return entry;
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
    if (const plinx_ipc::ReadBlockData* block = root->content_as_ReadBlockData()) {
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
    return entry;
}

SimReply RequestHandlers::handle(const ipc_tools::Message& request) {
    return handle(request, describe(request));
}

// The same filtered kind feeds both the builder and used_malformed, so the flag always matches
// what the bytes carry.
SimReply RequestHandlers::lists(const ListsContent& content,
                                std::optional<Malformed> malformed) const {
    SimReply r =
        SimReply::built(ipc_tools::RETURN_CONFIGS, build_lists(content, lists_kind(malformed)));
    r.used_malformed = lists_kind(malformed).has_value();
    return r;
}

// An empty request gets BAD_REQUEST before any state is touched. Dispatch uses entry.type and
// entry.value rather than re-reading the request, so `entry` must describe this same request. The
// six types that break out of the first switch need a known connection id; an unknown or already
// disconnected id gets CLIENT_NOT_RECOGNISED.
SimReply RequestHandlers::handle(const ipc_tools::Message& request, const LoggedRequest& entry,
                                 std::optional<Malformed> malformed) {
    if (request.empty()) {
        return SimReply::simple(ipc_tools::BAD_REQUEST, 0,
                                request.type == ipc_tools::INVALID_PROTOCOL
                                    ? "Invalid protocol identifier"
                                    : "Could not interpret request");
    }
    switch (entry.type) {
        case ipc_tools::LOAD_CONFIG:
        case ipc_tools::LOAD_INDEX:
        case ipc_tools::LOAD_BED:
            // The file name travels in the request's text.
            return load(entry.type, entry.text);
        case ipc_tools::GET_CONFIGS:
            // Each list request fills exactly one member, so the reply holds only that list.
            // Indices come from m_indices (those loaded so far), not from the options.
            return lists(ListsContent{&m_options.configs, nullptr, nullptr, nullptr}, malformed);
        case ipc_tools::GET_INDICES:
            return lists(ListsContent{nullptr, &m_indices, nullptr, nullptr}, malformed);
        case ipc_tools::GET_BARCODE_KITS:
            return lists(ListsContent{nullptr, nullptr, &m_options.barcode_kits, nullptr},
                         malformed);
        case ipc_tools::GET_LAMP_KITS:
            return lists(ListsContent{nullptr, nullptr, nullptr, &m_options.lamp_kits}, malformed);
        case ipc_tools::GET_STATISTICS:
            return statistics();
        case ipc_tools::GET_STATE:
            return SimReply::simple(ipc_tools::RETURN_STATE, 0, state_json());
        case ipc_tools::CONNECT:
            // The request value carries the priority, and the text carries the connection string.
            return connect(entry.value, entry.text);
        case ipc_tools::TERMINATE:
            // Answered as a real server would, but the simulation keeps serving.
            return SimReply::simple(ipc_tools::SHUTTING_DOWN);
        case ipc_tools::DISCONNECT:
        case ipc_tools::HEARTBEAT_PING:
        case ipc_tools::PASS_FIRST_RAW_BLOCK:
        case ipc_tools::PASS_NEXT_RAW_BLOCK:
        case ipc_tools::GET_FIRST_CALLED_BLOCK:
        case ipc_tools::GET_NEXT_CALLED_BLOCK:
            break;
        default:
            return SimReply::simple(
                ipc_tools::BAD_REQUEST, 0,
                "Unexpected message type: " + ipc_tools::message_type_as_string(entry.type));
    }

    const auto it = m_connections.find(entry.connection_id);
    if (it == m_connections.end()) {
        return SimReply::simple(ipc_tools::CLIENT_NOT_RECOGNISED);
    }
    Connection& conn = it->second;
    switch (entry.type) {
        case ipc_tools::DISCONNECT:
            // Erasing the connection also drops its assembling, ready and in-flight reads, none of
            // them counted out. m_connection_order must be kept in step, because statistics() and
            // state_json() call at() on every id in it, and at() throws on a missing id.
            m_connections.erase(it);
            m_connection_order.erase(std::remove(m_connection_order.begin(),
                                                 m_connection_order.end(), entry.connection_id),
                                     m_connection_order.end());
            return SimReply::simple(ipc_tools::DISCONNECTED);
        case ipc_tools::HEARTBEAT_PING:
            return SimReply::simple(ipc_tools::HEARTBEAT_ECHO);
        case ipc_tools::PASS_FIRST_RAW_BLOCK:
        case ipc_tools::PASS_NEXT_RAW_BLOCK:
            return raw_block(conn, entry.type == ipc_tools::PASS_FIRST_RAW_BLOCK,
                             *request.get_message_data()->content_as_ReadBlockData());
        case ipc_tools::GET_FIRST_CALLED_BLOCK:
            // For GET_FIRST_CALLED_BLOCK the request value carries flags; for
            // GET_NEXT_CALLED_BLOCK it carries the read tag.
            return first_called_block(conn, entry.value, called_kind(malformed));
        default:
            // Only GET_NEXT_CALLED_BLOCK reaches this point, since every other type has returned
            // by now.
            return next_called_block(conn, entry.value, called_kind(malformed));
    }
}

// This looks at state before the request is handled, because handle() pops the read it reports on.
// An unknown connection id does not count.
bool RequestHandlers::counts_for_faults(const LoggedRequest& entry) const {
    if (entry.type != ipc_tools::GET_FIRST_CALLED_BLOCK) {
        return true;
    }
    const auto it = m_connections.find(entry.connection_id);
    return it != m_connections.end() && (!it->second.ready.empty() || it->second.lost_reads);
}

// An unknown id is ignored. Reads in flight lose their remaining blocks too, so a later
// GET_NEXT_CALLED_BLOCK for one of their tags gets BAD_REQUEST.
void RequestHandlers::lose_reads(const std::string& connection_id) {
    const auto it = m_connections.find(connection_id);
    if (it != m_connections.end()) {
        Connection& conn = it->second;
        conn.assembling.clear();
        conn.ready.clear();
        conn.in_flight.clear();
        conn.lost_reads = true;
    }
}

// Checks run in this order: no name given, a file listed as unloadable, a config name not offered
// (configs only), and already loaded. A file not yet loaded answers LOADING m_loading_replies
// times, counted per type and file, before it loads. With loading_replies 2, the first two
// requests get LOADING and the third loads the file and gets SUCCESS.
SimReply RequestHandlers::load(MessageType type, const std::string& file) {
    const char* what = type == ipc_tools::LOAD_CONFIG  ? "basecall config"
                       : type == ipc_tools::LOAD_INDEX ? "alignment index"
                                                       : "bed file";
    if (file.empty()) {
        return SimReply::simple(ipc_tools::REQUEST_FAILED, 0, std::string("No ") + what + " given");
    }
    if (m_options.unloadable_files.count(file) != 0) {
        return SimReply::simple(ipc_tools::REQUEST_FAILED, 0,
                                std::string("Could not load ") + what + " '" + file + "'");
    }
    if (type == ipc_tools::LOAD_CONFIG && !find_config(file)) {
        return SimReply::simple(ipc_tools::REQUEST_FAILED, 0,
                                "Unknown basecall config '" + file + "'");
    }
    if (is_loaded(type, file)) {
        return SimReply::simple(ipc_tools::SUCCESS);
    }
    // operator[] creates a zero counter the first time this type and file are requested. The
    // counter is never reset here, but once the file loads, is_loaded answers first.
    unsigned& progress = m_load_progress[{type, file}];
    if (progress < m_loading_replies) {
        ++progress;
        return SimReply::simple(ipc_tools::LOADING);
    }
    if (type == ipc_tools::LOAD_CONFIG) {
        m_loaded_configs.insert(file);
    } else if (type == ipc_tools::LOAD_INDEX) {
        // The index is kept with its generated SAM header, so GET_INDICES and connect both see it.
        m_indices.emplace_back(file, index_header(file));
    } else {
        m_loaded_beds.insert(file);
    }
    return SimReply::simple(ipc_tools::SUCCESS);
}

// Indices live in a vector, which keeps load order and headers, so they need a linear search.
// LOAD_BED and any other type are looked up in the bed set.
bool RequestHandlers::is_loaded(MessageType type, const std::string& file) const {
    if (type == ipc_tools::LOAD_CONFIG) {
        return m_loaded_configs.count(file) != 0;
    }
    if (type == ipc_tools::LOAD_INDEX) {
        return std::any_of(m_indices.begin(), m_indices.end(),
                           [&](const auto& index) { return index.first == file; });
    }
    return m_loaded_beds.count(file) != 0;
}

// The pointer points into m_options.configs and stays valid as long as the options do. When
// several configs share a name, the first one wins.
const ModelConfig* RequestHandlers::find_config(const std::string& name) const {
    for (const ModelConfig& c : m_options.configs) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

// Nothing is stored and the id counter is not advanced until every check has passed, so a refused
// connect leaves no trace. A config must be both offered and loaded. Each named barcode kit must
// be offered, and the first unknown one refuses the connection. An unknown lamp kit is also
// reported as INVALID_BARCODE_KIT. A named index or bed file must already be loaded.
SimReply RequestHandlers::connect(uint32_t priority, const std::string& text) {
    std::string error;
    const boost::optional<ipc_tools::ConnectionInfo> parsed =
        ipc_tools::ConnectionInfo::parse(text, error);
    if (!parsed) {
        return SimReply::simple(ipc_tools::BAD_REQUEST, 0, error);
    }
    const ipc_tools::ConnectionInfo& info = *parsed;
    const ModelConfig* config = find_config(info.config_name);
    if (!config || m_loaded_configs.count(info.config_name) == 0) {
        return SimReply::simple(ipc_tools::INVALID_CONFIG);
    }
    CallContext context;
    context.config = *config;
    for (const std::string& kit_name : split_kit_list(info.barcode_kits)) {
        const auto kit =
            std::find_if(m_options.barcode_kits.begin(), m_options.barcode_kits.end(),
                         [&](const OfferedBarcodeKit& k) { return k.kit_name == kit_name; });
        if (kit == m_options.barcode_kits.end()) {
            return SimReply::simple(ipc_tools::INVALID_BARCODE_KIT);
        }
        context.barcode_kits.push_back(*kit);
    }
    if (info.barcoding_options.lamp_kit) {
        const std::string& lamp = *info.barcoding_options.lamp_kit;
        const bool known = std::any_of(m_options.lamp_kits.begin(), m_options.lamp_kits.end(),
                                       [&](const OfferedLampKit& k) { return k.kit_name == lamp; });
        if (!known) {
            return SimReply::simple(ipc_tools::INVALID_BARCODE_KIT);
        }
    }
    if (!info.alignment_index_file.empty() &&
        !is_loaded(ipc_tools::LOAD_INDEX, info.alignment_index_file)) {
        return SimReply::simple(ipc_tools::INVALID_INDEX);
    }
    if (!info.bed_file.empty() && !is_loaded(ipc_tools::LOAD_BED, info.bed_file)) {
        return SimReply::simple(ipc_tools::INVALID_BED);
    }
    if (info.alignment_type == "full" &&
        m_options.indices_without_sequence.count(info.alignment_index_file) != 0) {
        return SimReply::simple(ipc_tools::INDEX_NO_SEQ);
    }
    context.alignment_index = info.alignment_index_file;
    // The bed file is kept only when an alignment index is named; without one it is dropped, even
    // though it passed the check above.
    context.bed_file = info.alignment_index_file.empty() ? std::string() : info.bed_file;

    Connection conn;
    // The epoch starts at 1, so the first connection is "sim-1-1". forget_everything bumps the
    // epoch without resetting the counter, so the first connection after one reset is, for
    // example, "sim-2-4", and no id comes back after a restart.
    conn.id = "sim-" + std::to_string(m_epoch) + "-" + std::to_string(++m_connection_counter);
    conn.info = info;
    conn.connection_string = text;
    conn.priority = priority;
    conn.context = std::move(context);
    // The id is copied before conn is moved into the map, where it is needed as the key.
    const std::string id = conn.id;
    m_connections.emplace(id, std::move(conn));
    m_connection_order.push_back(id);
    return SimReply::simple(ipc_tools::CONNECTED, 0, id);
}

// The limit counts the reads a connection has assembling, ready and in flight; 0 means no limit. A
// follow-on block whose tag is not being assembled is refused without any state change.
SimReply RequestHandlers::raw_block(Connection& conn, bool first,
                                    const plinx_ipc::ReadBlockData& block) {
    const uint32_t tag = block.read_tag();
    const auto* samples = block.raw_data();
    const size_t count = samples ? samples->size() : 0;
    PendingRead* pending = nullptr;
    if (first) {
        if (m_max_reads != 0 && conn.pending() >= m_max_reads) {
            return SimReply::simple(ipc_tools::NOT_READY);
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
            return SimReply::simple(ipc_tools::BAD_REQUEST, 0,
                                    "No read being assembled with read tag " + std::to_string(tag));
        }
        pending = &it->second;
    }
    // The check runs before any append. A read that would pass the limit is discarded entirely,
    // including the blocks already received. In instant mode samples are never stored, so only a
    // single block larger than the limit can trip it.
    if (pending->read.samples.size() + count > MAX_SAMPLES_PER_READ) {
        conn.assembling.erase(tag);
        return SimReply::simple(ipc_tools::BAD_REQUEST, 0,
                                "Read " + std::to_string(tag) + " exceeds the sample limit");
    }
    if (!m_options.instant && samples) {
        // Blocks are appended in arrival order: a reordered block changes the read.
        pending->read.samples.insert(pending->read.samples.end(), samples->begin(), samples->end());
    }
    // Completion counts blocks and ignores block_index, so any three blocks carrying a tag finish
    // a three-block read. A num_blocks of 0 or 1 finishes the read on its first block.
    ++pending->received;
    if (pending->received >= pending->num_blocks) {
        // The read must be moved out before erase(), because `pending` points into the map entry
        // that erase() destroys.
        conn.ready.push_back(std::move(pending->read));
        conn.assembling.erase(tag);
        // Per-connection, lifetime, period (reset by statistics) and total counters all advance.
        // forget_everything never resets the total counters.
        ++conn.reads_in;
        ++m_lifetime_in;
        ++m_period_in;
        ++m_total_in;
    }
    return SimReply::simple(ipc_tools::RAW_BLOCK_ACCEPTED);
}

SimReply RequestHandlers::first_called_block(Connection& conn, uint32_t flags,
                                             std::optional<Malformed> malformed) {
    // Lost reads are reported once, as NONE_PENDING 1, and the flag is cleared; after that an
    // empty queue gives NONE_PENDING 0. Reads leave in the order they were completed.
    if (conn.lost_reads) {
        conn.lost_reads = false;
        return SimReply::simple(ipc_tools::NONE_PENDING, 1);
    }
    if (conn.ready.empty()) {
        return SimReply::simple(ipc_tools::NONE_PENDING, 0);
    }
    RawRead raw = std::move(conn.ready.front());
    conn.ready.pop_front();
    const uint32_t tag = raw.read_tag;

    // This path applies only when instant blocks hold one slice and no malformation is scripted.
    // The read is counted out at once; nothing enters in_flight and no result is kept.
    if (m_options.instant && !malformed && instant_blocks().size() == 1) {
        // A read that goes back in one block needs no result of its own: the pre-built
        // block with this read's tag is the whole answer.
        count_read_out(conn);
        return SimReply::built(ipc_tools::RETURN_FIRST_CALLED_BLOCK, instant_block(0, tag));
    }

    InFlight flight;
    if (m_options.instant) {
        // Instant mode copies the cached result and gives it this read's tag and id; the read's
        // samples are not called.
        flight.call = instant_call();
        flight.call.read_tag = tag;
        flight.call.read_id = raw.read_id;
    } else {
        CallContext context = conn.context;
        // Bit 0 of the flags disables events and bit 1 pulls state data. They are set on a copy,
        // so the connection's stored context never holds them.
        context.disable_events = (flags & 1) != 0;
        context.pull_state_data = (flags & 2) != 0;
        flight.call = fake_basecall(raw, context);
    }
    flight.slices = split_called_read(flight.call, m_blocks_per_read);
    SimReply reply;
    if (m_options.instant && !malformed) {
        reply = SimReply::built(ipc_tools::RETURN_FIRST_CALLED_BLOCK, instant_block(0, tag));
    } else {
        reply = SimReply::built(ipc_tools::RETURN_FIRST_CALLED_BLOCK,
                                build_called_block(flight.call, flight.slices[0], malformed));
    }
    reply.used_malformed = malformed.has_value();
    // A read with more than one slice is parked under its tag, with `next` at 1, and is counted
    // out only when its last block is sent.
    if (flight.slices.size() > 1) {
        conn.in_flight[tag] = std::move(flight);
    } else {
        finish_read(conn, std::move(flight.call));
    }
    return reply;
}

// The tag comes from the request value. With 3 slices, the first call sends slice 1; the second
// sends slice 2, `next` reaches 3, and the read is finished.
SimReply RequestHandlers::next_called_block(Connection& conn, uint32_t tag,
                                            std::optional<Malformed> malformed) {
    const auto it = conn.in_flight.find(tag);
    if (it == conn.in_flight.end()) {
        return SimReply::simple(
            ipc_tools::BAD_REQUEST, 0,
            "No called read being returned with read tag " + std::to_string(tag));
    }
    InFlight& flight = it->second;
    const size_t index = flight.next++;
    SimReply reply;
    if (m_options.instant && !malformed) {
        reply = SimReply::built(ipc_tools::RETURN_NEXT_CALLED_BLOCK,
                                instant_block(static_cast<uint32_t>(index), tag));
    } else {
        reply = SimReply::built(ipc_tools::RETURN_NEXT_CALLED_BLOCK,
                                build_called_block(flight.call, flight.slices[index], malformed));
    }
    reply.used_malformed = malformed.has_value();
    if (flight.next >= flight.slices.size()) {
        // The result is moved out before erase(), because `flight` refers into the entry being
        // erased.
        CalledRead call = std::move(flight.call);
        conn.in_flight.erase(it);
        finish_read(conn, std::move(call));
    }
    return reply;
}

// Mirrors the in-counters of raw_block: per connection, lifetime, period and total.
void RequestHandlers::count_read_out(Connection& conn) {
    ++conn.reads_out;
    ++m_lifetime_out;
    ++m_period_out;
    ++m_total_out;
}

// Results are keyed by tag, so a later read with the same tag overwrites an earlier one.
void RequestHandlers::finish_read(Connection& conn, CalledRead call) {
    count_read_out(conn);
    if (m_options.keep_results && !m_options.instant) {
        const uint32_t tag = call.read_tag;
        m_results[tag] = std::move(call);
    }
}

// Instant mode: one result, called once, and its blocks built once with a stored tag
// that each reply rewrites.
const CalledRead& RequestHandlers::instant_call() {
    if (!m_instant_call) {
        m_instant_call = instant_called_read(m_options);
    }
    return *m_instant_call;
}
// Built lazily on first use, and again after set_blocks() clears the cache. Each block is built
// with the cached result's own tag, and the tag's byte offset is recorded for instant_block. When
// read_tag_offset finds no stored field, NO_TAG_FIELD is recorded and that block goes out with the
// tag it was built with.
const std::vector<std::string>& RequestHandlers::instant_blocks() {
    if (m_instant_blocks.empty()) {
        const CalledRead& call = instant_call();
        std::vector<std::string> blocks;
        std::vector<size_t> offsets;
        for (const CalledBlockSlice& slice : split_called_read(call, m_blocks_per_read)) {
            blocks.push_back(build_called_block(call, slice));
            offsets.push_back(read_tag_offset(blocks.back()).value_or(NO_TAG_FIELD));
        }
        m_instant_blocks = std::move(blocks);
        m_instant_tag_offsets = std::move(offsets);
    }
    return m_instant_blocks;
}
// An index past the end is clamped to the last block: with 2 blocks, index 5 gives block 1. The
// cached bytes are copied, and WriteScalar writes the tag little-endian at the recorded offset,
// leaving the cache untouched.
std::string RequestHandlers::instant_block(uint32_t index, uint32_t tag) {
    const std::vector<std::string>& blocks = instant_blocks();
    const size_t at = std::min<size_t>(index, blocks.size() - 1);
    std::string bytes = blocks[at];
    if (m_instant_tag_offsets[at] != NO_TAG_FIELD) {
        flatbuffers::WriteScalar(&bytes[m_instant_tag_offsets[at]], tag);
    }
    return bytes;
}

// Clients are listed in the order they connected, with their counts since connecting.
SimReply RequestHandlers::statistics() {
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
    return SimReply::built(ipc_tools::RETURN_STATISTICS, build_stats(stats));
}

// The lambda accepts any container of strings, both sets and vectors. loaded_configs and
// loaded_bed_files come out sorted, because they are sets; configs and loaded_indices keep offered
// and load order. The connection string is written with its length, so it appears exactly as
// received.
std::string RequestHandlers::state_json() const {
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
        w.Key("connection_string");
        w.String(conn.connection_string.c_str(),
                 static_cast<rapidjson::SizeType>(conn.connection_string.size()));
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

// Stored results, the instant caches, the total counters and the setters' values all survive a
// reset. The epoch bump keeps connection ids made after the reset distinct from earlier ones.
void RequestHandlers::forget_everything() {
    m_connections.clear();
    m_connection_order.clear();
    m_loaded_configs.clear();
    m_indices.clear();
    m_loaded_beds.clear();
    m_load_progress.clear();
    m_lifetime_in = m_lifetime_out = m_period_in = m_period_out = 0;
    ++m_epoch;
}

}  // namespace plinx_testing
