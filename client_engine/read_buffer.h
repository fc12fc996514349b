#pragma once

#include "client_engine/raw_block_encoder.h"
#include "common/diagnostics/state_provider.h"
#include "common/latch.h"
#include "common/tracing/trace_domain.h"
#include "data_wrappers/read_holder.h"
#include "ipc/message.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace basecall_service {

/// Where host threads and the engine's worker meet: reads queued for sending (with their
/// encoded block messages), reads submitted to the server and awaiting their results, and
/// completed reads awaiting collection.
///
/// Thread-safety: every operation may be called from any thread unless its comment says
/// "worker only". m_queue_mutex guards the containers, the connection id and the intake
/// flag; the two limits are set before the buffer is shared and never change afterwards.
/// Lock order: m_queue_mutex, then the exit latch's own mutex (never the reverse).
class ReadBuffer : private common::tracing::TraceDomain<ReadBuffer>,
                   public common::diagnostics::state::StateProvider {
public:
    ReadBuffer();
    /// Closes intake, waits for callers still blocked in queue_read, then destroys every
    /// read still held.
    ~ReadBuffer();

    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ReadBuffer(ReadBuffer&&) = delete;
    ReadBuffer& operator=(ReadBuffer&&) = delete;

    /// Accepts one read. The read needs the metadata "duration" and "model_stride"
    /// (unsigned long); a read shorter than 20 model strides goes straight to the completed
    /// list. Any other read is cut into block messages on the calling thread (outside the
    /// lock) and queued, waiting up to timeout_ms for room (0: one check, no wait). A taken
    /// read owns its raw signal: one the caller only lent (a borrowing view) is copied, since
    /// it may be encoded again after a reconnection, long after the caller's call returned.
    /// Returns true when taken (the read is then left cleared), false when intake is closed
    /// or no room came in time (the read is then unchanged).
    /// Throws, with the read unchanged: std::out_of_range for missing keys,
    /// std::invalid_argument for a read tag above 32 bits or one already queued or
    /// submitted, and the encoding failures of create_messages.
    bool queue_read(interfaces::ReadHolder& read, unsigned long timeout_ms);

    /// Moves every completed read to the end of `out`, oldest first.
    void get_reads_out(std::list<std::unique_ptr<interfaces::ReadHolder>>& out);

    /// True when no read is queued or submitted (completed reads do not count).
    bool all_reads_processed();

    std::uint64_t num_queued_reads() const;
    std::uint64_t num_submitted_reads() const;

    /// Worker only, and only while a read is queued: the block messages of the oldest
    /// queued read. The vector stays in place until the worker itself removes it
    /// (read_submitted, set_connection_id); host threads only append behind it.
    std::vector<ipc_tools::Message>& next_read_messages();

    /// Worker only: the oldest queued read was accepted by the server; it moves to the
    /// submitted set and a queue place is free (waiting callers are woken).
    void read_submitted();
    /// Worker only: as read_submitted, but callers waiting for room are woken only by the
    /// next wake_room_waiters(). The worker calls that once its next request is on its way,
    /// so that a woken host does not take the worker's CPU while the worker could be sending.
    void read_submitted_waking_later();
    /// Wakes every caller of queue_read waiting for room.
    void wake_room_waiters();

    /// Worker only: the submitted read with this tag, or null. The pointer stays valid
    /// until the worker itself retrieves, clears or requeues the read.
    interfaces::ReadHolder* get_submitted_read_holder(std::uint64_t tag) const;

    /// Worker only: the submitted read with this tag is complete and moves to the
    /// completed list. An unknown tag throws std::out_of_range and changes nothing.
    void read_retrieved(std::uint64_t tag);

    /// Worker only: the server lost the submitted reads. Each goes to the completed list,
    /// uncalled (as passed, with no results), in tag order; returns how many.
    std::uint64_t return_submitted_reads();

    /// After intake has closed for good (set_no_more_data): every read still held, submitted
    /// ones (in tag order) then queued ones (in queue order, also one partly sent), goes to
    /// the completed list uncalled; returns how many. The engine's stop, so that a host gets
    /// back every read it passed.
    std::uint64_t return_held_reads();

    /// Moves the read's contents to the end of the completed list; `read` is left cleared.
    void put_read_on_output_queue(interfaces::ReadHolder& read);

    /// Worker only, after a registration: stores the new id and re-encodes every read held
    /// for it, submitted reads first (in tag order), then queued reads (in queue order),
    /// ignoring the queue limit. A read that cannot be re-encoded is put on the completed
    /// list, uncalled, with a warning; the others are queued again.
    void set_connection_id(std::string id);

    /// Closes intake for good; callers waiting in queue_read return false.
    void set_no_more_data();

    /// Worker only: sleeps until `until`, or until released (release_worker), or, with
    /// `wake_on_new_read`, until a read is queued. Returns at once when any of these already
    /// holds. Used in place of a fixed pause, so that a new read or a stop ends it.
    void wait_for_work(std::chrono::steady_clock::time_point until, bool wake_on_new_read);

    /// Ends the worker's current and every later wait_for_work at once; never undone.
    void release_worker();

    /// Set once by the creator before the buffer is shared.
    void set_max_input_queue_size(unsigned long n);
    /// Block length in model strides; set once by the creator before the buffer is shared.
    void set_block_size(unsigned long n);

    void report_state(common::diagnostics::state::StateLogger& logger) const override;

private:
    using ReadPtr = std::unique_ptr<interfaces::ReadHolder>;

    /// Cuts one read into its block messages, carrying `connection_id`. Throws (nothing
    /// built) for missing or mistyped keys, a missing or non-INT16 raw signal, a duration
    /// beyond the samples present, and a model stride or block size of 0.
    std::vector<ipc_tools::Message> create_messages(const interfaces::ReadHolder& read,
                                                    const std::string& connection_id) const;

    // The members below are called with m_queue_mutex held.
    // Takes `read` and `messages` only when it succeeds; on failure both stay with the caller.
    void queue_read_impl(ReadPtr& read, std::vector<ipc_tools::Message>& messages);
    void queue_reads(std::deque<ReadPtr>& reads);
    std::deque<ReadPtr> fetch_and_empty_input_queue();
    std::deque<ReadPtr> fetch_and_empty_submitted_reads();
    std::uint64_t put_on_output_queue_locked(std::deque<ReadPtr>& reads);
    void put_on_output_queue_locked(ReadPtr read);

    mutable std::mutex m_queue_mutex;
    std::condition_variable m_input_cv;   // callers of queue_read wait here for room
    std::condition_variable m_worker_cv;  // the worker waits here for a read or a release
    bool m_worker_released = false;
    std::deque<ReadPtr> m_queued_reads;
    std::map<std::uint64_t, ReadPtr> m_submitted_reads;
    // Same length and order as m_queued_reads: the front vector holds the front read's blocks.
    std::list<std::vector<ipc_tools::Message>> m_message_queue_in;
    std::list<ReadPtr> m_reads_out;
    std::uint64_t m_max_input_queue_size = 0;
    std::uint64_t m_block_size = 50000;
    std::string m_connection_id;
    // Counts connection id changes. A host thread encodes outside the lock with the id of
    // the moment; if the id changed meanwhile, it re-encodes under the lock before queuing,
    // so no read is ever queued with a stale id.
    std::uint64_t m_connection_generation = 0;
    // Tags of the reads queued or submitted; a tag may be held once only.
    std::unordered_set<std::uint64_t> m_held_tags;
    bool m_no_more_data = false;
    std::uint64_t m_num_waiting = 0;  // callers inside queue_read's waiting section
    std::shared_ptr<common::synchronisation::Latch> m_exit_latch;
};

}  // namespace basecall_service
