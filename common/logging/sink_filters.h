#pragma once

// Filters of the logging core and of the logger group's sinks. Every filter keeps its own
// copies of the lists it is made from and is immutable once built, so it may run on every
// logging thread at once.

#include "common/logger/severity_level.h"
#include "common/logging/logger_options.h"

#include <boost/log/expressions/filter.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace common {
namespace logging {

/// Accepts a record whose "Severity" is in the list; a record without a severity (or with
/// one of another type) is rejected.
boost::log::filter DefineSeverityFilter(std::vector<attributes::SeverityLevel>&& severities);

/// Records of severity trace are accepted when their "Channel" is in custom_traces or when
/// they have no channel; records of any other severity when it is in the list. A record
/// without a severity is rejected.
boost::log::filter DefineSeverityFilter(std::vector<attributes::SeverityLevel>&& severities,
                                        std::unordered_set<std::string>&& custom_traces);

/// Rejects every record.
boost::log::filter DefineRejectFilter();

/// The core filter: the severity-and-trace filter of the union of every sink's severities
/// and custom traces, enabled or not. The union is computed here, once.
boost::log::filter DefineGlobalFilter(const LoggerOptions& options);

template <typename Sink>
struct SinkFiltersUtils {
    /// Replaces the sink's filter: severity-and-trace when custom_traces is not empty,
    /// severity-list otherwise. An empty pointer leaves the arguments untouched.
    static void SetFiltersForSink(boost::shared_ptr<Sink> sink,
                                  std::vector<attributes::SeverityLevel>&& severities,
                                  std::unordered_set<std::string>&& custom_traces) {
        if (!sink) {
            return;
        }
        // Built before the sink is touched: if building throws, the old filter stays.
        auto filter = custom_traces.empty()
                          ? DefineSeverityFilter(std::move(severities))
                          : DefineSeverityFilter(std::move(severities), std::move(custom_traces));
        sink->set_filter(std::move(filter));
    }
};

}  // namespace logging
}  // namespace common
