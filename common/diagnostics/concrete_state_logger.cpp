/*
 * Records a diagnostic report as a flat sequence of StateRecord entries appended to a vector the
 * caller owns. Each log overload appends one value record. A child section appends a begin record
 * when it is created, and its ScopedSection appends the matching end record when it is destroyed.
 * Records appear in the order of these calls and destructions, so sections nest correctly only
 * when each child section is destroyed before its parent.
 */
#include "common/diagnostics/concrete_state_logger.h"

#include <utility>

// The section class sits in the file's top-level anonymous namespace so that its trace domain
// is named "(anonymous namespace)::ScopedSection": a "common" prefix does not reach it.
namespace {

using common::diagnostics::state::ChildSection;
using common::diagnostics::state::StateRecord;
using common::diagnostics::state::StateRecordType;

// Keeps a reference to the caller's vector, which must outlive the section because the destructor
// appends to it.
class ScopedSection : public ChildSection, private common::tracing::TraceDomain<ScopedSection> {
public:
    ScopedSection(std::vector<StateRecord>& records, std::string name)
        : m_records(records), m_name(std::move(name)) {
        write_trace("ScopedSection", "");
    }

    ~ScopedSection() override {
        // The end record carries the section's name and an empty value.
        m_records.push_back(StateRecord{StateRecordType::end_section, m_name, boost::any()});
    }

private:
    std::vector<StateRecord>& m_records;
    std::string m_name;
};

}  // namespace

namespace common {
namespace diagnostics {
namespace state {

namespace detail {

ConcreteStateLogger::ConcreteStateLogger(std::vector<StateRecord>& records) : m_records(records) {
    write_trace("ConcreteStateLogger", "");
}

void ConcreteStateLogger::log(std::string name, std::string value) {
    // The value is stored in a boost::any of the overload's exact type, so a reader must any_cast
    // to std::string, bool, long, unsigned long or double to match.
    m_records.push_back(StateRecord{StateRecordType::value, std::move(name), std::move(value)});
}

void ConcreteStateLogger::log(std::string name, bool value) {
    m_records.push_back(StateRecord{StateRecordType::value, std::move(name), value});
}

void ConcreteStateLogger::log(std::string name, long value) {
    m_records.push_back(StateRecord{StateRecordType::value, std::move(name), value});
}

void ConcreteStateLogger::log(std::string name, unsigned long value) {
    m_records.push_back(StateRecord{StateRecordType::value, std::move(name), value});
}

void ConcreteStateLogger::log(std::string name, double value) {
    m_records.push_back(StateRecord{StateRecordType::value, std::move(name), value});
}

std::unique_ptr<ChildSection> ConcreteStateLogger::create_child_section(std::string name) {
    // The name is copied into the section and then moved into the begin record, so the begin and
    // end records carry the same name.
    auto section = std::make_unique<ScopedSection>(m_records, name);
    m_records.push_back(StateRecord{StateRecordType::begin_section, std::move(name), boost::any()});
    return section;
}

}  // namespace detail
}  // namespace state
}  // namespace diagnostics
}  // namespace common
