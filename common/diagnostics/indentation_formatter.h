#pragma once

#include "common/diagnostics/state_record.h"
#include "common/tracing/trace_domain.h"

#include <string>
#include <vector>

namespace common {
namespace diagnostics {
namespace state {

/// State records as plain text: one line per section and per value ("name: value"),
/// indented four blanks per level, preceded by one newline. Throws std::runtime_error
/// "Malformed StateTable detected while formatting." on an end record with no open section;
/// sections left open are accepted. Stateless; may run on any thread.
class IndentationFormatter : private common::tracing::TraceDomain<IndentationFormatter> {
public:
    std::string operator()(const std::vector<StateRecord>& records) const;
};

}  // namespace state
}  // namespace diagnostics
}  // namespace common
