#pragma once

// Switching the library's log output on or off. The library writes its records to Boost.Log's
// process-wide core (shared with the host: Boost.Log is linked dynamically) and installs no
// sink of its own; these operations, exported by the library, install and edit sinks there:
//
//   common::logging::LoggerOptionsUtils::SetDefaultLogOptions();          // console
//   common::logging::LoggerOptionsUtils::SetDefaultPlinxLogOptions(       // files + console
//       "/var/log/myhost", "plinx", "plinx_verbose", false, false, "");
//   common::logging::LoggerOptionsUtils::DisableAllLogs();                // off
//
// or, for options of the host's own, through the process-wide logger group:
//
//   auto options = common::logging::LoggerOptionsUtils::GetDefaultInitData();
//   common::Singleton<common::logging::LoggerGroup>::instance().SetLoggerOptions(
//       std::move(options));
//
// Not synchronised: configure from one thread at a time; records may be logged from any
// thread meanwhile.

#include "plinx/visibility.h"

#include "common/logging/logger.h"
#include "common/logging/logger_options.h"
#include "common/logging/logger_options_utils.h"
