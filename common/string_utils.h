#pragma once

#include <cstdarg>
#include <string>

namespace common {

/// The text without leading and trailing white space (isspace of the C locale classes).
std::string trim(std::string text);

/// The text when it has at most `maximum` characters; otherwise its first maximum - 3
/// characters followed by "..." (the whole text followed by "..." when maximum < 3).
std::string trunc_long_str(const std::string& text, int maximum);

/// One line of a text file without one trailing carriage return and without a leading UTF-8
/// byte-order mark (removed only whole).
std::string clean_string(const std::string& line);

/// printf-style formatting into a std::string, complete whatever its length. Throws
/// std::runtime_error when the C library reports a formatting error. The format must come
/// from the program, never from outside (see barcode naming for checked formats).
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Sprintf_va(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

/// Fixed-point text of the value with at most `digits` digits after the point, trailing
/// zeros dropped but one digit kept ("2.0", "1.5"); "-0.0" becomes "0.0".
std::string encode_float(float value, int digits);

/// Demangled, shortened type name ("string", "vector<float>"); the given text, shortened,
/// when it cannot be demangled.
std::string demangle(const char* mangled);

/// A type name without blanks and standard-library noise: "std::", "__cxx11::", class and
/// struct keywords, default allocators and char traits.
std::string shortenClassname(std::string name);

}  // namespace common
