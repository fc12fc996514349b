#pragma once

#include <ctime>
#include <string>

namespace common {

/// Local date and time with milliseconds, "YYYY-MM-DD hh:mm:ss.mmm" (23 characters).
std::string currentDateTime();

/// The time broken down as UTC. Throws std::runtime_error when the C library cannot
/// represent it (year out of range).
std::tm gmtimeThreadsafe(const time_t* time);

/// The time broken down as local time. Throws std::runtime_error when the C library cannot
/// represent it.
std::tm localtimeThreadsafe(const time_t* time);

}  // namespace common
