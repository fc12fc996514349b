/*
 * Read is a movable handle over one heap-allocated ReadHolder. Every accessor goes through
 * holder(), which throws std::logic_error once the holder has been moved out, so a moved-from Read
 * fails loudly instead of dereferencing null. Priority is stored in the holder as 0 for high, 1
 * for medium and 2 for low, and is translated both ways here.
 */
#include "plinx/read.h"

#include "data_wrappers/read_alignment_helper.h"

#include <stdexcept>
#include <utility>

namespace plinx {

Read::Read() : m_holder(std::make_unique<interfaces::ReadHolder>()) {}

Read::Read(std::unique_ptr<interfaces::ReadHolder> holder) noexcept : m_holder(std::move(holder)) {}

Read::Read(Read&& other) noexcept : m_holder(std::move(other.m_holder)) {}

// Self-assignment leaves the record unchanged; otherwise other ends up with no holder, so its
// accessors throw afterwards.
Read& Read::operator=(Read&& other) noexcept {
    if (this != &other) {
        // Take the other holder first, then let the old one go.
        std::unique_ptr<interfaces::ReadHolder> previous = std::move(m_holder);
        m_holder = std::move(other.m_holder);
    }
    return *this;
}

Read::~Read() = default;

interfaces::ReadHolder& Read::holder() {
    if (!m_holder) {
        throw std::logic_error("plinx::Read has no read holder: the record was moved from");
    }
    return *m_holder;
}

const interfaces::ReadHolder& Read::holder() const {
    if (!m_holder) {
        throw std::logic_error("plinx::Read has no read holder: the record was moved from");
    }
    return *m_holder;
}

std::uint64_t Read::get_read_tag() const {
    return holder().read_tag;
}

void Read::set_read_tag(std::uint64_t read_tag) {
    holder().read_tag = read_tag;
}

Read::Priority Read::get_priority() const {
    // Any stored value outside 0 to 2 reads back as INVALID_PRIORITY.
    switch (holder().priority) {
        case 0:
            return Priority::HIGH_PRIORITY;
        case 1:
            return Priority::MEDIUM_PRIORITY;
        case 2:
            return Priority::LOW_PRIORITY;
        default:
            return Priority::INVALID_PRIORITY;
    }
}

void Read::set_priority(Priority priority) {
    switch (priority) {
        case Priority::HIGH_PRIORITY:
            holder().priority = 0;
            break;
        case Priority::MEDIUM_PRIORITY:
        // INVALID_PRIORITY is stored as medium, so reading it back gives MEDIUM_PRIORITY rather
        // than INVALID_PRIORITY.
        case Priority::INVALID_PRIORITY:
            holder().priority = 1;
            break;
        case Priority::LOW_PRIORITY:
            holder().priority = 2;
            break;
        default:
            // Not an enumerator: ignored, as documented.
            (void)holder();
            break;
    }
}

wemb::data_wrappers::Metadata& Read::get_metadata() {
    return holder().metadata;
}

const wemb::data_wrappers::Metadata& Read::get_metadata() const {
    return holder().metadata;
}

Read::Datasets& Read::get_datasets() {
    return holder().datasets;
}

const Read::Datasets& Read::get_datasets() const {
    return holder().datasets;
}

interfaces::ReadHolder& Read::get_readholder() {
    return holder();
}

const interfaces::ReadHolder& Read::get_readholder() const {
    return holder();
}

// source is passed on as an rvalue, so the caller should not rely on its contents afterwards. No
// holder() check runs here, so this also gives a moved-from Read a holder again.
void Read::set_readholder(interfaces::ReadHolder& source) {
    auto fresh = std::make_unique<interfaces::ReadHolder>(std::move(source));
    m_holder = std::move(fresh);
}

void Read::clear() {
    holder().clear();
}

std::string Read::get_by_name(const std::string& key) const {
    return holder().get_by_name(key);
}

bool Read::has_alignment_data() const {
    return interfaces::ReadAlignmentHelper::read_holder_contains_alignment_data(holder());
}

// Each helper line's SAM text and BED lines are moved into a public AlignmentSamLine, in the
// helper's order.
std::vector<Read::AlignmentSamLine> Read::extract_alignment_sam_and_bed_lines() const {
    auto lines =
        interfaces::ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(
            holder());
    std::vector<AlignmentSamLine> result;
    result.reserve(lines.size());
    for (auto& line : lines) {
        result.push_back(AlignmentSamLine{std::move(line.sam_line), std::move(line.bed_lines)});
    }
    return result;
}

std::string to_string(Read::Priority priority) {
    switch (priority) {
        case Read::Priority::HIGH_PRIORITY:
            return "HIGH_PRIORITY";
        case Read::Priority::MEDIUM_PRIORITY:
            return "MEDIUM_PRIORITY";
        case Read::Priority::LOW_PRIORITY:
            return "LOW_PRIORITY";
        // Any value other than the three real priorities, INVALID_PRIORITY included, maps to
        // invalid_priority_value.
        default:
            return "invalid_priority_value";
    }
}

}  // namespace plinx
