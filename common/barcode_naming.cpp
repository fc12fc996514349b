#include "common/barcode_naming.h"

#include "common/string_utils.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace common {
namespace barcode_naming {

namespace {

const char* const DUAL_BARCODE_OUTER_PREFIX = "barcode_external";
const char* const DUAL_BARCODE_INNER_PREFIX = "_internal";

// Longest width or precision accepted: keeps a hostile format from asking for a huge text.
constexpr std::size_t MAX_FIELD_DIGITS = 2;

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// True when printf may be given `format` with one int argument: literal text and "%%" with at
// most one integer conversion. A format without a conversion is legitimate (the name is its
// literal text); printf ignores the unused argument.
bool is_safe_integer_format(const std::string& format) {
    if (format.find('\0') != std::string::npos) {
        return false;  // printf would see a different format from the one checked
    }
    int conversions = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == '%') {
            ++i;
            continue;
        }
        bool alternate_form = false;
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) {
            alternate_form = alternate_form || format[i] == '#';
            ++i;
        }
        std::size_t digits = 0;
        while (i < format.size() && is_digit(format[i])) {
            ++i;
            ++digits;
        }
        if (digits > MAX_FIELD_DIGITS) {
            return false;
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            digits = 0;
            while (i < format.size() && is_digit(format[i])) {
                ++i;
                ++digits;
            }
            if (digits > MAX_FIELD_DIGITS) {
                return false;
            }
        }
        // "h" and "hh" only narrow the int that printf reads; the argument stays one int.
        for (int modifiers = 0; modifiers < 2 && i < format.size() && format[i] == 'h';
             ++modifiers) {
            ++i;
        }
        if (i >= format.size() || std::strchr("diouxX", format[i]) == nullptr) {
            return false;  // '*', other length modifiers, %s, %n, %c, %f ... or a dangling '%'
        }
        if (alternate_form && std::strchr("oxX", format[i]) == nullptr) {
            return false;  // '#' is defined for o, x and X only
        }
        ++i;
        if (++conversions > 1) {
            return false;  // a second conversion would read an argument that is not there
        }
    }
    return true;
}

}  // namespace

std::string generate_normalised_id(const std::string& format, int id, bool uses_barcode_12a) {
    if (!is_safe_integer_format(format)) {
        throw std::invalid_argument("Invalid barcode name format: " + format);
    }
    std::string name = common::Sprintf(format.c_str(), id);
    if (id == 12 && uses_barcode_12a) {
        name += "a";
    }
    return name;
}

std::string generate_dual_normalised_id(const std::string& outer, const std::string& inner) {
    // substr throws std::out_of_range when the start lies beyond the end (names under two
    // characters: the unsigned start wraps around).
    const std::string outer_tail = outer.substr(outer.size() - 2);
    const std::string inner_tail = inner.substr(inner.size() - 2);
    return DUAL_BARCODE_OUTER_PREFIX + outer_tail + DUAL_BARCODE_INNER_PREFIX + inner_tail;
}

}  // namespace barcode_naming
}  // namespace common
