// Server addresses as a host gives them, to connect and to the server queries: an address
// that cannot name a server is refused at once with a text that names it as given; the forms
// that work keep reaching the simulated server.

#include "tests/api/api_test_support.h"

#include "plinx/plinx_client.h"
#include "plinx/server_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace sq = plinx::server_query;
using plinx::Result;
using namespace std::chrono_literals;

// Long request time-outs and a long reconnect window, so that an address that is tried
// instead of refused shows as a wait far beyond the bound (four polls of the time-out per
// query, the whole window for connect); a refusal takes milliseconds.
constexpr std::uint32_t TIME_LIMIT_MS = 10000;
constexpr std::uint32_t RECONNECT_WINDOW_S = 60;
// At 10 s the bound equals one request time-out, so a query that waits out even a single poll of a
// tried address reaches the bound and fails the check, while a refusal passes with seconds to
// spare.
constexpr auto REFUSAL_BOUND = 10s;

// One malformed address; name becomes the second half of the test name, so it must be unique in
// the table and hold only letters, digits and underscores.
struct BadAddress {
    const char* name;
    std::string address;
};

// Printing only the name keeps gtest's parameter line readable when the address is empty or odd.
std::ostream& operator<<(std::ostream& os, const BadAddress& c) {
    return os << c.name;
}

// Crossed with the six operations below, these twelve entries give 72 test cases.
const std::vector<BadAddress> BAD_ADDRESSES = {
    {"PortForgotten", "127.0.0.1"},  // a bare port by the form rules: tcp://localhost:127.0.0.1
    {"PortAboveRange", "127.0.0.1:99999"},  // ZeroMQ would take it as 34463
    {"BarePortAboveRange", "65536"},
    {"PortZero", "127.0.0.1:0"},
    {"NegativePort", "127.0.0.1:-1"},
    {"PortNotANumber", "127.0.0.1:abc"},
    {"EmptyPort", "127.0.0.1:"},
    {"HostNameOnly", "localhost"},
    {"Empty", ""},
    {"NoHost", ":5555"},
    {"TcpEndpointWithoutPort", "tcp://127.0.0.1"},
    {"EmptyIpcPath", "ipc://"},
};

// connect goes through a PlinxClient; each other value calls one stateless server_query function.
enum class Operation { connect, barcode_kits, lamp_kits, statistics, information, internal_state };

// Supplies the first half of each test name, as in "Connect_PortZero"; the trailing "?" is reached
// only by a value outside the listed enumerators.
const char* name_of(Operation op) {
    switch (op) {
        case Operation::connect:
            return "Connect";
        case Operation::barcode_kits:
            return "BarcodeKits";
        case Operation::lamp_kits:
            return "LampKits";
        case Operation::statistics:
            return "Statistics";
        case Operation::information:
            return "Information";
        case Operation::internal_state:
            return "InternalState";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& os, Operation op) {
    return os << name_of(op);
}

struct Outcome {
    Result result;
    std::string text;  // connect: the error message; queries: every log record
};

// Runs one operation on one address and returns its code plus a text to search for the address:
// the client's error message for connect, the joined log records for the queries.
Outcome run(Operation op, const std::string& address) {
    if (op == Operation::connect) {
        plinx::PlinxClient client(address, api_test::FAST_CONFIG);
        client.set_timeout(TIME_LIMIT_MS);
        client.set_reconnect_timeout(RECONNECT_WINDOW_S);
        const Result result = client.connect();
        // A refused address must leave the client in the error state, not waiting to reconnect,
        // checked before the message is read and before disconnect.
        EXPECT_EQ(client.get_status(), plinx::ConnectionStatus::error);
        Outcome outcome{result, client.get_error_message()};
        client.disconnect();
        return outcome;
    }
    // Queries hand no text to the host: the refusal is found in the log.
    api_test::LogCapture log;
    // Each query needs its own out-parameter type, so all are declared and only the one for op is
    // filled.
    std::vector<sq::BarcodeKitDefinition> barcode_kits;
    std::vector<sq::LampKitDefinition> lamp_kits;
    sq::ServerStatistics statistics;
    std::string text;
    Result result = Result::success;
    switch (op) {
        case Operation::barcode_kits:
            result = sq::get_barcode_kits(address, barcode_kits, TIME_LIMIT_MS);
            break;
        case Operation::lamp_kits:
            result = sq::get_lamp_kits(address, lamp_kits, TIME_LIMIT_MS);
            break;
        case Operation::statistics:
            result = sq::get_server_statistics(address, statistics, TIME_LIMIT_MS);
            break;
        case Operation::information:
            result = sq::get_server_information(address, text, TIME_LIMIT_MS);
            break;
        // Only internal_state lands here, because connect has already returned above.
        default:
            result = sq::get_server_internal_state(address, text, TIME_LIMIT_MS);
            break;
    }
    std::string records;
    // Each record ends in a newline, so a failure printout shows one record per line.
    for (const std::string& message : log.messages()) {
        records += message + "\n";
    }
    return {result, records};
}

// Parameter is (operation, bad address); both values come from the Combine below.
class RefusedAddress : public ::testing::TestWithParam<std::tuple<Operation, BadAddress>> {};

TEST_P(RefusedAddress, FailsAtOnceNamingTheAddress) {
    const Operation op = std::get<0>(GetParam());
    const std::string& address = std::get<1>(GetParam()).address;
    // The clock spans the whole of run, including client construction and disconnect, so any wait
    // anywhere counts against the bound.
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = run(op, address);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(outcome.result, Result::failed) << outcome.text;
    EXPECT_LT(elapsed, REFUSAL_BOUND) << "the address was tried instead of refused";
    EXPECT_NE(outcome.text.find("'" + address + "'"), std::string::npos)
        << "the text must name the address as given; it is: " << outcome.text;
    if (op == Operation::connect) {
        // rfind with position 0 is a prefix test: the connect message must start with "[failed] ";
        // query texts are whole logs, so no prefix is required of them.
        EXPECT_EQ(outcome.text.rfind("[failed] ", 0), 0u) << outcome.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAddress,
    ::testing::Combine(::testing::Values(Operation::connect, Operation::barcode_kits,
                                         Operation::lamp_kits, Operation::statistics,
                                         Operation::information, Operation::internal_state),
                       ::testing::ValuesIn(BAD_ADDRESSES)),
    [](const auto& info) {
        return std::string(name_of(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// The forms that stay: {PORT} is the simulated server's port, {IPC} its socket file.
struct GoodAddress {
    const char* name;
    std::string address;
};

std::ostream& operator<<(std::ostream& os, const GoodAddress& c) {
    return os << c.name;
}

// Each case starts its own simulated server and rewrites the address template into a concrete
// address before the test body runs.
class AcceptedAddress : public ::testing::TestWithParam<GoodAddress> {
protected:
    void SetUp() override {
        const std::string ipc_path = dir.path() + "/server.sock";
        address = GetParam().address;
        // An {IPC} template needs an ipc server on a socket file in the temporary directory; every
        // other form gets a TCP server whose port the system picks through "*".
        const bool ipc = address.find("{IPC}") != std::string::npos;
        server.start(ipc ? "ipc://" + ipc_path : "tcp://127.0.0.1:*");
        const std::string endpoint = server.endpoint();
        const std::string port = endpoint.substr(endpoint.rfind(':') + 1);
        // Each key is replaced at its first occurrence only; every template below holds at most
        // one of them.
        for (const std::string key : {"{PORT}", "{IPC}"}) {
            const auto at = address.find(key);
            if (at != std::string::npos) {
                address.replace(at, key.size(), key == "{PORT}" ? port : ipc_path);
            }
        }
    }

    // Declared before server, so the directory is constructed first and destroyed after the
    // server.
    api_test::TempDir dir;
    plinx_testing::SimServer server;
    std::string address;
};

// One address string serves both the client and a stateless query, each with a short 2 s time-out
// since the server is live.
TEST_P(AcceptedAddress, ConnectsAndQueries) {
    plinx::PlinxClient client(address, api_test::FAST_CONFIG);
    client.set_timeout(2000);
    client.set_reconnect_timeout(5);
    ASSERT_EQ(client.connect(), Result::success) << client.get_error_message();
    EXPECT_EQ(client.disconnect(), Result::success);

    std::string state;
    EXPECT_EQ(sq::get_server_internal_state(address, state, 2000), Result::success);
    EXPECT_FALSE(state.empty());
}

// Five forms; the names become the test-name suffixes, such as
// "Forms/AcceptedAddress.ConnectsAndQueries/IpcEndpoint".
INSTANTIATE_TEST_SUITE_P(Forms, AcceptedAddress,
                         ::testing::Values(GoodAddress{"BarePort", "{PORT}"},
                                           GoodAddress{"HostPort", "127.0.0.1:{PORT}"},
                                           GoodAddress{"LocalhostPort", "localhost:{PORT}"},
                                           GoodAddress{"TcpEndpoint", "tcp://127.0.0.1:{PORT}"},
                                           GoodAddress{"IpcEndpoint", "ipc://{IPC}"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
