/*
 * Builds and parses a colon-separated connection string. Its fields are: config name; a
 * ">key=value" option field with timeout, client name, alignment type and barcoding options;
 * barcode kits; a trim flag; and the alignment index and BED paths joined by ";".
 * build_connection_string refuses values holding the separators the parser splits on, then writes
 * the fields in order. parse reads them back with getline on the same separators, splits the
 * option field into a map with get_kvps, and fills only the options whose keys are present.
 */
#include "ipc/connection_info.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "common/path_utils.h"
#include "common/tracing/trace_domain.h"

namespace ipc_tools {

namespace {

using interfaces::BarcodingOptions;

// Set as the error text before the option field is examined and cleared only after it parses, so
// each early return from parse leaves the failing field in error.
const std::string PARSE_ERROR_PREFIX = "Failed to parse barcoding options in connection string: ";

// Every written value is checked against the characters the reader splits on. NUL and
// newline are refused everywhere: the CONNECT text is cut at a NUL, and the last field is
// read to the end of the line.
const std::string ALWAYS_FORBIDDEN("\0\n", 2);

std::string describe(char c) {
    switch (c) {
        case '\0':
            return "a NUL character";
        case '\n':
            return "a newline";
        default:
            return std::string("'") + c + "'";
    }
}

// The field's own separators are joined with NUL and newline, and the first offending character is
// named; a client_name of "a:b" reports "':'".
void refuse_characters(const char* field, const std::string& value, const std::string& forbidden) {
    const std::string all = forbidden + ALWAYS_FORBIDDEN;
    const auto pos = value.find_first_of(all);
    if (pos != std::string::npos) {
        throw std::invalid_argument(std::string("Invalid ") + field +
                                    " for the connection string: it must not contain " +
                                    describe(value[pos]));
    }
}

// get_kvps splits pieces on ">" and each piece at its first "=", so a value may contain "=" but
// not ">".
std::string item(const std::string& key, const std::string& value) {
    return ">" + key + "=" + value;
}

std::string bool_text(bool value) {
    return value ? connection_string::VALUE_TRUE : connection_string::VALUE_FALSE;
}

// As printf's %.7g of the value widened to double.
std::string float_text(float value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(7);
    stream << static_cast<double>(value);
    return stream.str();
}

// Each set option adds one item in this fixed order, an unset one adds nothing, and all-unset
// options give an empty string; trim_barcodes is never written here.
std::string create_barcoding_connection_string(const BarcodingOptions& options) {
    std::string result;
    auto add_bool = [&result](const std::string& key, const boost::optional<bool>& value) {
        if (value) {
            result += item(key, bool_text(*value));
        }
    };
    auto add_float = [&result](const std::string& key, const boost::optional<float>& value) {
        if (value) {
            result += item(key, float_text(*value));
        }
    };
    auto add_u64 = [&result](const std::string& key, const boost::optional<std::uint64_t>& value) {
        if (value) {
            result += item(key, std::to_string(*value));
        }
    };
    add_bool(interfaces::PARAM_BARCODE_REQUIRE_BOTH_ENDS, options.require_barcodes_both_ends);
    add_bool(interfaces::PARAM_BARCODE_DETECT_MID_STRAND_ADAPTER,
             options.detect_mid_strand_adapter);
    add_bool(interfaces::PARAM_BARCODE_DETECT_MID_STRAND_BARCODES,
             options.detect_mid_strand_barcodes);
    add_float(interfaces::PARAM_BARCODE_MIN_SCORE, options.min_score);
    add_float(interfaces::PARAM_BARCODE_MIN_SCORE_REAR_OVERRIDE, options.min_score_rear_override);
    add_float(interfaces::PARAM_BARCODE_MIN_SCORE_MASK, options.min_score_mask);
    add_float(interfaces::PARAM_BARCODE_MIN_SCORE_MID, options.min_score_mid_barcodes);
    if (options.lamp_kit) {
        result += item(interfaces::PARAM_BARCODE_LAMP_KIT, *options.lamp_kit);
    }
    add_float(interfaces::PARAM_BARCODE_MIN_SCORE_LAMP, options.min_score_lamp);
    add_float(interfaces::PARAM_BARCODE_MIN_SCORE_LAMP_MASK, options.min_score_lamp_mask);
    add_float(interfaces::PARAM_BARCODE_MIN_SCORE_LAMP_TARGET, options.min_score_lamp_target);
    add_u64(interfaces::PARAM_BARCODE_ADDITIONAL_CONTEXT_BASES, options.additional_context_bases);
    add_u64(interfaces::PARAM_BARCODE_MIN_LENGTH_LAMP_CONTEXT, options.min_length_lamp_context);
    add_u64(interfaces::PARAM_BARCODE_MIN_LENGTH_LAMP_TARGET, options.min_length_lamp_target);
    return result;
}

// Only the leading number must parse; trailing text is not checked, so "12abc" reads as 12.
template <typename T>
bool parse_number(const std::string& text, T& value) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    stream >> value;
    return !stream.fail() && !stream.bad();
}

using KeyValues = std::map<std::string, std::string>;

const std::string* find_value(const KeyValues& kvps, const std::string& key) {
    const auto it = kvps.find(key);
    return it == kvps.end() ? nullptr : &it->second;
}

// A missing key is no error and leaves out untouched; a present value must be exactly VALUE_TRUE
// or VALUE_FALSE.
bool read_bool(const KeyValues& kvps, const std::string& key, boost::optional<bool>& out) {
    const std::string* text = find_value(kvps, key);
    if (text == nullptr) {
        return true;
    }
    if (*text == connection_string::VALUE_TRUE) {
        out = true;
    } else if (*text == connection_string::VALUE_FALSE) {
        out = false;
    } else {
        return false;
    }
    return true;
}

bool read_float(const KeyValues& kvps, const std::string& key, boost::optional<float>& out) {
    const std::string* text = find_value(kvps, key);
    if (text == nullptr) {
        return true;
    }
    float value = 0;
    if (!connection_string::parse_value(*text, value)) {
        return false;
    }
    out = value;
    return true;
}

bool read_u64(const KeyValues& kvps, const std::string& key, boost::optional<std::uint64_t>& out) {
    const std::string* text = find_value(kvps, key);
    if (text == nullptr) {
        return true;
    }
    unsigned long value = 0;
    if (!connection_string::parse_value(*text, value)) {
        return false;
    }
    out = value;
    return true;
}

// lamp_kit is accepted as any text. The && chain stops at the first malformed value, leaving later
// options unset, and parse then fails.
bool read_barcoding_options(const KeyValues& kvps, BarcodingOptions& options) {
    if (const std::string* lamp_kit = find_value(kvps, interfaces::PARAM_BARCODE_LAMP_KIT)) {
        options.lamp_kit = *lamp_kit;
    }
    return read_bool(kvps, interfaces::PARAM_BARCODE_REQUIRE_BOTH_ENDS,
                     options.require_barcodes_both_ends) &&
           read_float(kvps, interfaces::PARAM_BARCODE_MIN_SCORE, options.min_score) &&
           read_float(kvps, interfaces::PARAM_BARCODE_MIN_SCORE_REAR_OVERRIDE,
                      options.min_score_rear_override) &&
           read_float(kvps, interfaces::PARAM_BARCODE_MIN_SCORE_MASK, options.min_score_mask) &&
           read_bool(kvps, interfaces::PARAM_BARCODE_DETECT_MID_STRAND_BARCODES,
                     options.detect_mid_strand_barcodes) &&
           read_float(kvps, interfaces::PARAM_BARCODE_MIN_SCORE_MID,
                      options.min_score_mid_barcodes) &&
           read_float(kvps, interfaces::PARAM_BARCODE_MIN_SCORE_LAMP, options.min_score_lamp) &&
           read_float(kvps, interfaces::PARAM_BARCODE_MIN_SCORE_LAMP_MASK,
                      options.min_score_lamp_mask) &&
           read_float(kvps, interfaces::PARAM_BARCODE_MIN_SCORE_LAMP_TARGET,
                      options.min_score_lamp_target) &&
           read_u64(kvps, interfaces::PARAM_BARCODE_ADDITIONAL_CONTEXT_BASES,
                    options.additional_context_bases) &&
           read_u64(kvps, interfaces::PARAM_BARCODE_MIN_LENGTH_LAMP_CONTEXT,
                    options.min_length_lamp_context) &&
           read_u64(kvps, interfaces::PARAM_BARCODE_MIN_LENGTH_LAMP_TARGET,
                    options.min_length_lamp_target) &&
           read_bool(kvps, interfaces::PARAM_BARCODE_DETECT_MID_STRAND_ADAPTER,
                     options.detect_mid_strand_adapter);
}

}  // namespace

namespace connection_string {

// Empty input is a valid empty map; otherwise the text must start with ">" and contain "=".
// ">a=1>b=x=y" gives a="1" and b="x=y", ">a=1>>b=2" fails on the empty piece, and a repeated key
// keeps its last value.
boost::optional<std::map<std::string, std::string>> get_kvps(const std::string& options) {
    std::map<std::string, std::string> result;
    if (options.empty()) {
        return result;
    }
    if (options.front() != '>' || options.find('=') == std::string::npos) {
        return boost::none;
    }
    // Pieces between the ">"; the text begins with ">", so the first piece starts at 1, and
    // a ">" at the very end opens no piece.
    std::size_t begin = 1;
    while (begin < options.size()) {
        std::size_t end = options.find('>', begin);
        if (end == std::string::npos) {
            end = options.size();
        }
        const std::string piece = options.substr(begin, end - begin);
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos || equals == 0) {
            return boost::none;  // empty piece, no "=", or no key
        }
        result[piece.substr(0, equals)] = piece.substr(equals + 1);
        begin = end + 1;
    }
    return result;
}

bool parse_value(const std::string& text, float& value) {
    return parse_number(text, value);
}

bool parse_value(const std::string& text, unsigned long& value) {
    return parse_number(text, value);
}

bool parse_value(const std::string& text, unsigned int& value) {
    return parse_number(text, value);
}

}  // namespace connection_string

// Canonicalises both paths in place, so the object itself changes. The BED path is written only
// when an index path is present too. The option field always starts with ">" because the timeout
// item comes first, which is how parse recognises it.
std::string ConnectionInfo::build_connection_string() {
    alignment_index_file = common::make_canonical_path(alignment_index_file);
    bed_file = common::make_canonical_path(bed_file);

    const bool write_bed = !alignment_index_file.empty() && !bed_file.empty();
    refuse_characters("config_name", config_name, ":");
    refuse_characters("client_name", client_name, ":>");
    refuse_characters("alignment_type", alignment_type, ":>");
    if (barcoding_options.lamp_kit) {
        refuse_characters("lamp_kit", *barcoding_options.lamp_kit, ":>");
    }
    refuse_characters("barcode_kits", barcode_kits, ":");
    refuse_characters("alignment_index_file", alignment_index_file, ";");
    if (write_bed) {
        refuse_characters("bed_file", bed_file, "");
    }

    std::string result = config_name + ":";
    result +=
        item(connection_string::KEY_CONNECTION_CLIENT_TIMEOUT, std::to_string(client_timeout));
    result += item(connection_string::KEY_CLIENT_NAME, client_name);
    result += item(connection_string::KEY_ALIGNMENT_TYPE, alignment_type);
    result += create_barcoding_connection_string(barcoding_options);
    result += ":";
    // With no kits, both the kits and trim fields stay empty: an index "/i" gives
    // "cfg:<options>:::/i". With kits, trim is always written, and false when unset.
    if (barcode_kits.empty()) {
        result += "::";
    } else {
        const bool trim = barcoding_options.trim_barcodes && *barcoding_options.trim_barcodes;
        result += barcode_kits + ":" + bool_text(trim) + ":";
    }
    result += alignment_index_file;
    if (write_bed) {
        result += ";" + bed_file;
    }
    return result;
}

// Reads fields in the order build writes them. A second field not starting with ">" is taken as
// the barcode kits, leaving timeout, client name and barcoding options at their defaults.
boost::optional<ConnectionInfo> ConnectionInfo::parse(const std::string& connection_string,
                                                      std::string& error) {
    auto trace = common::tracing::TraceDomainHelper<ConnectionInfo>::create_trace("parse");
    trace.message(connection_string);

    ConnectionInfo info;
    std::istringstream stream(connection_string);
    std::string field;
    std::getline(stream, info.config_name, ':');
    std::getline(stream, field, ':');

    if (!field.empty() && field.front() == '>') {
        error = PARSE_ERROR_PREFIX + field;
        const auto kvps = connection_string::get_kvps(field);
        if (!kvps) {
            return boost::none;
        }
        BarcodingOptions options;
        if (!read_barcoding_options(*kvps, options)) {
            return boost::none;
        }
        // The timeout key is optional, but a present value that does not parse fails the whole
        // parse, with error still set.
        unsigned int timeout = 0;
        if (const std::string* text =
                find_value(*kvps, connection_string::KEY_CONNECTION_CLIENT_TIMEOUT)) {
            if (!connection_string::parse_value(*text, timeout)) {
                return boost::none;
            }
        }
        const std::string* client_name = find_value(*kvps, connection_string::KEY_CLIENT_NAME);
        const std::string* alignment_type =
            find_value(*kvps, connection_string::KEY_ALIGNMENT_TYPE);

        info.barcoding_options = options;
        info.client_timeout = timeout;
        info.client_name = client_name ? *client_name : std::string();
        info.alignment_type = alignment_type ? *alignment_type : std::string("auto");
        error.clear();
        std::getline(stream, info.barcode_kits, ':');
    } else {
        info.barcode_kits = field;
    }

    // An alignment type left empty, whether given empty in the options or never set, becomes
    // "auto".
    if (info.alignment_type.empty()) {
        info.alignment_type = "auto";
    }
    std::string trim;
    std::getline(stream, trim, ':');
    // Anything but exactly VALUE_TRUE, including an empty field, reads as false, so trim_barcodes
    // is always set after parse.
    info.barcoding_options.trim_barcodes = (trim == connection_string::VALUE_TRUE);
    // The index path runs to ";" and the BED path takes the rest of the line, which is why build
    // refuses ";" in the index path and a newline everywhere.
    std::getline(stream, info.alignment_index_file, ';');
    std::getline(stream, info.bed_file);
    return info;
}

}  // namespace ipc_tools
