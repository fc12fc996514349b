/*
 * Drives a RequestBrokerAdapter against a simulated server on a loopback port chosen at bind time,
 * and checks how each outcome of a request lands in error_state as a code and a message. Every
 * test calls prepare_connection with the server's address first, then sends through send_request
 * or ping_server_if_quiet, and reads error_state afterwards. Faults added to the server before the
 * request replace its answer to one request type. The parameterised suite pairs one such fault
 * with the code and text it must produce, then checks that a fresh prepare_connection and a good
 * request clear both.
 */
#include "client_engine/request_broker_adapter.h"

#include "testing/sim_server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using basecall_service::ConnectionError;
using basecall_service::RequestBrokerAdapter;
using plinx_testing::Fault;

namespace {

// One poll for a reply; a silent server costs four. Long enough that a loaded CI machine
// running sanitizer builds in parallel still answers the ordinary requests in time.
constexpr unsigned POLL_MS = 100;

// Each test gets its own server and adapter. SetUp binds the server before a test body asks for
// its address, since the port is only known once the bind is done.
class RequestBrokerAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { server.start("tcp://127.0.0.1:*"); }

    // Sends GET_STATE with empty text fields and a zero number and returns what send_request
    // returns. The caller's message receives the reply, so a failed call may leave it unchanged or
    // partly filled.
    bool get_state(ipc_tools::Message& reply) {
        ipc_tools::Message request(ipc_tools::GET_STATE, std::string(), 0, std::string());
        return adapter.send_request(request, reply);
    }

    plinx_testing::SimServer server;
    RequestBrokerAdapter adapter;
};

// One row of the failure table. name labels the test instance, fault is what the server does to
// GET_STATE, and code and message are exactly what error_state must hold after the failed request.
struct FailureCase {
    std::string name;
    Fault fault;
    ConnectionError code;
    std::string message;
};

// gtest calls this to print a parameter, so failures and test listings show the row's name rather
// than the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class AdapterFailure : public RequestBrokerAdapterTest,
                       public ::testing::WithParamInterface<FailureCase> {};

}  // namespace

TEST_F(RequestBrokerAdapterTest, SuccessLeavesACleanErrorState) {
    ASSERT_TRUE(adapter.prepare_connection(server.address(), POLL_MS));
    ipc_tools::Message reply;
    ASSERT_TRUE(get_state(reply));
    EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
    EXPECT_EQ(basecall_service::to_string(adapter.error_state()), "[no_error] ");
}

TEST_P(AdapterFailure, TranslatesTheTransportException) {
    const auto& param = GetParam();
    server.faults().add(param.fault);
    ASSERT_TRUE(adapter.prepare_connection(server.address(), POLL_MS));

    ipc_tools::Message reply;
    EXPECT_FALSE(get_state(reply));
    EXPECT_EQ(adapter.error_state().code, param.code);
    EXPECT_EQ(adapter.error_state().message, param.message);

    // A later success clears what the failure left behind. A REQ socket that sent without
    // receiving needs a fresh socket first.
    ASSERT_TRUE(adapter.prepare_connection(server.address(), POLL_MS));
    EXPECT_TRUE(get_state(reply));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::no_error);
    EXPECT_TRUE(adapter.error_state().message.empty());
}

// The last row shows CLIENT_NOT_RECOGNISED being reported as timed_out, with a message that treats
// it as a server restart. The lambda turns each row's name into the instance name, so the names
// must stay unique and use only identifier characters.
INSTANTIATE_TEST_SUITE_P(
    Replies, AdapterFailure,
    ::testing::Values(
        FailureCase{"bad_request",
                    Fault::reply(ipc_tools::GET_STATE, ipc_tools::BAD_REQUEST, 0, "why"),
                    ConnectionError::bad_request, "Bad request message: GET_STATE. why"},
        FailureCase{"short_reply", Fault::short_reply(ipc_tools::GET_STATE),
                    ConnectionError::bad_reply,
                    "Could not interpret message from server for request: GET_STATE. "
                    "Reply: UNSET"},
        FailureCase{"silent", Fault::dropped(ipc_tools::GET_STATE), ConnectionError::timed_out,
                    "Timeout waiting for reply to request: GET_STATE"},
        FailureCase{"restarted",
                    Fault::reply(ipc_tools::GET_STATE, ipc_tools::CLIENT_NOT_RECOGNISED),
                    ConnectionError::timed_out,
                    "Received CLIENT_NOT_RECOGNISED from server. Treating as a server "
                    "restart."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ping_server_if_quiet returns false and records invalid_response, naming the expected and
// received types, when the echo comes back as another type. The server log shows that the given
// connection id travels on the ping.
TEST_F(RequestBrokerAdapterTest, HeartbeatAnsweredWronglyIsAnInvalidResponse) {
    // A fresh broker has never sent anything, so the heartbeat goes out at once.
    server.faults().add(Fault::reply(ipc_tools::HEARTBEAT_PING, ipc_tools::RAW_BLOCK_ACCEPTED));
    ASSERT_TRUE(adapter.prepare_connection(server.address(), POLL_MS));
    EXPECT_FALSE(adapter.ping_server_if_quiet("some-id"));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::invalid_response);
    EXPECT_EQ(adapter.error_state().message,
              "invalid response from server, expected: HEARTBEAT_ECHO, received: "
              "RAW_BLOCK_ACCEPTED");
    ASSERT_EQ(server.log().count(ipc_tools::HEARTBEAT_PING), 1u);
    EXPECT_EQ(server.log().entries(ipc_tools::HEARTBEAT_PING)[0].connection_id, "some-id");

    // Right after a request the connection is not quiet: nothing is sent.
    EXPECT_TRUE(adapter.ping_server_if_quiet("some-id"));
    EXPECT_EQ(server.log().count(ipc_tools::HEARTBEAT_PING), 1u);
}

// After a dropped reply the REQ socket still waits to receive, so the next send fails inside the
// messaging library itself. That failure is reported as failed with the zmq error text as a
// prefix, and an address prepare_connection cannot parse gives the same code.
TEST_F(RequestBrokerAdapterTest, MessagingLibraryFailuresAreFailed) {
    server.faults().add(Fault::dropped(ipc_tools::GET_STATE));
    ASSERT_TRUE(adapter.prepare_connection(server.address(), POLL_MS));
    ipc_tools::Message reply;
    ASSERT_FALSE(get_state(reply));
    ASSERT_EQ(adapter.error_state().code, ConnectionError::timed_out);

    // The REQ socket still waits for the lost reply and refuses the next send.
    EXPECT_FALSE(get_state(reply));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::failed);
    EXPECT_EQ(adapter.error_state().message.rfind("zmq::error_t : ", 0), 0u)
        << adapter.error_state().message;

    EXPECT_FALSE(adapter.prepare_connection("localhost:not-a-port", POLL_MS));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::failed);
}

// With no prepare_connection first, send_request throws logic_error straight to the caller, and
// error_state keeps no_error because nothing is recorded for it.
TEST_F(RequestBrokerAdapterTest, ContractViolationsPassThroughWithACleanState) {
    ipc_tools::Message reply;
    EXPECT_THROW(get_state(reply), std::logic_error);
    EXPECT_EQ(adapter.error_state().code, ConnectionError::no_error);
}
