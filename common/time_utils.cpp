/*
 * Formats wall-clock time and converts time re-entrantly: currentDateTime splits the clock into
 * seconds and milliseconds, breaks the seconds down with localtimeThreadsafe, and prints the
 * fields.
 */
#include "common/time_utils.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace common {

std::string currentDateTime() {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Example: 5987654321 nanoseconds give 5 seconds and 987 milliseconds.
    const time_t seconds = static_cast<time_t>(nanoseconds / 1000000000);
    const auto milliseconds = static_cast<unsigned>((nanoseconds % 1000000000) / 1000000);
    const std::tm local = localtimeThreadsafe(&seconds);
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; the 64-byte buffer leaves
    // room beyond the 23 characters of the layout.
    std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec), milliseconds);
    return buffer;
}

// The re-entrant conversions write into the caller's storage, so no lock is needed.
std::tm gmtimeThreadsafe(const time_t* time) {
    std::tm result{};
    // A null return means the time has no broken-down form, which is reported by throwing instead
    // of returning a zeroed tm.
    if (gmtime_r(time, &result) == nullptr) {
        throw std::runtime_error("Time cannot be represented as UTC calendar time");
    }
    return result;
}

std::tm localtimeThreadsafe(const time_t* time) {
    std::tm result{};
    if (localtime_r(time, &result) == nullptr) {
        throw std::runtime_error("Time cannot be represented as local calendar time");
    }
    return result;
}

}  // namespace common
