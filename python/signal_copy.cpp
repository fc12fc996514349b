#include "python/signal_copy.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "data_wrappers/data_view.h"
#include "data_wrappers/dataset.h"

namespace plinx {
namespace python {

namespace py = pybind11;
namespace dw = wemb::data_wrappers;

namespace {

// The copy of a passed read's signal, in storage that is not zeroed first (every element is
// written by the copy) and is handed back to the pool below when the read is done with.
class SignalOwner : public dw::DataView::OwnerBase {
public:
    SignalOwner(std::unique_ptr<std::int16_t[]> samples, std::size_t capacity)
        : m_samples(std::move(samples)), m_capacity(capacity) {}
    ~SignalOwner() override;
    SignalOwner(const SignalOwner&) = delete;
    SignalOwner& operator=(const SignalOwner&) = delete;

    std::int16_t* data() const { return m_samples.get(); }

private:
    std::unique_ptr<std::int16_t[]> m_samples;
    std::size_t m_capacity;
};

// Signal buffers of reads that are done with (completed and dropped by the host, or
// discarded by the library), kept for the next reads passed: a host that passes reads as
// fast as they complete then copies into memory that is already mapped, instead of having
// the allocator return the pages to the system and fault them in again for every read. A
// buffer may be released on any thread (the library's, or a Python thread dropping an
// array), so the pool has a lock of its own. Bounded, oldest dropped first; never
// destroyed, since buffers may still come back while the process exits.
class SignalPool {
public:
    static SignalPool& instance() {
        static auto* const pool = new SignalPool();
        return *pool;
    }

    /// A buffer for at least `count` samples (count > 0) and its capacity.
    std::unique_ptr<std::int16_t[]> take(std::size_t count, std::size_t& capacity) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Newest first: its pages are the likeliest to be in the caches. A buffer much
            // larger than needed is left for a read that needs it.
            for (auto it = m_free.rbegin(); it != m_free.rend(); ++it) {
                if (it->capacity >= count && it->capacity / 2 <= count) {
                    capacity = it->capacity;
                    auto samples = std::move(it->samples);
                    m_bytes -= capacity * sizeof(std::int16_t);
                    m_free.erase(std::next(it).base());
                    return samples;
                }
            }
        }
        capacity = count;
        return std::unique_ptr<std::int16_t[]>(new std::int16_t[count]);
    }

    void give_back(std::unique_ptr<std::int16_t[]> samples, std::size_t capacity) {
        const std::size_t bytes = capacity * sizeof(std::int16_t);
        if (samples == nullptr || bytes > MAX_BYTES) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_free.empty() && (m_free.size() >= MAX_BUFFERS || m_bytes + bytes > MAX_BYTES)) {
            m_bytes -= m_free.front().capacity * sizeof(std::int16_t);
            m_free.erase(m_free.begin());
        }
        m_free.push_back(Free{std::move(samples), capacity});
        m_bytes += bytes;
    }

private:
    // Enough for a full default queue of long reads in flight twice over.
    static constexpr std::size_t MAX_BUFFERS = 64;
    static constexpr std::size_t MAX_BYTES = std::size_t{32} << 20;

    struct Free {
        std::unique_ptr<std::int16_t[]> samples;
        std::size_t capacity;
    };
    std::mutex m_mutex;
    std::vector<Free> m_free;
    std::size_t m_bytes = 0;
};

SignalOwner::~SignalOwner() {
    SignalPool::instance().give_back(std::move(m_samples), m_capacity);
}

}  // namespace

// Copies a one-dimensional native int16 array of any stride (negative, non-contiguous or
// not even 2-byte aligned) into storage of the read's own and makes it the read's raw_data
// view.
bool convert_raw_data(py::handle value, plinx::Read& read) {
    if (!py::isinstance<py::array_t<std::int16_t, 0>>(value)) {
        return false;
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    if (array.ndim() != 1) {
        return false;
    }
    const auto count = static_cast<std::size_t>(array.shape(0));
    auto& datasets = read.get_datasets();
    datasets.erase(dataset::raw_data);
    if (count == 0) {
        std::vector<std::int16_t> none;
        datasets.emplace(dataset::raw_data, dw::DataView(none, true));
        return true;
    }
    std::size_t capacity = 0;
    auto owner =
        std::make_unique<SignalOwner>(SignalPool::instance().take(count, capacity), capacity);
    std::int16_t* samples = owner->data();
    const py::ssize_t stride = array.strides(0);
    const auto* first = static_cast<const char*>(array.data());
    if (stride == static_cast<py::ssize_t>(sizeof(std::int16_t))) {
        std::memcpy(samples, first, count * sizeof(std::int16_t));
    } else {
        // memcpy per element: the source may be misaligned for int16_t.
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(&samples[i], first + static_cast<py::ssize_t>(i) * stride,
                        sizeof(std::int16_t));
        }
    }
    dw::DataView view;
    view.data = samples;
    view.size = count;
    view.type = dw::DataSetType::INT16;
    view.element_size = sizeof(std::int16_t);
    view.owner = std::move(owner);
    datasets.emplace(dataset::raw_data, std::move(view));
    return true;
}

}  // namespace python
}  // namespace plinx
