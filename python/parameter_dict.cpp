/*
 * Turns a Python dict of named parameters into a list of deferred setter calls for the client,
 * without touching the client itself. convert_params walks the items in dict order and converts
 * each key to text. It then sends the item, by the key's set, to a helper for text, flag, score or
 * integer values, or handles barcode_kits and priority itself. Each helper checks the value's
 * Python type and range, returns false to refuse it, and otherwise appends a closure holding only
 * the converted C++ value. The caller applies the closures later, so a refusal anywhere leaves the
 * client unchanged.
 */
#include "python/parameter_dict.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "python/conversion_errors.h"
#include "python/read_conversion.h"

namespace plinx {
namespace python {

namespace {

using Client = plinx::PlinxClient;

// str, bytes and their subclasses count as text; bytearray, memoryview and numbers do not.
bool is_text(py::handle value) {
    return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr());
}

// How an error names the item of `key`.
std::string subject(const std::string& key) {
    // For key "name" this gives set_params: 'name', the subject that conversion errors for that
    // item carry.
    return "set_params: '" + key + "'";
}

// Text keys take a str (as UTF-8) or bytes.
bool text_setting(const std::string& key, py::handle value, const py::dict& params,
                  std::vector<Setting>& settings) {
    // A value of another type refuses the item with false; only text that fails to convert raises,
    // inside text_or_throw.
    if (!is_text(value)) {
        return false;
    }
    auto text = text_or_throw(value, subject(key));
    // The key "alignment_type" matches none of these branches: its value is only checked and
    // converted, and nothing is appended for it.
    if (key == "lamp_kit") {
        settings.emplace_back([text](Client& c) { c.set_lamp_kit(text); });
    } else if (key == "name") {
        settings.emplace_back([text](Client& c) { c.set_name(text); });
    } else if (key == "alignment_index_file") {
        // The alignment type is looked up under the str key only.
        std::string type = "auto";
        // PyDict_GetItemString yields a borrowed reference or null; when the key is absent the
        // type stays "auto". An alignment_type that is not text refuses the index file item as
        // well, whichever of the two keys the loop meets first.
        if (PyObject* item = PyDict_GetItemString(params.ptr(), "alignment_type")) {
            if (!is_text(item)) {
                return false;
            }
            type = text_or_throw(item, subject("alignment_type"));
        }
        // Both strings are captured by value, so the closure needs neither the dict nor the
        // interpreter when it runs.
        settings.emplace_back([text, type](Client& c) { c.set_alignment_index_file(text, type); });
    } else if (key == "bed_file") {
        settings.emplace_back([text](Client& c) { c.set_bed_file(text); });
    }
    // "alignment_type" has no setter of its own: it is read with "alignment_index_file".
    return true;
}

bool flag_setting(const std::string& key, py::handle value, std::vector<Setting>& settings) {
    // Only a real bool is taken: the int 1 or 0 refuses the item, although bool is an int subclass
    // in Python.
    if (!PyBool_Check(value.ptr())) {
        return false;
    }
    const bool flag = value.ptr() == Py_True;
    if (key == "barcode_trimming_enabled") {
        settings.emplace_back([flag](Client& c) { c.set_barcode_trimming_enabled(flag); });
    } else if (key == "require_barcodes_both_ends") {
        settings.emplace_back([flag](Client& c) { c.set_require_barcodes_both_ends(flag); });
    } else if (key == "detect_mid_strand_barcodes") {
        settings.emplace_back([flag](Client& c) { c.set_detect_mid_strand_barcodes(flag); });
    } else if (key == "detect_mid_strand_adapter") {
        settings.emplace_back([flag](Client& c) { c.set_detect_mid_strand_adapter(flag); });
    } else if (key == "move_and_trace_enabled") {
        settings.emplace_back([flag](Client& c) { c.set_move_and_trace_enabled(flag); });
    } else {
        settings.emplace_back([flag](Client& c) { c.set_state_data_enabled(flag); });
    }
    return true;
}

// A score must have a float value the connection string can carry: NaN, the infinities and
// numbers beyond the float range are refused.
bool score_setting(const std::string& key, py::handle value, std::vector<Setting>& settings) {
    float score = 0.0f;
    // The order matters: PyFloat_AS_DOUBLE does no type check, so PyFloat_Check must pass first.
    // An int such as 5 is refused; 5.0 passes.
    if (!PyFloat_Check(value.ptr()) || !narrow_to_float(PyFloat_AS_DOUBLE(value.ptr()), score) ||
        !std::isfinite(score)) {
        return false;
    }
    if (key == "min_score_front_barcodes") {
        settings.emplace_back([score](Client& c) { c.set_min_score_front_barcodes(score); });
    } else if (key == "min_score_rear_barcodes") {
        settings.emplace_back([score](Client& c) { c.set_min_score_rear_barcodes(score); });
    } else if (key == "min_score_mask") {
        settings.emplace_back([score](Client& c) { c.set_min_score_masks(score); });
    } else if (key == "min_score_mid_barcodes") {
        settings.emplace_back([score](Client& c) { c.set_min_score_mid_barcodes(score); });
    } else if (key == "min_score_lamp_barcodes") {
        settings.emplace_back([score](Client& c) { c.set_min_score_lamp_barcodes(score); });
    } else if (key == "min_score_lamp_mask") {
        settings.emplace_back([score](Client& c) { c.set_min_score_lamp_masks(score); });
    } else {
        settings.emplace_back([score](Client& c) { c.set_min_score_lamp_targets(score); });
    }
    return true;
}

bool integer_setting(const std::string& key, py::handle value, std::vector<Setting>& settings) {
    // bool is an int subclass, so True passes as 1 and False as 0 (then refused for block_size and
    // max_reads_queued); a float such as 30.0 is refused.
    if (!PyLong_Check(value.ptr())) {
        return false;
    }
    // A block of 0 strides or a queue of 0 reads would leave a connected client that takes
    // no read; the setters refuse them, and so does the dictionary, before anything changes.
    const bool at_least_one = key == "block_size" || key == "max_reads_queued";
    // Beyond the signed 32-bit range the value raises; below 0 (or 1) within it, it is
    // refused like any other bad value.
    std::int64_t number = 0;
    // Example: 2**31 for timeout raises here, as does any value int64_of cannot convert; -5 is in
    // range and is refused by the check below.
    if (!int64_of(value, number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(conversion_message(
            subject(key), at_least_one ? "an int from 1 to 2**31-1" : "an int from 0 to 2**31-1",
            value));
    }
    if (number < (at_least_one ? 1 : 0)) {
        return false;
    }
    // From here number is between 0 (or 1) and 2**31-1, so both casts keep it exactly; the width
    // each key uses follows its setter.
    const auto u32 = static_cast<unsigned int>(number);
    const auto u64 = static_cast<unsigned long>(number);
    if (key == "timeout") {
        settings.emplace_back([u32](Client& c) { c.set_timeout(u32); });
    } else if (key == "server_file_load_timeout") {
        settings.emplace_back([u32](Client& c) { c.set_server_file_load_timeout(u32); });
    } else if (key == "block_size") {
        settings.emplace_back([u64](Client& c) { c.set_block_size(u64); });
    } else if (key == "max_reads_queued") {
        settings.emplace_back([u64](Client& c) { c.set_max_reads_queued(u64); });
    } else if (key == "default_pass_read_timeout_ms") {
        settings.emplace_back([u64](Client& c) { c.set_default_pass_read_timeout_ms(u64); });
    } else {
        settings.emplace_back([u32](Client& c) { c.set_reconnect_timeout(u32); });
    }
    return true;
}

bool one_of(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (key == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool convert_params(const py::dict& params, std::vector<Setting>& settings) {
    for (auto item : params) {
        // Bytes keys are converted too, so b"timeout" is handled like "timeout"; when a str and a
        // bytes spelling of one key are both present, both append settings, applied in dict order.
        const auto key = text_or_throw(item.first, "set_params: each key");
        const py::handle value = item.second;
        // Stays false for any key outside the lists below, so one unknown key refuses the whole
        // dict.
        bool valid = false;
        if (one_of(key,
                   {"lamp_kit", "name", "alignment_index_file", "bed_file", "alignment_type"})) {
            valid = text_setting(key, value, params, settings);
        } else if (one_of(key, {"barcode_trimming_enabled", "require_barcodes_both_ends",
                                "detect_mid_strand_barcodes", "detect_mid_strand_adapter",
                                "move_and_trace_enabled", "state_data_enabled"})) {
            valid = flag_setting(key, value, settings);
        } else if (one_of(key,
                          {"min_score_front_barcodes", "min_score_rear_barcodes", "min_score_mask",
                           "min_score_mid_barcodes", "min_score_lamp_barcodes",
                           "min_score_lamp_mask", "min_score_lamp_target"})) {
            valid = score_setting(key, value, settings);
        } else if (one_of(key,
                          {"timeout", "server_file_load_timeout", "block_size", "max_reads_queued",
                           "default_pass_read_timeout_ms", "reconnect_timeout"})) {
            valid = integer_setting(key, value, settings);
        } else if (key == "barcode_kits") {
            std::string kits;
            // Only a list is accepted; a tuple of kit names is refused before
            // str_list_to_std_string is called.
            valid =
                PyList_Check(value.ptr()) &&
                str_list_to_std_string(py::reinterpret_borrow<py::list>(value), kits, subject(key));
            if (valid) {
                settings.emplace_back([kits](Client& c) { c.set_barcode_kits(kits); });
            }
        } else if (key == "priority") {
            // A plain int is refused: only members of the read_priority enum registered on the
            // class pass this check.
            valid = py::isinstance<plinx::Read::Priority>(value);
            if (valid) {
                const auto priority = value.cast<plinx::Read::Priority>();
                settings.emplace_back([priority](Client& c) { c.set_priority(priority); });
            }
        }
        // Items after the first refusal are never looked at, so one of them that would raise does
        // not.
        if (!valid) {
            return false;
        }
    }
    return true;
}

}  // namespace python
}  // namespace plinx
