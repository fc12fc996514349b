// plinx_e2e_bench: the client end to end against the simulated server in instant mode, and
// the same traffic through a bare ZeroMQ REQ/REP loop in the same run.
//
//   plinx_e2e_bench throughput [--seconds S] [--samples 4000,40000,400000] [--transports tcp,ipc]
//   plinx_e2e_bench waiting [--seconds S]
//   plinx_e2e_bench sim-server ENDPOINT [not_ready|none_pending]     (child process)
//   plinx_e2e_bench bare-server ENDPOINT SMALL_REPLY BIG_REPLY        (child process)
//
// Servers run as child processes of this program, so the CPU time of the client (this
// process) and of the server are measured apart. Every ratio is taken within one run.
// Lines "RATIO <name> <value> <target>" are for scripts/bench.sh.

#include "bench/bench_process.h"

#include <plinx/plinx_client.h>
#include <plinx/read.h>

#include "data_wrappers/data_view.h"
#include "data_wrappers/dataset.h"
#include "ipc/connection_info.h"
#include "ipc/message.h"
#include "ipc/message_type.h"
#include "ipc/plinx_ipc_generated.h"
#include "testing/sim_server.h"

#include <flatbuffers/flatbuffers.h>
#include <zmq.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using plinx_bench::ChildServer;
using plinx_bench::Usage;

const std::string CONFIG = "dna_r9.4.1_450bps_fast";
constexpr std::uint64_t MODEL_STRIDE = 5;    // of CONFIG
constexpr std::uint64_t BLOCK_SIZE = 50000;  // the client's default, in model strides
constexpr std::size_t QUEUE_LIMIT = 20;      // the client's default queue limit

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        out.push_back(item);
    }
    return out;
}

std::string endpoint_for(const std::string& transport, const std::string& tag) {
    if (transport == "ipc") {
        return "ipc:///tmp/plinx-bench-" + std::to_string(::getpid()) + "-" + tag + ".sock";
    }
    return "tcp://127.0.0.1:*";
}

// The client takes "host:port" for TCP and the endpoint itself for ipc.
std::string client_address(const std::string& endpoint) {
    const std::string tcp = "tcp://";
    return endpoint.compare(0, tcp.size(), tcp) == 0 ? endpoint.substr(tcp.size()) : endpoint;
}

std::vector<std::string> self_command(std::vector<std::string> args) {
    args.insert(args.begin(), plinx_bench::executable_dir() + "/plinx_e2e_bench");
    return args;
}

// ---------------------------------------------------------------------------------------
// Child servers.

int run_sim_server(const std::string& endpoint, const std::string& refusal) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    plinx_testing::SimServerOptions options;
    options.instant = true;
    options.keep_results = false;
    options.record_requests = !refusal.empty();  // only the waiting cases count requests
    plinx_testing::SimServer server(options);
    using plinx_testing::Fault;
    if (refusal == "not_ready") {
        server.faults().add(
            Fault::reply(ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::NOT_READY).repeat(0));
    } else if (refusal == "none_pending") {
        server.faults().add(
            Fault::reply(ipc_tools::GET_FIRST_CALLED_BLOCK, ipc_tools::NONE_PENDING).repeat(0));
    }
    server.start(endpoint);
    std::cout << server.endpoint() << std::endl;
    for (;;) {
        int number = 0;
        if (sigwait(&signals, &number) != 0) {
            continue;
        }
        if (number == SIGUSR1) {
            std::cout << server.log().size() << std::endl;
            continue;
        }
        break;
    }
    server.stop();
    return 0;
}

int run_bare_server(const std::string& endpoint, std::size_t small_reply, std::size_t big_reply) {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::rep);
    socket.set(zmq::sockopt::linger, 0);
    socket.bind(endpoint);
    std::cout << socket.get(zmq::sockopt::last_endpoint) << std::endl;
    const std::vector<char> small(small_reply, 's');
    const std::vector<char> big(big_reply, 'b');
    for (;;) {
        zmq::message_t request;
        if (!socket.recv(request)) {
            continue;
        }
        // Raw blocks are answered with a small acknowledgement, pulls with a called block.
        const std::vector<char>& reply = request.size() > 1024 ? small : big;
        socket.send(zmq::message_t(reply.data(), reply.size()), zmq::send_flags::none);
    }
}

// ---------------------------------------------------------------------------------------
// Traffic sizes.

std::vector<std::int16_t> signal_of(std::size_t samples) {
    std::vector<std::int16_t> signal(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        signal[i] = static_cast<std::int16_t>(400 + (i * 37) % 251);
    }
    return signal;
}

// The raw block messages of one read as the client encodes them: the samples copied once into
// each block's buffer, which the message then adopts.
std::vector<ipc_tools::Message> raw_block_messages(const std::vector<std::int16_t>& signal,
                                                   std::size_t samples,
                                                   const std::string& connection_id,
                                                   std::uint32_t tag) {
    const std::size_t per_block = MODEL_STRIDE * BLOCK_SIZE;
    const std::size_t num_blocks = (samples + per_block - 1) / per_block;
    std::vector<ipc_tools::Message> messages;
    for (std::size_t offset = 0; offset < samples; offset += per_block) {
        const std::size_t count = std::min(per_block, samples - offset);
        flatbuffers::FlatBufferBuilder builder(2 * count + 512);
        const auto raw = builder.CreateVector(signal.data() + offset, count);
        const auto id = builder.CreateString("bench_read_000000");
        plinx_ipc::ReadBlockDataBuilder block(builder);
        block.add_raw_data(raw);
        block.add_read_id(id);
        block.add_daq_scaling(0.175f);
        block.add_daq_offset(4.0f);
        block.add_duration(static_cast<std::uint32_t>(samples));
        block.add_num_blocks(static_cast<std::uint32_t>(num_blocks));
        block.add_block_index(static_cast<std::uint32_t>(offset / per_block));
        block.add_read_tag(tag);
        block.add_block_type(offset == 0 ? plinx_ipc::ReadBlockType_PASS_FIRST_RAW_BLOCK
                                         : plinx_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK);
        const auto table = block.Finish();
        const auto cid = builder.CreateString(connection_id);
        const plinx_ipc::ProtocolVersion version(7, 0, 0);
        plinx_ipc::MessageDataBuilder root(builder);
        root.add_content(table.Union());
        root.add_connection_id(cid);
        root.add_version(&version);
        root.add_content_type(plinx_ipc::MessageContent_ReadBlockData);
        builder.Finish(root.Finish(), plinx_ipc::MessageDataIdentifier());
        messages.emplace_back(builder);
    }
    return messages;
}

// Bytes of the raw block messages of one read, as the client encodes them.
std::vector<std::size_t> raw_block_sizes(std::size_t samples, const std::string& connection_id) {
    std::vector<std::size_t> sizes;
    for (const ipc_tools::Message& message :
         raw_block_messages(signal_of(samples), samples, connection_id, 12345)) {
        sizes.push_back(message.size());
    }
    return sizes;
}

struct Traffic {
    std::vector<std::size_t> raw_blocks;  // request bytes of each raw block of a read
    std::size_t accepted_reply;           // RAW_BLOCK_ACCEPTED
    std::size_t pull_request;             // GET_FIRST_CALLED_BLOCK
    std::size_t called_block;             // RETURN_FIRST_CALLED_BLOCK (one block per read)
};

Traffic traffic_of(std::size_t samples) {
    // A connection id as long as the simulated server's.
    const std::string connection_id = "sim-connection-000001";
    Traffic traffic;
    traffic.raw_blocks = raw_block_sizes(samples, connection_id);
    traffic.accepted_reply =
        ipc_tools::Message(ipc_tools::RAW_BLOCK_ACCEPTED, connection_id, 0, "").size();
    traffic.pull_request =
        ipc_tools::Message(ipc_tools::GET_FIRST_CALLED_BLOCK, connection_id, 1, "").size();
    traffic.called_block = plinx_testing::instant_called_blocks({}).at(0).size();
    return traffic;
}

// ---------------------------------------------------------------------------------------
// Measurements.

struct Run {
    double seconds = 0;
    std::uint64_t reads = 0;
    Usage client;
    Usage server;
    std::uint64_t requests = 0;  // counted by the server, where it counts
    double reads_per_s() const { return reads / seconds; }
    double client_cpu_per_read_us() const { return client.cpu_s / reads * 1e6; }
    double server_cpu_per_read_us() const { return server.cpu_s / reads * 1e6; }
};

// Runs `step` for 100 ms to warm up, then for `seconds`, and measures the reads it completed
// (counted in `reads`) and the CPU time of this process and of the server.
template <typename Step>
Run measure(pid_t server_pid, double seconds, const std::uint64_t& reads, Step& step) {
    const auto warm_until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < warm_until) {
        step();
    }
    Run run;
    const Usage client_before = plinx_bench::self_usage();
    const Usage server_before = plinx_bench::process_usage(server_pid);
    const std::uint64_t reads_before = reads;
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        step();
    }
    run.seconds = seconds_since(start);
    run.client = plinx_bench::self_usage() - client_before;
    run.server = plinx_bench::process_usage(server_pid) - server_before;
    run.reads = reads - reads_before;
    return run;
}

plinx::Read make_read(std::uint32_t tag, wemb::data_wrappers::DataView raw, std::size_t samples) {
    plinx::Read read;
    read.set_read_tag(tag);
    read.get_metadata().insert("read_id", std::string("bench_read_") + std::to_string(tag));
    read.get_metadata().insert("daq_offset", 4.0f);
    read.get_metadata().insert("daq_scaling", 0.175f);
    (void)samples;
    read.get_datasets().emplace(dataset::raw_data, std::move(raw));
    return read;
}

wemb::data_wrappers::DataView fresh_signal(std::size_t samples) {
    std::vector<std::int16_t> signal = signal_of(samples);
    return wemb::data_wrappers::DataView(signal, true);
}

// Keeps the client's queue full and collects completed reads for `seconds`; the raw signal
// of each completed read is handed to the next read passed, as a host that recycles its
// buffers would, so the host itself copies nothing.
Run client_run(const std::string& endpoint, pid_t server_pid, std::size_t samples, double seconds) {
    plinx::PlinxClient client(client_address(endpoint), CONFIG);
    client.set_max_reads_queued(QUEUE_LIMIT);
    if (client.connect() != plinx::Result::success) {
        throw std::runtime_error("connect failed: " + client.get_error_message());
    }
    std::vector<wemb::data_wrappers::DataView> spare;
    for (std::size_t i = 0; i < 2 * QUEUE_LIMIT + 4; ++i) {
        spare.push_back(fresh_signal(samples));
    }
    std::uint32_t next_tag = 1;
    std::uint64_t completed = 0;
    std::list<plinx::Read> done;
    const auto pump = [&]() {
        while (!spare.empty()) {
            plinx::Read read = make_read(next_tag, std::move(spare.back()), samples);
            spare.pop_back();
            if (client.pass_read(read, 1) != plinx::PassReadResult::success) {
                auto& datasets = read.get_datasets();
                spare.push_back(std::move(datasets.at(dataset::raw_data)));
                break;
            }
            ++next_tag;
        }
        client.get_completed_reads(done);
        for (plinx::Read& read : done) {
            auto& datasets = read.get_datasets();
            spare.push_back(std::move(datasets.at(dataset::raw_data)));
            ++completed;
        }
        done.clear();
    };
    const Run run = measure(server_pid, seconds, completed, pump);
    client.disconnect();
    return run;
}

// The same round trips with the same message sizes: each raw block answered by a small
// reply, then one pull answered by a called block. Each request is made from the samples
// with one copy, as the client's encoding makes it.
Run bare_run(const std::string& endpoint, pid_t server_pid, const Traffic& traffic,
             double seconds) {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    socket.connect(endpoint);
    std::size_t largest = traffic.pull_request;
    for (std::size_t size : traffic.raw_blocks) {
        largest = std::max(largest, size);
    }
    const std::vector<char> source(largest, 'r');
    std::uint64_t reads = 0;
    const auto one_read = [&]() {
        for (std::size_t size : traffic.raw_blocks) {
            socket.send(zmq::message_t(source.data(), size), zmq::send_flags::none);
            zmq::message_t reply;
            (void)socket.recv(reply);
        }
        socket.send(zmq::message_t(source.data(), traffic.pull_request), zmq::send_flags::none);
        zmq::message_t reply;
        (void)socket.recv(reply);
        ++reads;
    };
    return measure(server_pid, seconds, reads, one_read);
}

// One request and its reply over a bare REQ socket, the request's buffer handed to ZeroMQ
// without a copy, as the client sends it. The simulated server's replies are trusted: only
// their type is read, so the loop adds no verification the bare loop does not make.
ipc_tools::MessageType round_trip(zmq::socket_t& socket, ipc_tools::Message& request,
                                  zmq::message_t& reply) {
    zmq::message_t outgoing;
    request.transfer_to_zmq(outgoing);
    socket.send(outgoing, zmq::send_flags::none);
    if (!socket.recv(reply) || reply.size() < 8) {
        return ipc_tools::UNSET;
    }
    return ipc_tools::Message::check_message_type(plinx_ipc::GetMessageData(reply.data()));
}

void expect_reply(ipc_tools::MessageType got, ipc_tools::MessageType wanted) {
    if (got != wanted) {
        throw std::runtime_error("simulated server answered " +
                                 ipc_tools::message_type_as_string(got) + " instead of " +
                                 ipc_tools::message_type_as_string(wanted));
    }
}

// The client's own requests without the client: a bare REQ socket registers with the
// simulated server as the client does, then for each read passes its raw blocks (a fresh read
// tag, encoded from the samples as the client encodes them) and pulls its called block.
// Against the bare loop it measures the server; against the client, the client.
Run bare_sim_run(const std::string& endpoint, pid_t server_pid, std::size_t samples,
                 double seconds) {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    socket.connect(endpoint);
    zmq::message_t reply;
    for (;;) {
        ipc_tools::Message load(ipc_tools::LOAD_CONFIG, "", 0, CONFIG);
        const ipc_tools::MessageType answer = round_trip(socket, load, reply);
        if (answer != ipc_tools::LOADING) {
            expect_reply(answer, ipc_tools::SUCCESS);
            break;
        }
    }
    ipc_tools::ConnectionInfo info;
    info.config_name = CONFIG;
    info.client_name = "bare_sim_loop";
    ipc_tools::Message connect(ipc_tools::CONNECT, "", 2, info.build_connection_string());
    expect_reply(round_trip(socket, connect, reply), ipc_tools::CONNECTED);
    const ipc_tools::Message connected(reply);
    const std::string connection_id =
        connected.get_message_data()->content_as_SimpleReplyData()->text()->str();

    const std::vector<std::int16_t> signal = signal_of(samples);
    std::uint32_t next_tag = 1;
    std::uint64_t reads = 0;
    const auto one_read = [&]() {
        std::vector<ipc_tools::Message> blocks =
            raw_block_messages(signal, samples, connection_id, next_tag++);
        for (ipc_tools::Message& block : blocks) {
            expect_reply(round_trip(socket, block, reply), ipc_tools::RAW_BLOCK_ACCEPTED);
        }
        ipc_tools::Message pull(ipc_tools::GET_FIRST_CALLED_BLOCK, connection_id, 0, "");
        expect_reply(round_trip(socket, pull, reply), ipc_tools::RETURN_FIRST_CALLED_BLOCK);
        ++reads;
    };
    const Run run = measure(server_pid, seconds, reads, one_read);
    ipc_tools::Message disconnect(ipc_tools::DISCONNECT, connection_id, 0, "");
    expect_reply(round_trip(socket, disconnect, reply), ipc_tools::DISCONNECTED);
    return run;
}

constexpr int ROUNDS = 3;

// The run with the median reads/s.
Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.reads_per_s() < b.reads_per_s(); });
    return runs[runs.size() / 2];
}

void ratio_line(const std::string& name, double value, const std::string& target) {
    std::printf("RATIO %s %.3f %s\n", name.c_str(), value, target.c_str());
}

int throughput(double seconds, const std::vector<std::string>& samples_list,
               const std::vector<std::string>& transports) {
    // eta = client / bare = (bare-sim / bare) x (client / bare-sim): the first factor is the
    // simulated server's share of the gap, the second the client's. Server CPU per read is
    // shown for each of the three loops.
    std::printf("%-4s %8s %10s %10s %10s %7s %7s %7s %10s %10s %9s %8s %8s %8s\n", "tr", "samples",
                "client r/s", "b-sim r/s", "bare r/s", "eta", "eta srv", "eta cli", "client us",
                "bare us", "cpu ratio", "srv/cli", "srv/bsim", "srv/bare");
    std::vector<std::string> ratios;
    for (const std::string& transport : transports) {
        for (const std::string& samples_text : samples_list) {
            const std::size_t samples = std::stoul(samples_text);
            const Traffic traffic = traffic_of(samples);
            // Both servers run throughout; the three loops alternate, and the median of each
            // is taken, so that load from elsewhere on the machine touches them alike.
            ChildServer sim_server(self_command({"sim-server", endpoint_for(transport, "sim")}));
            ChildServer bare_server(self_command({"bare-server", endpoint_for(transport, "bare"),
                                                  std::to_string(traffic.accepted_reply),
                                                  std::to_string(traffic.called_block)}));
            std::vector<Run> clients;
            std::vector<Run> bare_sims;
            std::vector<Run> bares;
            for (int round = 0; round < ROUNDS; ++round) {
                clients.push_back(
                    client_run(sim_server.endpoint(), sim_server.pid(), samples, seconds / ROUNDS));
                bare_sims.push_back(bare_sim_run(sim_server.endpoint(), sim_server.pid(), samples,
                                                 seconds / ROUNDS));
                bares.push_back(
                    bare_run(bare_server.endpoint(), bare_server.pid(), traffic, seconds / ROUNDS));
            }
            const Run client = median(clients);
            const Run bare_sim = median(bare_sims);
            const Run bare = median(bares);
            const double eta = client.reads_per_s() / bare.reads_per_s();
            const double eta_server = bare_sim.reads_per_s() / bare.reads_per_s();
            const double eta_client = client.reads_per_s() / bare_sim.reads_per_s();
            const double cpu = client.client_cpu_per_read_us() / bare.client_cpu_per_read_us();
            std::printf(
                "%-4s %8zu %10.0f %10.0f %10.0f %7.3f %7.3f %7.3f %10.1f %10.1f %9.3f %8.1f "
                "%8.1f %8.1f\n",
                transport.c_str(), samples, client.reads_per_s(), bare_sim.reads_per_s(),
                bare.reads_per_s(), eta, eta_server, eta_client, client.client_cpu_per_read_us(),
                bare.client_cpu_per_read_us(), cpu, client.server_cpu_per_read_us(),
                bare_sim.server_cpu_per_read_us(), bare.server_cpu_per_read_us());
            const std::string label = transport + "_" + samples_text;
            const bool multi_block = traffic.raw_blocks.size() > 1;
            ratios.push_back("eta_" + label + " " + std::to_string(eta) +
                             (multi_block ? " >=0.90" : " >=0.95"));
            ratios.push_back("client_cpu_" + label + " " + std::to_string(cpu) + " <=1.20");
            ratios.push_back("eta_server_share_" + label + " " + std::to_string(eta_server) + " -");
            ratios.push_back("eta_client_share_" + label + " " + std::to_string(eta_client) + " -");
            // For the Python comparison: this program's own absolute figures.
            std::printf("CPP %s %.1f %.2f\n", label.c_str(), client.reads_per_s(),
                        client.client_cpu_per_read_us());
        }
    }
    std::fflush(stdout);
    for (const std::string& r : ratios) {
        std::istringstream in(r);
        std::string name, value, target;
        in >> name >> value >> target;
        ratio_line(name, std::stod(value), target);
    }
    return 0;
}

// Requests the server has seen, printed by the child on SIGUSR1.
std::uint64_t request_count(ChildServer& server) {
    ::kill(server.pid(), SIGUSR1);
    return std::stoull(server.next_line());
}

int waiting(double seconds) {
    std::printf("%-13s %10s %12s %12s %13s %13s\n", "case", "requests/s", "client %cpu",
                "server %cpu", "client wake/s", "server wake/s");
    for (const std::string refusal : {"not_ready", "none_pending", "idle"}) {
        ChildServer server(self_command({"sim-server", endpoint_for("tcp", refusal), refusal}));
        plinx::PlinxClient client(client_address(server.endpoint()), CONFIG);
        if (client.connect() != plinx::Result::success) {
            throw std::runtime_error("connect failed: " + client.get_error_message());
        }
        if (refusal != "idle") {
            plinx::Read read = make_read(1, fresh_signal(4000), 4000);
            client.pass_read(read, 1000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Usage client_before = plinx_bench::self_usage();
        const Usage server_before = plinx_bench::process_usage(server.pid());
        const std::uint64_t requests_before = request_count(server);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double elapsed = seconds_since(start);
        const std::uint64_t requests = request_count(server) - requests_before;
        const Usage client_used = plinx_bench::self_usage() - client_before;
        const Usage server_used = plinx_bench::process_usage(server.pid()) - server_before;
        client.disconnect();
        const double rps = requests / elapsed;
        const double client_cpu = 100.0 * client_used.cpu_s / elapsed;
        const double server_cpu = 100.0 * server_used.cpu_s / elapsed;
        std::printf("%-13s %10.0f %12.2f %12.2f %13.0f %13.0f\n", refusal.c_str(), rps, client_cpu,
                    server_cpu, client_used.wakeups / elapsed, server_used.wakeups / elapsed);
        std::fflush(stdout);
        if (refusal == "idle") {
            ratio_line("idle_client_core_share", client_cpu / 100.0, "<=0.002");
            ratio_line("idle_requests_per_s", rps, "~1");
        } else {
            ratio_line(refusal + "_client_core_share", client_cpu / 100.0, "<=0.05");
            ratio_line(refusal + "_server_core_share", server_cpu / 100.0, "<=0.05");
            ratio_line(refusal + "_requests_per_s", rps, "-");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: plinx_e2e_bench throughput|waiting [--seconds S] [--samples LIST] "
                     "[--transports LIST]\n";
        return 2;
    }
    const std::string mode = argv[1];
    try {
        if (mode == "sim-server") {
            return run_sim_server(argv[2], argc > 3 ? argv[3] : "");
        }
        if (mode == "bare-server") {
            return run_bare_server(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
        }
        double seconds = 2.0;
        std::vector<std::string> samples = {"4000", "40000", "400000"};
        std::vector<std::string> transports = {"tcp", "ipc"};
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--seconds") {
                seconds = std::stod(argv[i + 1]);
            } else if (option == "--samples") {
                samples = split(argv[i + 1]);
            } else if (option == "--transports") {
                transports = split(argv[i + 1]);
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        if (mode == "throughput") {
            return throughput(seconds, samples, transports);
        }
        if (mode == "waiting") {
            return waiting(seconds);
        }
        throw std::runtime_error("unknown mode " + mode);
    } catch (const std::exception& e) {
        std::cerr << "plinx_e2e_bench: " << e.what() << "\n";
        return 1;
    }
}
