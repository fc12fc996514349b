#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/optional.hpp>

#include "ipc/barcoding_options.h"

namespace ipc_tools {

namespace connection_string {

// Option keys and values of the connection string besides the barcoding keys.
const std::string KEY_CONNECTION_CLIENT_TIMEOUT = "timeout_interval";
const std::string KEY_CLIENT_NAME = "client_name";
const std::string KEY_ALIGNMENT_TYPE = "alignment_type";
const std::string VALUE_TRUE = "true";
const std::string VALUE_FALSE = "false";

// Splits an option list ">key=value>key=value..." into a map (a repeated key keeps its last
// value; a value may be empty and may hold further "="). The empty text gives an empty map.
// No map for a text that does not begin with ">", holds no "=", or has an empty item or an
// item without a key.
boost::optional<std::map<std::string, std::string>> get_kvps(const std::string& options);

// One number read by stream extraction (leading blanks skipped, trailing characters
// ignored); false when the stream fails.
bool parse_value(const std::string& text, float& value);
bool parse_value(const std::string& text, unsigned long& value);
bool parse_value(const std::string& text, unsigned int& value);

}  // namespace connection_string

// The connection parameters a client sends when it registers, and their string form:
//   CONFIG ":" OPTIONS ":" KITS ":" TRIM ":" INDEX [";" BED]
// with OPTIONS a run of ">key=value" items. A plain copyable value.
struct ConnectionInfo {
    std::string config_name;
    std::string client_name;
    std::string barcode_kits;          // kit names joined with commas; empty: no kits
    std::string alignment_index_file;  // empty: no alignment
    std::string bed_file;              // written only together with an index
    std::string alignment_type;        // the reader's default is "auto"
    int priority = 2;                  // not in the string: travels as CONNECT's value
    interfaces::BarcodingOptions barcoding_options;
    std::uint32_t client_timeout = 0;  // milliseconds, sent as timeout_interval

    // Writes the connection string. First replaces alignment_index_file and bed_file by their
    // canonical forms (relative paths must exist; the error of the path conversion passes).
    // The format has no escaping, so values that would be read back differently are refused
    // with std::invalid_argument before anything is written: ":" in config_name or
    // barcode_kits, ":" or ">" in client_name, alignment_type or lamp_kit, ";" in the index
    // path, and a NUL or newline in any written value.
    std::string build_connection_string();

    // The server's half: reads a connection string. Gives nothing, with `error` set to
    // "Failed to parse barcoding options in connection string: " + the option list, when the
    // option list is broken; otherwise reads what it finds (missing fields read as empty).
    static boost::optional<ConnectionInfo> parse(const std::string& connection_string,
                                                 std::string& error);
};

}  // namespace ipc_tools
