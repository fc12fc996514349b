/*
 * Builds Boost.Log filters from severity lists and per-channel trace sets: the lambdas take the
 * lists in, and HasSeverity, Contains, severity_of and channel_of read and match each record.
 * DefineGlobalFilter merges every sink's lists into one such filter.
 */
#include "common/logging/sink_filters.h"

#include "common/logging/attribute_keywords.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/utility/value_ref.hpp>

#include <algorithm>

namespace common {
namespace logging {

using attributes::SeverityLevel;

namespace {

bool RejectAllRecords() {
    return false;
}

bool HasSeverity(const std::vector<SeverityLevel>& severities,
                 const boost::log::value_ref<SeverityLevel>& severity) {
    // An empty list rejects every record, as does a missing or mistyped severity.
    if (!severity || severities.empty()) {
        return false;
    }
    return std::find(severities.begin(), severities.end(), severity.get()) != severities.end();
}

bool Contains(const std::unordered_set<std::string>& custom_traces,
              const boost::log::value_ref<std::string>& channel) {
    if (!channel) {
        return true;
    }
    return custom_traces.count(channel.get()) != 0;
}

// Reads "Severity" and "Channel" by name: a value of another type counts as absent.
boost::log::value_ref<SeverityLevel> severity_of(const boost::log::attribute_value_set& values) {
    return boost::log::extract<SeverityLevel>(attributes::severity.get_name(), values);
}

boost::log::value_ref<std::string> channel_of(const boost::log::attribute_value_set& values) {
    return boost::log::extract<std::string>(attributes::log_channel.get_name(), values);
}

}  // namespace

// The list is moved into the lambda's capture, so the caller's vector is left moved-from.
boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities) {
    return [severities = std::move(severities)](const boost::log::attribute_value_set& values) {
        return HasSeverity(severities, severity_of(values));
    };
}

boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities,
                                        std::unordered_set<std::string>&& custom_traces) {
    return [severities = std::move(severities), custom_traces = std::move(custom_traces)](
               const boost::log::attribute_value_set& values) {
        const auto severity = severity_of(values);
        if (!severity) {
            return false;
        }
        // Trace records never consult the severity list: with severities {info} and traces
        // {"net"}, a trace on "net" passes, a trace on "db" fails, info passes and warning fails.
        if (severity.get() != SeverityLevel::trace) {
            return HasSeverity(severities, severity);
        }
        return Contains(custom_traces, channel_of(values));
    };
}

boost::log::filter DefineRejectFilter() {
    return [](const boost::log::attribute_value_set&) { return RejectAllRecords(); };
}

boost::log::filter DefineGlobalFilter(const LoggerOptions& options) {
    std::vector<SeverityLevel> severities;
    std::unordered_set<std::string> custom_traces;
    for (const auto& sink : options.sinks) {
        for (const SeverityLevel severity : sink.severities) {
            // Duplicates are skipped and the order of first appearance is kept, so the merged list
            // holds each distinct severity once.
            if (std::find(severities.begin(), severities.end(), severity) == severities.end()) {
                severities.push_back(severity);
            }
        }
        custom_traces.insert(sink.custom_traces.begin(), sink.custom_traces.end());
    }
    // The two-list form is used even when no sink names a custom trace; trace records then pass
    // only when they carry no channel.
    return DefineSeverityFilter(std::move(severities), std::move(custom_traces));
}

}  // namespace logging
}  // namespace common
