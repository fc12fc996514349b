#include "python/read_conversion.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "python/align_results.h"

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

// Copies a one-dimensional native int16 array of any stride (negative, non-contiguous or
// not even 2-byte aligned) into an owned vector and makes it the read's raw_data view.
bool convert_raw_data(py::handle value, plinx::Read& read) {
    if (!py::isinstance<py::array_t<std::int16_t, 0>>(value)) {
        return false;
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    if (array.ndim() != 1) {
        return false;
    }
    const auto count = static_cast<std::size_t>(array.shape(0));
    const py::ssize_t stride = array.strides(0);
    std::vector<std::int16_t> samples(count);
    const auto* first = static_cast<const char*>(array.data());
    if (count > 0) {
        if (stride == static_cast<py::ssize_t>(sizeof(std::int16_t))) {
            std::memcpy(samples.data(), first, count * sizeof(std::int16_t));
        } else {
            // memcpy per element: the source may be misaligned for int16_t.
            for (std::size_t i = 0; i < count; ++i) {
                std::memcpy(&samples[i], first + static_cast<py::ssize_t>(i) * stride,
                            sizeof(std::int16_t));
            }
        }
    }
    dw::DataView view(samples, true);
    auto& datasets = read.get_datasets();
    datasets.erase(dataset::raw_data);
    datasets.emplace(dataset::raw_data, std::move(view));
    return true;
}

template <typename T>
const T* fetch(const dw::Metadata& metadata, const std::string& key) {
    T* value = nullptr;
    if (!metadata.extract<T>(key, value) || value == nullptr) {
        throw std::out_of_range("Could not find key '" + key + "' in map.");
    }
    return value;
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
py::array adopt_view(dw::DataView& view, const py::dtype& dtype, int code, bool two_dim) {
    std::size_t bytes = 0;
    const std::vector<py::ssize_t> shape = checked_shape(view, dtype, code, two_dim, bytes);
    const auto alignment = static_cast<std::uintptr_t>(dtype.attr("alignment").cast<int>());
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
    const auto convert = [&view, take, code](const py::dtype& dtype, bool two_dim) {
        if constexpr (std::is_const_v<View>) {
            (void)take;
            return copy_view(view, dtype, code, two_dim);
        } else {
            return take ? adopt_view(view, dtype, code, two_dim)
                        : copy_view(view, dtype, code, two_dim);
        }
    };
    switch (view.type) {
        case dw::DataSetType::INT8:
            return convert(py::dtype::of<std::int8_t>(), true);
        case dw::DataSetType::INT16:
            return convert(py::dtype::of<std::int16_t>(), true);
        case dw::DataSetType::INT32:
            return convert(py::dtype::of<std::int32_t>(), true);
        case dw::DataSetType::INT64:
            return convert(py::dtype::of<std::int64_t>(), true);
        case dw::DataSetType::UINT8:
            return convert(py::dtype::of<std::uint8_t>(), true);
        case dw::DataSetType::UINT16:
            return convert(py::dtype::of<std::uint16_t>(), true);
        case dw::DataSetType::UINT32:
            return convert(py::dtype::of<std::uint32_t>(), true);
        case dw::DataSetType::UINT64:
            return convert(py::dtype::of<std::uint64_t>(), true);
        case dw::DataSetType::FLOAT32:
            return convert(py::dtype::of<float>(), true);
        case dw::DataSetType::FLOAT64:
            return convert(py::dtype::of<double>(), true);
        case dw::DataSetType::STRUCT:
            if (!view.fields.empty() && view.fields.front().name == "Genome") {
                return convert(py::dtype::of<plinx::AlignResults>(), false);
            }
            return empty_array();
        default:
            return empty_array();
    }
}

template <typename Map>
py::dict datasets_to_dict_impl(Map& datasets, bool take) {
    py::dict out;
    for (auto& entry : datasets) {
        const char* name = dataset_name(static_cast<int>(entry.first));
        if (name == nullptr) {
            continue;
        }
        auto& view = entry.second;
        if (view.type == dw::DataSetType::STRING) {
            // The whole viewed text, by its own length (not the view's element size).
            out[name] = view.str != nullptr ? decode_text(*view.str) : py::str();
        } else {
            out[name] = view_to_array(view, take);
        }
    }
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
        // str nor bytes raises the cast error here.
        const auto key = py::cast<std::string>(item.first);
        const py::handle value = item.second;
        if (key == "read_tag") {
            if (!PyLong_Check(value.ptr())) {
                return false;
            }
            const auto tag = py::cast<std::int64_t>(value);
            if (tag < 0 || static_cast<std::uint64_t>(tag) > MAX_READ_TAG) {
                return false;
            }
            read.set_read_tag(static_cast<std::uint64_t>(tag));
            converted |= READ_TAG;
        } else if (key == "raw_data") {
            if (!convert_raw_data(value, read)) {
                return false;
            }
            converted |= RAW_DATA;
        } else if (key == "read_id") {
            // A read_id that is not valid UTF-8 could never be handed back as str when the
            // read completes, so it is refused here rather than poisoning a later batch.
            std::string text;
            if (!is_text(value) || !utf8_text(value, text) || text.empty()) {
                return false;
            }
            read.get_metadata().insert("read_id", text);
            converted |= READ_ID;
        } else if (key == "daq_offset" || key == "daq_scaling") {
            float number = 0.0f;
            if (!PyFloat_Check(value.ptr()) ||
                !narrow_to_float(PyFloat_AS_DOUBLE(value.ptr()), number)) {
                return false;
            }
            read.get_metadata().insert<float>(key, number);
            converted |= key == "daq_offset" ? DAQ_OFFSET : DAQ_SCALING;
        }
    }
    return converted == ALL_FIELDS;
}

py::dict read_to_dict(const plinx::Read& read) {
    py::dict out;
    out["read_tag"] = py::int_(static_cast<unsigned long long>(read.get_read_tag()));
    out["priority"] = py::cast(read.get_priority());
    out["metadata"] = metadata_to_dict(read.get_metadata());
    out["datasets"] = datasets_to_dict(read.get_datasets());
    return out;
}

py::dict completed_read_to_dict(plinx::Read& read) {
    py::dict out;
    out["read_tag"] = py::int_(static_cast<unsigned long long>(read.get_read_tag()));
    out["priority"] = py::cast(read.get_priority());
    out["metadata"] = metadata_to_dict(read.get_metadata());
    out["datasets"] = take_datasets_to_dict(read.get_datasets());
    return out;
}

py::dict metadata_to_dict(const dw::Metadata& metadata) {
    py::dict out;
    for (const auto& key : metadata.get_keys()) {
        metadata_value_to_py(out, metadata, key);
    }
    return out;
}

void metadata_value_to_py(py::dict& out, const dw::Metadata& metadata,
                          const dw::MapWrapper::Key& key) {
    if (key.type == nullptr) {
        return;
    }
    const std::type_info& type = *key.type;
    const std::string& name = key.name;
    py::object value;
    if (type == typeid(bool)) {
        value = py::bool_(*fetch<bool>(metadata, name));
    } else if (type == typeid(signed char)) {
        value = py::int_(static_cast<long>(*fetch<signed char>(metadata, name)));
    } else if (type == typeid(unsigned char)) {
        value = py::int_(static_cast<unsigned long>(*fetch<unsigned char>(metadata, name)));
    } else if (type == typeid(short)) {
        value = py::int_(static_cast<long>(*fetch<short>(metadata, name)));
    } else if (type == typeid(unsigned short)) {
        value = py::int_(static_cast<unsigned long>(*fetch<unsigned short>(metadata, name)));
    } else if (type == typeid(int)) {
        value = py::int_(static_cast<long>(*fetch<int>(metadata, name)));
    } else if (type == typeid(unsigned int)) {
        value = py::int_(static_cast<unsigned long>(*fetch<unsigned int>(metadata, name)));
    } else if (type == typeid(long)) {
        value = py::int_(*fetch<long>(metadata, name));
    } else if (type == typeid(unsigned long)) {
        value = py::int_(*fetch<unsigned long>(metadata, name));
    } else if (type == typeid(float)) {
        value = py::float_(static_cast<double>(*fetch<float>(metadata, name)));
    } else if (type == typeid(double)) {
        value = py::float_(*fetch<double>(metadata, name));
    } else if (type == typeid(std::string)) {
        value = decode_text(*fetch<std::string>(metadata, name));
    } else {
        return;
    }
    out[decode_text(name)] = value;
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

bool str_list_to_std_string(const py::list& list, std::string& out) {
    for (const auto item : list) {
        if (!is_text(item)) {
            return false;
        }
        const auto text = py::cast<std::string>(item);
        if (!out.empty()) {
            out += ",";
        }
        out += text;
    }
    return true;
}

}  // namespace python
}  // namespace plinx
