#pragma once

#include "data_wrappers/data_view.h"
#include "data_wrappers/dataset.h"
#include "data_wrappers/metadata.h"

#include <cstdint>
#include <map>
#include <string>

namespace interfaces {

/// Read and client priority as stored in ReadHolder::priority.
enum class ReadPriority : std::uint32_t {
    high = 0,
    medium = 1,
    low = 2,
};

/// One read in memory: tag, priority, metadata and datasets by id. Move-only; every move
/// leaves the source in the new-holder state (tag 0, priority medium, nothing else), so a
/// moved-from holder can be reused. Moving costs two map swaps and never copies elements.
/// Not synchronised: one thread at a time.
class ReadHolder {
public:
    ReadHolder();
    ReadHolder(ReadHolder&& other);
    /// The target's previous metadata and datasets are destroyed; self-move leaves it cleared.
    ReadHolder& operator=(ReadHolder&& other);
    ReadHolder(const ReadHolder&) = delete;
    ReadHolder& operator=(const ReadHolder&) = delete;
    virtual ~ReadHolder();

    /// Tag 0, priority medium, no metadata, every dataset view destroyed.
    void clear();

    /// The metadata value under name as text, with a default common::ValueFormatter; "" for
    /// an absent key, "unsupported_type" for a value of no known type. Datasets are never
    /// consulted.
    std::string get_by_name(const std::string& name) const;

    std::uint64_t read_tag;  ///< host's tag; only its low 32 bits travel on the wire
    std::uint32_t priority;  ///< a ReadPriority value (0 high, 1 medium, 2 low)
    wemb::data_wrappers::Metadata metadata;
    // Declared after metadata: destroyed first.
    std::map<dataset, wemb::data_wrappers::DataView> datasets;
};

}  // namespace interfaces
