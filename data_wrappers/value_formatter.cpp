/*
 * Turns scalars into text under the public settings of ValueFormatter. Strings and bools map
 * through their configurable replacement texts, and integers go through snprintf. Both floating
 * types share format_floating, which handles NaN and infinities first and then uses std::to_string
 * or a classic-locale stream, depending on the precision.
 */
#include "data_wrappers/value_formatter.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

namespace common {

namespace {

template <typename T>
std::string print(const char* format, T value) {
    // 32 bytes holds any 64-bit integer in decimal (at most 20 digits plus a sign), so snprintf
    // does not truncate and length is the whole text.
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof(buffer), format, value);
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string ValueFormatter::format(const std::string& value) const {
    return value.empty() ? empty_text : value;
}

std::string ValueFormatter::format(bool value) const {
    const std::string& text = value ? true_text : false_text;
    if (text.empty()) {
        return value ? "1" : "0";
    }
    return text;
}

std::string ValueFormatter::format(signed char value) const {
    return print("%d", static_cast<int>(value));
}

std::string ValueFormatter::format(unsigned char value) const {
    return print("%d", static_cast<int>(value));
}

std::string ValueFormatter::format(short value) const {
    return print("%d", static_cast<int>(value));
}

std::string ValueFormatter::format(unsigned short value) const {
    // Both narrow unsigned types widen to int without loss, so "%d" prints 65535 as "65535".
    return print("%d", static_cast<int>(value));
}

std::string ValueFormatter::format(int value) const {
    return print("%d", value);
}

std::string ValueFormatter::format(unsigned int value) const {
    return print("%u", value);
}

std::string ValueFormatter::format(long value) const {
    return print("%ld", value);
}

std::string ValueFormatter::format(unsigned long value) const {
    return print("%lu", value);
}

std::string ValueFormatter::format(float value) const {
    return format_floating(value, float_precision);
}

std::string ValueFormatter::format(double value) const {
    return format_floating(value, double_precision);
}

template <typename T>
std::string ValueFormatter::format_floating(T value, int precision) const {
    if (std::isnan(value) && !nan_text.empty()) {
        return nan_text;
    }
    const T largest = std::numeric_limits<T>::max();
    // Only an infinity exceeds max. With nan_text empty, a NaN fails both comparisons and is
    // formatted like any value below.
    if (value > 0 && !positive_infinity_text.empty() && std::fabs(value) > largest) {
        return positive_infinity_text;
    }
    if (value < 0 && !negative_infinity_text.empty() && std::fabs(value) > largest) {
        return negative_infinity_text;
    }
    const double widened = static_cast<double>(value);
    if (precision < 0) {
        // std::to_string prints as "%f": 1e-7 gives "0.000000", and 1e20 prints every integer
        // digit.
        return std::to_string(widened);
    }
    std::ostringstream stream;
    stream.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    stream.precision(precision);
    // Without fixed, precision counts significant digits (3.14159 at 3 gives "3.14"); with fixed
    // it counts decimals, giving "3.142".
    if (fixed) {
        stream << std::fixed;
    }
    stream << widened;
    return stream.str();
}

}  // namespace common
