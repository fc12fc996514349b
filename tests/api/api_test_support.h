#pragma once

// Helpers of the api tests: reads built as a host builds them, a recorder for state-change
// notifications, a sink that keeps log records, and the simulated server fixture.

#include "plinx/plinx_client.h"

#include "testing/sim_server.h"

#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace api_test {

constexpr const char* FAST_CONFIG = "dna_r9.4.1_450bps_fast";

/// Samples of a synthetic read (deterministic for a seed).
std::vector<std::int16_t> make_signal(std::size_t samples, std::uint32_t seed);

/// A read that passes validation: raw signal, "read_id", "daq_offset", "daq_scaling".
plinx::Read make_read(std::uint64_t tag, std::size_t samples,
                      const std::string& read_id = std::string());

/// The same samples as the server assembles them, for the oracle.
plinx_testing::RawRead raw_read_of(std::uint32_t tag, const std::string& read_id,
                                   const std::vector<std::int16_t>& samples);

/// One state-change notification.
struct Change {
    plinx::ConnectionStatus from;
    plinx::ConnectionStatus to;
    std::string error;
};

/// Collects notifications from the notifier thread; tests wait for them with a bound.
class ChangeRecorder {
public:
    void record(plinx::ConnectionStatus from, plinx::ConnectionStatus to, const std::string& error);
    /// Waits until at least n notifications arrived; true when they did in time.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;
    std::vector<Change> changes() const;
    plinx::PlinxClient::StateChangeHandler handler();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Change> m_changes;
};

/// Keeps the message text of every record that reaches the logging core while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const;
    bool contains(const std::string& text) const;

private:
    class Backend;
    boost::shared_ptr<Backend> m_backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<Backend>> m_sink;
};

/// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

/// An address where nothing listens (an ipc socket file that nobody binds).
std::string dead_address(const TempDir& dir);

/// Starts the simulated server on tcp://127.0.0.1:* for every test.
class SimServerTest : public ::testing::Test {
protected:
    explicit SimServerTest(plinx_testing::SimServerOptions options = {})
        : server(std::move(options)) {}
    void SetUp() override { server.start("tcp://127.0.0.1:*"); }

    /// A client of the server for a configuration, with short request time-outs.
    std::unique_ptr<plinx::PlinxClient> make_client(const std::string& config = FAST_CONFIG);

    plinx_testing::SimServer server;
};

}  // namespace api_test
