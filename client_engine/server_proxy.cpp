/*
 * Sends one-shot queries to a basecall server and turns the FlatBuffers replies into plain
 * records. Each public query calls exchange for a single request and reply, checks the reply's
 * message type, and then reads the payload through root_of or server_lists. A reply of the wrong
 * type goes to throw_invalid_reply, and a payload missing a part goes to throw_malformed_reply.
 * Kit lists pass through an extract function, which charges a per-reply ListBudget before each
 * copy, and then through a create function that builds each record. Statistics go straight to
 * get_stats_from_message.
 */
#include "client_engine/server_proxy.h"

#include "common/tracing/trace_domain.h"
#include "ipc/request_broker.h"

namespace basecall_service {
namespace server_proxy {

namespace {

using Domain = common::tracing::TraceDomainHelper<Trace>;

// Names the message type in the exception text. It also writes that text to the trace when one is
// given. The state and statistics queries pass their trace, while the kit queries pass null, so
// for them the text is only thrown.
[[noreturn]] void throw_invalid_reply(const std::string& what, ipc_tools::MessageType type,
                                      common::tracing::Trace* trace) {
    const std::string message = "Could not retrieve " + what + " from server, invalid reply: " +
                                ipc_tools::message_type_as_string(type);
    if (trace != nullptr) {
        trace->message(message);
    }
    throw ipc_tools::InvalidResponse(message);
}

// Writes nothing to a trace; the text joins what was being read with the detail of what is
// missing.
[[noreturn]] void throw_malformed_reply(const std::string& what, const std::string& detail) {
    throw ipc_tools::InvalidResponse("Could not retrieve " + what +
                                     " from server, malformed reply: " + detail);
}

// One request, one reply, on a broker of our own that is closed on every way out.
ipc_tools::Message exchange(const std::string& address, unsigned int timeout,
                            ipc_tools::MessageType request_type) {
    ipc_tools::RequestBroker broker;
    broker.prepare_connection(address, timeout);
    // Only the message type is set; the other constructor arguments are empty strings and 0.
    ipc_tools::Message request(request_type, std::string(), 0, std::string());
    ipc_tools::Message reply;
    broker.send_request(request, reply);
    return reply;
}

// An empty reply gives null, so callers check one pointer instead of both the emptiness and the
// payload.
const plinx_ipc::MessageData* root_of(ipc_tools::Message& reply) {
    return reply.empty() ? nullptr : reply.get_message_data();
}

// Null when the reply is empty or when its content union holds another table type, because the
// generated content_as accessor returns null on a type mismatch.
const plinx_ipc::ServerListsData* server_lists(ipc_tools::Message& reply) {
    const auto* root = root_of(reply);
    return root ? root->content_as_ServerListsData() : nullptr;
}

// What the kits of one reply may take in memory: this many bytes per reply byte, plus a fixed
// allowance. Entries may share one table and texts may share one string (FlatBuffers lets any
// number of offsets point at one object), so without a bound a reply of S bytes could ask for
// about S * S / 4 bytes of copies. A server's own kits stay far below it.
constexpr std::uint64_t BYTES_PER_REPLY_BYTE = 16;
// Worked example: a 1000-byte reply allows 65536 + 16 * 1000 = 81536 bytes for one list.
constexpr std::uint64_t BYTES_PER_REPLY = 64 * 1024;

// Counts down the bytes one extract call may still copy. Each call makes its own budget, so the
// bound holds per list and per reply.
class ListBudget {
public:
    ListBudget(const char* what, const ipc_tools::Message& reply)
        : m_what(what), m_left(BYTES_PER_REPLY + BYTES_PER_REPLY_BYTE * reply.size()) {}

    void charge(std::uint64_t bytes) {
        // Comparing before subtracting keeps the unsigned m_left from wrapping below zero.
        if (bytes > m_left) {
            throw_malformed_reply(m_what, "the list takes more memory than the reply carries");
        }
        m_left -= bytes;
    }

private:
    const char* m_what;
    std::uint64_t m_left;
};

// An absent string costs nothing here; the create functions reject the required ones afterwards.
std::uint64_t text_size(const flatbuffers::String* text) {
    return text != nullptr ? text->size() : 0;
}

}  // namespace

// Expects RETURN_STATE carrying SimpleReplyData. An empty text is returned as it is, but a missing
// text throws.
std::string get_server_internal_state(std::string address, unsigned int timeout) {
    auto trace = Domain::create_trace("get_server_internal_state");
    auto reply = exchange(address, timeout, ipc_tools::MessageType::GET_STATE);
    if (reply.type != ipc_tools::MessageType::RETURN_STATE) {
        throw_invalid_reply("state", reply.type, &trace);
    }
    const auto* root = root_of(reply);
    const auto* payload = root ? root->content_as_SimpleReplyData() : nullptr;
    if (payload == nullptr || payload->text() == nullptr) {
        throw_malformed_reply("state", "RETURN_STATE without text");
    }
    return payload->text()->str();
}

// A wrong reply type throws before the payload is touched; the payload checks happen in
// extract_barcoding_arrangements.
std::vector<BarcodeKit> get_barcode_kits(std::string address, unsigned int timeout) {
    auto trace = Domain::create_trace("get_barcode_kits");
    auto reply = exchange(address, timeout, ipc_tools::MessageType::GET_BARCODE_KITS);
    if (reply.type != ipc_tools::MessageType::RETURN_CONFIGS) {
        throw_invalid_reply("barcode kits", reply.type, nullptr);
    }
    return extract_barcoding_arrangements(reply);
}

std::vector<LampKit> get_lamp_kits(std::string address, unsigned int timeout) {
    auto trace = Domain::create_trace("get_lamp_kits");
    auto reply = exchange(address, timeout, ipc_tools::MessageType::GET_LAMP_KITS);
    if (reply.type != ipc_tools::MessageType::RETURN_CONFIGS) {
        throw_invalid_reply("lamp kits", reply.type, nullptr);
    }
    return extract_lamp_arrangements(reply);
}

// Expects RETURN_STATISTICS whose content is a ServerStats table; anything else throws
// InvalidResponse.
ServerStatsRecord get_server_statistics(std::string address, unsigned int timeout) {
    auto trace = Domain::create_trace("get_server_statistics");
    auto reply = exchange(address, timeout, ipc_tools::MessageType::GET_STATISTICS);
    if (reply.type != ipc_tools::MessageType::RETURN_STATISTICS) {
        throw_invalid_reply("statistics", reply.type, &trace);
    }
    const auto* root = root_of(reply);
    const auto* stats = root ? root->content_as_ServerStats() : nullptr;
    if (stats == nullptr) {
        throw_malformed_reply("statistics", "RETURN_STATISTICS without its table");
    }
    return get_stats_from_message(*stats);
}

// Rejects a reply with no list before any allocation. It then charges the record slots before
// reserve, so an entry count far beyond what the reply can justify throws instead of reserving a
// huge vector.
std::vector<BarcodeKit> extract_barcoding_arrangements(ipc_tools::Message& reply) {
    auto trace = Domain::create_trace("extract_barcoding_arrangements");
    const auto* lists = server_lists(reply);
    const auto* kits = lists ? lists->barcode_kits() : nullptr;
    if (kits == nullptr) {
        throw_malformed_reply("barcode kits", "RETURN_CONFIGS without a barcode kit list");
    }
    ListBudget budget("barcode kits", reply);
    // The product is taken in 64 bits, so a large 32-bit count cannot overflow it.
    budget.charge(std::uint64_t{sizeof(BarcodeKit)} * kits->size());
    std::vector<BarcodeKit> result;
    result.reserve(kits->size());
    for (flatbuffers::uoffset_t i = 0; i < kits->size(); ++i) {
        const auto* definition = kits->Get(i);
        if (definition == nullptr) {
            throw_malformed_reply("barcode kits", "empty barcode kit entry");
        }
        // Charges both texts before create_barcode_kit copies them. A string shared by many
        // entries is charged once per reference, and that is the case the bound guards.
        budget.charge(text_size(definition->kit_name()) +
                      text_size(definition->barcode_name_format()));
        result.push_back(create_barcode_kit(*definition));
    }
    return result;
}

// Rejects an entry without its name or name format. Called on its own, it copies without any
// budget.
BarcodeKit create_barcode_kit(const plinx_ipc::BarcodeKitDefinition& definition) {
    auto trace = Domain::create_trace("create_barcode_kit");
    if (definition.kit_name() == nullptr || definition.barcode_name_format() == nullptr) {
        throw_malformed_reply("barcode kits", "barcode kit entry without its name or name format");
    }
    BarcodeKit kit;
    kit.kit_name = definition.kit_name()->str();
    // u32 on the wire; values above INT_MAX read as negative, as the record is int.
    kit.first_index = static_cast<int>(definition.first_index());
    kit.last_index = static_cast<int>(definition.last_index());
    kit.first_inner_index = static_cast<int>(definition.first_inner_index());
    kit.last_inner_index = static_cast<int>(definition.last_inner_index());
    // The three flags are copied unchanged.
    kit.is_dual = definition.is_dual();
    kit.is_both_ends = definition.is_both_ends();
    kit.uses_barcode_12a = definition.uses_barcode_12a();
    kit.barcode_name_format = definition.barcode_name_format()->str();
    return kit;
}

// Works like extract_barcoding_arrangements, and also charges each target list: one std::string
// slot per target plus each target's text.
std::vector<LampKit> extract_lamp_arrangements(ipc_tools::Message& reply) {
    auto trace = Domain::create_trace("extract_lamp_arrangements");
    const auto* lists = server_lists(reply);
    const auto* kits = lists ? lists->lamp_kits() : nullptr;
    if (kits == nullptr) {
        throw_malformed_reply("lamp kits", "RETURN_CONFIGS without a lamp kit list");
    }
    ListBudget budget("lamp kits", reply);
    budget.charge(std::uint64_t{sizeof(LampKit)} * kits->size());
    std::vector<LampKit> result;
    result.reserve(kits->size());
    for (flatbuffers::uoffset_t i = 0; i < kits->size(); ++i) {
        const auto* definition = kits->Get(i);
        if (definition == nullptr) {
            throw_malformed_reply("lamp kits", "empty lamp kit entry");
        }
        budget.charge(text_size(definition->kit_name()) +
                      text_size(definition->barcode_name_format()));
        // An absent target list costs nothing and leaves the kit's targets empty.
        if (const auto* targets = definition->targets()) {
            budget.charge(std::uint64_t{sizeof(std::string)} * targets->size());
            for (const auto* target : *targets) {
                // A null target costs 0 here; create_lamp_kit then throws on it.
                budget.charge(text_size(target));
            }
        }
        result.push_back(create_lamp_kit(*definition));
    }
    return result;
}

// Requires the name and name format. The targets are optional, and a null entry among them throws.
LampKit create_lamp_kit(const plinx_ipc::LampKitDefinition& definition) {
    auto trace = Domain::create_trace("create_lamp_kit");
    if (definition.kit_name() == nullptr || definition.barcode_name_format() == nullptr) {
        throw_malformed_reply("lamp kits", "lamp kit entry without its name or name format");
    }
    LampKit kit;
    kit.kit_name = definition.kit_name()->str();
    kit.first_index = static_cast<int>(definition.first_index());
    kit.last_index = static_cast<int>(definition.last_index());
    kit.barcode_name_format = definition.barcode_name_format()->str();
    if (const auto* targets = definition.targets()) {
        kit.targets.reserve(targets->size());
        for (flatbuffers::uoffset_t i = 0; i < targets->size(); ++i) {
            const auto* target = targets->Get(i);
            if (target == nullptr) {
                throw_malformed_reply("lamp kits", "empty lamp kit target");
            }
            kit.targets.push_back(target->str());
        }
    }
    return kit;
}

// Copies the four counters as they are read. An absent client list leaves client_statistics empty.
// Entries keep the server's order, and a null entry throws. No budget applies here.
ServerStatsRecord get_stats_from_message(const plinx_ipc::ServerStats& stats) {
    auto trace = Domain::create_trace("get_stats_from_message");
    ServerStatsRecord record;
    record.lifetime_reads_in = stats.lifetime_reads_in();
    record.lifetime_reads_out = stats.lifetime_reads_out();
    record.period_reads_in = stats.period_reads_in();
    record.period_reads_out = stats.period_reads_out();
    if (const auto* clients = stats.client_statistics()) {
        record.client_statistics.reserve(clients->size());
        for (flatbuffers::uoffset_t i = 0; i < clients->size(); ++i) {
            const auto* client = clients->Get(i);
            if (client == nullptr) {
                throw_malformed_reply("statistics", "empty client statistics entry");
            }
            // Each entry becomes a ClientStats holding its input and output read counts.
            record.client_statistics.push_back(
                {client->input_read_count(), client->output_read_count()});
        }
    }
    return record;
}

}  // namespace server_proxy
}  // namespace basecall_service
