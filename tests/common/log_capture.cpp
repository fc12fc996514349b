/*
 * Collects every record that passes the process-wide Boost.Log core into a list the tests can
 * read. Constructing a LogCapture registers a synchronous sink around a Backend, and the core then
 * calls consume for each record. consume copies four attributes into a CapturedRecord and appends
 * it under a mutex. records() returns a snapshot, and the destructor unregisters the sink, so a
 * capture sees only what is logged during its own lifetime.
 */
#include "log_capture.h"

#include <boost/log/attributes/value_extraction.hpp>

namespace test_support {

class LogCapture::Backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record) {
        CapturedRecord captured;
        // Each attribute is taken only when present with that exact type; a missing one leaves the
        // field at its default, an empty string or severity -1.
        if (auto channel = boost::log::extract<std::string>("Channel", record)) {
            captured.channel = *channel;
        }
        if (auto severity = boost::log::extract<common::logging::attributes::SeverityLevel>(
                "Severity", record)) {
            captured.severity = static_cast<int>(*severity);
        }
        if (auto function = boost::log::extract<std::string>("Function", record)) {
            captured.function = *function;
        }
        if (auto message = boost::log::extract<std::string>("Message", record)) {
            captured.message = *message;
        }
        // Extraction happens outside the lock; only the append is serialized against concurrent
        // records and readers.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(std::move(captured));
    }

    std::vector<CapturedRecord> records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedRecord> m_records;
};

LogCapture::LogCapture()
    : m_backend(boost::make_shared<Backend>()),
      m_sink(boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(m_backend)) {
    boost::log::core::get()->add_sink(m_sink);
}

LogCapture::~LogCapture() {
    boost::log::core::get()->remove_sink(m_sink);
}

std::vector<CapturedRecord> LogCapture::records() const {
    return m_backend->records();
}

}  // namespace test_support
