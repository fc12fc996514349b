#pragma once

#include "common/logger/severity_level.h"

#include <boost/log/sources/severity_channel_logger.hpp>

#include <string>

namespace common {
namespace logging {

/// The logger type of the library: a Boost.Log composite logger over char with a severity
/// (SeverityLevel) and a channel (std::string) feature, multi-thread model (light rw mutex),
/// so one object serves every thread. Its attributes are "Channel" and "Severity".
using BoostLoggerWrapper =
    boost::log::sources::severity_channel_logger_mt<attributes::SeverityLevel, std::string>;

}  // namespace logging
}  // namespace common
