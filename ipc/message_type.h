#pragma once

#include <cstdint>
#include <string>

namespace ipc_tools {

// The kinds of message of the protocol. The type never travels: it is derived from the
// payload (the union tag of MessageData and the type field of the payload table) whenever a
// Message is made from a buffer. The numbers are fixed; MESSAGE_TYPE_COUNT is one past the
// last.
enum MessageType : std::uint32_t {
    UNSET = 0,             // no payload, or a payload that cannot be classified
    INVALID_PROTOCOL = 1,  // received without the file identifier "0007"
    BAD_REQUEST = 2,
    CONNECT = 3,
    CONNECTED = 4,
    INVALID_CONFIG = 5,
    INVALID_BARCODE_KIT = 6,
    INVALID_INDEX = 7,
    INVALID_BED = 8,
    INDEX_NO_SEQ = 9,
    DISCONNECT = 10,
    DISCONNECTED = 11,
    TERMINATE = 12,
    SHUTTING_DOWN = 13,
    GET_STATISTICS = 14,
    RETURN_STATISTICS = 15,
    LOAD_CONFIG = 16,
    GET_CONFIGS = 17,
    RETURN_CONFIGS = 18,
    LOAD_INDEX = 19,
    GET_INDICES = 20,
    LOAD_BED = 21,
    PASS_FIRST_RAW_BLOCK = 22,
    NOT_READY = 23,
    PASS_NEXT_RAW_BLOCK = 24,
    CLIENT_NOT_RECOGNISED = 25,
    RAW_BLOCK_ACCEPTED = 26,
    GET_FIRST_CALLED_BLOCK = 27,
    RETURN_FIRST_CALLED_BLOCK = 28,
    NONE_PENDING = 29,
    GET_NEXT_CALLED_BLOCK = 30,
    RETURN_NEXT_CALLED_BLOCK = 31,
    GET_BARCODE_KITS = 32,
    GET_LAMP_KITS = 33,
    HEARTBEAT_PING = 34,
    HEARTBEAT_ECHO = 35,
    GET_STATE = 36,
    RETURN_STATE = 37,
    LOADING = 38,
    SUCCESS = 39,
    REQUEST_FAILED = 40,
};

constexpr std::uint32_t MESSAGE_TYPE_COUNT = 41;

// The enumerator's name exactly ("GET_STATE"), or "<unknown>" for a value above 40.
std::string message_type_as_string(MessageType type);

// The same text, made once for the life of the process: for paths that name every message
// they handle and should not build a string each time.
const std::string& message_type_name(MessageType type);

}  // namespace ipc_tools
