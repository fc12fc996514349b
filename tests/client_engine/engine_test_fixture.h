#pragma once

// A basecall client engine talking to the simulated basecall server over a real ZeroMQ
// socket (tcp://127.0.0.1 on a free port), with helpers to pass reads, collect them and
// predict the server's answer with its oracle.

#include "client_engine/basecall_client.h"
#include "testing/fake_basecall.h"
#include "testing/sim_server.h"
#include "tests/client_engine/read_test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace read_test {

using namespace std::chrono_literals;

constexpr const char* FAST_CONFIG = "dna_r9.4.1_450bps_fast";
constexpr const char* MODBASE_CONFIG = "dna_r9.4.1_450bps_modbases_hac";  // state data, base mods
constexpr const char* RLE_CONFIG = "dna_r10.3_450bps_rle";

// Reply poll time-out of the tests: a reply is awaited for at most four of these. Under
// ThreadSanitizer the first exchange of a process alone can take most of a second, so the
// limit grows there; tests that drop replies on purpose pay four of these.
#if defined(__SANITIZE_THREAD__)
constexpr unsigned REQUEST_TIMEOUT_MS = 1500;
#elif defined(__SANITIZE_ADDRESS__)
constexpr unsigned REQUEST_TIMEOUT_MS = 500;
#else
constexpr unsigned REQUEST_TIMEOUT_MS = 250;
#endif

/// A file in a temporary folder of this process (the server only needs the path to exist
/// for the client's path check), by its canonical path.
inline std::string temp_file(const std::string& name) {
    // Removed when the test process exits, so runs leave no folders behind.
    struct TempDir {
        std::filesystem::path path;
        TempDir() {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "engread_XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::runtime_error("cannot create a temporary folder");
            }
            path = pattern;
        }
        ~TempDir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const TempDir dir;
    const auto path = dir.path / name;
    std::ofstream(path) << "x\n";
    return std::filesystem::canonical(path).string();
}

struct EngineOptions {
    std::uint64_t block_size = 50000;
    std::uint64_t max_reads_queued = 20;
    bool disable_events = false;
    bool pull_state_data = false;
    std::chrono::seconds reconnect_window{5};
    unsigned request_timeout_ms = REQUEST_TIMEOUT_MS;
    std::string config = FAST_CONFIG;
    std::string barcode_kits;
    std::string alignment_index;
    std::string bed_file;
};

class EngineFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // The engine goes first: its end sends DISCONNECT to a server that still answers.
        engine.reset();
        server.reset();
    }

    void start_server(plinx_testing::SimServerOptions options = {}) {
        server = std::make_unique<plinx_testing::SimServer>(std::move(options));
        server->start("tcp://127.0.0.1:*");
    }

    ipc_tools::ConnectionInfo connection_info() const {
        ipc_tools::ConnectionInfo info;
        info.config_name = engine_options.config;
        info.client_name = "engine_test";
        info.alignment_type = "auto";
        info.barcode_kits = engine_options.barcode_kits;
        info.alignment_index_file = engine_options.alignment_index;
        info.bed_file = engine_options.bed_file;
        info.priority = 1;
        info.client_timeout = 15000;
        return info;
    }

    void make_engine(void (*start_callback)() = nullptr) {
        engine = std::make_unique<basecall_service::BasecallClient>(
            engine_options.block_size, engine_options.max_reads_queued,
            engine_options.disable_events, engine_options.pull_state_data, start_callback);
        engine->set_reconnect_timeout(engine_options.reconnect_window);
    }

    /// Makes the engine and connects it; true when it registered.
    bool connect_engine(void (*start_callback)() = nullptr) {
        make_engine(start_callback);
        engine->connect(server->address(), engine_options.request_timeout_ms, 5, connection_info());
        return engine->get_connection_state().get_status() ==
               basecall_service::ClientStatus::connected;
    }

    unsigned long model_stride() const {
        return static_cast<unsigned long>(engine->get_basecalling_config().model_stride);
    }

    /// A read of `num_samples` samples for the connected configuration, remembered as passed
    /// so that the oracle can be asked about it later.
    interfaces::ReadHolder new_read(std::uint64_t tag, std::size_t num_samples) {
        auto samples = make_samples(num_samples, tag);
        plinx_testing::RawRead raw;
        raw.read_tag = static_cast<std::uint32_t>(tag);
        raw.read_id = "read_" + std::to_string(tag);
        raw.daq_offset = 4.0f;
        raw.daq_scaling = 0.25f;
        raw.samples = samples;
        passed[tag] = raw;
        return make_read(tag, std::move(samples), model_stride());
    }

    basecall_service::PassReadResult pass(std::uint64_t tag, std::size_t num_samples,
                                          unsigned long wait_ms = 2000) {
        auto read = new_read(tag, num_samples);
        return engine->pass_read(read, wait_ms);
    }

    /// Collects completed reads until `count` have arrived or `bound` has passed.
    std::vector<std::unique_ptr<interfaces::ReadHolder>> collect(
        std::size_t count, std::chrono::milliseconds bound = 10s) {
        std::vector<std::unique_ptr<interfaces::ReadHolder>> reads;
        wait_for(
            [&] {
                std::list<std::unique_ptr<interfaces::ReadHolder>> out;
                engine->get_completed_reads(out, interfaces::ReadPriority::medium);
                for (auto& read : out) {
                    reads.push_back(std::move(read));
                }
                return reads.size() >= count;
            },
            bound);
        return reads;
    }

    std::uint32_t pull_flags() const {
        return (engine_options.disable_events ? 1u : 0u) |
               (engine_options.pull_state_data ? 2u : 0u);
    }

    /// What the server must have called for a passed read.
    plinx_testing::CalledRead oracle(std::uint64_t tag) const {
        const auto context =
            server->context(engine_options.config, pull_flags(), engine_options.barcode_kits,
                            engine_options.alignment_index, engine_options.bed_file);
        return plinx_testing::fake_basecall(passed.at(tag), context);
    }

    basecall_service::ClientStatus status() const {
        return engine->get_connection_state().get_status();
    }

    bool wait_for_status(basecall_service::ClientStatus wanted,
                         std::chrono::milliseconds bound = 10s) const {
        return wait_for([&] { return status() == wanted; }, bound);
    }

public:
    // For free helper functions of the tests.
    void make_engine_for_test() { make_engine(); }
    ipc_tools::ConnectionInfo connection_info_for_test() const { return connection_info(); }

    EngineOptions engine_options;
    // Declared before the engine: destroyed after it (TearDown also orders them).
    std::unique_ptr<plinx_testing::SimServer> server;
    std::unique_ptr<basecall_service::BasecallClient> engine;
    std::map<std::uint64_t, plinx_testing::RawRead> passed;
};

}  // namespace read_test
