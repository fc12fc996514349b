#include "client_engine/read_buffer.h"

#include "common/logger/logger.h"
#include "common/tracing/vexil_tags.h"
#include "data_wrappers/metadata.h"
#include "ipc/plinx_ipc_generated.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace basecall_service {

namespace {

// Labels of the queue traces, built when the library is loaded.
const std::string QUEUED = "Queued: ";
const std::string SUBMITTED = "Submitted: ";
const std::string OUTPUT = "Retrieved: ";
const std::string COMPLETED = "Completed: ";

// Reads shorter than this many model strides are not worth sending to the server.
constexpr std::uint64_t MIN_READ_MODEL_STRIDES = 20;

// Longest wait queue_read honours; longer waits are cut to this so that the deadline
// arithmetic cannot overflow the clock.
constexpr std::chrono::hours MAX_QUEUE_WAIT{24 * 365 * 100};

constexpr std::uint64_t MAX_WIRE_READ_TAG = std::numeric_limits<std::uint32_t>::max();

using HotTrace = common::tracing::TraceDomainHelper<vexil::basecall_service::ReadBuffer>;

// Only the low 32 bits of a tag travel on the wire: a wider tag would come back as another
// read's tag (or as none of ours) and end the connection.
void check_read_tag(std::uint64_t tag) {
    if (tag > MAX_WIRE_READ_TAG) {
        throw std::invalid_argument("Read tag " + std::to_string(tag) +
                                    " does not fit in 32 bits.");
    }
}

[[noreturn]] void throw_duplicate_tag(std::uint64_t tag) {
    throw std::invalid_argument("Read tag " + std::to_string(tag) +
                                " is already held by the client.");
}

// A private copy of a raw signal that the caller only lent (a view without owner), laid out as
// the view describes it; nothing when the view owns its elements already or is not a plain
// array. The engine keeps a read far beyond the call that passed it (it encodes it again after
// a reconnection, and hands it back at the end), so it must not point into the host's memory.
std::optional<wemb::data_wrappers::DataView> owned_copy_if_borrowed(
    const interfaces::ReadHolder& read) {
    using wemb::data_wrappers::DataSetType;
    const auto raw = read.datasets.find(dataset::raw_data);
    if (raw == read.datasets.end()) {
        return std::nullopt;
    }
    const wemb::data_wrappers::DataView& view = raw->second;
    if (view.owner != nullptr || view.data == nullptr || view.size == 0 ||
        view.type >= DataSetType::FIXED_STRING) {
        return std::nullopt;
    }
    if (view.element_size != 0 &&
        view.size > std::numeric_limits<std::size_t>::max() / view.element_size) {
        throw std::length_error("Raw signal too large to copy.");
    }
    const auto* first = static_cast<const std::uint8_t*>(view.data);
    std::vector<std::uint8_t> bytes(first, first + view.size * view.element_size);
    // operator new aligns every buffer for any fundamental type, so the bytes can be viewed
    // as the original element type.
    std::optional<wemb::data_wrappers::DataView> owned(std::in_place, bytes, true);
    owned->type = view.type;
    owned->element_size = view.element_size;
    owned->size = view.size;
    owned->rows = view.rows;
    owned->cols = view.cols;
    return owned;
}

// Puts the copy made above in place of the borrowing view; cheap, so it may run under a lock.
void adopt_raw_data(interfaces::ReadHolder& read,
                    std::optional<wemb::data_wrappers::DataView>& owned) {
    if (!owned) {
        return;
    }
    const auto raw = read.datasets.find(dataset::raw_data);
    owned->metadata = std::move(raw->second.metadata);
    read.datasets.erase(raw);
    read.datasets.emplace(dataset::raw_data, std::move(*owned));
    owned.reset();
}

bool is_short_read(std::uint64_t duration, std::uint64_t model_stride) {
    if (model_stride > std::numeric_limits<std::uint64_t>::max() / MIN_READ_MODEL_STRIDES) {
        return true;
    }
    return duration < MIN_READ_MODEL_STRIDES * model_stride;
}

}  // namespace

ReadBuffer::ReadBuffer() : m_exit_latch(std::make_shared<common::synchronisation::Latch>(0)) {}

ReadBuffer::~ReadBuffer() {
    auto trace = create_trace("~ReadBuffer");
    std::shared_ptr<common::synchronisation::Latch> exit_latch;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_no_more_data = true;
        m_exit_latch = std::make_shared<common::synchronisation::Latch>(m_num_waiting);
        exit_latch = m_exit_latch;
    }
    m_input_cv.notify_all();
    exit_latch->wait();
    // The last waiter counts the latch down while still holding the mutex; taking it once
    // more makes sure that waiter has let go before the mutex is destroyed.
    std::lock_guard<std::mutex> lock(m_queue_mutex);
}

bool ReadBuffer::queue_read(interfaces::ReadHolder& read, unsigned long timeout_ms) {
    auto trace = HotTrace::create_trace("queue_read");
    const std::uint64_t duration = read.metadata.get<read_data::duration>();
    const std::uint64_t model_stride = read.metadata.get<basecall_data::model_stride>();
    const std::uint64_t tag = read.read_tag;
    check_read_tag(tag);

    if (is_short_read(duration, model_stride)) {
        auto owned = owned_copy_if_borrowed(read);
        adopt_raw_data(read, owned);
        put_read_on_output_queue(read);
        return true;
    }

    std::string connection_id;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (m_no_more_data) {
            return false;
        }
        if (m_held_tags.count(tag) != 0) {
            throw_duplicate_tag(tag);
        }
        connection_id = m_connection_id;
        generation = m_connection_generation;
    }

    // Encoding is the expensive part; it runs on this thread without the lock so that host
    // threads encode in parallel. Declared before the lock: unqueued messages are destroyed
    // after unlocking.
    std::vector<ipc_tools::Message> messages = create_messages(read, connection_id);
    // Made here, outside the lock, and put in place only once the read is taken: a refused
    // read goes back to the caller as it came.
    std::optional<wemb::data_wrappers::DataView> owned_raw = owned_copy_if_borrowed(read);

    std::unique_lock<std::mutex> lock(m_queue_mutex);
    if (m_no_more_data) {
        return false;
    }
    ++m_num_waiting;
    // Runs on every way out (declared after the lock, so still under it); the destructor
    // waits on the exit latch until every waiting caller has passed here.
    struct LeaveWaiting {
        ReadBuffer& buffer;
        ~LeaveWaiting() {
            --buffer.m_num_waiting;
            buffer.m_exit_latch->count_down();
        }
    } leave_waiting{*this};

    const auto has_room = [this] {
        return m_no_more_data || m_queued_reads.size() < m_max_input_queue_size;
    };
    if (!has_room()) {
        const auto max_wait_ms = static_cast<unsigned long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(MAX_QUEUE_WAIT).count());
        const std::chrono::milliseconds wait(std::min(timeout_ms, max_wait_ms));
        m_input_cv.wait_until(lock, std::chrono::steady_clock::now() + wait, has_room);
    }
    if (m_no_more_data || !has_room()) {
        return false;
    }
    if (m_held_tags.count(tag) != 0) {
        throw_duplicate_tag(tag);
    }
    if (generation != m_connection_generation) {
        // The connection id changed while this read was being encoded; the requeue did not
        // see it, so it is encoded again here for the new id.
        messages = create_messages(read, m_connection_id);
    }
    auto holder = std::make_unique<interfaces::ReadHolder>(std::move(read));
    adopt_raw_data(*holder, owned_raw);
    queue_read_impl(holder, messages);
    // An idle worker sleeps until a read comes; a notify without a waiter costs no system
    // call.
    m_worker_cv.notify_one();
    return true;
}

void ReadBuffer::wait_for_work(std::chrono::steady_clock::time_point until, bool wake_on_new_read) {
    std::unique_lock<std::mutex> lock(m_queue_mutex);
    m_worker_cv.wait_until(lock, until, [this, wake_on_new_read] {
        return m_worker_released || (wake_on_new_read && !m_queued_reads.empty());
    });
}

void ReadBuffer::release_worker() {
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_worker_released = true;
    }
    m_worker_cv.notify_all();
}

void ReadBuffer::queue_read_impl(ReadPtr& read, std::vector<ipc_tools::Message>& messages) {
    const std::uint64_t tag = read->read_tag;
    m_held_tags.insert(tag);
    try {
        m_message_queue_in.emplace_back(std::move(messages));
        try {
            m_queued_reads.push_back(std::move(read));
        } catch (...) {
            messages = std::move(m_message_queue_in.back());
            m_message_queue_in.pop_back();
            throw;
        }
    } catch (...) {
        m_held_tags.erase(tag);
        throw;
    }
    HotTrace::write_trace("queue_read_impl",
                          [this] { return QUEUED + std::to_string(m_queued_reads.size()); });
}

void ReadBuffer::get_reads_out(std::list<std::unique_ptr<interfaces::ReadHolder>>& out) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    if (m_reads_out.empty()) {
        return;
    }
    HotTrace::write_trace("get_reads_out",
                          [this] { return COMPLETED + std::to_string(m_reads_out.size()); });
    out.splice(out.end(), m_reads_out);
}

bool ReadBuffer::all_reads_processed() {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_queued_reads.empty() && m_submitted_reads.empty();
}

std::uint64_t ReadBuffer::num_queued_reads() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_queued_reads.size();
}

std::uint64_t ReadBuffer::num_submitted_reads() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_submitted_reads.size();
}

std::vector<ipc_tools::Message>& ReadBuffer::next_read_messages() {
    // The lock only orders this read of the list head against host threads appending;
    // the element itself is used afterwards without it (list nodes do not move).
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    if (m_message_queue_in.empty()) {
        throw std::logic_error("next_read_messages called with no read queued");
    }
    return m_message_queue_in.front();
}

void ReadBuffer::read_submitted() {
    read_submitted_waking_later();
    wake_room_waiters();
}

void ReadBuffer::wake_room_waiters() {
    m_input_cv.notify_all();
}

void ReadBuffer::read_submitted_waking_later() {
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (m_queued_reads.empty()) {
            return;
        }
        ReadPtr read = std::move(m_queued_reads.front());
        const std::uint64_t tag = read->read_tag;
        m_submitted_reads[tag] = std::move(read);
        m_queued_reads.pop_front();
        m_message_queue_in.pop_front();
        HotTrace::write_trace("read_submitted",
                              [this] { return QUEUED + std::to_string(m_queued_reads.size()); });
        HotTrace::write_trace("read_submitted", [this] {
            return SUBMITTED + std::to_string(m_submitted_reads.size());
        });
    }
}

interfaces::ReadHolder* ReadBuffer::get_submitted_read_holder(std::uint64_t tag) const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    const auto it = m_submitted_reads.find(tag);
    return it == m_submitted_reads.end() ? nullptr : it->second.get();
}

void ReadBuffer::read_retrieved(std::uint64_t tag) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    const auto it = m_submitted_reads.find(tag);
    if (it == m_submitted_reads.end()) {
        throw std::out_of_range("map::at");
    }
    m_reads_out.push_back(std::move(it->second));
    m_submitted_reads.erase(it);
    m_held_tags.erase(tag);
    HotTrace::write_trace("read_retrieved",
                          [this] { return SUBMITTED + std::to_string(m_submitted_reads.size()); });
    HotTrace::write_trace("read_retrieved",
                          [this] { return OUTPUT + std::to_string(m_reads_out.size()); });
}

std::uint64_t ReadBuffer::return_submitted_reads() {
    auto trace = create_trace("return_submitted_reads");
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    std::deque<ReadPtr> lost = fetch_and_empty_submitted_reads();
    return put_on_output_queue_locked(lost);
}

std::uint64_t ReadBuffer::return_held_reads() {
    auto trace = create_trace("return_held_reads");
    std::uint64_t returned = 0;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        std::deque<ReadPtr> submitted = fetch_and_empty_submitted_reads();
        std::deque<ReadPtr> queued = fetch_and_empty_input_queue();
        returned = put_on_output_queue_locked(submitted) + put_on_output_queue_locked(queued);
    }
    m_input_cv.notify_all();
    return returned;
}

std::uint64_t ReadBuffer::put_on_output_queue_locked(std::deque<ReadPtr>& reads) {
    const std::uint64_t count = reads.size();
    for (auto& read : reads) {
        put_on_output_queue_locked(std::move(read));
    }
    reads.clear();
    return count;
}

void ReadBuffer::put_read_on_output_queue(interfaces::ReadHolder& read) {
    auto holder = std::make_unique<interfaces::ReadHolder>(std::move(read));
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    put_on_output_queue_locked(std::move(holder));
}

void ReadBuffer::put_on_output_queue_locked(ReadPtr read) {
    m_reads_out.push_back(std::move(read));
    HotTrace::write_trace("put_read_on_output_queue",
                          [this] { return OUTPUT + std::to_string(m_reads_out.size()); });
}

void ReadBuffer::set_connection_id(std::string id) {
    common::tracing::Trace trace(get_trace_context(), "set_connection_id", true);
    trace.message(id);
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_connection_id.swap(id);
    ++m_connection_generation;
    std::deque<ReadPtr> queued = fetch_and_empty_input_queue();
    std::deque<ReadPtr> submitted = fetch_and_empty_submitted_reads();
    trace.message("requeuing reads, total: " + std::to_string(queued.size() + submitted.size()));
    queue_reads(submitted);
    queue_reads(queued);
}

void ReadBuffer::queue_reads(std::deque<ReadPtr>& reads) {
    for (auto& read : reads) {
        try {
            std::vector<ipc_tools::Message> messages = create_messages(*read, m_connection_id);
            queue_read_impl(read, messages);
        } catch (const std::exception& e) {
            // Losing this read must not cost the others their place: it goes back to the
            // host uncalled, and the requeue carries on.
            PLINX_LOG_WARNING << "Read " << read->read_tag
                              << " could not be encoded again for the new connection and is "
                                 "returned uncalled: "
                              << e.what();
            put_on_output_queue_locked(std::move(read));
        }
    }
    reads.clear();
}

std::deque<ReadBuffer::ReadPtr> ReadBuffer::fetch_and_empty_input_queue() {
    std::deque<ReadPtr> reads;
    reads.swap(m_queued_reads);
    m_message_queue_in.clear();
    for (const auto& read : reads) {
        m_held_tags.erase(read->read_tag);
    }
    return reads;
}

std::deque<ReadBuffer::ReadPtr> ReadBuffer::fetch_and_empty_submitted_reads() {
    auto trace = create_trace("fetch_and_empty_submitted_reads");
    std::deque<ReadPtr> reads;
    for (auto& entry : m_submitted_reads) {
        m_held_tags.erase(entry.first);
        reads.push_back(std::move(entry.second));
    }
    m_submitted_reads.clear();
    return reads;
}

void ReadBuffer::set_no_more_data() {
    auto trace = create_trace("set_no_more_data");
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_no_more_data = true;
    }
    m_input_cv.notify_all();
}

void ReadBuffer::set_max_input_queue_size(unsigned long n) {
    write_trace("set_max_input_queue_size", std::to_string(n));
    m_max_input_queue_size = n;
}

void ReadBuffer::set_block_size(unsigned long n) {
    write_trace("set_block_size", std::to_string(n));
    m_block_size = n;
}

void ReadBuffer::report_state(common::diagnostics::state::StateLogger& logger) const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    logger.log("m_queued_reads (awaiting pushing to server)",
               static_cast<unsigned long>(m_queued_reads.size()));
    logger.log("m_message_queue_in (awaiting sending to server)",
               static_cast<unsigned long>(m_message_queue_in.size()));
    logger.log("m_submitted_reads (pushed to server not yet pulled)",
               static_cast<unsigned long>(m_submitted_reads.size()));
    logger.log("m_reads_out (output queue of reads from server)",
               static_cast<unsigned long>(m_reads_out.size()));
    logger.log("m_max_input_queue_size", static_cast<unsigned long>(m_max_input_queue_size));
    logger.log("m_block_size ", static_cast<unsigned long>(m_block_size));
    logger.log("m_connection_id ", std::string(m_connection_id));
}

std::vector<ipc_tools::Message> ReadBuffer::create_messages(
    const interfaces::ReadHolder& read, const std::string& connection_id) const {
    return RawBlockEncoder(m_block_size).encode(read, connection_id);
}

}  // namespace basecall_service
