#pragma once

// The pull of one called read, as the read loop does it, over replies chosen by a fuzz
// target, with the invariants every pull must keep checked after it.

#include <cstdint>
#include <string>
#include <vector>

namespace plinx_fuzz {

struct PullSettings {
    bool disable_events = false;
    bool pull_state_data = false;
    std::uint64_t duration = 1;  // samples of the read the client sent (above 0)
};

// `replies[0]` answers GET_FIRST_CALLED_BLOCK, the others GET_NEXT_CALLED_BLOCK in turn.
// Aborts when an invariant is broken:
//  - a refused pull leaves the read exactly as it was passed;
//  - a completed pull keeps the read's own keys and datasets, and the bytes the read holds
//    (arrays, texts, alignment rows) are bounded by the bytes of the replies received;
//  - the alignment results of a completed read convert to metadata and SAM/BED lines, one
//    entry per hit, with no more BED lines than the text holds plus the per-row padding.
void pull_called_read(const std::vector<std::string>& replies, const PullSettings& settings);

}  // namespace plinx_fuzz
