/*
 * Parses and runs the simulated server's scripted faults. Tests, or the command line through
 * parse_fault, add Fault values built by the Fault factories. The server thread calls match once
 * per counted request; that call advances the count of every applicable fault and returns the
 * first one whose window covers the request. fired and done report progress from any thread, since
 * every FaultScript member takes the same mutex. Malformed kinds are named through one table and
 * grouped by enumerator ranges, so their order in the enum matters.
 */
#include "testing/fault_script.h"

#include <stdexcept>
#include <utility>

namespace plinx_testing {
namespace {

// One entry per Malformed enumerator, searched linearly in both directions; a kind left out here
// prints as "unknown" and cannot be given on a command line.
constexpr std::pair<Malformed, const char*> MALFORMED_NAMES[] = {
    {Malformed::truncated, "truncated"},
    {Malformed::root_offset_out_of_range, "root_offset_out_of_range"},
    {Malformed::payload_missing, "payload_missing"},
    {Malformed::wrong_payload_table, "wrong_payload_table"},
    {Malformed::text_missing, "text_missing"},
    {Malformed::called_block_missing, "called_block_missing"},
    {Malformed::sequence_missing, "sequence_missing"},
    {Malformed::qstring_missing, "qstring_missing"},
    {Malformed::basecall_type_missing, "basecall_type_missing"},
    {Malformed::alignments_missing, "alignments_missing"},
    {Malformed::move_short, "move_short"},
    {Malformed::trace_short, "trace_short"},
    {Malformed::state_data_short, "state_data_short"},
    {Malformed::rows_exceed_total, "rows_exceed_total"},
    {Malformed::runs_exceed_total, "runs_exceed_total"},
    {Malformed::runlength_arrays_missing, "runlength_arrays_missing"},
    {Malformed::runlength_array_short, "runlength_array_short"},
    {Malformed::base_mods_field_missing, "base_mods_field_missing"},
    {Malformed::base_mod_probs_exceed, "base_mod_probs_exceed"},
    {Malformed::barcoding_subtable_missing, "barcoding_subtable_missing"},
    {Malformed::barcoding_string_missing, "barcoding_string_missing"},
    {Malformed::model_stride_zero, "model_stride_zero"},
    {Malformed::genome_name_252, "genome_name_252"},
    {Malformed::genome_name_253, "genome_name_253"},
    {Malformed::trace_kind_changes, "trace_kind_changes"},
    {Malformed::read_tag_unknown, "read_tag_unknown"},
    {Malformed::configs_missing, "configs_missing"},
    {Malformed::config_name_missing, "config_name_missing"},
    {Malformed::model_type_missing, "model_type_missing"},
    {Malformed::indices_missing, "indices_missing"},
    {Malformed::index_header_missing, "index_header_missing"},
    {Malformed::barcode_kits_missing, "barcode_kits_missing"},
    {Malformed::kit_name_missing, "kit_name_missing"},
    {Malformed::kit_format_missing, "kit_format_missing"},
    {Malformed::lamp_kits_missing, "lamp_kits_missing"},
    {Malformed::lamp_kit_name_missing, "lamp_kit_name_missing"},
    {Malformed::stats_payload_missing, "stats_payload_missing"},
};

// nth and times keep their defaults of 1, so each factory's fault fires once, on the first
// matching request, unless on() or repeat() change it.
Fault make(ipc_tools::MessageType request, FaultAction action) {
    Fault fault;
    fault.request = request;
    fault.action = action;
    return fault;
}

// A bad number anywhere in a fault spec is reported as a bad --fault value.
unsigned long to_number(const std::string& text) {
    return parse_option_number(text, "--fault");
}

// "ANY" maps to UNSET, which match treats as a wildcard; any other name is compared with each
// type's printed name in turn, and a name that matches none throws.
ipc_tools::MessageType message_type_from_name(const std::string& name) {
    if (name == "ANY") {
        return ipc_tools::UNSET;
    }
    for (uint32_t t = 0; t < ipc_tools::MESSAGE_TYPE_COUNT; ++t) {
        const auto type = static_cast<ipc_tools::MessageType>(t);
        if (ipc_tools::message_type_as_string(type) == name) {
            return type;
        }
    }
    throw std::invalid_argument("unknown message type '" + name + "'");
}

// Two hex digits make one byte, in order: "3001" gives the bytes 0x30 and 0x01. An odd length, or
// a pair stoul rejects, throws std::invalid_argument.
std::string from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("raw bytes need an even number of hex digits");
    }
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        try {
            bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        } catch (const std::exception&) {
            throw std::invalid_argument("bad hex digits '" + hex.substr(i, 2) + "'");
        }
    }
    return bytes;
}

}  // namespace

Fault Fault::reply(ipc_tools::MessageType request, ipc_tools::MessageType reply_type,
                   uint32_t value, std::string text) {
    Fault fault = make(request, FaultAction::reply);
    fault.reply_type = reply_type;
    fault.value = value;
    fault.text = std::move(text);
    return fault;
}

Fault Fault::delayed(ipc_tools::MessageType request, std::chrono::milliseconds delay) {
    Fault fault = make(request, FaultAction::delay);
    fault.delay = delay;
    return fault;
}

Fault Fault::dropped(ipc_tools::MessageType request) {
    return make(request, FaultAction::no_reply);
}

Fault Fault::raw(ipc_tools::MessageType request, std::string bytes) {
    Fault fault = make(request, FaultAction::raw_bytes);
    fault.bytes = std::move(bytes);
    return fault;
}

Fault Fault::short_reply(ipc_tools::MessageType request) {
    return raw(request, std::string("\x08\x00\x00\x00\x30", 5));
}

Fault Fault::wrong_identifier(ipc_tools::MessageType request) {
    return make(request, FaultAction::wrong_identifier);
}

Fault Fault::malformed_reply(ipc_tools::MessageType request, Malformed kind) {
    Fault fault = make(request, FaultAction::malformed);
    fault.malformed = kind;
    return fault;
}

Fault Fault::two_part_reply(ipc_tools::MessageType request) {
    return make(request, FaultAction::two_parts);
}

Fault Fault::restart_on(ipc_tools::MessageType request) {
    return make(request, FaultAction::restart);
}

Fault Fault::lose_reads_on(ipc_tools::MessageType request) {
    return make(request, FaultAction::lose_reads);
}

// A new entry starts with nothing seen, so only requests matched after it was added count toward
// its nth.
void FaultScript::add(Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{std::move(fault), 0});
}

// Only the entries go; the fired count is kept.
void FaultScript::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::optional<Fault> FaultScript::match(ipc_tools::MessageType type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<Fault> chosen;
    // Every applicable entry counts the request, including those after the chosen one, so a fault
    // shadowed by an earlier one still uses up its window without firing.
    for (Entry& entry : m_entries) {
        if (entry.fault.request != ipc_tools::UNSET && entry.fault.request != type) {
            continue;
        }
        const unsigned seen = ++entry.seen;
        // nth 0 is treated as 1.
        const unsigned first = entry.fault.nth == 0 ? 1 : entry.fault.nth;
        // Example: nth 2, times 3 fires on the 2nd, 3rd and 4th matching requests (seen - first is
        // 0, 1, 2); times 0 leaves the window open from the nth on.
        const bool in_window =
            seen >= first && (entry.fault.times == 0 || seen - first < entry.fault.times);
        if (in_window && !chosen) {
            chosen = entry.fault;
        }
    }
    if (chosen) {
        // Counted once per firing request, however many entries were in their window.
        ++m_fired;
    }
    return chosen;
}

size_t FaultScript::fired() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fired;
}

bool FaultScript::done() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& entry : m_entries) {
        const unsigned first = entry.fault.nth == 0 ? 1 : entry.fault.nth;
        // An entry is used up once seen reaches its last firing request, first + times - 1: nth 2,
        // times 3 is done after the 4th. times 0 is tested first and is never done; an empty
        // script is done.
        if (entry.fault.times == 0 || entry.seen < first + entry.fault.times - 1) {
            return false;
        }
    }
    return true;
}

std::string malformed_name(Malformed kind) {
    for (const auto& [k, name] : MALFORMED_NAMES) {
        if (k == kind) {
            return name;
        }
    }
    return "unknown";
}

std::optional<Malformed> malformed_from_name(const std::string& name) {
    for (const auto& [k, n] : MALFORMED_NAMES) {
        if (name == n) {
            return k;
        }
    }
    return std::nullopt;
}

// Both groups rely on the declaration order of Malformed; the any-reply kinds and
// stats_payload_missing fall in neither range.
bool is_called_block_kind(Malformed kind) {
    return kind >= Malformed::called_block_missing && kind <= Malformed::read_tag_unknown;
}

bool is_lists_kind(Malformed kind) {
    return kind >= Malformed::configs_missing && kind <= Malformed::lamp_kit_name_missing;
}

// stoul must consume the whole text, so "12a" is rejected; its own failures (empty text, no
// digits, out of range) and the trailing-text check all end as one invalid_argument naming the
// option.
unsigned long parse_option_number(const std::string& text, const std::string& option) {
    try {
        size_t used = 0;
        const unsigned long value = std::stoul(text, &used);
        if (used != text.size()) {
            throw std::invalid_argument(text);
        }
        return value;
    } catch (const std::exception&) {
        throw std::invalid_argument("option " + option + " needs a number, got '" + text + "'");
    }
}

Fault parse_fault(const std::string& spec) {
    // Splits at the first '=', so the action part may itself contain '='.
    const size_t equals = spec.find('=');
    if (equals == std::string::npos) {
        throw std::invalid_argument("fault '" + spec + "' has no '='");
    }
    std::string target = spec.substr(0, equals);
    const std::string action = spec.substr(equals + 1);
    unsigned nth = 1;
    unsigned times = 1;
    // "@3" fires on the 3rd matching request once, "@2x0" on every one from the 2nd; with no 'x'
    // the whole count is N and times stays 1.
    const size_t at = target.find('@');
    if (at != std::string::npos) {
        const std::string count = target.substr(at + 1);
        target = target.substr(0, at);
        const size_t x = count.find('x');
        nth = static_cast<unsigned>(to_number(count.substr(0, x)));
        if (x != std::string::npos) {
            times = static_cast<unsigned>(to_number(count.substr(x + 1)));
        }
    }
    const ipc_tools::MessageType request = message_type_from_name(target);
    // The verb ends at the first ':'; the argument is everything after it, and is empty when there
    // is no colon.
    const size_t colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : action.substr(colon + 1);
    Fault fault;
    if (verb == "reply") {
        if (arg.empty()) {
            throw std::invalid_argument("fault reply needs a type");
        }
        // TYPE[:VALUE[:TEXT]]; the text is the rest, colons and all.
        const size_t value_at = arg.find(':');
        // Example: "HEARTBEAT_ECHO:7:a:b" gives type HEARTBEAT_ECHO, value 7 and text "a:b"; with
        // no second colon the value runs to the end and the text is empty, and a colon followed by
        // nothing leaves an empty value, which to_number rejects.
        const size_t text_at =
            value_at == std::string::npos ? value_at : arg.find(':', value_at + 1);
        const std::string type = arg.substr(0, value_at);
        uint32_t value = 0;
        if (value_at != std::string::npos) {
            value = static_cast<uint32_t>(to_number(
                arg.substr(value_at + 1, text_at == std::string::npos ? std::string::npos
                                                                      : text_at - value_at - 1)));
        }
        std::string text = text_at == std::string::npos ? std::string() : arg.substr(text_at + 1);
        fault = Fault::reply(request, message_type_from_name(type), value, std::move(text));
    } else if (verb == "delay") {
        // An empty or non-numeric argument throws, so delay always needs its milliseconds.
        fault = Fault::delayed(request, std::chrono::milliseconds(to_number(arg)));
    } else if (verb == "drop") {
        fault = Fault::dropped(request);
    } else if (verb == "short") {
        fault = Fault::short_reply(request);
    } else if (verb == "wrong_identifier") {
        fault = Fault::wrong_identifier(request);
    } else if (verb == "raw") {
        // The hex is decoded here, so bad hex fails while parsing, not when the fault fires.
        fault = Fault::raw(request, from_hex(arg));
    } else if (verb == "malformed") {
        const auto kind = malformed_from_name(arg);
        if (!kind) {
            throw std::invalid_argument("unknown malformed kind '" + arg + "'");
        }
        fault = Fault::malformed_reply(request, *kind);
    } else if (verb == "restart") {
        fault = Fault::restart_on(request);
    } else if (verb == "lose_reads") {
        fault = Fault::lose_reads_on(request);
    } else {
        throw std::invalid_argument("unknown fault action '" + verb + "'");
    }
    // Applied last, so the parsed counts replace the factory defaults:
    // "GET_FIRST_CALLED_BLOCK@2x3=delay:500" becomes a 500 ms delay on the 2nd, 3rd and 4th
    // counted requests of that type.
    return fault.on(nth).repeat(times);
}

}  // namespace plinx_testing
