#pragma once

#include "common/diagnostics/state_logger.h"
#include "common/diagnostics/state_record.h"
#include "common/tracing/trace_domain.h"

#include <memory>
#include <string>
#include <vector>

namespace common {
namespace diagnostics {
namespace state {
namespace detail {

/// Appends the records of one report to the caller's vector (never clears it). Not locked:
/// it belongs to one request on one thread.
class ConcreteStateLogger : public StateLogger,
                            private common::tracing::TraceDomain<ConcreteStateLogger> {
public:
    explicit ConcreteStateLogger(std::vector<StateRecord>& records);

    using StateLogger::log;
    void log(std::string name, std::string value) override;
    void log(std::string name, bool value) override;
    void log(std::string name, long value) override;
    void log(std::string name, unsigned long value) override;
    void log(std::string name, double value) override;
    /// Appends the begin record; destroying the result appends the matching end record.
    std::unique_ptr<ChildSection> create_child_section(std::string name) override;

private:
    std::vector<StateRecord>& m_records;
};

}  // namespace detail
}  // namespace state
}  // namespace diagnostics
}  // namespace common
