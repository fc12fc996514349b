/*
 * Renders a flat list of state records as indented plain text. operator() walks the records once
 * and keeps a nesting depth with a matching string of four blanks per level. A begin record prints
 * its name and goes one level deeper, an end record only steps back out, and a value record prints
 * "name: value". The value text comes from to_plain_text, which converts the held value or throws
 * for a type it does not know.
 */
#include "common/diagnostics/indentation_formatter.h"

#include "common/diagnostics/invalid_state_value.h"

#include <sstream>
#include <stdexcept>

namespace common {
namespace diagnostics {
namespace state {

namespace {

// Matches only the exact held type, so an int or a const char* falls through to the throw; an
// empty value prints as nothing after "name: ".
std::string to_plain_text(const boost::any& value) {
    if (value.empty()) {
        return std::string();
    }
    if (const auto* v = boost::any_cast<long>(&value)) {
        return std::to_string(*v);
    }
    if (const auto* v = boost::any_cast<unsigned long>(&value)) {
        return std::to_string(*v);
    }
    if (const auto* v = boost::any_cast<double>(&value)) {
        // std::to_string writes doubles with six fixed decimals, so 1.5 becomes "1.500000".
        return std::to_string(*v);
    }
    if (const auto* v = boost::any_cast<std::string>(&value)) {
        return *v;
    }
    if (const auto* v = boost::any_cast<bool>(&value)) {
        return *v ? "true" : "false";
    }
    throw detail::invalid_state_value(value);
}

}  // namespace

std::string IndentationFormatter::operator()(const std::vector<StateRecord>& records) const {
    auto trace = create_trace("operator()");
    std::ostringstream out;
    out << '\n';
    int depth = 0;
    std::string indentation;
    for (const StateRecord& record : records) {
        switch (record.type) {
            case StateRecordType::begin_section:
                out << indentation << record.name << '\n';
                ++depth;
                indentation.assign(static_cast<std::size_t>(4 * depth), ' ');
                break;
            case StateRecordType::end_section:
                --depth;
                // Checked before the assign below, so the -1 left by a stray end record (records
                // [end]) never reaches the size cast.
                if (depth == -1) {
                    throw std::runtime_error("Malformed StateTable detected while formatting.");
                }
                indentation.assign(static_cast<std::size_t>(4 * depth), ' ');
                break;
            case StateRecordType::value:
                out << indentation << record.name << ": " << to_plain_text(record.value) << '\n';
                break;
            default:
                break;
        }
    }
    return out.str();
}

}  // namespace state
}  // namespace diagnostics
}  // namespace common
