#pragma once

// The function part of the record layouts: the "Function" value (a full signature as the
// compiler spells it) shortened to the plain qualified function name.

#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/formatters/wrap_formatter.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

namespace common {
namespace logging {
namespace expressions {
namespace detail {

/// Writes the shortened "Function" value of the record; nothing when the record has none or
/// it is not text. Never throws on account of the text's shape.
void format_pretty_function(const boost::log::record_view& record,
                            boost::log::formatting_ostream& stream);

/// The shortening: cut at the first "(", empty everything between the first "<" and the last
/// ">" (or drop what follows the "<" when no ">" comes after it), then drop everything up to
/// the last blank. A text without "(" is kept as it is.
std::string shorten_function_name(std::string name);

}  // namespace detail

using pretty_function_actor = boost::log::expressions::wrapped_formatter_actor<
    void (*)(const boost::log::record_view&, boost::log::formatting_ostream&), char>;

/// Formatter element that writes the shortened "Function" value.
pretty_function_actor pretty_function();

}  // namespace expressions
}  // namespace logging
}  // namespace common
