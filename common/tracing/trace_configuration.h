#pragma once

// Which trace domains are enabled, and where each one writes. A domain consults the table of
// domain-name prefixes once, at its first use, so configuration belongs before the first
// trace of the domains it is meant to reach. Configure from one thread; tracing threads may
// run meanwhile.

#include "common/copy_and_move_disabled.h"
#include "common/tracing/trace_mode.h"

#include <functional>
#include <istream>
#include <map>
#include <string>

namespace common {
namespace tracing {

/// The builder of the trace configuration. The setters only record their argument (the
/// latest call wins) and return the builder, so calls chain; initialise() applies them.
class AbstractContextBuilder : common::copy_and_move_disabled<AbstractContextBuilder> {
public:
    /// Mode of prefixes given without one (verbose_log at start).
    virtual AbstractContextBuilder& with_default_trace_mode(TraceMode mode) = 0;
    /// The output of TraceMode::custom, called on the "tracing" thread with each bare line.
    virtual AbstractContextBuilder& with_custom_trace_writer(
        std::function<void(const std::string&)> writer) = 0;
    /// Comma-separated prefixes, each given the default mode; used only without a file.
    virtual AbstractContextBuilder& with_enabled_trace_domains(std::string domains) = 0;
    /// A file of lines "prefix [keyword] [anything]"; wins over the list.
    virtual AbstractContextBuilder& with_trace_domains_file(std::string path) = 0;
    /// Folder of the trace files (the executable's folder at start; empty: working directory).
    virtual AbstractContextBuilder& using_trace_output_folder(std::string folder) = 0;
    /// Put into trace file names when 0 or more (-1 at start: no id).
    virtual AbstractContextBuilder& with_trace_file_unique_id(int id) = 0;
    /// Starts the trace writers and applies the recorded settings; may be called again.
    virtual void initialise() = 0;

protected:
    AbstractContextBuilder() = default;
    ~AbstractContextBuilder() = default;
};

/// The process-wide builder, created on the first call. Throws when the executable's path
/// cannot be resolved (the next call tries again).
AbstractContextBuilder& context();

namespace testability {

/// Starts the trace writers, makes `writer` the custom output and the default mode custom.
void set_custom_trace_writer(std::function<void(const std::string&)> writer);
/// The table becomes the comma-separated prefixes, each with the default mode.
void set_enabled_trace_domains(const std::string& domains);
/// The table becomes what the domain file in `in` holds.
void configure_trace_domains(std::istream& in);
/// As above from the file at `path`; an empty path changes nothing, an unreadable file is
/// logged at info and empties the table.
void configure_trace_domains(const std::string& path);

}  // namespace testability

namespace details {

/// A copy of the current table of prefixes and modes.
std::map<std::string, TraceMode> trace_domain_table();
/// The mode that prefixes given without one receive.
TraceMode default_trace_mode();

}  // namespace details
}  // namespace tracing
}  // namespace common
