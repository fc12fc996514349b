/*
 * Builds the four channel loggers behind the header's tags; each pairs a channel string with the
 * severity of the same name, both fixed at construction.
 */
#include "common/logger/logger.h"

#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>

namespace common {
namespace logging {

namespace {
// The channel is turned into a std::string to match the logger's channel type, and the severity
// becomes the default for every record these loggers open.
BoostLoggerWrapper make_logger(const char* channel, attributes::SeverityLevel severity) {
    return BoostLoggerWrapper(boost::log::keywords::channel = std::string(channel),
                              boost::log::keywords::severity = severity);
}
}  // namespace

BOOST_LOG_GLOBAL_LOGGER_INIT(error, BoostLoggerWrapper) {
    return make_logger("error", attributes::SeverityLevel::error);
}

BOOST_LOG_GLOBAL_LOGGER_INIT(warning, BoostLoggerWrapper) {
    return make_logger("warning", attributes::SeverityLevel::warning);
}

BOOST_LOG_GLOBAL_LOGGER_INIT(info, BoostLoggerWrapper) {
    return make_logger("info", attributes::SeverityLevel::info);
}

BOOST_LOG_GLOBAL_LOGGER_INIT(verbose, BoostLoggerWrapper) {
    return make_logger("verbose", attributes::SeverityLevel::verbose);
}

}  // namespace logging
}  // namespace common
