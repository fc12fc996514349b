#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/message_type.h"

namespace plinx_testing {

/// One request as the simulated server received it, and what it did about it.
struct LoggedRequest {
    ipc_tools::MessageType type = ipc_tools::UNSET;  ///< UNSET/INVALID_PROTOCOL: undecodable
    std::string connection_id;  ///< the request's connection_id; empty when absent
    uint32_t value = 0;         ///< simple requests: the value
    std::string text;           ///< simple requests: the text; undecodable ones: the reason
    // Raw blocks only (0 / empty otherwise):
    uint32_t read_tag = 0;
    uint32_t block_index = 0;
    uint32_t num_blocks = 0;
    uint32_t duration = 0;
    uint32_t num_samples = 0;  ///< length of raw_data
    float daq_offset = 0.0f;
    float daq_scaling = 0.0f;
    std::string read_id;
    bool has_scaling_override = false;
    float override_median = 0.0f;
    float override_med_abs_dev = 0.0f;

    size_t size_bytes = 0;  ///< bytes of the received payload
    std::chrono::steady_clock::time_point received;
    /// The reply type sent (or scheduled, when delayed); UNSET when no reply was sent or the
    /// reply was raw bytes.
    ipc_tools::MessageType reply = ipc_tools::UNSET;
    bool faulted = false;  ///< a scripted fault decided the reply
};

/// Thread-safe log of every request the server received, in arrival order. The server
/// thread appends; test threads read copies and wait on it with a bound.
class RequestLog {
public:
    void append(LoggedRequest entry);

    /// A copy of every entry so far.
    std::vector<LoggedRequest> entries() const;
    /// A copy of the entries of one type.
    std::vector<LoggedRequest> entries(ipc_tools::MessageType type) const;
    /// Number of entries of one type.
    size_t count(ipc_tools::MessageType type) const;
    size_t size() const;
    void clear();

    /// Waits until `predicate(entries)` holds or `timeout` has passed; true when it holds.
    /// The predicate runs under the log's lock: keep it short, never call back into the log.
    bool wait_until(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                    std::chrono::milliseconds timeout) const;
    /// Waits until at least `n` requests of `type` have arrived (within `timeout`).
    bool wait_for_count(ipc_tools::MessageType type, size_t n,
                        std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<LoggedRequest> m_entries;
};

}  // namespace plinx_testing
