#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fake_basecall.h"

namespace plinx_testing {

/// The whole-read result as one JSON object, for tests in other languages:
///  - the server's fields by their wire names ("sequence", "qstring", "num_trace_rows",
///    "mean_qscore", ..., "moves", "trace" (8 per row, flat), "state_data" (flat),
///    "rle_bases", "rle_scale", ..., "base_mod_probs" (flat), "scaling", "barcoding",
///    "alignments"), "trace_kind" ("flipflop", "runlength" or "none");
///  - "metadata": the read metadata the client derives from them (keys as the client writes
///    them: "num_events", "trimmed_duration", "barcode_front_id", "alignment_sam_record",
///    ...), given the read's `duration` in samples;
///  - "blocks": how the read is split over called blocks (rows, bases, runs per block).
/// Floats are written so that they read back as the same 32-bit value.
std::string called_read_to_json(const CalledRead& read, uint64_t duration,
                                const std::vector<CalledBlockSlice>& blocks);

}  // namespace plinx_testing
