// The standalone executable's contract, which the Python tests and benchmarks rely on: the
// bound endpoint alone on the first stdout line, serving until SIGTERM/SIGINT, exit 0; and
// the oracle subcommand printing the same result as the in-process oracle.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "ipc/request_broker.h"
#include "testing/fake_basecall.h"
#include "testing/sim_server.h"
#include "tests/testing/wire_client.h"

namespace plinx_testing {
namespace {

using namespace std::chrono_literals;

// Bounds on the child process; they only matter when it is broken (a sanitizer build under a
// loaded machine can take seconds to start).
constexpr auto LINE_BOUND = 30000ms;

// A child process with its stdout on a pipe. Killed and reaped on destruction if still there.
class Child {
public:
    // With `with_stderr`, the child's stderr goes to the same pipe as its stdout.
    explicit Child(std::vector<std::string> args, bool with_stderr = false) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            if (with_stderr) {
                dup2(fds[1], STDERR_FILENO);
            }
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }

    // Reads until a newline (or end of output, or the timeout); returns the line without it.
    std::string read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t newline = m_buffer.find('\n');
        while (newline == std::string::npos && read_more(deadline)) {
            newline = m_buffer.find('\n');
        }
        const std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
        return line;
    }

    // Everything the child writes until it closes its output (or the timeout).
    std::string read_all(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_more(deadline)) {
        }
        std::string text = std::move(m_buffer);
        m_buffer.clear();
        return text;
    }

    // Sends `signal` and waits (bounded) for the exit; the exit status, or -1.
    int stop(int signal, std::chrono::milliseconds timeout) {
        kill(m_pid, signal);
        return wait(timeout);
    }

    // Waits (bounded) for the exit; the exit status, or -1.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(2000);
        }
        return -1;
    }

private:
    // Appends what the child wrote next to m_buffer; false once the deadline passed or the
    // child closed its output.
    bool read_more(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[65536];
        const ssize_t got = read(m_out, chunk, sizeof(chunk));
        if (got <= 0) {
            return false;  // closed: the child has ended
        }
        m_buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;  // read but not yet returned
};

class ExecutableTest : public ::testing::TestWithParam<int> {};

TEST_P(ExecutableTest, PrintsTheEndpointServesAndExitsZeroOnSignal) {
    Child child({SIM_SERVER_PATH, "tcp://127.0.0.1:*", "--blocks", "3", "--fault",
                 "GET_STATE@2=reply:SHUTTING_DOWN"});
    const std::string endpoint = child.read_line(LINE_BOUND);
    ASSERT_TRUE(std::regex_match(endpoint, std::regex(R"(tcp://127\.0\.0\.1:[0-9]+)")))
        << "'" << endpoint << "'";
    WireClient client(endpoint);
    EXPECT_EQ(client.simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
    EXPECT_EQ(client.simple(ipc_tools::GET_STATE).type, ipc_tools::SHUTTING_DOWN)
        << "the scripted fault of the command line";
    EXPECT_EQ(child.stop(GetParam(), LINE_BOUND), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ExecutableTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

// A loopback TCP port that nothing listens on right now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// The address forms a client takes, and full endpoints. {PORT} stands for a free port.
struct AddressCase {
    const char* name;
    std::string address;
    std::string endpoint_pattern;  // the first line
    std::string client_pattern;    // the second line, after "client address: "
};

std::ostream& operator<<(std::ostream& os, const AddressCase& c) {
    return os << c.name;
}

class ExecutableAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ExecutableAddress, BindsTheFormAndPrintsWhatTheClientTakes) {
    AddressCase c = GetParam();
    const std::string port = std::to_string(free_port());
    const std::string ipc_path = ::testing::TempDir() + "sim_addr_" + std::to_string(getpid());
    for (std::string* text : {&c.address, &c.endpoint_pattern, &c.client_pattern}) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{PORT}", port}, {"{IPC}", ipc_path}}) {
            const size_t at = text->find(key);
            if (at != std::string::npos) {
                text->replace(at, key.size(), value);
            }
        }
    }
    Child child({SIM_SERVER_PATH, c.address});
    const std::string endpoint = child.read_line(LINE_BOUND);
    ASSERT_TRUE(std::regex_match(endpoint, std::regex(c.endpoint_pattern)))
        << "'" << endpoint << "'";
    const std::string second = child.read_line(LINE_BOUND);
    const std::string prefix = "client address: ";
    ASSERT_EQ(second.compare(0, prefix.size(), prefix), 0) << "'" << second << "'";
    const std::string client_address = second.substr(prefix.size());
    EXPECT_TRUE(std::regex_match(client_address, std::regex(c.client_pattern)))
        << "'" << client_address << "'";
    WireClient client(endpoint);
    EXPECT_EQ(client.simple(ipc_tools::GET_STATE).type, ipc_tools::RETURN_STATE);
    EXPECT_EQ(child.stop(SIGTERM, LINE_BOUND), 0);
    std::remove(ipc_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExecutableAddress,
    ::testing::Values(AddressCase{"HostPortAnyPort", "127.0.0.1:*", R"(tcp://127\.0\.0\.1:[0-9]+)",
                                  R"(127\.0\.0\.1:[0-9]+)"},
                      AddressCase{"HostPort", "127.0.0.1:{PORT}", R"(tcp://127\.0\.0\.1:{PORT})",
                                  R"(127\.0\.0\.1:{PORT})"},
                      AddressCase{"BarePort", "{PORT}", R"(tcp://127\.0\.0\.1:{PORT})",
                                  R"(127\.0\.0\.1:{PORT})"},
                      AddressCase{"LocalhostPort", "localhost:{PORT}",
                                  R"(tcp://127\.0\.0\.1:{PORT})", R"(127\.0\.0\.1:{PORT})"},
                      AddressCase{"TcpEndpoint", "tcp://127.0.0.1:*",
                                  R"(tcp://127\.0\.0\.1:[0-9]+)", R"(127\.0\.0\.1:[0-9]+)"},
                      AddressCase{"IpcEndpoint", "ipc://{IPC}", "ipc://{IPC}", "ipc://{IPC}"}),
    [](const auto& info) { return std::string(info.param.name); });

// The client takes "localhost:PORT"; a server started with that address must be reachable
// through it.
TEST(ExecutableLocalhost, AClientGivenTheSameAddressReachesIt) {
    const std::string address = "localhost:" + std::to_string(free_port());
    Child child({SIM_SERVER_PATH, address});
    ASSERT_FALSE(child.read_line(LINE_BOUND).empty()) << "nothing bound at " << address;
    ipc_tools::RequestBroker broker;
    broker.prepare_connection(address, 10000);
    ipc_tools::Message request(ipc_tools::GET_STATE, "", 0, "");
    ipc_tools::Message reply;
    broker.send_request(request, reply);
    EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
    EXPECT_EQ(child.stop(SIGTERM, LINE_BOUND), 0);
}

// A command line that cannot be served: the process ends with status 2, the usage, and the
// offending text quoted, instead of binding something else or trying to bind an option.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string named;  // what the message must quote
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.name;
}

class ExecutableRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExecutableRefusal, ExitsTwoWithTheUsageNamingWhatIsWrong) {
    std::vector<std::string> args = {SIM_SERVER_PATH};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Child child(args, true);
    const std::string output = child.read_all(LINE_BOUND);
    EXPECT_EQ(child.wait(LINE_BOUND), 2) << output;
    EXPECT_NE(output.find("Usage:"), std::string::npos) << output;
    EXPECT_NE(output.find("'" + GetParam().named + "'"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ExecutableRefusal,
    ::testing::Values(RefusalCase{"UnknownOptionFirst", {"--bogus"}, "--bogus"},
                      RefusalCase{
                          "UnknownOptionAfterAddress", {"127.0.0.1:*", "--bogus"}, "--bogus"},
                      RefusalCase{"PortAboveRange", {"127.0.0.1:99999"}, "127.0.0.1:99999"},
                      RefusalCase{"PortZero", {"127.0.0.1:0"}, "127.0.0.1:0"},
                      RefusalCase{"PortNotANumber", {"127.0.0.1:abc"}, "127.0.0.1:abc"},
                      RefusalCase{"EmptyPort", {"127.0.0.1:"}, "127.0.0.1:"},
                      RefusalCase{"HostNameOnly", {"localhost"}, "localhost"},
                      RefusalCase{"Empty", {""}, ""}, RefusalCase{"NoHost", {":5555"}, ":5555"},
                      RefusalCase{"TcpEndpointWithoutPort", {"tcp://127.0.0.1"}, "tcp://127.0.0.1"},
                      RefusalCase{"EmptyIpcPath", {"ipc://"}, "ipc://"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecutableOracle, PrintsWhatTheInProcessOracleComputes) {
    RawRead read;
    read.read_id = "oracle-read";
    read.read_tag = 77;
    read.daq_offset = 3.5f;
    read.daq_scaling = 0.25f;
    for (int i = 0; i < 1207; ++i) {
        read.samples.push_back(static_cast<int16_t>((i * 7919) % 3001 - 1500));
    }
    const std::string path = ::testing::TempDir() + "oracle_signal_" + std::to_string(getpid());
    {
        std::ofstream file(path, std::ios::binary);
        for (int16_t s : read.samples) {
            const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
            file.write(bytes, 2);
        }
    }
    Child child({SIM_SERVER_PATH,
                 "oracle",
                 path,
                 "--read-id",
                 "oracle-read",
                 "--read-tag",
                 "77",
                 "--offset",
                 "3.5",
                 "--scaling",
                 "0.25",
                 "--use-config",
                 "dna_r9.4.1_450bps_modbases_hac",
                 "--state-data",
                 "--use-kits",
                 "EXP-NBD104",
                 "--index",
                 "/d/ref.mmi",
                 "--bed",
                 "/d/t.bed",
                 "--blocks",
                 "4"});
    const std::string json = child.read_line(LINE_BOUND);
    std::remove(path.c_str());

    const CalledRead want =
        fake_basecall(read, make_call_context(SimServerOptions{}, "dna_r9.4.1_450bps_modbases_hac",
                                              2, "EXP-NBD104", "/d/ref.mmi", "/d/t.bed"));
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_FALSE(doc.HasParseError()) << json.substr(0, 200);
    EXPECT_EQ(doc["sequence"].GetString(), want.sequence);
    EXPECT_EQ(doc["qstring"].GetString(), want.qstring);
    EXPECT_EQ(doc["state_data"].Size(), want.state_data.size());
    EXPECT_EQ(static_cast<float>(doc["mean_qscore"].GetDouble()), want.mean_qscore);
    EXPECT_EQ(static_cast<float>(doc["median"].GetDouble()), want.median);
    EXPECT_EQ(doc["alignments"].Size(), want.alignments.size());
    EXPECT_EQ(doc["metadata"]["num_events"].GetUint64(), read.samples.size() / 5);
    EXPECT_EQ(doc["metadata"]["barcode_kit"].GetString(), std::string("EXP-NBD104"));
    EXPECT_EQ(doc["blocks"].Size(), 4u);
}

}  // namespace
}  // namespace plinx_testing
