#pragma once

// The backend of the logger group's two stream sinks (standard error and standard output).

#include <boost/log/sinks/text_ostream_backend.hpp>

#include <iosfwd>
#include <string>

namespace common {
namespace logging {

/// Boost.Log's stream backend on one stream that the process owns (the group does not),
/// flushed after every record. That backend passes over a stream that has failed without a
/// word; this one throws from consume while the stream is failed, so that the sink's
/// exception handler learns of it (the stream's state is the process's, and is left as it is).
class LogStreamBackend : public boost::log::sinks::text_ostream_backend {
public:
    /// name is how the failure report names the stream, e.g. "standard output".
    LogStreamBackend(std::ostream& stream, std::string name);

    void consume(const boost::log::record_view& record, const string_type& formatted);

private:
    std::ostream& m_stream;
    std::string m_name;
};

}  // namespace logging
}  // namespace common
