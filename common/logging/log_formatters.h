#pragma once

#include "common/logging/logger_options.h"

#include <boost/log/expressions/formatter.hpp>

namespace common {
namespace logging {

/// The record layout that the flags select: the enabled parts in the fixed order time stamp,
/// channel, severity, function, thread, always followed by the message. The layout is fixed
/// when it is made (nothing is tested or parsed per record) and owns everything it uses.
boost::log::formatter CreateLogFormatters(const FormatterSettings& settings);

}  // namespace logging
}  // namespace common
