// A small host program for libplinx_client: ask the server which barcode kits it offers,
// connect, pass a few synthetic reads, finish, collect the called reads and print a summary.
//
//   basecall_example <server address> [config name] [number of reads]
//
// The address is "host:port", a bare port on the local host, or "ipc:///path/to/socket".
// Exit code 0 only when every read was passed and came back called, with a sequence; otherwise
// it says how many did not and exits 1.

#include "plinx/plinx_client.h"
#include "plinx/server_query.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A deterministic, signal-like sequence of samples: a slow wave with some jitter.
std::vector<std::int16_t> synthetic_signal(std::size_t samples, std::uint32_t seed) {
    std::vector<std::int16_t> signal(samples);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;  // a small linear congruential generator
        const int wave = static_cast<int>((i / 7) % 40) - 20;
        const int jitter = static_cast<int>(state >> 28) - 8;
        signal[i] = static_cast<std::int16_t>(500 + 10 * wave + jitter);
    }
    return signal;
}

// A read as pass_read needs it: the raw signal (16-bit samples), "read_id", and the offset
// and scale that turn samples into picoamperes. The read tag must be unique among the reads
// in flight and fit in 32 bits.
plinx::Read make_read(std::uint32_t tag, std::size_t samples) {
    plinx::Read read;
    read.set_read_tag(tag);
    read.get_metadata().insert("read_id", std::string("example_read_") + std::to_string(tag));
    read.get_metadata().insert("daq_offset", 4.0f);
    read.get_metadata().insert("daq_scaling", 0.175f);
    std::vector<std::int16_t> signal = synthetic_signal(samples, tag);
    // The view takes the samples over; the read owns them from here on.
    read.get_datasets().emplace(dataset::raw_data, wemb::data_wrappers::DataView(signal, true));
    return read;
}

std::string sequence_of(const plinx::Read& read) {
    const auto& datasets = read.get_datasets();
    const auto it = datasets.find(dataset::sequence);
    if (it == datasets.end() || it->second.str == nullptr) {
        return std::string();
    }
    return *it->second.str;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <server address> [config name] [reads]\n";
        return 2;
    }
    const std::string address = argv[1];
    const std::string config = argc > 2 ? argv[2] : "dna_r9.4.1_450bps_fast";
    const int num_reads = argc > 3 ? std::atoi(argv[3]) : 10;

    std::cout << "libplinx_client " << plinx::PlinxClient::get_software_version().text
              << ", protocol " << plinx::PlinxClient::get_protocol_version().text << "\n";

    // 1. A stateless query: no client object needed.
    std::vector<plinx::server_query::BarcodeKitDefinition> kits;
    const plinx::Result kits_result = plinx::server_query::get_barcode_kits(address, kits, 500);
    if (kits_result != plinx::Result::success) {
        std::cerr << "barcode kit query failed: " << kits_result << "\n";
        return 1;
    }
    for (const auto& kit : kits) {
        std::cout << "kit " << kit.kit_name() << ": barcodes " << kit.first_index() << ".."
                  << kit.last_index() << ", first named ";
        // The naming format comes from the server: a kit whose format is not a format for
        // one number, or whose ranges do not fit it, raises instead of naming.
        try {
            std::cout << kit.generate_barcode_name(kit.first_index(), kit.first_inner_index());
        } catch (const std::exception& e) {
            std::cout << "(cannot be named: " << e.what() << ")";
        }
        std::cout << "\n";
    }

    // 2. Parameters are set while disconnected.
    plinx::PlinxClient client(address, config);
    client.set_name("basecall_example");
    client.set_timeout(500);          // ms per server request
    client.set_reconnect_timeout(5);  // s of retrying after time-outs
    client.set_state_change_handler(
        [](plinx::ConnectionStatus from, plinx::ConnectionStatus to, const std::string& error) {
            // Runs on the engine's notifier thread, beside the main thread's output: the line is
            // built first and written in one call, so the two threads' lines do not mix.
            std::ostringstream line;
            line << "  status " << from << " -> " << to << " " << error << "\n";
            std::cout << line.str() << std::flush;
        });

    const plinx::Result connected = client.connect();
    if (connected != plinx::Result::success) {
        std::cerr << "connect failed: " << connected << " " << client.get_error_message() << "\n";
        return 1;
    }
    wemb::data_wrappers::Metadata details;
    client.get_basecalling_config(details);
    std::cout << "connected; model stride " << details.get_value<unsigned long>("model_stride")
              << "\n";

    // 3. Pass the reads; wait up to a second for room in the input queue.
    int passed = 0;
    for (int i = 0; i < num_reads; ++i) {
        plinx::Read read = make_read(static_cast<std::uint32_t>(i + 1), 4000 + 500 * i);
        std::string why;
        if (!client.validate_read(read, why)) {
            std::cerr << why << "\n";
            continue;
        }
        const plinx::PassReadResult passed_result = client.pass_read(read, 1000);
        if (passed_result != plinx::PassReadResult::success) {
            std::cerr << "read " << i + 1 << " not passed: " << passed_result << "\n";
            continue;
        }
        ++passed;
    }

    // 4. Wait (up to 30 s) until every read is called, then collect. A read the server did
    // not call (it lost it, or the client stopped first) comes back too, without a sequence.
    const plinx::Result finished = client.finish(30);
    std::list<plinx::Read> completed;
    client.get_completed_reads(completed);
    int called = 0;
    std::cout << "finish: " << finished << "; " << completed.size() << " of " << passed
              << " reads back\n";
    for (const plinx::Read& read : completed) {
        const std::size_t bases = sequence_of(read).size();
        // One write per line (a state change may still be printed meanwhile).
        std::ostringstream line;
        line << "  " << read.get_by_name("read_id") << ": ";
        if (bases == 0) {
            line << "not called\n";
        } else {
            ++called;
            line << bases << " bases, mean qscore " << read.get_by_name("mean_qscore") << "\n";
        }
        std::cout << line.str() << std::flush;
    }
    if (called != num_reads) {
        std::cerr << num_reads - called << " of " << num_reads << " reads not called\n";
        return 1;
    }
    if (finished != plinx::Result::success) {
        std::cerr << "finish did not succeed: " << finished << "\n";
        return 1;
    }
    std::cout << "all " << num_reads << " reads called\n";
    return 0;
}
