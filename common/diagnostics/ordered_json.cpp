/*
 * Implements OrderedJson. Static helpers turn scalars into JSON text, and members live in a vector
 * searched by name, so a member's first insertion fixes its place. write_members prints nested
 * members recursively. double_text takes the shortest scientific digits from std::to_chars and
 * re-lays them in plain or exponent notation, depending on where the decimal point falls.
 */
#include "common/diagnostics/ordered_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace common {
namespace diagnostics {
namespace state {

namespace {

constexpr int INDENT = 4;
// Decimal exponents (of the leading digit + 1) written in plain notation; outside this
// range the exponent form "1.5e-7" / "1e21" is used.
constexpr int MIN_PLAIN_EXPONENT = -4;
constexpr int MAX_PLAIN_EXPONENT = 17;

// Writes four blanks per level; depth 0 writes none.
void write_indent(std::ostream& out, int depth) {
    for (int i = 0; i < depth * INDENT; ++i) {
        out.put(' ');
    }
}

// No '+' sign and no leading zeros: -7 gives "-7" and 21 gives "21".
std::string exponent_text(int exponent) {
    std::string text;
    if (exponent < 0) {
        text.push_back('-');
        exponent = -exponent;
    }
    return text + std::to_string(exponent);
}

}  // namespace

std::string OrderedJson::null_text() {
    return "null";
}

std::string OrderedJson::bool_text(bool value) {
    return value ? "true" : "false";
}

std::string OrderedJson::integer_text(long value) {
    return std::to_string(value);
}

std::string OrderedJson::integer_text(unsigned long value) {
    return std::to_string(value);
}

std::string OrderedJson::double_text(double value) {
    if (!std::isfinite(value)) {
        return null_text();
    }
    // Also catches -0.0, which compares equal, so its sign is dropped.
    if (value == 0.0) {
        return "0.0";
    }
    std::string text;
    if (value < 0) {
        text.push_back('-');
        value = -value;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]X.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    std::string digits;
    // Drops the point from the mantissa: 1234.5 is "1.2345e+03", giving digits "12345" and length
    // 5.
    for (std::size_t i = 0; i < e; ++i) {
        if (scientific[i] != '.') {
            digits.push_back(scientific[i]);
        }
    }
    const int length = static_cast<int>(digits.size());
    // The value is 0.<digits> times ten to the power point.
    const int point = std::atoi(scientific.c_str() + e + 1) + 1;

    // Whole numbers: 1500 is "1.5e+03" with digits "15" and point 4, so "15" plus two zeros plus
    // ".0" gives "1500.0".
    if (length <= point && point <= MAX_PLAIN_EXPONENT) {
        text += digits;
        text.append(static_cast<std::size_t>(point - length), '0');
        text += ".0";
    } else if (0 < point && point <= MAX_PLAIN_EXPONENT) {
        // The point falls inside the digits: 1234.5 gives "1234", ".", "5".
        text += digits.substr(0, static_cast<std::size_t>(point));
        text += '.';
        text += digits.substr(static_cast<std::size_t>(point));
    } else if (MIN_PLAIN_EXPONENT < point && point <= 0) {
        // Small magnitudes: 0.00015 has point -3, giving "0." plus three zeros plus "15"; 0.000015
        // has point -4 and takes the exponent form below.
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (length == 1) {
        // A single digit outside the plain range: 1e21 has point 22 and gives "1e21".
        text += digits;
        text += 'e';
        text += exponent_text(point - 1);
    } else {
        // Several digits outside the plain range: 0.000015 gives "1.5e-5".
        text += digits[0];
        text += '.';
        text += digits.substr(1);
        text += 'e';
        text += exponent_text(point - 1);
    }
    return text;
}

std::string OrderedJson::string_text(const std::string& value) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(value.size() + 2);
    text.push_back('"');
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\b':
                text += "\\b";
                break;
            case '\f':
                text += "\\f";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (byte <= 0x1F || byte == 0x7F) {
                    text += "\\u00";
                    text.push_back(HEX[byte >> 4]);
                    text.push_back(HEX[byte & 0xF]);
                } else {
                    text.push_back(c);
                }
        }
    }
    text.push_back('"');
    return text;
}

// Linear search by name, so a repeated name keeps its first position. The returned reference is
// invalidated by the next append, so callers use it at once.
OrderedJson::Member& OrderedJson::find_or_append(const std::string& name) {
    for (auto& member : m_members) {
        if (member.name == name) {
            return member;
        }
    }
    m_members.emplace_back();
    m_members.back().name = name;
    return m_members.back();
}

void OrderedJson::insert_or_assign_scalar(const std::string& name, std::string json_text) {
    Member& member = find_or_append(name);
    // Clearing the other holder keeps a member from carrying both a scalar and children when a
    // name changes kind.
    member.is_object = false;
    member.object_members.clear();
    member.scalar = std::move(json_text);
}

void OrderedJson::insert_or_assign_object(const std::string& name, OrderedJson object) {
    Member& member = find_or_append(name);
    member.is_object = true;
    member.scalar.clear();
    member.object_members = std::move(object.m_members);
}

// depth is that of the enclosing object. Members go at depth + 1 and the closing brace at depth,
// so a root with a: 1 and an empty b prints four lines: "{", the a line ending in ", ", the b line
// with "{}", and "}".
void OrderedJson::write_members(std::ostream& out, const std::vector<Member>& members, int depth) {
    if (members.empty()) {
        out << "{}";
        return;
    }
    out << "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& member = members[i];
        write_indent(out, depth + 1);
        // Names pass through string_text, so they are quoted and escaped like string values.
        out << string_text(member.name) << ": ";
        if (member.is_object) {
            write_members(out, member.object_members, depth + 1);
        } else {
            out << member.scalar;
        }
        if (i + 1 < members.size()) {
            out << ", ";
        }
        out << '\n';
    }
    write_indent(out, depth);
    out << '}';
}

void OrderedJson::write(std::ostream& out) const {
    write_members(out, m_members, 0);
}

}  // namespace state
}  // namespace diagnostics
}  // namespace common
