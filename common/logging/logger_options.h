#pragma once

// The option records of the log configuration: plain values that describe every sink the
// logger group builds. Editing them touches nothing else (see LoggerOptionsUtils).

#include "common/logger/severity_level.h"

#include <boost/filesystem/path.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace common {
namespace logging {

/// Index of a sink in LoggerOptions::sinks.
enum class Loggers : std::int32_t {
    file = 0,             // log file named with LoggerOptions::file_prefix
    standard_error = 1,   // stream sink on std::cerr
    standard_output = 2,  // stream sink on std::cout
    verbose_file = 3,     // log file named with LoggerOptions::verbose_file_prefix
};

/// Number of Loggers values; every other index is refused with std::out_of_range.
constexpr std::size_t LOGGERS_COUNT = 4;

/// Which optional parts a sink's record layout shows; the message is always written.
struct FormatterSettings {
    bool timestamp = true;
    bool channel = false;
    bool severity = true;
    bool function = true;
    bool thread_id = false;
};

/// The options of one sink.
struct SinkOptions {
    /// Accepted severities, in the order they were added.
    std::vector<attributes::SeverityLevel> severities;
    /// When not empty, records of severity trace are accepted by their channel being in this
    /// set (exact byte comparison); other severities still go by `severities`.
    std::unordered_set<std::string> custom_traces;
    FormatterSettings formatter_settings;
    /// The logger group builds a sink only from enabled options.
    bool enabled = false;
};

/// The whole log configuration.
struct LoggerOptions {
    std::array<SinkOptions, LOGGERS_COUNT> sinks;
    /// Holds both log files; empty means the working directory.
    boost::filesystem::path log_directory;
    std::string file_prefix;
    std::string verbose_file_prefix;

    /// The options of one sink; std::out_of_range for an index outside Loggers.
    SinkOptions& sink(Loggers index) { return sinks.at(static_cast<std::size_t>(index)); }
    const SinkOptions& sink(Loggers index) const {
        return sinks.at(static_cast<std::size_t>(index));
    }
};

}  // namespace logging
}  // namespace common
