#pragma once

// Test helper: a sink on the process-wide logging core that keeps every record it receives.

#include "common/logger/severity_level.h"

#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

struct CapturedRecord {
    std::string channel;
    int severity = -1;
    std::string function;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const;

private:
    class Backend;
    boost::shared_ptr<Backend> m_backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<Backend>> m_sink;
};

}  // namespace test_support
