#include "testing/fault_script.h"

#include <utility>

namespace plinx_testing {
namespace {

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

Fault make(ipc_tools::MessageType request, FaultAction action) {
    Fault fault;
    fault.request = request;
    fault.action = action;
    return fault;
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

void FaultScript::add(Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{std::move(fault), 0});
}

void FaultScript::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::optional<Fault> FaultScript::match(ipc_tools::MessageType type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<Fault> chosen;
    for (Entry& entry : m_entries) {
        if (entry.fault.request != ipc_tools::UNSET && entry.fault.request != type) {
            continue;
        }
        const unsigned seen = ++entry.seen;
        const unsigned first = entry.fault.nth == 0 ? 1 : entry.fault.nth;
        const bool in_window =
            seen >= first && (entry.fault.times == 0 || seen - first < entry.fault.times);
        if (in_window && !chosen) {
            chosen = entry.fault;
        }
    }
    if (chosen) {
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

}  // namespace plinx_testing
