#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <string>

namespace common {
namespace diagnostics {
namespace state {

enum class StateRecordType : std::int32_t {
    value = 0,          ///< a named value
    begin_section = 1,  ///< opens a named child section
    end_section = 2,    ///< closes the innermost open section
};

/// One reported item. A report is a vector of records in writing order; nesting is given by
/// the order of begin/end records alone.
struct StateRecord {
    StateRecordType type;
    /// The value's key or the section's name (an end record repeats its section's name).
    std::string name;
    /// bool, long, unsigned long, double or std::string for a value; empty for sections.
    boost::any value;
};

}  // namespace state
}  // namespace diagnostics
}  // namespace common
