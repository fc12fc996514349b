#pragma once

#include <cstddef>
#include <cstdint>

namespace plinx {

// One alignment hit as Python sees it: a byte-for-byte image of one 312-byte row of the
// engine's alignment table, so a whole table is handed to NumPy with a single block copy.
// The genome column is 253 characters plus the terminator byte the table reserves for it;
// the one-byte direction column is followed by a pad byte, and the 32-bit columns start at
// the next multiple of 4.
struct AlignResults {
    char genome[254];
    char direction[2];
    std::int32_t genome_start;
    std::int32_t genome_end;
    std::int32_t strand_start;
    std::int32_t strand_end;
    std::int32_t num_events;
    std::int32_t num_insertions;
    std::int32_t num_deletions;
    std::int32_t num_aligned;
    std::int32_t num_correct;
    float coverage;
    float identity;
    float accuracy;
    std::int32_t score;
    std::int32_t bed_hits;
};

static_assert(sizeof(AlignResults) == 312, "AlignResults must match an alignment table row");
static_assert(offsetof(AlignResults, direction) == 254, "direction column offset");
static_assert(offsetof(AlignResults, genome_start) == 256, "first 32-bit column offset");
static_assert(offsetof(AlignResults, bed_hits) == 308, "last column offset");

}  // namespace plinx
