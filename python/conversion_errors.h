#pragma once

// Errors for Python values that a conversion refuses by raising. pybind11's own cast error
// says only "Unable to cast Python instance to C++ type" (the details need a debug build),
// which leaves the caller to guess which key or argument was wrong and what it had to be;
// these name it, say what it must be and show what was given.

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace plinx {
namespace python {

namespace py = pybind11;

/// "<subject> must be <expected>, got <value>", the value shown by its repr (shortened), and
/// marked when it is a str that cannot be encoded as UTF-8, whose repr alone looks like
/// acceptable text.
std::string conversion_message(const std::string& subject, const char* expected, py::handle value);

/// The text of a str (encoded as UTF-8) or of bytes (unchanged), also of an instance of a
/// subclass of either. Anything else, or a str that cannot be encoded, throws
/// std::runtime_error (RuntimeError in Python) with conversion_message(subject, "str or
/// bytes", value).
std::string text_or_throw(py::handle value, const std::string& subject);

/// The value of an int (or an instance of a subclass) into `out`; false, with `out`
/// untouched, when it does not fit 64 signed bits.
bool int64_of(py::handle value, std::int64_t& out);

}  // namespace python
}  // namespace plinx
