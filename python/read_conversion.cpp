#include "python/read_conversion.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/align_results.h"
#include "python/conversion_errors.h"
#include "python/signal_copy.h"

namespace plinx {
namespace python {

namespace dw = wemb::data_wrappers;

namespace {

// Bits of the five pass-read fields; a field given twice (once as str, once as bytes key)
// must not stand in for a missing one.
enum FieldBit : unsigned {
    READ_TAG = 1u << 0,
    RAW_DATA = 1u << 1,
    READ_ID = 1u << 2,
    DAQ_OFFSET = 1u << 3,
    DAQ_SCALING = 1u << 4,
    ALL_FIELDS = READ_TAG | RAW_DATA | READ_ID | DAQ_OFFSET | DAQ_SCALING,
};

constexpr std::uint64_t MAX_READ_TAG = 4294967295ull;

// The field a pass-read key names (0 for any other key), from its UTF-8 bytes.
unsigned field_of(const char* data, std::size_t size) {
    static const struct {
        const char* name;
        std::size_t size;
        unsigned bit;
    } fields[] = {{"read_tag", 8, READ_TAG},
                  {"raw_data", 8, RAW_DATA},
                  {"read_id", 7, READ_ID},
                  {"daq_offset", 10, DAQ_OFFSET},
                  {"daq_scaling", 11, DAQ_SCALING}};
    for (const auto& field : fields) {
        if (size == field.size && std::memcmp(data, field.name, size) == 0) {
            return field.bit;
        }
    }
    return 0;
}

// Plain str and bytes keys are compared where they stand; every other key is converted as
// text, which raises for anything that is not text (or for a str that cannot be encoded).
unsigned key_field(py::handle key) {
    if (PyUnicode_CheckExact(key.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
        if (data != nullptr) {
            return field_of(data, static_cast<std::size_t>(size));
        }
        PyErr_Clear();
    } else if (PyBytes_CheckExact(key.ptr())) {
        return field_of(PyBytes_AS_STRING(key.ptr()),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(key.ptr())));
    }
    const auto text = text_or_throw(key, "pass_read: each read dictionary key");
    return field_of(text.data(), text.size());
}

bool is_text(py::handle value) {
    return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr());
}

// A str as UTF-8 or bytes unchanged; false (with no Python error left set) for a str that
// cannot be encoded or bytes that are not valid UTF-8.
bool utf8_text(py::handle value, std::string& out) {
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (data == nullptr) {
            PyErr_Clear();
            return false;
        }
        out.assign(data, static_cast<std::size_t>(size));
        return true;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(value.ptr(), &data, &size) != 0) {
        PyErr_Clear();
        return false;
    }
    PyObject* decoded = PyUnicode_DecodeUTF8(data, size, "strict");
    if (decoded == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(decoded);
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

[[noreturn]] void throw_size_mismatch(std::size_t item_size, int code, std::size_t element_size) {
    throw std::runtime_error("Python data type size (" + std::to_string(item_size) +
                             ") for DataType " + std::to_string(code) +
                             " does not match input data size (" + std::to_string(element_size) +
                             ")");
}

py::array empty_array() {
    return py::array_t<double>(0);
}

// The checks that keep a malformed view from reading past its storage: element size equal
// to the NumPy item size, rows x cols equal to size for a two-dimensional view, and data
// present whenever there are elements.
std::vector<py::ssize_t> checked_shape(const dw::DataView& view, const py::dtype& dtype, int code,
                                       bool two_dim, std::size_t& bytes) {
    const auto item_size = static_cast<std::size_t>(dtype.itemsize());
    if (view.element_size != item_size) {
        throw_size_mismatch(item_size, code, view.element_size);
    }
    std::vector<py::ssize_t> shape;
    if (two_dim && view.rows != 0) {
        std::size_t cells = 0;
        if (__builtin_mul_overflow(view.rows, view.cols, &cells) || cells != view.size) {
            throw std::runtime_error("Dataset size (" + std::to_string(view.size) +
                                     ") does not match rows x cols (" + std::to_string(view.rows) +
                                     " x " + std::to_string(view.cols) + ")");
        }
        shape = {static_cast<py::ssize_t>(view.rows), static_cast<py::ssize_t>(view.cols)};
    } else {
        shape = {static_cast<py::ssize_t>(view.size)};
    }
    if (__builtin_mul_overflow(view.size, view.element_size, &bytes)) {
        throw std::runtime_error("Dataset of " + std::to_string(view.size) +
                                 " elements is too large");
    }
    if (bytes > 0 && view.data == nullptr) {
        throw std::runtime_error("Dataset of " + std::to_string(view.size) +
                                 " elements has no data");
    }
    return shape;
}

py::array copy_view(const dw::DataView& view, const py::dtype& dtype, int code, bool two_dim) {
    std::size_t bytes = 0;
    const std::vector<py::ssize_t> shape = checked_shape(view, dtype, code, two_dim, bytes);
    py::array array(dtype, shape);
    if (bytes > 0) {
        std::memcpy(array.mutable_data(), view.data, bytes);
    }
    return array;
}

// The array takes the view over: a capsule that owns the view (and with it the elements)
// becomes the array's base, so the elements live exactly as long as the array and nothing
// is copied. Only a view that owns its elements, suitably aligned, is taken; any other is
// copied, since the library may still own what it points at.
py::array adopt_view(dw::DataView& view, const py::dtype& dtype, int code, bool two_dim,
                     std::uintptr_t alignment) {
    std::size_t bytes = 0;
    const std::vector<py::ssize_t> shape = checked_shape(view, dtype, code, two_dim, bytes);
    if (view.owner == nullptr || bytes == 0 ||
        reinterpret_cast<std::uintptr_t>(view.data) % alignment != 0) {
        return copy_view(view, dtype, code, two_dim);
    }
    auto held = std::make_unique<dw::DataView>(std::move(view));
    void* data = held->data;
    py::capsule base(held.get(), [](void* pointer) { delete static_cast<dw::DataView*>(pointer); });
    held.release();
    return py::array(dtype, shape, {}, data, base);
}

template <typename View>
py::array view_to_array(View& view, bool take) {
    const int code = static_cast<int>(view.type);
    // The alignment NumPy wants for the elements, where the array would take the view over.
    // For the arithmetic types it is the C++ one (never below NumPy's), known without asking
    // the dtype; 0 has it asked of the dtype.
    const auto convert = [&view, take, code](const py::dtype& dtype, bool two_dim,
                                             std::size_t alignment) {
        if constexpr (std::is_const_v<View>) {
            (void)take;
            (void)alignment;
            return copy_view(view, dtype, code, two_dim);
        } else {
            if (!take) {
                return copy_view(view, dtype, code, two_dim);
            }
            if (alignment == 0) {
                alignment = dtype.attr("alignment").template cast<std::size_t>();
            }
            return adopt_view(view, dtype, code, two_dim, alignment);
        }
    };
    switch (view.type) {
        case dw::DataSetType::INT8:
            return convert(py::dtype::of<std::int8_t>(), true, alignof(std::int8_t));
        case dw::DataSetType::INT16:
            return convert(py::dtype::of<std::int16_t>(), true, alignof(std::int16_t));
        case dw::DataSetType::INT32:
            return convert(py::dtype::of<std::int32_t>(), true, alignof(std::int32_t));
        case dw::DataSetType::INT64:
            return convert(py::dtype::of<std::int64_t>(), true, alignof(std::int64_t));
        case dw::DataSetType::UINT8:
            return convert(py::dtype::of<std::uint8_t>(), true, alignof(std::uint8_t));
        case dw::DataSetType::UINT16:
            return convert(py::dtype::of<std::uint16_t>(), true, alignof(std::uint16_t));
        case dw::DataSetType::UINT32:
            return convert(py::dtype::of<std::uint32_t>(), true, alignof(std::uint32_t));
        case dw::DataSetType::UINT64:
            return convert(py::dtype::of<std::uint64_t>(), true, alignof(std::uint64_t));
        case dw::DataSetType::FLOAT32:
            return convert(py::dtype::of<float>(), true, alignof(float));
        case dw::DataSetType::FLOAT64:
            return convert(py::dtype::of<double>(), true, alignof(double));
        case dw::DataSetType::STRUCT:
            if (!view.fields.empty() && view.fields.front().name == "Genome") {
                return convert(py::dtype::of<plinx::AlignResults>(), false, 0);
            }
            return empty_array();
        default:
            return empty_array();
    }
}

// Python objects that every completed read's dictionary needs, made once instead of once per
// read: the keys (a str keeps its hash once computed, so a reused key is hashed once) and
// the priority members. Used only with the interpreter lock held. Never destroyed: a
// static destructor would run after the interpreter is gone.
class DictNames {
public:
    static DictNames& instance() {
        static auto* const names = new DictNames();
        return *names;
    }

    py::handle read_tag() const { return m_read_tag; }
    py::handle priority() const { return m_priority; }
    py::handle metadata() const { return m_metadata; }
    py::handle datasets() const { return m_datasets; }

    /// The key of a dataset id; null for ids without a name.
    py::handle dataset(int id) const {
        return id >= 0 && id < DATASET_IDS ? py::handle(m_dataset_names[id]) : py::handle();
    }

    /// The str of a metadata key (decoded as decode_text does). The library's keys are a
    /// small fixed set; keys beyond the bound are made afresh each time.
    py::object metadata_key(const std::string& name) {
        const auto found = m_metadata_keys.find(name);
        if (found != m_metadata_keys.end()) {
            return found->second;
        }
        py::object key = decode_text(name);
        if (m_metadata_keys.size() < MAX_METADATA_KEYS) {
            m_metadata_keys.emplace(name, key);
        }
        return key;
    }

    py::object priority_member(plinx::Read::Priority priority) {
        const auto value = static_cast<std::int32_t>(priority);
        const auto found = m_priorities.find(value);
        if (found != m_priorities.end()) {
            return found->second;
        }
        py::object member = py::cast(priority);
        if (m_priorities.size() < MAX_PRIORITIES) {
            m_priorities.emplace(value, member);
        }
        return member;
    }

private:
    static constexpr int DATASET_IDS = 19;
    static constexpr std::size_t MAX_METADATA_KEYS = 1024;
    static constexpr std::size_t MAX_PRIORITIES = 16;

    DictNames()
        : m_read_tag(interned("read_tag")),
          m_priority(interned("priority")),
          m_metadata(interned("metadata")),
          m_datasets(interned("datasets")) {
        for (int id = 0; id < DATASET_IDS; ++id) {
            if (const char* name = dataset_name(id)) {
                m_dataset_names[id] = interned(name);
            }
        }
    }

    static py::object interned(const char* text) {
        PyObject* name = PyUnicode_InternFromString(text);
        if (name == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::object>(name);
    }

    py::object m_read_tag;
    py::object m_priority;
    py::object m_metadata;
    py::object m_datasets;
    py::object m_dataset_names[DATASET_IDS];
    std::unordered_map<std::string, py::object> m_metadata_keys;
    std::unordered_map<std::int32_t, py::object> m_priorities;
};

// Sets out[key] = value, taking over the new reference `value` (null: the Python error set).
void set_item(py::dict& out, py::handle key, PyObject* value) {
    const auto held = py::reinterpret_steal<py::object>(value);
    if (!held || PyDict_SetItem(out.ptr(), key.ptr(), held.ptr()) != 0) {
        throw py::error_already_set();
    }
}

// The item of one metadata entry; nothing for an empty value or a type outside the twelve.
void metadata_item_to_py(py::dict& out, const std::string& name, const boost::any& held) {
    const std::type_info& type = held.type();
    PyObject* value = nullptr;
    if (type == typeid(std::string)) {
        value = decode_text(*boost::any_cast<std::string>(&held)).release().ptr();
    } else if (type == typeid(float)) {
        value = PyFloat_FromDouble(static_cast<double>(*boost::any_cast<float>(&held)));
    } else if (type == typeid(double)) {
        value = PyFloat_FromDouble(*boost::any_cast<double>(&held));
    } else if (type == typeid(bool)) {
        value = PyBool_FromLong(*boost::any_cast<bool>(&held) ? 1 : 0);
    } else if (type == typeid(signed char)) {
        value = PyLong_FromLong(*boost::any_cast<signed char>(&held));
    } else if (type == typeid(unsigned char)) {
        value = PyLong_FromUnsignedLong(*boost::any_cast<unsigned char>(&held));
    } else if (type == typeid(short)) {
        value = PyLong_FromLong(*boost::any_cast<short>(&held));
    } else if (type == typeid(unsigned short)) {
        value = PyLong_FromUnsignedLong(*boost::any_cast<unsigned short>(&held));
    } else if (type == typeid(int)) {
        value = PyLong_FromLong(*boost::any_cast<int>(&held));
    } else if (type == typeid(unsigned int)) {
        value = PyLong_FromUnsignedLong(*boost::any_cast<unsigned int>(&held));
    } else if (type == typeid(long)) {
        value = PyLong_FromLong(*boost::any_cast<long>(&held));
    } else if (type == typeid(unsigned long)) {
        value = PyLong_FromUnsignedLong(*boost::any_cast<unsigned long>(&held));
    } else {
        return;
    }
    const auto held_value = py::reinterpret_steal<py::object>(value);
    if (!held_value) {
        throw py::error_already_set();
    }
    const py::object key = DictNames::instance().metadata_key(name);
    if (PyDict_SetItem(out.ptr(), key.ptr(), held_value.ptr()) != 0) {
        throw py::error_already_set();
    }
}

template <typename Map>
py::dict datasets_to_dict_impl(Map& datasets, bool take) {
    DictNames& names = DictNames::instance();
    py::dict out;
    for (auto& entry : datasets) {
        const py::handle name = names.dataset(static_cast<int>(entry.first));
        if (!name) {
            continue;
        }
        auto& view = entry.second;
        if (view.type == dw::DataSetType::STRING) {
            // The whole viewed text, by its own length (not the view's element size).
            set_item(out, name,
                     (view.str != nullptr ? decode_text(*view.str) : py::str()).release().ptr());
        } else {
            set_item(out, name, view_to_array(view, take).release().ptr());
        }
    }
    return out;
}

// The dictionary of a read; `datasets` makes its datasets item, after everything else, so
// that a read whose datasets are taken over is not touched before the rest has converted.
template <typename Datasets>
py::dict read_dict(const plinx::Read& read, Datasets datasets) {
    DictNames& names = DictNames::instance();
    py::dict out;
    set_item(out, names.read_tag(),
             PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(read.get_read_tag())));
    set_item(out, names.priority(), names.priority_member(read.get_priority()).release().ptr());
    set_item(out, names.metadata(), metadata_to_dict(read.get_metadata()).release().ptr());
    set_item(out, names.datasets(), datasets().release().ptr());
    return out;
}

}  // namespace

bool narrow_to_float(double value, float& out) {
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
        return false;  // also keeps the cast below from leaving the float range
    }
    out = static_cast<float>(value);
    return true;
}

void register_align_results_dtype() {
    PYBIND11_NUMPY_DTYPE(plinx::AlignResults, genome, direction, genome_start, genome_end,
                         strand_start, strand_end, num_events, num_insertions, num_deletions,
                         num_aligned, num_correct, coverage, identity, accuracy, score, bed_hits);
}

py::str decode_text(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

const char* dataset_name(int id) {
    switch (id) {
        case 0:
            return "raw_data";
        case 6:
            return "sequence";
        case 7:
            return "qstring";
        case 8:
            return "movement";
        case 9:
            return "flipflop_trace";
        case 10:
            return "state_data";
        case 11:
            return "rle_base";
        case 12:
            return "rle_shape";
        case 13:
            return "rle_scale";
        case 14:
            return "rle_weight";
        case 15:
            return "rle_index";
        case 16:
            return "rle_runlength";
        case 17:
            return "base_mod_probs";
        case 18:
            return "align_results";
        default:
            return nullptr;
    }
}

bool dict_to_read(const py::dict& dict, plinx::Read& read) {
    unsigned converted = 0;
    for (auto item : dict) {
        // Every key is converted, also those that are then ignored: a key that is neither
        // str nor bytes raises here.
        const unsigned field = key_field(item.first);
        const py::handle value = item.second;
        switch (field) {
            case READ_TAG: {
                if (!PyLong_Check(value.ptr())) {
                    return false;
                }
                // Beyond 64 bits the tag raises; outside the tag range within them, it is a
                // bad read.
                std::int64_t tag = 0;
                if (!int64_of(value, tag)) {
                    throw std::runtime_error(conversion_message("pass_read: 'read_tag'",
                                                                "an int from 0 to 2**32-1", value));
                }
                if (tag < 0 || static_cast<std::uint64_t>(tag) > MAX_READ_TAG) {
                    return false;
                }
                read.set_read_tag(static_cast<std::uint64_t>(tag));
                break;
            }
            case RAW_DATA:
                if (!convert_raw_data(value, read)) {
                    return false;
                }
                break;
            case READ_ID: {
                // A read_id that is not valid UTF-8 could never be handed back as str when
                // the read completes, so it is refused here rather than poisoning a later
                // batch.
                std::string text;
                if (!is_text(value) || !utf8_text(value, text) || text.empty()) {
                    return false;
                }
                read.get_metadata().emplace("read_id", std::move(text));
                break;
            }
            case DAQ_OFFSET:
            case DAQ_SCALING: {
                float number = 0.0f;
                if (!PyFloat_Check(value.ptr()) ||
                    !narrow_to_float(PyFloat_AS_DOUBLE(value.ptr()), number)) {
                    return false;
                }
                read.get_metadata().insert<float>(
                    field == DAQ_OFFSET ? "daq_offset" : "daq_scaling", number);
                break;
            }
            default:
                break;
        }
        converted |= field;
    }
    return converted == ALL_FIELDS;
}

py::dict read_to_dict(const plinx::Read& read) {
    return read_dict(read, [&read] { return datasets_to_dict(read.get_datasets()); });
}

py::dict completed_read_to_dict(plinx::Read& read) {
    return read_dict(read, [&read] { return take_datasets_to_dict(read.get_datasets()); });
}

py::dict metadata_to_dict(const dw::Metadata& metadata) {
    py::dict out;
    metadata.for_each([&out](const std::string& name, const boost::any& value) {
        metadata_item_to_py(out, name, value);
    });
    return out;
}

py::dict datasets_to_dict(const DatasetMap& datasets) {
    return datasets_to_dict_impl(datasets, false);
}

py::dict take_datasets_to_dict(DatasetMap& datasets) {
    return datasets_to_dict_impl(datasets, true);
}

py::array dataview_to_array(const dw::DataView& view) {
    return view_to_array(view, false);
}

py::array take_dataview_to_array(dw::DataView& view) {
    return view_to_array(view, true);
}

bool str_list_to_std_string(const py::list& list, std::string& out, const std::string& subject) {
    std::size_t index = 0;
    for (const auto item : list) {
        if (!is_text(item)) {
            return false;
        }
        const auto text = text_or_throw(item, subject + " item " + std::to_string(index++));
        if (!out.empty()) {
            out += ",";
        }
        out += text;
    }
    return true;
}

}  // namespace python
}  // namespace plinx
