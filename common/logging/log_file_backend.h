#pragma once

// The backend of the logger group's two file sinks: rotating log files that never grow past
// their size limit and never hold part of a record.

#include <boost/filesystem/path.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

#include <cstdint>
#include <string>

namespace common {
namespace logging {

/// Writes each formatted record, with a line end, to <directory>/<prefix>_log-<date>_<time>.log
/// (local time of opening, e.g. core_log-2021-03-04_05-06-07.log). When a record would take
/// the file past the rotation size, the file is closed and the next one opened. A rotation
/// within the same second, or a name taken by a file with no room for the record, moves on to
/// a counter before ".log" (_1, _2, ...), so each file of a second has a name of its own and
/// the names follow the records' order; a file of the name with room left is appended to, so a
/// second configuration or process within the same second keeps what the first one wrote. A
/// file holds more than the rotation size only when it holds a single record that is larger.
///
/// A record is written whole or not at all: what a failed write left of it is cut off again.
/// A file that cannot be opened or written throws from consume (the sink's exception handler
/// decides what becomes of the record); the next record tries again.
///
/// Not thread-safe: the synchronous sink frontend serialises the calls.
class LogFileBackend : public boost::log::sinks::basic_formatted_sink_backend<
                           char, boost::log::sinks::synchronized_feeding> {
public:
    /// prefix is used literally (no placeholders); a missing directory is created at opening.
    LogFileBackend(boost::filesystem::path directory, std::string prefix,
                   std::uint64_t rotation_size);
    ~LogFileBackend();
    LogFileBackend(const LogFileBackend&) = delete;
    LogFileBackend& operator=(const LogFileBackend&) = delete;

    void consume(const boost::log::record_view& record, const string_type& formatted);

private:
    void close();
    void open(std::uint64_t record_size);

    boost::filesystem::path m_directory;
    std::string m_prefix;
    std::uint64_t m_rotation_size;
    int m_fd = -1;
    boost::filesystem::path m_file;  // the open file's name, for messages
    std::string m_stem;              // the last file's name up to its counter
    unsigned m_counter = 0;          // and its counter (0: none)
    std::uint64_t m_size = 0;        // of the open file, as far as this backend knows
};

}  // namespace logging
}  // namespace common
