#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_basecall.h"

namespace plinx_testing {

/// Everything that shapes the server's answers. Defaults: three configurations
/// (flip-flop fast; flip-flop with state data and base modifications; run-length), three
/// barcode kits, two LAMP kits, one called block per read, no capacity limit.
struct SimServerOptions {
    std::vector<ModelConfig> configs = default_configs();
    std::vector<OfferedBarcodeKit> barcode_kits = default_barcode_kits();
    std::vector<OfferedLampKit> lamp_kits = default_lamp_kits();
    uint32_t called_blocks_per_read = 1;  ///< called blocks each read is split over (min 1)
    /// Reads a client may have at the server (assembling, called or being returned); a first
    /// raw block beyond this gets NOT_READY. 0 = no limit.
    size_t max_reads_per_client = 0;
    /// LOADING answers before SUCCESS for each file not loaded yet (config, index or BED).
    unsigned loading_replies = 0;
    /// Files (config names, index or BED paths) whose load answers REQUEST_FAILED.
    std::set<std::string> unloadable_files;
    /// Index paths that hold no sequence: CONNECT with alignment type "full" gets INDEX_NO_SEQ.
    std::set<std::string> indices_without_sequence;
    /// Benchmarks: reads are not stored or called; every read gets the same pre-built result
    /// (with its own read tag), and fixed replies are pre-built. Not the oracle's result.
    bool instant = false;
    /// Keep the result of every returned read for returned_read() (tests); off for long runs.
    bool keep_results = true;
    /// Record every request in log() (tests); off for long runs, where the log would grow.
    bool record_requests = true;
    std::string server_version = "7.0.0-sim";

    static std::vector<ModelConfig> default_configs();
    static std::vector<OfferedBarcodeKit> default_barcode_kits();
    static std::vector<OfferedLampKit> default_lamp_kits();
};

}  // namespace plinx_testing
