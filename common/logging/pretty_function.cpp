/*
 * Turns a record's "Function" attribute into a short qualified name: format_pretty_function finds
 * the value and writes it through shorten_function_name, and pretty_function wraps that function
 * as a formatter element.
 */
#include "common/logging/pretty_function.h"

#include "common/logger/attribute_names.h"

#include <boost/log/attributes/value_extraction.hpp>

#include <string>

namespace common {
namespace logging {
namespace expressions {
namespace detail {

// Example: "void ns::Box<int>::get(int) const" is cut to "void ns::Box<int>::get", emptied to
// "void ns::Box<>::get", then loses its return type, leaving "ns::Box<>::get".
std::string shorten_function_name(std::string name) {
    const auto open = name.find('(');
    if (open == std::string::npos) {
        return name;
    }
    name.erase(open);

    const auto first_less = name.find('<');
    if (first_less != std::string::npos) {
        const auto last_greater = name.rfind('>');
        if (last_greater != std::string::npos) {
            if (last_greater > first_less) {
                name.erase(first_less + 1, last_greater - first_less - 1);
            } else {
                name.erase(first_less + 1);
            }
        }
    }

    // Templates are emptied first so that blanks inside their arguments cannot be taken for the
    // blank before the name.
    const auto blank = name.rfind(' ');
    if (blank != std::string::npos) {
        name.erase(0, blank + 1);
    }
    return name;
}

void format_pretty_function(const boost::log::record_view& record,
                            boost::log::formatting_ostream& stream) {
    const auto& values = record.attribute_values();
    const auto found = values.find(attributes::names::function());
    if (found == values.end()) {
        return;
    }
    const auto text = found->second.extract<std::string>();
    if (!text) {
        return;
    }
    stream << shorten_function_name(text.get());
}

}  // namespace detail

pretty_function_actor pretty_function() {
    return boost::log::expressions::wrap_formatter(&detail::format_pretty_function);
}

}  // namespace expressions
}  // namespace logging
}  // namespace common
