#pragma once

#include "plinx/visibility.h"

#include "data_wrappers/read_holder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plinx {

class ReadTraffic;

/// The read record: how a host hands a read to the client and gets a called read back.
/// Owns exactly one read holder (read tag, priority, metadata, datasets) on the heap.
///
/// Move-only; moving hands over the holder pointer and never copies read data. A moved-from
/// record owns no holder: its accessors throw std::logic_error, and only destruction,
/// assignment and set_readholder are meaningful on it. Not synchronised: one thread at a
/// time; references returned by the getters stay valid while the record keeps its holder.
class PLINX_EXPORT Read {
public:
    /// Read and client priority. INVALID_PRIORITY is what get_priority reports for a holder
    /// priority outside 0..2.
    enum class Priority : std::int32_t {
        INVALID_PRIORITY = -1,
        HIGH_PRIORITY = 0,
        MEDIUM_PRIORITY = 1,
        LOW_PRIORITY = 2,
    };

    /// The text of one alignment hit.
    struct AlignmentSamLine {
        std::string sam_line;                ///< the hit's SAM record
        std::vector<std::string> bed_lines;  ///< the hit's BED lines, possibly none
    };

    using Datasets = std::map<dataset, wemb::data_wrappers::DataView>;

    /// A new holder: read tag 0, priority medium, no metadata, no datasets.
    Read();
    Read(Read&& other) noexcept;
    /// Takes other's holder, then destroys the one this record had; self-assignment keeps it.
    Read& operator=(Read&& other) noexcept;
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    ~Read();

    std::uint64_t get_read_tag() const;
    /// The host's tag; unique among the client's reads in flight and at most 32 bits wide.
    void set_read_tag(std::uint64_t read_tag);

    Priority get_priority() const;
    /// INVALID_PRIORITY stores medium; a value that is no enumerator changes nothing.
    /// pass_read overwrites the priority with the client's.
    void set_priority(Priority priority);

    wemb::data_wrappers::Metadata& get_metadata();
    const wemb::data_wrappers::Metadata& get_metadata() const;
    Datasets& get_datasets();
    const Datasets& get_datasets() const;
    interfaces::ReadHolder& get_readholder();
    const interfaces::ReadHolder& get_readholder() const;

    /// Takes the holder's contents by move (it is left cleared) into a new holder of this
    /// record; the previous holder is destroyed.
    void set_readholder(interfaces::ReadHolder& holder);
    /// Read tag 0, priority medium, metadata and datasets emptied.
    void clear();

    /// The metadata value under the key as text ("" when absent); datasets are not consulted.
    std::string get_by_name(const std::string& key) const;
    /// Whether the read carries alignment results.
    bool has_alignment_data() const;
    /// One element per alignment hit, in hit order. Throws std::runtime_error when the read
    /// carries no alignment results.
    std::vector<AlignmentSamLine> extract_alignment_sam_and_bed_lines() const;

    /// Whether this record owns a holder (false only after it was moved from).
    bool has_readholder() const noexcept { return static_cast<bool>(m_holder); }

private:
    friend class ReadTraffic;
    explicit Read(std::unique_ptr<interfaces::ReadHolder> holder) noexcept;

    interfaces::ReadHolder& holder();
    const interfaces::ReadHolder& holder() const;

    std::unique_ptr<interfaces::ReadHolder> m_holder;
};

/// "HIGH_PRIORITY", "MEDIUM_PRIORITY", "LOW_PRIORITY"; any other value
/// "invalid_priority_value". Never throws.
PLINX_EXPORT std::string to_string(Read::Priority priority);

}  // namespace plinx
