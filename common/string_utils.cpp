/*
 * Provides text helpers for trimming, truncation, line cleanup, printf-style formatting into
 * std::string, float encoding and readable type names, where demangle feeds the demangled name
 * through shortenClassname. Each function works on its arguments only and keeps no state.
 */
#include "common/string_utils.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace common {

namespace {

bool is_space(char c) {
    // The character classes are defined on unsigned char values only.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void replace_all(std::string& text, const std::string& pattern, const std::string& with) {
    std::string::size_type pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
        text.replace(pos, pattern.size(), with);
        // Moving past the inserted text keeps a replacement that contains the pattern from being
        // matched again.
        pos += with.size();
    }
}

constexpr std::size_t SPRINTF_STACK_BUFFER = 1024;

}  // namespace

std::string trim(std::string text) {
    std::string::size_type end = text.size();
    // The end is found first so the forward scan stops there; an all-blank text yields an empty
    // result.
    while (end > 0 && is_space(text[end - 1])) {
        --end;
    }
    std::string::size_type begin = 0;
    while (begin < end && is_space(text[begin])) {
        ++begin;
    }
    return text.substr(begin, end - begin);
}

std::string trunc_long_str(const std::string& text, int maximum) {
    if (maximum >= static_cast<int>(text.size())) {
        return text;
    }
    // Example: "abcdefgh" with maximum 5 keeps 2 characters and gives "ab...", five in all.
    const int keep = maximum - 3;
    return (keep < 0 ? text : text.substr(0, static_cast<std::size_t>(keep))) + "...";
}

std::string clean_string(const std::string& line) {
    // The length excludes a final carriage return, so both the byte-order-mark check and the copy
    // use the shortened line; a lone "\r" yields an empty string.
    int length = static_cast<int>(line.size());
    if (length == 0) {
        return line;
    }
    if (line.back() == '\r') {
        --length;
    }
    if (length >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return line.substr(3, static_cast<std::size_t>(length - 3));
    }
    return line.substr(0, static_cast<std::size_t>(length));
}

std::string Sprintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    try {
        std::string result = Sprintf_va(format, arguments);
        va_end(arguments);
        return result;
    } catch (...) {
        va_end(arguments);
        throw;
    }
}

std::string Sprintf_va(const char* format, va_list arguments) {
    char buffer[SPRINTF_STACK_BUFFER];
    va_list first_pass;
    // The first pass works on a copy because vsnprintf consumes a va_list; the original stays
    // usable for the second pass.
    va_copy(first_pass, arguments);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, first_pass);
    va_end(first_pass);
    if (length < 0) {
        throw std::runtime_error(std::string("Formatting error in Sprintf for format: ") + format);
    }
    // vsnprintf returns the full length without the terminator, so a 1500-character result does
    // not fit the 1024-byte buffer and is formatted again into 1501 heap bytes.
    if (static_cast<std::size_t>(length) < sizeof(buffer)) {
        return std::string(buffer, static_cast<std::size_t>(length));
    }
    const auto size = static_cast<std::size_t>(length) + 1;
    std::unique_ptr<char[]> heap(new char[size]);
    const int second = std::vsnprintf(heap.get(), size, format, arguments);
    if (second < 0) {
        throw std::runtime_error(std::string("Formatting error in Sprintf for format: ") + format);
    }
    return std::string(heap.get(), std::min(static_cast<std::size_t>(second), size - 1));
}

std::string encode_float(float value, int digits) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());  // plain decimal whatever the host's locale
    stream << std::fixed << std::showpoint << std::setprecision(digits)
           << static_cast<double>(value);
    std::string text = stream.str();
    const auto dot = text.find('.');
    if (dot != std::string::npos && !text.empty()) {
        std::string::size_type stop = text.size() - 1;
        // Example with 3 digits: "2.500" drops to "2.5", and "2.000" stops at the digit after the
        // point, giving "2.0".
        while (stop > dot + 1 && text[stop] == '0') {
            --stop;
        }
        if (stop > dot && stop < text.size() - 1) {
            text.erase(stop + 1);
        }
    }
    if (text == "-0.0") {
        text = "0.0";
    }
    return text;
}

std::string shortenClassname(std::string name) {
    // Blanks go first so the later patterns, written without blanks, match the demangler's spaced
    // output.
    replace_all(name, " ", "");
    replace_all(name, "std::", "");
    // libstdc++ puts its C++11 strings and lists in an inline namespace; the readable names
    // do not show it.
    replace_all(name, "__cxx11::", "");
    replace_all(name, "class", "");
    replace_all(name, "struct", "");
    replace_all(name, ",allocator<float>", "");
    replace_all(name, ",allocator<int>", "");
    replace_all(name, ",allocator<char>", "");
    replace_all(name, "basic_string<char,char_traits<char>>", "string");
    replace_all(name, ",allocator<string>", "");
    // Blank removal turned "unsigned int" into "unsignedint"; putting a blank back after "signed"
    // restores "unsigned int".
    replace_all(name, "signed", "signed ");
    return name;
}

std::string demangle(const char* mangled) {
    int status = -1;
    // __cxa_demangle returns malloc'd memory, freed here with std::free, and sets status 0 only on
    // success.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return shortenClassname(status == 0 && demangled ? demangled.get() : mangled);
}

}  // namespace common
