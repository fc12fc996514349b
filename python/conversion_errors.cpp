#include "python/conversion_errors.h"

#include <stdexcept>

namespace plinx {
namespace python {

namespace {

// Long enough for any number a 64-bit setting could take and a typical path; a larger value
// (a list, an array, a long text) is cut, so that the message stays one readable line.
constexpr std::size_t MAX_SHOWN_BYTES = 80;

// repr(value) as UTF-8, or an empty text when there is none: repr may raise (a class's own
// __repr__, or an int beyond the interpreter's limit on digits), and the error being built
// must not be replaced by that one.
std::string repr_text(py::handle value) {
    PyObject* repr = PyObject_Repr(value.ptr());
    if (repr == nullptr) {
        PyErr_Clear();
        return {};
    }
    const auto held = py::reinterpret_steal<py::object>(repr);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(repr, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<std::size_t>(size));
}

std::string shown(py::handle value) {
    std::string text = repr_text(value);
    if (text.empty()) {
        // The interpreter refuses to write out an int of thousands of digits.
        return PyLong_Check(value.ptr())
                   ? std::string("an int too long to show")
                   : std::string("a value of type ") + Py_TYPE(value.ptr())->tp_name;
    }
    if (text.size() > MAX_SHOWN_BYTES) {
        // Cut at the start of a UTF-8 sequence, never inside one.
        std::size_t end = MAX_SHOWN_BYTES - 3;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
        text += "...";
    }
    return text;
}

bool encodable_str(py::handle value) {
    if (PyUnicode_AsUTF8(value.ptr()) != nullptr) {
        return true;
    }
    PyErr_Clear();
    return false;
}

}  // namespace

std::string conversion_message(const std::string& subject, const char* expected, py::handle value) {
    std::string message = subject + " must be " + expected + ", got " + shown(value);
    if (PyUnicode_Check(value.ptr()) && !encodable_str(value)) {
        message += " (a str that cannot be encoded as UTF-8)";
    }
    return message;
}

std::string text_or_throw(py::handle value, const std::string& subject) {
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size)) {
            return std::string(data, static_cast<std::size_t>(size));
        }
        PyErr_Clear();
    } else if (PyBytes_Check(value.ptr())) {
        return std::string(PyBytes_AS_STRING(value.ptr()),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
    }
    throw std::runtime_error(conversion_message(subject, "str or bytes", value));
}

bool int64_of(py::handle value, std::int64_t& out) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) {
        return false;
    }
    if (number == -1 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    out = static_cast<std::int64_t>(number);
    return true;
}

}  // namespace python
}  // namespace plinx
