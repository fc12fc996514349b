#pragma once

#include "common/diagnostics/ordered_json.h"
#include "common/diagnostics/state_record.h"
#include "common/tracing/trace_domain.h"

#include <cstddef>
#include <string>
#include <vector>

namespace common {
namespace diagnostics {
namespace state {

/// Fills `object` from the records starting at `index`; returns the index of the end record
/// that closed it, or the number of records (plus one per section left open) when they ran
/// out. Repeated names keep their first place and take the last value.
std::size_t read_section_to_json(OrderedJson& object, const std::vector<StateRecord>& records,
                                 std::size_t index);

/// State records as order-preserving, pretty-printed JSON, preceded by one newline.
/// Throws std::runtime_error "malformed state_table" when the sections do not nest, and
/// "invalid type held as state record value: <type>" for a value of another type.
/// Stateless; may run on any thread.
class JsonFormatter : private common::tracing::TraceDomain<JsonFormatter> {
public:
    std::string operator()(const std::vector<StateRecord>& records) const;
};

}  // namespace state
}  // namespace diagnostics
}  // namespace common
