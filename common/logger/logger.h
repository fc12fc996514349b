#pragma once

// The logger front: four process-wide channel loggers on Boost.Log's core and the log
// statement macros that write through them. No sink, filter or layout is installed here;
// records reach whatever the host has added to the core.

#include "common/logger/attribute_names.h"
#include "common/logger/boost_logger_wrapper.h"
#include "common/logger/severity_level.h"

#include <boost/current_function.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>

#include <locale>
#include <string>

namespace common {
namespace logging {

// Each tag names its channel; `tag::get()` returns the process-wide logger, built on first
// use by Boost.Log's global logger storage (exactly one per tag, from any thread).
BOOST_LOG_GLOBAL_LOGGER(error, BoostLoggerWrapper)    // channel "error", severity error
BOOST_LOG_GLOBAL_LOGGER(warning, BoostLoggerWrapper)  // channel "warning", severity warning
BOOST_LOG_GLOBAL_LOGGER(info, BoostLoggerWrapper)     // channel "info", severity info
BOOST_LOG_GLOBAL_LOGGER(verbose, BoostLoggerWrapper)  // channel "verbose", severity verbose

namespace details {

/// The channel logger of a tag. The first call goes through Boost.Log's global logger
/// storage (which builds the logger exactly once per process); the reference is then kept
/// in a function-local static, whose thread-safe initialisation also orders every later
/// read after that first construction.
template <typename Tag>
BoostLoggerWrapper& channel_logger() {
    static BoostLoggerWrapper& logger = Tag::get();
    return logger;
}

/// Opens a record with the logger's own (default) severity. Empty when logging is switched
/// off in the core or when no filter/sink takes the record, in which case the message is
/// never composed.
inline boost::log::record open_channel_record(BoostLoggerWrapper& logger) {
    if (!boost::log::core::get()->get_logging_enabled()) {
        return boost::log::record();
    }
    return logger.open_record();
}

/// The record's stream in the classic locale. Boost.Log gives each record's stream the global
/// locale, and a host's locale must not group the digits of the numbers the library logs.
inline boost::log::record_ostream& plain_numbers(boost::log::record_ostream& stream) {
    stream.imbue(std::locale::classic());
    return stream;
}

}  // namespace details
}  // namespace logging
}  // namespace common

/// Log statement on a channel logger tag (common::logging::error, warning, info, verbose):
///     PLINX_LOG(common::logging::warning) << "text " << value;
/// The record carries the channel, the logger's severity and "Function", the signature of the
/// enclosing function. The stream is evaluated only when the record was opened.
#define PLINX_LOG(tag)                                                                             \
    for (::boost::log::record plinx_log_record_ = ::common::logging::details::open_channel_record( \
             ::common::logging::details::channel_logger<tag>());                                   \
         !!plinx_log_record_;)                                                                     \
    ::common::logging::details::plain_numbers(                                                     \
        ::boost::log::aux::make_record_pump(::common::logging::details::channel_logger<tag>(),     \
                                            plinx_log_record_)                                     \
            .stream())                                                                             \
        << ::boost::log::add_value(::common::logging::attributes::names::function(),               \
                                   ::std::string(BOOST_CURRENT_FUNCTION))

#define PLINX_LOG_ERROR PLINX_LOG(::common::logging::error)
#define PLINX_LOG_WARNING PLINX_LOG(::common::logging::warning)
#define PLINX_LOG_INFO PLINX_LOG(::common::logging::info)
#define PLINX_LOG_VERBOSE PLINX_LOG(::common::logging::verbose)
