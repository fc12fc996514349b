// plinx_sim_server: the simulated basecall server as a process, and its oracle.
//
//   plinx_sim_server <address> [options]         serve until SIGINT/SIGTERM, exit 0
//   plinx_sim_server oracle <signal-file> [options]   print the expected result as JSON
//
// After binding, the server prints the bound endpoint alone on the first line of stdout,
// and the address a client takes on the second, and flushes them, so a parent process can
// read where to connect.

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/request_broker.h"
#include "testing/oracle_json.h"
#include "testing/sim_server.h"

namespace {

using plinx_testing::Fault;
using plinx_testing::SimServerOptions;

// Printed to stdout with exit 0 for -h/--help, and to stderr with exit 2 when no arguments are
// given or a usage error goes through fail_with_usage().
const char* const USAGE = R"(Usage:
  plinx_sim_server <address> [options]
  plinx_sim_server oracle <signal-file> [options]

Serve: binds <address> and serves until SIGINT or SIGTERM, then exits 0. The address takes the
client's forms, HOST:PORT (tcp) or a bare PORT (on 127.0.0.1), besides full ZeroMQ endpoints
(tcp://127.0.0.1:* for a free port, tcp://HOST:PORT, ipc:///path). A port is a number from 1
to 65535, or * for a free one; the host localhost binds 127.0.0.1. An address that breaks
these rules, or an option in its place, exits 2 with this text. Prints the bound endpoint alone on the first line of stdout, and on the second
"client address: " followed by the address to give a client (HOST:PORT, or the ipc:// path).

Oracle: reads little-endian int16 samples from <signal-file> and prints, as one JSON object,
the whole-read result the server would return for that read (sequence, qstring, moves, trace,
state data, run-length arrays, base modifications, scaling, barcoding, alignments, the
per-read values it sends, and the metadata the client derives from them). Give it the same
server options as the server, so both use the same configurations and kits.

Server options (both modes):
  --blocks N            called blocks each read is split over (default 1)
  --config SPEC         offer a basecalling configuration; repeatable; replaces the defaults.
                        SPEC = NAME[:MODEL_TYPE[:STRIDE[:STATE_SIZE[:ALPHABET[:LONG_NAMES]]]]],
                        MODEL_TYPE flipflop (default) or runlength, STRIDE default 5.
                        Defaults: dna_r9.4.1_450bps_fast (flipflop, stride 5),
                        dna_r9.4.1_450bps_modbases_hac (flipflop, stride 5, state size 4,
                        base-mod alphabet AYCZGT), dna_r10.3_450bps_rle (runlength, stride 10)
  --barcode-kits LIST   barcode kits offered, comma-separated (default SQK-RBK004,EXP-NBD104,
                        EXP-DUAL00; an empty LIST offers none)
  --lamp-kits LIST      LAMP kits offered (default SQK-LAMP001,SQK-LAMP002)
  --max-reads N         reads a client may have at the server before a first raw block gets
                        NOT_READY (default 0: no limit)
  --loading N           LOADING replies before SUCCESS for each file not yet loaded (default 0)
  --fail-load NAME      loading this config, index or BED file answers REQUEST_FAILED; repeatable
  --no-seq-index PATH   CONNECT with alignment type "full" on this index answers INDEX_NO_SEQ
  --instant             benchmarks: pre-built replies, every read gets the same fixed result
  --fault SPEC          scripted fault; repeatable. SPEC = REQUEST[@N[xTIMES]]=ACTION[:ARG]
                        REQUEST a message type name (GET_STATE, PASS_NEXT_RAW_BLOCK, ...) or ANY;
                        N the first matching request it fires on (default 1); TIMES how many
                        (default 1, 0 = forever). ACTION: reply:TYPE[:VALUE[:TEXT]],
                        delay:MILLISECONDS, drop, short, wrong_identifier, raw:HEXBYTES,
                        malformed:KIND, restart, lose_reads.
                        E.g. GET_FIRST_CALLED_BLOCK@2=malformed:genome_name_253
  -h, --help            this text

Oracle options:
  --read-id ID          read identifier (default "read")
  --read-tag N          read tag, low 32 bits (default 0)
  --offset F            daq offset (default 0)
  --scaling F           daq scaling (default 1)
  --scaling-override MEDIAN,MAD   the read carries a scaling override
  --use-config NAME     configuration the client registered (default: the first offered)
  --use-kits LIST       barcode kits the client registered (default none)
  --index PATH          alignment index the client registered (default none)
  --bed PATH            BED file the client registered (default none; needs --index)
  --disable-events      the client pulls with events disabled (flag bit 0)
  --state-data          the client pulls state data (flag bit 1)
)";

// Oracle-only settings gathered from the command line. An empty config_name means the first
// offered configuration. flags carries bit 0 for --disable-events and bit 1 for --state-data, the
// same bits make_call_context() reads.
struct OracleOptions {
    plinx_testing::RawRead read;
    std::string config_name;
    std::string kits;
    std::string index;
    std::string bed;
    uint32_t flags = 0;
};

// Exits with status 2 and points the user at --help rather than printing the usage. [[noreturn]]
// lets callers such as to_number() end on a call to it with no return value.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "plinx_sim_server: " << message << "\n(see --help)\n";
    std::exit(2);
}

// For a command line that is wrong as a whole (an unknown option, an address that cannot be
// bound): the message and the usage, so the caller sees the forms that would work.
[[noreturn]] void fail_with_usage(const std::string& message) {
    std::cerr << "plinx_sim_server: " << message << "\n\n" << USAGE;
    std::exit(2);
}

// Turns the shared number parser's std::invalid_argument into the exit-2 path, so every numeric
// option reports errors the same way.
unsigned long to_number(const std::string& text, const std::string& option) {
    try {
        return plinx_testing::parse_option_number(text, option);
    } catch (const std::invalid_argument& e) {
        fail(e.what());
    }
}

float to_float(const std::string& text, const std::string& option) {
    try {
        size_t used = 0;
        // Parsed as a double and then narrowed, as a host's double becomes the float the
        // client sends; parsing straight to float could round differently.
        const float value = static_cast<float>(std::stod(text, &used));
        // stod stops at the first character it cannot use. "1.5x" uses 3 of 4 characters and is
        // rejected here. stod's own invalid_argument or out_of_range is caught by the handler
        // below.
        if (used != text.size()) {
            throw std::invalid_argument(text);
        }
        return value;
    } catch (const std::exception&) {
        fail("option " + option + " needs a number, got '" + text + "'");
    }
}

// Splits on every separator and keeps empty fields. "a::b" gives a, "", b. An empty text gives no
// parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    // getline yields nothing after a trailing separator, so the empty last field is added back.
    // "a:b:" gives three parts, a, b and "", not two.
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

// Fields go by position. Empty fields 1 to 3 keep the ModelConfig defaults, while fields 4 and 5
// are taken even when empty. "m:runlength::4" keeps the default stride and sets state size 4.
// ":flipflop" fails because it has no name.
plinx_testing::ModelConfig parse_config(const std::string& spec) {
    const auto parts = split(spec, ':');
    plinx_testing::ModelConfig config;
    if (parts.empty() || parts[0].empty()) {
        fail("--config needs a name");
    }
    config.name = parts[0];
    if (parts.size() > 1 && !parts[1].empty()) {
        if (parts[1] != "flipflop" && parts[1] != "runlength") {
            fail("model type must be flipflop or runlength, got '" + parts[1] + "'");
        }
        config.model_type = parts[1];
    }
    if (parts.size() > 2 && !parts[2].empty()) {
        config.model_stride = static_cast<uint32_t>(to_number(parts[2], "--config"));
        // A stride of 0 is refused here rather than left to the server.
        if (config.model_stride == 0) {
            fail("model stride must be at least 1");
        }
    }
    if (parts.size() > 3 && !parts[3].empty()) {
        config.state_size = static_cast<uint32_t>(to_number(parts[3], "--config"));
    }
    if (parts.size() > 4) {
        config.base_mod_alphabet = parts[4];
    }
    if (parts.size() > 5) {
        config.base_mod_long_names = parts[5];
    }
    return config;
}

// Parses every option; server-only and oracle-only ones are accepted in both modes so one
// option line can drive both.
void parse_options(int argc, char** argv, int first, SimServerOptions& server,
                   std::vector<Fault>& faults, OracleOptions& oracle) {
    // The first --config clears the default configurations, and every later one appends, so
    // "--config a --config b" offers exactly a and b.
    bool configs_given = false;
    // Snapshots of the default kit lists are taken before any option clears them. A kit named in
    // --barcode-kits or --lamp-kits keeps its default settings even though the server's own list
    // was just emptied.
    const auto all_barcode_kits = server.barcode_kits;
    const auto all_lamp_kits = server.lamp_kits;
    for (int i = first; i < argc; ++i) {
        const std::string option = argv[i];
        // Consumes the next argument by advancing i, so the loop does not see it again as an
        // option. A trailing option with no value exits 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fail("option " + option + " needs a value");
            }
            return argv[++i];
        };
        // Help wins wherever it appears, even after other options, and exits 0 before anything
        // else is checked.
        if (option == "-h" || option == "--help") {
            std::cout << USAGE;
            std::exit(0);
        } else if (option == "--blocks") {
            server.called_blocks_per_read = static_cast<uint32_t>(to_number(value(), option));
        } else if (option == "--config") {
            if (!configs_given) {
                server.configs.clear();
                configs_given = true;
            }
            server.configs.push_back(parse_config(value()));
        } else if (option == "--barcode-kits" || option == "--lamp-kits") {
            const bool barcode = option == "--barcode-kits";
            const std::string list = value();
            if (barcode) {
                // Each --barcode-kits or --lamp-kits replaces the list rather than adding to it,
                // so the last one given decides.
                server.barcode_kits.clear();
            } else {
                server.lamp_kits.clear();
            }
            for (const std::string& name : split(list, ',')) {
                // Empty names are skipped, so "" offers no kits and "a,,b" offers two.
                if (name.empty()) {
                    continue;
                }
                if (barcode) {
                    plinx_testing::OfferedBarcodeKit kit;
                    for (const auto& known : all_barcode_kits) {
                        if (known.kit_name == name) {
                            kit = known;
                        }
                    }
                    // A name not found among the defaults becomes a default-constructed kit with
                    // only its name set. When a name appears twice among the defaults, the last
                    // match supplies the settings.
                    kit.kit_name = name;
                    server.barcode_kits.push_back(kit);
                } else {
                    plinx_testing::OfferedLampKit kit;
                    for (const auto& known : all_lamp_kits) {
                        if (known.kit_name == name) {
                            kit = known;
                        }
                    }
                    kit.kit_name = name;
                    server.lamp_kits.push_back(kit);
                }
            }
        } else if (option == "--max-reads") {
            server.max_reads_per_client = to_number(value(), option);
        } else if (option == "--loading") {
            server.loading_replies = static_cast<unsigned>(to_number(value(), option));
        } else if (option == "--fail-load") {
            server.unloadable_files.insert(value());
        } else if (option == "--no-seq-index") {
            server.indices_without_sequence.insert(value());
        } else if (option == "--instant") {
            server.instant = true;
        } else if (option == "--fault") {
            try {
                faults.push_back(plinx_testing::parse_fault(value()));
            } catch (const std::invalid_argument& e) {
                fail(e.what());
            }
        } else if (option == "--read-id") {
            oracle.read.read_id = value();
        } else if (option == "--read-tag") {
            oracle.read.read_tag = static_cast<uint32_t>(to_number(value(), option));
        } else if (option == "--offset") {
            oracle.read.daq_offset = to_float(value(), option);
        } else if (option == "--scaling") {
            oracle.read.daq_scaling = to_float(value(), option);
        } else if (option == "--scaling-override") {
            const auto parts = split(value(), ',');
            // Exactly two fields are required. "1,2," splits into three parts because of the kept
            // trailing field, so it is rejected.
            if (parts.size() != 2) {
                fail("--scaling-override needs MEDIAN,MAD");
            }
            oracle.read.has_scaling_override = true;
            oracle.read.override_median = to_float(parts[0], option);
            oracle.read.override_med_abs_dev = to_float(parts[1], option);
        } else if (option == "--use-config") {
            oracle.config_name = value();
        } else if (option == "--use-kits") {
            oracle.kits = value();
        } else if (option == "--index") {
            oracle.index = value();
        } else if (option == "--bed") {
            oracle.bed = value();
        } else if (option == "--disable-events") {
            oracle.flags |= 1;
        } else if (option == "--state-data") {
            oracle.flags |= 2;
        } else {
            // An unknown option prints the whole usage, unlike a bad value, which only points to
            // --help.
            fail_with_usage("unknown option '" + option + "'");
        }
    }
    // Checked after the loop. The --config branch always adds one, so this fires only when
    // SimServerOptions starts with no configurations.
    if (server.configs.empty()) {
        fail("no configuration offered");
    }
}

// Decodes the signal file, builds the same call context a registered client would get, then runs
// fake_basecall() and prints the result with its block split as JSON. The oracle options are taken
// by value so samples and the read id can be filled in.
int run_oracle(const std::string& path, const SimServerOptions& server, OracleOptions oracle) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail("cannot open signal file '" + path + "'");
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Each sample is two bytes, so an odd length cannot be decoded.
    if (bytes.size() % 2 != 0) {
        fail("signal file '" + path + "' has an odd number of bytes");
    }
    oracle.read.samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < oracle.read.samples.size(); ++i) {
        const auto lo = static_cast<uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        // Little-endian: the low byte comes first. Bytes 0xFE 0xFF give 0xFFFE, which reads back
        // as -2 through the uint16 to int16 cast.
        oracle.read.samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    // An empty id, including one given as --read-id "", falls back to "read".
    if (oracle.read.read_id.empty()) {
        oracle.read.read_id = "read";
    }
    const std::string config_name =
        oracle.config_name.empty() ? server.configs.front().name : oracle.config_name;
    plinx_testing::CallContext context;
    try {
        // An unknown configuration or kit throws std::invalid_argument, which becomes the exit-2
        // message.
        context = plinx_testing::make_call_context(server, config_name, oracle.flags, oracle.kits,
                                                   oracle.index, oracle.bed);
    } catch (const std::invalid_argument& e) {
        fail(e.what());
    }
    const plinx_testing::CalledRead call = plinx_testing::fake_basecall(oracle.read, context);
    // Uses the same block count as a server started with these options, so the JSON carries the
    // block boundaries a client would see.
    const auto blocks = plinx_testing::split_called_read(call, server.called_blocks_per_read);
    std::cout << plinx_testing::called_read_to_json(call, oracle.read.samples.size(), blocks)
              << std::endl;
    return 0;
}

// The forms a client takes (see the request broker), turned into endpoints to bind, under the
// client's rule for ports (1 to 65535 in decimal) besides "*" for a free one. ZeroMQ binds an
// interface or an IP address, not a host name, so "localhost", which the client takes, binds
// 127.0.0.1. An address that cannot be bound ends the process with the usage.
std::string endpoint_to_bind(const std::string& address) {
    const std::string tcp = "tcp://";
    std::string endpoint;
    if (address.find("://") != std::string::npos) {
        endpoint = address;
    } else if (address.find(':') != std::string::npos) {
        endpoint = tcp + address;
    } else {
        endpoint = tcp + "127.0.0.1:" + address;
    }
    const auto invalid = [&address](const std::string& why) {
        fail_with_usage("invalid address '" + address + "': " + why);
    };
    if (endpoint.compare(0, tcp.size(), tcp) != 0) {
        if (endpoint.size() == endpoint.find("://") + 3) {
            invalid("nothing follows " + endpoint);
        }
        return endpoint;
    }
    const auto colon = endpoint.rfind(':');
    if (colon < tcp.size()) {
        invalid("no port in " + endpoint);
    }
    const std::string host = endpoint.substr(tcp.size(), colon - tcp.size());
    const std::string port = endpoint.substr(colon + 1);
    if (host.empty()) {
        invalid("no host in " + endpoint);
    }
    // A zero from tcp_port_number() is taken as a port the client would not accept, so only "*"
    // and ports the client accepts get through.
    if (port != "*" && ipc_tools::tcp_port_number(port) == 0) {
        invalid("port '" + port + "' is neither * nor a number from 1 to 65535");
    }
    // Only the exact host "localhost" is rewritten; any other host is bound as given.
    return tcp + (host == "localhost" ? "127.0.0.1" : host) + ":" + port;
}

// The address a client is given for a bound endpoint: the client adds "tcp://" itself.
std::string client_address(const std::string& endpoint) {
    const std::string tcp = "tcp://";
    return endpoint.compare(0, tcp.size(), tcp) == 0 ? endpoint.substr(tcp.size()) : endpoint;
}

int run_server(const std::string& address, const SimServerOptions& options,
               const std::vector<Fault>& faults) {
    // Block the stop signals before any thread starts (ZeroMQ's included), so that they
    // stay pending for sigwait below instead of killing a thread.
    sigset_t stop_signals;
    // sigwait only receives signals that are blocked, and threads created later inherit this mask,
    // so these four calls must come before the server is constructed.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    plinx_testing::SimServer server(options);
    // Faults are added before start(), so even the first requests are matched against the script.
    for (const Fault& fault : faults) {
        server.faults().add(fault);
    }
    try {
        server.start(endpoint_to_bind(address));
    } catch (const std::exception& e) {
        // A failed bind exits 1, which tells it apart from command-line errors (exit 2). An
        // address that endpoint_to_bind() rejects already exits 2 before start() is called.
        std::cerr << "plinx_sim_server: cannot bind '" << address << "': " << e.what() << "\n";
        return 1;
    }
    // The endpoint is printed alone on the first line and the client address on the second, and
    // std::endl flushes both, so a parent process can read where to connect.
    std::cout << server.endpoint() << "\nclient address: " << client_address(server.endpoint())
              << std::endl;

    int signal_number = 0;
    // Any delivered SIGINT or SIGTERM ends the wait; a nonzero return from sigwait just waits
    // again.
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    // stop() joins the serving thread and closes the socket before the process exits 0.
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With no arguments the usage goes to stderr and the exit is 2, the same status as other
    // command-line errors.
    if (argc < 2) {
        std::cerr << USAGE;
        return 2;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        std::cout << USAGE;
        return 0;
    }
    SimServerOptions options;
    // A process may serve millions of reads: keep neither results nor a request log.
    options.keep_results = false;
    options.record_requests = false;
    std::vector<Fault> faults;
    OracleOptions oracle;
    // Oracle mode: argv[2] is the signal file and the options start at argv[3].
    if (first == "oracle") {
        if (argc < 3) {
            fail("oracle needs a signal file");
        }
        parse_options(argc, argv, 3, options, faults, oracle);
        return run_oracle(argv[2], options, oracle);
    }
    // Without this check, an option given first would be taken as the address to bind.
    if (!first.empty() && first[0] == '-') {
        // An option where the address belongs: never taken for an address to bind.
        fail_with_usage("unknown option '" + first + "' (the address comes first)");
    }
    // Serve mode: the address is argv[1] and the options start at argv[2].
    parse_options(argc, argv, 2, options, faults, oracle);
    return run_server(first, options, faults);
}
