/*
 * Helpers for the api tests: synthetic reads built as a host builds them, their raw form for the
 * oracle, a thread-safe recorder of state changes, a log sink, a temporary folder and the
 * fixture's client factory. make_read and raw_read_of set the same daq offset and scaling, and
 * make_read seeds its signal with the read tag. So raw_read_of given make_signal(samples, tag)
 * describes the same read the client sent.
 */
#include "tests/api/api_test_support.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/make_shared.hpp>

#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

namespace api_test {

std::vector<std::int16_t> make_signal(std::size_t samples, std::uint32_t seed) {
    std::vector<std::int16_t> signal(samples);
    // The seed is mixed once, then each sample advances the linear congruential state, so the same
    // seed always yields the same samples.
    std::uint32_t state = seed * 2654435761u + 7;
    for (std::size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        // Only the top eight bits are used: 0 to 255, shifted by -128 and offset by 400, so every
        // sample lies in 272..527.
        signal[i] = static_cast<std::int16_t>(400 + static_cast<int>(state >> 24) - 128);
    }
    return signal;
}

plinx::Read make_read(std::uint64_t tag, std::size_t samples, const std::string& read_id) {
    plinx::Read read;
    read.set_read_tag(tag);
    read.get_metadata().insert("read_id",
                               read_id.empty() ? "read_" + std::to_string(tag) : read_id);
    read.get_metadata().insert("daq_offset", 2.5f);
    read.get_metadata().insert("daq_scaling", 0.25f);
    // The tag is cut to 32 bits as the signal seed, matching raw_read_of's 32-bit tag.
    std::vector<std::int16_t> signal = make_signal(samples, static_cast<std::uint32_t>(tag));
    read.get_datasets().emplace(dataset::raw_data, wemb::data_wrappers::DataView(signal, true));
    return read;
}

plinx_testing::RawRead raw_read_of(std::uint32_t tag, const std::string& read_id,
                                   const std::vector<std::int16_t>& samples) {
    plinx_testing::RawRead raw;
    raw.read_tag = tag;
    raw.read_id = read_id;
    raw.daq_offset = 2.5f;
    raw.daq_scaling = 0.25f;
    raw.samples = samples;
    return raw;
}

void ChangeRecorder::record(plinx::ConnectionStatus from, plinx::ConnectionStatus to,
                            const std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Notified under the lock; wait_for's predicate also covers notifications that came before the
    // wait began.
    m_changes.push_back(Change{from, to, error});
    m_changed.notify_all();
}

bool ChangeRecorder::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_changes.size() >= n; });
}

std::vector<Change> ChangeRecorder::changes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changes;
}

plinx::PlinxClient::StateChangeHandler ChangeRecorder::handler() {
    // The handler captures this, so the recorder must outlive every call the client makes to it.
    return [this](plinx::ConnectionStatus from, plinx::ConnectionStatus to,
                  const std::string& error) { record(from, to, error); };
}

class LogCapture::Backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record) {
        std::string text;
        // A record without a string Message still adds an entry, as an empty string.
        if (auto message = boost::log::extract<std::string>("Message", record)) {
            text = *message;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(std::move(text));
    }

    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

LogCapture::LogCapture()
    : m_backend(boost::make_shared<Backend>()),
      m_sink(boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(m_backend)) {
    // From here until destruction, every record that reaches the core is also fed to this backend.
    boost::log::core::get()->add_sink(m_sink);
}

LogCapture::~LogCapture() {
    boost::log::core::get()->remove_sink(m_sink);
}

std::vector<std::string> LogCapture::messages() const {
    return m_backend->messages();
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& message : messages()) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plinx_api_test_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the path of the created
    // folder.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_path, ignored);
}

std::string dead_address(const TempDir& dir) {
    return "ipc://" + dir.path() + "/nobody.sock";
}

std::unique_ptr<plinx::PlinxClient> SimServerTest::make_client(const std::string& config) {
    auto client = std::make_unique<plinx::PlinxClient>(server.address(), config);
    // Generous for a local server, short enough that a mistake fails fast.
    client->set_timeout(500);
    client->set_reconnect_timeout(2);
    return client;
}

}  // namespace api_test
