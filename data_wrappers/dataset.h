#pragma once

#include <cstdint>

/// Ids of a read's datasets (keys of ReadHolder::datasets). Ids 1 to 5 are not assigned.
/// The numbers cross into the Python module, so they must never be renumbered.
enum dataset : std::int32_t {
    raw_data = 0,         ///< INT16, one per raw signal sample (from the host)
    sequence = 6,         ///< STRING, the called bases
    qstring = 7,          ///< STRING, the quality string
    movement = 8,         ///< UINT8, the move flags
    flipflop_trace = 9,   ///< UINT8, two-dimensional, 8 columns
    state_data = 10,      ///< FLOAT32, two-dimensional, one column per state
    rle_base = 11,        ///< UINT8, one base per run
    rle_shape = 12,       ///< FLOAT32, one per run
    rle_scale = 13,       ///< FLOAT32, one per run
    rle_weight = 14,      ///< FLOAT32, one per run
    rle_index = 15,       ///< UINT32, one per run
    rle_runlength = 16,   ///< UINT32, one per run
    base_mod_probs = 17,  ///< UINT8, sequence length rows by alphabet size columns
    align_results = 18,   ///< STRUCT, one alignment table row per hit
};
