/*
 * Writes formatted records to a stream owned by the caller through Boost.Log's text stream
 * backend, and throws when the stream fails.
 */
#include "common/logging/log_stream_backend.h"

#include <boost/core/null_deleter.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <ios>
#include <ostream>
#include <utility>

namespace common {
namespace logging {

LogStreamBackend::LogStreamBackend(std::ostream& stream, std::string name)
    : m_stream(stream), m_name(std::move(name)) {
    auto_flush(true);
    // The group does not own the process's standard streams.
    add_stream(boost::shared_ptr<std::ostream>(&stream, boost::null_deleter()));
}

void LogStreamBackend::consume(const boost::log::record_view& record,
                               const string_type& formatted) {
    boost::log::sinks::text_ostream_backend::consume(record, formatted);
    // Auto-flush, set in the constructor, makes a failed write or flush show in the stream's state
    // here, at the record that caused it.
    if (!m_stream.good()) {
        throw std::ios_base::failure("Cannot write to " + m_name);
    }
}

}  // namespace logging
}  // namespace common
