#pragma once

#include <boost/any.hpp>

#include <stdexcept>
#include <string>

namespace common {
namespace diagnostics {
namespace state {
namespace detail {

/// The error for a record value of a type the formatters do not know.
inline std::runtime_error invalid_state_value(const boost::any& value) {
    const char* name = value.type().name();
    if (*name == '*') {
        ++name;
    }
    return std::runtime_error(std::string("invalid type held as state record value: ") + name);
}

}  // namespace detail
}  // namespace state
}  // namespace diagnostics
}  // namespace common
