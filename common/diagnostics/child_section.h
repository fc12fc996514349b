#pragma once

namespace common {
namespace diagnostics {
namespace state {

/// An open child section of a report; destroying it closes the section.
class ChildSection {
public:
    virtual ~ChildSection() = default;
};

}  // namespace state
}  // namespace diagnostics
}  // namespace common
