#pragma once

// Attribute keywords of the record values that the log configuration's layouts and filters
// read. "Channel", "Severity" and "Function" come from the channel loggers; "ThreadID" (and
// "TimeStamp") from the common attributes that the logger group adds to the core.

#include "common/logger/severity_level.h"

#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/expressions/keyword.hpp>

#include <string>

namespace common {
namespace logging {
namespace attributes {

BOOST_LOG_ATTRIBUTE_KEYWORD(severity, "Severity", SeverityLevel)
BOOST_LOG_ATTRIBUTE_KEYWORD(log_channel, "Channel", std::string)
BOOST_LOG_ATTRIBUTE_KEYWORD(thread_id, "ThreadID",
                            boost::log::attributes::current_thread_id::value_type)
BOOST_LOG_ATTRIBUTE_KEYWORD(function, "Function", std::string)

}  // namespace attributes
}  // namespace logging
}  // namespace common
