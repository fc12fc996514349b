/*
 * Turns a MessageType into its enumerator name by indexing a table with the enumerator's value.
 * One copy of the names, built once and never freed, is shared by reference callers, and a second
 * function hands out copies of the same text.
 */
#include "ipc/message_type.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ipc_tools {

namespace {

// Indexed by the enumerator's value.
constexpr std::array<const char*, MESSAGE_TYPE_COUNT> MESSAGE_TYPE_NAMES = {
    "UNSET",
    "INVALID_PROTOCOL",
    "BAD_REQUEST",
    "CONNECT",
    "CONNECTED",
    "INVALID_CONFIG",
    "INVALID_BARCODE_KIT",
    "INVALID_INDEX",
    "INVALID_BED",
    "INDEX_NO_SEQ",
    "DISCONNECT",
    "DISCONNECTED",
    "TERMINATE",
    "SHUTTING_DOWN",
    "GET_STATISTICS",
    "RETURN_STATISTICS",
    "LOAD_CONFIG",
    "GET_CONFIGS",
    "RETURN_CONFIGS",
    "LOAD_INDEX",
    "GET_INDICES",
    "LOAD_BED",
    "PASS_FIRST_RAW_BLOCK",
    "NOT_READY",
    "PASS_NEXT_RAW_BLOCK",
    "CLIENT_NOT_RECOGNISED",
    "RAW_BLOCK_ACCEPTED",
    "GET_FIRST_CALLED_BLOCK",
    "RETURN_FIRST_CALLED_BLOCK",
    "NONE_PENDING",
    "GET_NEXT_CALLED_BLOCK",
    "RETURN_NEXT_CALLED_BLOCK",
    "GET_BARCODE_KITS",
    "GET_LAMP_KITS",
    "HEARTBEAT_PING",
    "HEARTBEAT_ECHO",
    "GET_STATE",
    "RETURN_STATE",
    "LOADING",
    "SUCCESS",
    "REQUEST_FAILED",
};

}  // namespace

const std::string& message_type_name(MessageType type) {
    // Built on first use and never destroyed, so that a thread still running while the
    // process exits finds it.
    static const std::vector<std::string>* const names = [] {
        auto* table =
            new std::vector<std::string>(MESSAGE_TYPE_NAMES.begin(), MESSAGE_TYPE_NAMES.end());
        // The extra entry lands at index MESSAGE_TYPE_COUNT (41), so every out-of-range value can
        // be clamped onto it.
        table->emplace_back("<unknown>");
        return table;
    }();
    const auto index = static_cast<std::uint32_t>(type);
    // Clamps instead of checking: 57 gives min(57, 41) = 41, "<unknown>", while 40 gives
    // "REQUEST_FAILED".
    return (*names)[std::min<std::size_t>(index, MESSAGE_TYPE_NAMES.size())];
}

std::string message_type_as_string(MessageType type) {
    // Returns a copy of the shared name, so the caller may keep or change it.
    return message_type_name(type);
}

}  // namespace ipc_tools
