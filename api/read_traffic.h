#pragma once

#include "api/engine_slot.h"

#include "plinx/pass_read_result.h"
#include "plinx/read.h"

#include "data_wrappers/read_holder.h"

#include <cstdint>
#include <list>
#include <string>

namespace basecall_service {
class BasecallClient;
}

namespace plinx {

/// The read check of pass_read and validate_read: whether the holder carries the raw signal,
/// "read_id", "daq_offset" and "daq_scaling", and a read tag that fits in 32 bits. Invalid:
/// the message is replaced by "Missing data in ReadHolder object:" and one text per failed
/// check, and the result is false. Valid: true, message untouched.
bool validate_read_impl(const interfaces::ReadHolder& read, std::string& message);

/// Longest wait handed to the engine: about a hundred years. Larger values mean "for ever"
/// to a host, but would overflow a steady-clock deadline (nanoseconds since boot).
constexpr std::uint64_t MAX_WAIT_MS = 100ull * 365 * 24 * 60 * 60 * 1000;
constexpr std::uint64_t MAX_WAIT_S = MAX_WAIT_MS / 1000;

/// The client's parameters that a read passed in needs.
struct ReadSettings {
    std::uint64_t block_size;  // in model strides
    Read::Priority priority;
    std::uint64_t default_wait_ms;  // used when a call passes no wait of its own
};

/// Reads between the host's records and the engine: the check, the way in and the way out.
/// Stateless; safe on any thread as far as the engine and the slot are.
class ReadTraffic {
public:
    static bool validate_read(const Read& read, std::string& message);

    /// Checks the read, sets its "duration", "model_stride" and priority and queues it on
    /// `engine`, waiting for room up to wait_ms (0: settings.default_wait_ms).
    static PassReadResult pass_read(basecall_service::BasecallClient& engine, Read& read,
                                    const ReadSettings& settings, std::uint64_t wait_ms);

    /// Appends the reads of the released engines, then those completed by the current one.
    /// Every read is in `reads` before the alignment results are copied into its metadata;
    /// the first failure of that copy is rethrown afterwards.
    static void get_completed_reads(EngineSlot& engines, std::list<Read>& reads);
};

}  // namespace plinx
