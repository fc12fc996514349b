#pragma once

#include <string>

namespace common {

/// Turns one scalar metadata value into text. The defaults give: strings as stored, "TRUE" /
/// "FALSE", integers in decimal, floating point with six decimals ("%f"), and "0" for NaN and
/// both infinities.
class ValueFormatter {
public:
    virtual ~ValueFormatter() = default;

    std::string format(const std::string& value) const;
    std::string format(bool value) const;
    std::string format(signed char value) const;
    std::string format(unsigned char value) const;
    std::string format(short value) const;
    std::string format(unsigned short value) const;
    std::string format(int value) const;
    std::string format(unsigned int value) const;
    std::string format(long value) const;
    std::string format(unsigned long value) const;
    std::string format(float value) const;
    std::string format(double value) const;

    int float_precision = -1;                  ///< digits for float; negative: "%f"
    int double_precision = -1;                 ///< digits for double; negative: "%f"
    std::string nan_text = "0";                ///< empty: NaN is formatted like any value
    std::string positive_infinity_text = "0";  ///< empty: formatted like any value
    std::string negative_infinity_text = "0";  ///< empty: formatted like any value
    std::string empty_text;                    ///< text for an empty string value
    std::string true_text = "TRUE";            ///< empty: "1"
    std::string false_text = "FALSE";          ///< empty: "0"
    bool fixed = false;  ///< fixed-point notation when a precision is in force

private:
    template <typename T>
    std::string format_floating(T value, int precision) const;
};

}  // namespace common
