#pragma once

// Arguments whose refusal names them. pybind11 answers an argument that it cannot convert
// with a TypeError that lists the signature and the call, and so says neither which argument
// was wrong nor the range it needed. An argument declared as
// CheckedArgument<T, METHOD, NAME, EXPECTED> is converted by pybind11's own caster for T, so
// it takes exactly what a plain T parameter takes and shows as T in the signature; when that
// caster refuses the value, the call raises TypeError "METHOD: NAME must be EXPECTED, got
// <value>" (conversion_message).

#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "python/conversion_errors.h"

namespace plinx {
namespace python {

template <typename T, const char* Method, const char* Name, const char* Expected>
struct CheckedArgument {
    T value;
};

}  // namespace python
}  // namespace plinx

namespace pybind11 {
namespace detail {

template <typename T, const char* Method, const char* Name, const char* Expected>
class type_caster<plinx::python::CheckedArgument<T, Method, Name, Expected>> {
    using Argument = plinx::python::CheckedArgument<T, Method, Name, Expected>;

public:
    PYBIND11_TYPE_CASTER(Argument, make_caster<T>::name);

    // Raising instead of answering false holds only for a function of a single overload:
    // pybind11 then loads its arguments once, conversions allowed, and a false would only
    // lead to its generic TypeError. A function with a second overload would need the false
    // to try that one; none of those that take these arguments has one.
    bool load(handle source, bool convert) {
        make_caster<T> inner;
        if (!inner.load(source, convert)) {
            throw type_error(plinx::python::conversion_message(std::string(Method) + ": " + Name,
                                                               Expected, source));
        }
        value.value = cast_op<T&&>(std::move(inner));
        return true;
    }

    static handle cast(const Argument& argument, return_value_policy policy, handle parent) {
        return make_caster<T>::cast(argument.value, policy, parent);
    }
};

}  // namespace detail
}  // namespace pybind11
