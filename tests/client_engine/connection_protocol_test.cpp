/*
 * Drives ConnectionProtocol against a SimServer over local TCP to test the registration a client
 * performs: load the config and fetch its details, optionally load and list an alignment index and
 * load a BED file, then send CONNECT and receive a connection id, each step reflected as a
 * ClientConnectionState status. Each fixture owns one server, one state with a StatusRecorder
 * attached, and one protocol pointed at the server in SetUp. Tests inject server faults (replies,
 * drops, delays, malformed payloads) and check the error code, message and stopping status, plus
 * the requests the server logged. Further tests cover polling while files load, load time-outs,
 * connection-string contents, priority codes, retries and disconnecting with and without a stop
 * signal.
 */
#include "client_engine/connection_protocol.h"

#include "common/stop_signal.h"
#include "testing/sim_server.h"
#include "tests/common/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using basecall_service::ClientConnectionState;
using basecall_service::ClientConnectionStateSnapshot;
using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using basecall_service::ConnectionProtocol;
using basecall_service::ErrorState;
using plinx_testing::Fault;
using plinx_testing::Malformed;
using plinx_testing::SimServer;
using plinx_testing::SimServerOptions;

namespace {

// One poll for a reply; a silent server costs four. Long enough that a loaded CI machine
// running sanitizer builds in parallel still answers the ordinary requests in time.
constexpr unsigned POLL_MS = 100;
// Sent in every registration; tests compare server-side details and error messages against it.
const std::string CONFIG = "dna_r9.4.1_450bps_fast";
// The index and BED paths appear verbatim in expected error and refusal messages, and the index
// path also appears in the returned alignment header.
const std::string INDEX = "/data/engconn/ref.mmi";
const std::string BED = "/data/engconn/targets.bed";

// Records every status the state moves to, in order; waits with a bound.
class StatusRecorder {
public:
    // Uses the state's one permitted handler registration, so a test that has called attach cannot
    // register another; only the new status from each snapshot is kept.
    void attach(ClientConnectionState& state) {
        state.register_change_handler(
            [this](ClientStatus, std::shared_ptr<ClientConnectionStateSnapshot> snapshot) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_statuses.push_back(snapshot->get_status());
                m_changed.notify_all();
            });
    }

    // The statuses once `count` have arrived (or whatever arrived within the bound).
    std::vector<ClientStatus> wait_for(size_t count) {
        // Returns whatever arrived even when the bound expires, so a comparison with the expected
        // list fails showing the partial list instead of hanging.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(5),
                           [&] { return m_statuses.size() >= count; });
        return m_statuses;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ClientStatus> m_statuses;
};

// The six statuses one successful establish passes through; every attempt, including a retry,
// starts again at preparing_connection.
const std::vector<ClientStatus> FULL_REGISTRATION = {ClientStatus::preparing_connection,
                                                     ClientStatus::loading_config,
                                                     ClientStatus::loading_alignment_index,
                                                     ClientStatus::loading_bed_file,
                                                     ClientStatus::connecting,
                                                     ClientStatus::connected};

// Minimal registration info with no index or BED, so a successful attempt sends only LOAD_CONFIG,
// GET_CONFIGS and CONNECT.
ipc_tools::ConnectionInfo basic_info() {
    ipc_tools::ConnectionInfo info;
    info.config_name = CONFIG;
    info.client_name = "engconn_test";
    info.alignment_type = "auto";
    info.client_timeout = 15000;
    return info;
}

// log() is called through a non-const reference; nothing is changed, the message types are only
// read in the order the server received them.
std::vector<ipc_tools::MessageType> request_types(const SimServer& server) {
    std::vector<ipc_tools::MessageType> types;
    for (const auto& entry : const_cast<SimServer&>(server).log().entries()) {
        types.push_back(entry.type);
    }
    return types;
}

// True when one captured record matches both the channel and the whole message exactly.
bool logged(const test_support::LogCapture& log, const std::string& channel,
            const std::string& message) {
    for (const auto& record : log.records()) {
        if (record.channel == channel && record.message == message) {
            return true;
        }
    }
    return false;
}

// One server, one connection state and one protocol over it.
class ConnectionProtocolTest : public ::testing::Test {
protected:
    // Default options give the server its stock configs; tests later compare fetched details with
    // options().configs[0].
    explicit ConnectionProtocolTest(SimServerOptions options = {}) : server(std::move(options)) {}

    void SetUp() override {
        // The wildcard port lets the server choose a free one; address() then reports the bound
        // address, which the protocol is pointed at with a 100 ms poll.
        server.start("tcp://127.0.0.1:*");
        statuses.attach(state);
        protocol.set_connection_params(server.address(), POLL_MS);
    }

    // The load timeout is in seconds and defaults to 1, so load steps that never finish end
    // quickly; nullptr means the attempt failed and protocol.error_state() holds why.
    basecall_service::RequestBrokerAdapter* establish(const ipc_tools::ConnectionInfo& info,
                                                      std::uint32_t load_timeout_s = 1) {
        return protocol.establish_server_connection(info, load_timeout_s);
    }

    // Expects a failed attempt that stopped at `status` with exactly this error.
    void expect_failure(const ipc_tools::ConnectionInfo& info, ClientStatus status,
                        ConnectionError code, const std::string& message,
                        std::uint32_t load_timeout_s = 1) {
        // A failed attempt returns no adapter and leaves the state at the step where it stopped,
        // rather than moving it to error; that is why status is checked here.
        EXPECT_EQ(establish(info, load_timeout_s), nullptr);
        EXPECT_EQ(protocol.error_state().code, code);
        EXPECT_EQ(protocol.error_state().message, message);
        EXPECT_EQ(state.get_status(), status);
    }

    // Destroyed in reverse: the protocol before the state it refers to, and the state
    // (whose notifier delivers what is still queued) before the recorder it delivers to.
    SimServer server;
    StatusRecorder statuses;
    ClientConnectionState state;
    // Built from state, so it must be declared after it; see the destruction note above.
    ConnectionProtocol protocol{state};
};

// One file combination: the index and BED paths to send and the exact request types the server
// must log, in order.
struct RegistrationCase {
    std::string name;
    std::string index;
    std::string bed;
    std::vector<ipc_tools::MessageType> requests;
};

void PrintTo(const RegistrationCase& c, std::ostream* out) {
    *out << c.name;
}

// Combines the fixture with a RegistrationCase parameter.
class Registration : public ConnectionProtocolTest,
                     public ::testing::WithParamInterface<RegistrationCase> {};

}  // namespace

TEST_P(Registration, PassesEveryStatusAndFetchesWhatItLoaded) {
    const auto& param = GetParam();
    auto info = basic_info();
    info.alignment_index_file = param.index;
    info.bed_file = param.bed;

    auto* adapter = establish(info);
    // On failure the error state is printed so the cause is visible in the test output.
    ASSERT_NE(adapter, nullptr) << basecall_service::to_string(protocol.error_state());
    EXPECT_EQ(basecall_service::to_string(protocol.error_state()), "[no_error] ");
    // Every file combination passes all six statuses, including the index and BED steps when those
    // files are absent.
    EXPECT_EQ(statuses.wait_for(FULL_REGISTRATION.size()), FULL_REGISTRATION);
    EXPECT_EQ(request_types(server), param.requests);

    ASSERT_EQ(server.connection_ids().size(), 1u);
    // The id the protocol keeps is the one the server issued for this single registration.
    EXPECT_EQ(protocol.get_connection_id(), server.connection_ids()[0]);

    const auto details = protocol.get_config_details();
    const auto& expected = server.options().configs[0];
    EXPECT_EQ(details.config_name, CONFIG);
    EXPECT_EQ(details.model_type, expected.model_type);
    EXPECT_EQ(details.model_stride, expected.model_stride);
    EXPECT_EQ(details.label_length, expected.label_length);
    EXPECT_FLOAT_EQ(details.qscore_offset, expected.qscore_offset);
    EXPECT_FLOAT_EQ(details.qscore_scale, expected.qscore_scale);
    EXPECT_FLOAT_EQ(details.temp_weight, expected.temp_weight);
    EXPECT_FLOAT_EQ(details.temp_bias, expected.temp_bias);
    EXPECT_FLOAT_EQ(details.beam_cut, 100.0f);  // not on the wire
    // The expected beam width, checked alongside beam_cut.
    EXPECT_EQ(details.beam_width, 40u);

    const auto header = protocol.get_alignment_file_header();
    if (param.index.empty()) {
        EXPECT_TRUE(header.empty());
    } else {
        // rfind with position 0 tests only the prefix: the header must start with "@HD" and
        // mention the index path somewhere.
        EXPECT_EQ(header.rfind("@HD", 0), 0u) << header;
        EXPECT_NE(header.find(param.index), std::string::npos) << header;
    }

    // The returned adapter is registered: a heartbeat with the new id is answered.
    EXPECT_TRUE(adapter->ping_server_if_quiet(protocol.get_connection_id()));
}

// GET_INDICES follows LOAD_INDEX only when an index is given; a BED file adds LOAD_BED just before
// CONNECT with no listing request of its own.
INSTANTIATE_TEST_SUITE_P(
    FileSets, Registration,
    ::testing::Values(
        RegistrationCase{"config_only",
                         "",
                         "",
                         {ipc_tools::LOAD_CONFIG, ipc_tools::GET_CONFIGS, ipc_tools::CONNECT}},
        RegistrationCase{"with_index",
                         INDEX,
                         "",
                         {ipc_tools::LOAD_CONFIG, ipc_tools::GET_CONFIGS, ipc_tools::LOAD_INDEX,
                          ipc_tools::GET_INDICES, ipc_tools::CONNECT}},
        RegistrationCase{"with_index_and_bed",
                         INDEX,
                         BED,
                         {ipc_tools::LOAD_CONFIG, ipc_tools::GET_CONFIGS, ipc_tools::LOAD_INDEX,
                          ipc_tools::GET_INDICES, ipc_tools::LOAD_BED, ipc_tools::CONNECT}},
        // The BED file is loaded, but only travels in the string with an index.
        RegistrationCase{"bed_without_index",
                         "",
                         BED,
                         {ipc_tools::LOAD_CONFIG, ipc_tools::GET_CONFIGS, ipc_tools::LOAD_BED,
                          ipc_tools::CONNECT}}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

// Two LOADING replies before SUCCESS, so LOAD_CONFIG and LOAD_INDEX are each sent three times; the
// 5 s load timeout leaves room for all of them.
TEST_F(ConnectionProtocolTest, PollsEveryHalfSecondWhileTheServerIsLoading) {
    server.set_loading_replies(2);
    auto info = basic_info();
    info.alignment_index_file = INDEX;
    ASSERT_NE(establish(info, 5), nullptr);

    for (auto type : {ipc_tools::LOAD_CONFIG, ipc_tools::LOAD_INDEX}) {
        const auto loads = server.log().entries(type);
        ASSERT_EQ(loads.size(), 3u) << ipc_tools::message_type_as_string(type);
        EXPECT_EQ(loads[0].reply, ipc_tools::LOADING);
        EXPECT_EQ(loads[1].reply, ipc_tools::LOADING);
        EXPECT_EQ(loads[2].reply, ipc_tools::SUCCESS);
        for (size_t i = 1; i < loads.size(); ++i) {
            // Gaps of 500 to 1500 ms show a half-second wait between repeats, independent of the
            // 100 ms POLL_MS used for each reply.
            const auto gap = loads[i].received - loads[i - 1].received;
            EXPECT_GE(gap, std::chrono::milliseconds(500));
            EXPECT_LT(gap, std::chrono::milliseconds(1500));
        }
    }
}

TEST_F(ConnectionProtocolTest, GivesUpWhenTheServerKeepsLoading) {
    // LOAD_INDEX is answered LOADING every time, so only the 1 s load timeout can end the step.
    server.faults().add(Fault::reply(ipc_tools::LOAD_INDEX, ipc_tools::LOADING).repeat(0));
    auto info = basic_info();
    info.alignment_index_file = INDEX;
    const auto start = std::chrono::steady_clock::now();
    // The attempt stops at loading_alignment_index with file_load_timeout, naming the request, the
    // file and the timeout in seconds.
    expect_failure(info, ClientStatus::loading_alignment_index, ConnectionError::file_load_timeout,
                   "Server did not process load request 'LOAD_INDEX' for file " + INDEX +
                       "within the 1s timeout. Try increasing server_file_load_timeout");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Requests at about 0, 500 and 1000 ms; the one after 1000 ms ends the step.
    const auto loads = server.log().count(ipc_tools::LOAD_INDEX);
    EXPECT_GE(loads, 3u);
    EXPECT_LE(loads, 4u);
    // At least the full second of waiting, and well under three seconds even with slow replies.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    // The attempt ended before registration, so CONNECT is never sent.
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT), 0u);
}

// With a load timeout of 0 a LOADING reply ends the step almost immediately.
TEST_F(ConnectionProtocolTest, ZeroLoadTimeoutAllowsNoWaiting) {
    server.faults().add(Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::LOADING).repeat(0));
    expect_failure(basic_info(), ClientStatus::loading_config, ConnectionError::file_load_timeout,
                   "Server did not process load request 'LOAD_CONFIG' for file " + CONFIG +
                       "within the 0s timeout. Try increasing server_file_load_timeout",
                   0);
    // The bound of two allows the first LOAD_CONFIG and at most one repeat before the zero budget
    // is spent.
    EXPECT_LE(server.log().count(ipc_tools::LOAD_CONFIG), 2u);
}

namespace {

// One injected fault, the status the attempt must stop at, and the exact error code and message it
// must leave.
struct LoadFailureCase {
    std::string name;
    Fault fault;
    ClientStatus status;
    ConnectionError code;
    std::string message;
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadFailure : public ConnectionProtocolTest,
                    public ::testing::WithParamInterface<LoadFailureCase> {};

}  // namespace

// Index and BED are both set so every load step is reached unless the fault ends the attempt
// earlier; no CONNECT follows and no id is issued.
TEST_P(LoadFailure, EndsTheAttemptAtItsStep) {
    const auto& param = GetParam();
    server.faults().add(param.fault);
    auto info = basic_info();
    info.alignment_index_file = INDEX;
    info.bed_file = BED;
    expect_failure(info, param.status, param.code, param.message);
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT), 0u);
    EXPECT_TRUE(server.connection_ids().empty());
}

// REQUEST_FAILED gives the step's unavailable code with the server's reason as message; other
// reply types and malformed payloads give invalid_response; BAD_REQUEST gives bad_request; a
// dropped request gives timed_out. GET_CONFIGS failures stop at loading_config and GET_INDICES
// failures at loading_alignment_index.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoadFailure,
    ::testing::Values(
        LoadFailureCase{
            "config_refused",
            Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::REQUEST_FAILED, 0, "no such config"),
            ClientStatus::loading_config, ConnectionError::basecall_config_unavailable,
            "no such config"},
        LoadFailureCase{
            "index_refused",
            Fault::reply(ipc_tools::LOAD_INDEX, ipc_tools::REQUEST_FAILED, 0, "index unreadable"),
            ClientStatus::loading_alignment_index, ConnectionError::align_index_unavailable,
            "index unreadable"},
        LoadFailureCase{
            "bed_refused",
            Fault::reply(ipc_tools::LOAD_BED, ipc_tools::REQUEST_FAILED, 0, "bed unreadable"),
            ClientStatus::loading_bed_file, ConnectionError::bed_file_unavailable,
            "bed unreadable"},
        // REQUEST_FAILED must carry its reason; without one the reply is unusable.
        LoadFailureCase{"refusal_without_reason",
                        Fault::reply(ipc_tools::LOAD_BED, ipc_tools::REQUEST_FAILED),
                        ClientStatus::loading_bed_file, ConnectionError::invalid_response,
                        "Error. Load request 'LOAD_BED' received a malformed reply: "
                        "REQUEST_FAILED without a reason"},
        LoadFailureCase{"unexpected_reply",
                        Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::SHUTTING_DOWN),
                        ClientStatus::loading_config, ConnectionError::invalid_response,
                        "Error. Load request 'LOAD_CONFIG' received an invalid reply "
                        "type: SHUTTING_DOWN"},
        LoadFailureCase{"load_bad_request",
                        Fault::reply(ipc_tools::LOAD_INDEX, ipc_tools::BAD_REQUEST, 0, "nope"),
                        ClientStatus::loading_alignment_index, ConnectionError::bad_request,
                        "Bad request message: LOAD_INDEX. nope"},
        LoadFailureCase{"load_silent", Fault::dropped(ipc_tools::LOAD_BED),
                        ClientStatus::loading_bed_file, ConnectionError::timed_out,
                        "Timeout waiting for reply to request: LOAD_BED"},
        LoadFailureCase{"configs_wrong_type",
                        Fault::reply(ipc_tools::GET_CONFIGS, ipc_tools::RETURN_STATE, 0, "{}"),
                        ClientStatus::loading_config, ConnectionError::invalid_response,
                        "Could not get details from server (invalid reply type). "
                        "RETURN_STATE"},
        LoadFailureCase{"configs_list_missing",
                        Fault::malformed_reply(ipc_tools::GET_CONFIGS, Malformed::configs_missing),
                        ClientStatus::loading_config, ConnectionError::invalid_response,
                        "Could not get details from server (malformed reply). "
                        "RETURN_CONFIGS without a config list"},
        LoadFailureCase{
            "config_name_missing",
            Fault::malformed_reply(ipc_tools::GET_CONFIGS, Malformed::config_name_missing),
            ClientStatus::loading_config, ConnectionError::invalid_response,
            "Could not get details from server (malformed reply). config "
            "entry without a name"},
        LoadFailureCase{
            "model_type_missing",
            Fault::malformed_reply(ipc_tools::GET_CONFIGS, Malformed::model_type_missing),
            ClientStatus::loading_config, ConnectionError::invalid_response,
            "Could not get details from server (malformed reply). config "
            "entry without a model type: " +
                CONFIG},
        // A stride of 0 would divide by zero when reads are cut into blocks.
        LoadFailureCase{
            "model_stride_zero",
            Fault::malformed_reply(ipc_tools::GET_CONFIGS, Malformed::model_stride_zero),
            ClientStatus::loading_config, ConnectionError::invalid_response,
            "Could not get details from server (malformed reply). config "
            "entry with model_stride 0: " +
                CONFIG},
        LoadFailureCase{"lists_payload_missing",
                        Fault::malformed_reply(ipc_tools::GET_CONFIGS, Malformed::payload_missing),
                        ClientStatus::loading_config, ConnectionError::invalid_response,
                        "Could not get details from server (malformed reply). "
                        "RETURN_CONFIGS without a config list"},
        LoadFailureCase{"indices_wrong_type",
                        Fault::reply(ipc_tools::GET_INDICES, ipc_tools::SUCCESS),
                        ClientStatus::loading_alignment_index, ConnectionError::invalid_response,
                        "Could not get alignment indices from server (invalid reply "
                        "type). SUCCESS"},
        LoadFailureCase{"indices_missing",
                        Fault::malformed_reply(ipc_tools::GET_INDICES, Malformed::indices_missing),
                        ClientStatus::loading_alignment_index, ConnectionError::invalid_response,
                        "Could not get alignment indices from server (malformed reply). "
                        "RETURN_CONFIGS without an index list"},
        LoadFailureCase{
            "index_header_missing",
            Fault::malformed_reply(ipc_tools::GET_INDICES, Malformed::index_header_missing),
            ClientStatus::loading_alignment_index, ConnectionError::invalid_response,
            "Could not get alignment indices from server (malformed reply). "
            "index entry without a header: " +
                INDEX},
        // The server says it loaded the index but never lists it.
        LoadFailureCase{"index_not_listed", Fault::reply(ipc_tools::LOAD_INDEX, ipc_tools::SUCCESS),
                        ClientStatus::loading_alignment_index,
                        ConnectionError::align_index_unavailable,
                        "Could not retrieve alignment file header for: " + INDEX}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) { return info.param.name; });

// LOAD_CONFIG succeeds, but the name sent is not among the configs the server lists, so the config
// step ends with basecall_config_unavailable.
TEST_F(ConnectionProtocolTest, ConfigMissingFromTheServersListIsUnavailable) {
    // The server claims to have loaded a configuration that it does not list.
    server.faults().add(Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::SUCCESS));
    auto info = basic_info();
    info.config_name = "dna_r9.4.1_450bps_FAST";  // matched byte for byte
    expect_failure(info, ClientStatus::loading_config, ConnectionError::basecall_config_unavailable,
                   "could not retrieve details for config from server: dna_r9.4.1_450bps_FAST");
    const auto details = protocol.get_config_details();
    EXPECT_TRUE(details.config_name.empty());  // defaults kept
    EXPECT_EQ(details.model_stride, 1u);
}

namespace {

// One CONNECT fault with the error code and message it must produce.
struct RefusalCase {
    std::string name;
    Fault fault;
    ConnectionError code;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class Refusal : public ConnectionProtocolTest, public ::testing::WithParamInterface<RefusalCase> {};

// Builds the refusal text; refused("unsupported bed file", BED) gives: Could not register on
// server (connection refused due to unsupported bed file "/data/engconn/targets.bed").
std::string refused(const std::string& reason, const std::string& value) {
    return "Could not register on server (connection refused due to " + reason + " \"" + value +
           "\").";
}

}  // namespace

// Kits, index and BED are all set so each refusal message can name the value it refers to; exactly
// one CONNECT is sent and the attempt stops at connecting.
TEST_P(Refusal, NamesTheReasonAndTheValue) {
    const auto& param = GetParam();
    server.faults().add(param.fault);
    auto info = basic_info();
    info.barcode_kits = "SQK-RBK004,EXP-NBD104";
    info.alignment_index_file = INDEX;
    info.bed_file = BED;
    expect_failure(info, ClientStatus::connecting, param.code, param.message);
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT), 1u);
}

// Each refusal reply maps to the code for the value it names; SHUTTING_DOWN and CONNECTED without
// an id are both invalid responses, and a dropped CONNECT times out.
INSTANTIATE_TEST_SUITE_P(
    Replies, Refusal,
    ::testing::Values(
        RefusalCase{"invalid_config", Fault::reply(ipc_tools::CONNECT, ipc_tools::INVALID_CONFIG),
                    ConnectionError::basecall_config_unavailable,
                    refused("unsupported basecall config", CONFIG)},
        RefusalCase{"invalid_barcode_kit",
                    Fault::reply(ipc_tools::CONNECT, ipc_tools::INVALID_BARCODE_KIT),
                    ConnectionError::barcode_kit_unavailable,
                    refused("unsupported barcoding kit", "SQK-RBK004,EXP-NBD104")},
        RefusalCase{"invalid_index", Fault::reply(ipc_tools::CONNECT, ipc_tools::INVALID_INDEX),
                    ConnectionError::align_index_unavailable,
                    refused("unsupported alignment index", INDEX)},
        RefusalCase{"invalid_bed", Fault::reply(ipc_tools::CONNECT, ipc_tools::INVALID_BED),
                    ConnectionError::bed_file_unavailable, refused("unsupported bed file", BED)},
        RefusalCase{"index_no_seq", Fault::reply(ipc_tools::CONNECT, ipc_tools::INDEX_NO_SEQ),
                    ConnectionError::align_index_no_seq,
                    refused("full alignment not being supported by alignment index", INDEX)},
        RefusalCase{"shutting_down", Fault::reply(ipc_tools::CONNECT, ipc_tools::SHUTTING_DOWN),
                    ConnectionError::invalid_response,
                    "Could not register on server (invalid response)."},
        // A connection id is what every later request carries: none is no id.
        RefusalCase{"connected_without_id", Fault::reply(ipc_tools::CONNECT, ipc_tools::CONNECTED),
                    ConnectionError::invalid_response,
                    "Could not register on server (invalid response)."},
        RefusalCase{"connect_bad_request",
                    Fault::reply(ipc_tools::CONNECT, ipc_tools::BAD_REQUEST, 0, "bad"),
                    ConnectionError::bad_request, "Bad request message: CONNECT. bad"},
        RefusalCase{"connect_silent", Fault::dropped(ipc_tools::CONNECT),
                    ConnectionError::timed_out, "Timeout waiting for reply to request: CONNECT"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// No fault is injected: the server rejects the unknown kit on its own, with the same code and
// message form as an injected INVALID_BARCODE_KIT.
TEST_F(ConnectionProtocolTest, ServerRefusesAnUnknownKitItself) {
    auto info = basic_info();
    info.barcode_kits = "SQK-NOPE";
    expect_failure(info, ClientStatus::connecting, ConnectionError::barcode_kit_unavailable,
                   refused("unsupported barcoding kit", "SQK-NOPE"));
}

// The connection string is built before CONNECT is sent; a value it cannot carry fails the attempt
// with failed at connecting, and nothing reaches the server.
TEST_F(ConnectionProtocolTest, ValueTheStringCannotCarryFailsTheAttempt) {
    auto info = basic_info();
    info.client_name = "a:b";  // would end the option field early on the server
    EXPECT_EQ(establish(info), nullptr);
    EXPECT_EQ(protocol.error_state().code, ConnectionError::failed);
    EXPECT_FALSE(protocol.error_state().message.empty());
    EXPECT_EQ(state.get_status(), ClientStatus::connecting);
    EXPECT_EQ(server.log().count(ipc_tools::CONNECT), 0u);
}

TEST_F(ConnectionProtocolTest, SendsPriorityCodesAsTheServerRanksThem) {
    struct Case {
        int priority;
        uint32_t sent;
    };
    // On the wire priorities 0 and 2 are swapped, 1 stays 1, and 3 and 7 pass unchanged; the code
    // travels in the request's value field.
    const std::vector<Case> cases = {{0, 2}, {1, 1}, {2, 0}, {3, 3}, {7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        auto info = basic_info();
        info.priority = c.priority;
        // The same protocol registers again for each case; back() picks the CONNECT from the
        // latest attempt.
        ASSERT_NE(establish(info), nullptr);
        const auto connects = server.log().entries(ipc_tools::CONNECT);
        EXPECT_EQ(connects.back().value, c.sent);
        // CONNECT is sent before any id exists, so it carries none.
        EXPECT_TRUE(connects.back().connection_id.empty());
    }
}

TEST_F(ConnectionProtocolTest, ServerReadsBackTheConnectionString) {
    auto info = basic_info();
    info.client_name = "engconn client";
    info.barcode_kits = "SQK-RBK004,EXP-NBD104";
    info.alignment_index_file = INDEX;
    info.bed_file = BED;
    info.alignment_type = "full";
    info.client_timeout = 12345;
    info.barcoding_options.min_score = 60.0f;
    info.barcoding_options.trim_barcodes = true;
    info.barcoding_options.detect_mid_strand_adapter = true;
    info.barcoding_options.lamp_kit = "SQK-LAMP001";
    info.barcoding_options.min_length_lamp_target = 25;
    ASSERT_NE(establish(info), nullptr) << basecall_service::to_string(protocol.error_state());

    const auto connects = server.log().entries(ipc_tools::CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    std::string error;
    // The text the server received is parsed with the same ConnectionInfo parser, so every field
    // set above must survive the round trip.
    const auto parsed = ipc_tools::ConnectionInfo::parse(connects[0].text, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->config_name, CONFIG);
    EXPECT_EQ(parsed->client_name, "engconn client");
    EXPECT_EQ(parsed->client_timeout, 12345u);
    EXPECT_EQ(parsed->alignment_type, "full");
    EXPECT_EQ(parsed->barcode_kits, "SQK-RBK004,EXP-NBD104");
    EXPECT_EQ(parsed->alignment_index_file, INDEX);
    EXPECT_EQ(parsed->bed_file, BED);
    ASSERT_TRUE(parsed->barcoding_options.trim_barcodes);
    EXPECT_TRUE(*parsed->barcoding_options.trim_barcodes);
    ASSERT_TRUE(parsed->barcoding_options.min_score);
    EXPECT_FLOAT_EQ(*parsed->barcoding_options.min_score, 60.0f);
    ASSERT_TRUE(parsed->barcoding_options.detect_mid_strand_adapter);
    EXPECT_TRUE(*parsed->barcoding_options.detect_mid_strand_adapter);
    ASSERT_TRUE(parsed->barcoding_options.lamp_kit);
    EXPECT_EQ(*parsed->barcoding_options.lamp_kit, "SQK-LAMP001");
    ASSERT_TRUE(parsed->barcoding_options.min_length_lamp_target);
    EXPECT_EQ(*parsed->barcoding_options.min_length_lamp_target, 25u);
    // An option never set stays absent after parsing.
    EXPECT_FALSE(parsed->barcoding_options.min_score_mask);
    // The server holds the registration under the given settings.
    EXPECT_NO_THROW(server.context(CONFIG, 0, info.barcode_kits, INDEX, BED));
}

TEST_F(ConnectionProtocolTest, ANewAttemptStartsCleanAndReplacesTheId) {
    // Only the first CONNECT is dropped, so this attempt times out and the next two succeed.
    server.faults().add(Fault::dropped(ipc_tools::CONNECT));
    const auto info = basic_info();
    ASSERT_EQ(establish(info), nullptr);
    ASSERT_EQ(protocol.error_state().code, ConnectionError::timed_out);

    // Host threads read the details while the worker rewrites them.
    std::atomic<bool> stop{false};
    // The reader checks that each read of the details sees either the cleared default name or the
    // full config name while establish rewrites them.
    std::thread reader([&] {
        while (!stop) {
            const auto details = protocol.get_config_details();
            EXPECT_TRUE(details.config_name.empty() || details.config_name == CONFIG);
            (void)protocol.get_alignment_file_header();
        }
    });

    ASSERT_NE(establish(info), nullptr);
    EXPECT_EQ(protocol.error_state().code, ConnectionError::no_error);
    const auto first_id = protocol.get_connection_id();
    ASSERT_NE(establish(info), nullptr);
    const auto second_id = protocol.get_connection_id();
    // Stopped only after both successful attempts, so the reads overlap the rewrites.
    stop = true;
    reader.join();

    // Each successful establish obtains a new id, and the one kept is the server's newest.
    EXPECT_NE(first_id, second_id);
    EXPECT_EQ(second_id, server.connection_ids().back());
    const auto details = protocol.get_config_details();
    // The fixed values are restored on every attempt, not only the first.
    EXPECT_FLOAT_EQ(details.beam_cut, 100.0f);
    EXPECT_EQ(details.beam_width, 40u);

    // connecting -> preparing_connection starts the retry; every attempt passes each step.
    std::vector<ClientStatus> expected = {ClientStatus::preparing_connection,
                                          ClientStatus::loading_config,
                                          ClientStatus::loading_alignment_index,
                                          ClientStatus::loading_bed_file, ClientStatus::connecting};
    // Two successful attempts each add the full registration after the failed one.
    expected.insert(expected.end(), FULL_REGISTRATION.begin(), FULL_REGISTRATION.end());
    expected.insert(expected.end(), FULL_REGISTRATION.begin(), FULL_REGISTRATION.end());
    EXPECT_EQ(statuses.wait_for(expected.size()), expected);
}

namespace {

// How to set up the server before the disconnect, and the log channel and message expected for it.
struct DisconnectCase {
    std::string name;
    std::function<void(SimServer&)> arrange;
    std::string channel;  // empty: nothing is logged
    std::string message;
};

void PrintTo(const DisconnectCase& c, std::ostream* out) {
    *out << c.name;
}

class Disconnect : public ConnectionProtocolTest,
                   public ::testing::WithParamInterface<DisconnectCase> {};

}  // namespace

// Problems with the farewell are only logged: the error state stays no_error and the status stays
// connected.
TEST_P(Disconnect, OnlyLogsProblems) {
    const auto& param = GetParam();
    ASSERT_NE(establish(basic_info()), nullptr);
    const auto id = protocol.get_connection_id();
    // Arranged after registration so the fault or restart affects only DISCONNECT.
    param.arrange(server);

    // Captured from here on, so only records from disconnecting are checked.
    test_support::LogCapture log;
    protocol.disconnect_from_server();

    const auto disconnects = server.log().entries(ipc_tools::DISCONNECT);
    ASSERT_EQ(disconnects.size(), 1u);
    // DISCONNECT carries the id issued at registration.
    EXPECT_EQ(disconnects[0].connection_id, id);
    EXPECT_EQ(protocol.error_state().code, ConnectionError::no_error);
    EXPECT_EQ(state.get_status(), ClientStatus::connected);  // the engine's business
    if (param.channel.empty()) {
        for (const auto& record : log.records()) {
            EXPECT_EQ(record.channel, "verbose") << record.message;
        }
        // A clean disconnect logs only verbose records and the server forgets the id.
        EXPECT_TRUE(server.connection_ids().empty());
    } else {
        EXPECT_TRUE(logged(log, param.channel, param.message));
    }
}

// An unexpected reply is logged on info; a dropped request and a restarted server, which answers
// CLIENT_NOT_RECOGNISED, are logged on warning as timed_out.
INSTANTIATE_TEST_SUITE_P(
    Replies, Disconnect,
    ::testing::Values(
        DisconnectCase{"disconnected", [](SimServer&) {}, "", ""},
        DisconnectCase{"unexpected_reply",
                       [](SimServer& s) {
                           s.faults().add(
                               Fault::reply(ipc_tools::DISCONNECT, ipc_tools::SHUTTING_DOWN));
                       },
                       "info",
                       "Could not disconnect from basecall server, invalid reply: "
                       "SHUTTING_DOWN"},
        DisconnectCase{"silent",
                       [](SimServer& s) { s.faults().add(Fault::dropped(ipc_tools::DISCONNECT)); },
                       "warning",
                       "Error disconnecting from server: [timed_out] Timeout waiting "
                       "for reply to request: DISCONNECT"},
        DisconnectCase{"server_restarted", [](SimServer& s) { s.restart(); }, "warning",
                       "Error disconnecting from server: [timed_out] Received "
                       "CLIENT_NOT_RECOGNISED from server. Treating as a server "
                       "restart."}),
    [](const ::testing::TestParamInfo<DisconnectCase>& info) { return info.param.name; });

// A stop raised once the farewell is out, while its reply is awaited: the reply is still
// taken. The server holds the reply back for less than the stop's grace, and the stop comes
// as soon as the server has the request.
TEST_F(ConnectionProtocolTest, AStopRaisedWhileTheFarewellIsAwaitedStillTakesItsReply) {
    // A poll longer than the grace, as with the default request time-out: the grace counts.
    protocol.set_connection_params(server.address(), 2000);
    ASSERT_NE(establish(basic_info()), nullptr);
    const auto id = protocol.get_connection_id();
    auto stop = std::make_shared<common::synchronisation::StopSignal>();
    protocol.set_stop_signal(stop);
    // The reply is held back 120 ms, long enough for the stopper to raise the stop while it is
    // awaited.
    server.faults().add(Fault::delayed(ipc_tools::DISCONNECT, std::chrono::milliseconds(120)));
    std::thread stopper([&] {
        // Waits until the server has logged the request, so the stop falls between send and reply.
        server.log().wait_for_count(ipc_tools::DISCONNECT, 1, std::chrono::seconds(5));
        stop->raise();
    });

    test_support::LogCapture log;
    protocol.disconnect_from_server();
    stopper.join();

    // Only verbose records: no warning, so the delayed reply was received and accepted.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.channel, "verbose") << record.message;
    }
    const auto disconnects = server.log().entries(ipc_tools::DISCONNECT);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].connection_id, id);
    // The server answered DISCONNECTED to the one request it received.
    EXPECT_EQ(disconnects[0].reply, ipc_tools::DISCONNECTED);
}

// However long a poll is, a stop leaves the farewell only its grace: a server that never
// answers costs a quarter of a second after the stop, not four polls. Whether the stop came
// before the farewell or while it was awaited, the outcome is the same time-out.
TEST_F(ConnectionProtocolTest, AStopBoundsTheFarewellsWaitToItsGrace) {
    // Runs once with the stop raised before disconnecting and once with it raised while the reply
    // is awaited.
    for (const bool stop_first : {true, false}) {
        SCOPED_TRACE(stop_first ? "stop before the farewell" : "stop while it is awaited");
        // Cleared so the DISCONNECT count below covers this iteration only.
        server.log().clear();
        protocol.set_connection_params(server.address(), 60'000);  // four polls: four minutes
        auto stop = std::make_shared<common::synchronisation::StopSignal>();
        // Each iteration sets its own signal before registering.
        protocol.set_stop_signal(stop);
        // Registration runs before the fault is added, so only DISCONNECT is dropped.
        ASSERT_NE(establish(basic_info()), nullptr);
        server.faults().add(Fault::dropped(ipc_tools::DISCONNECT));
        if (stop_first) {
            stop->raise();
        }
        std::thread stopper([&] {
            server.log().wait_for_count(ipc_tools::DISCONNECT, 1, std::chrono::seconds(5));
            stop->raise();
        });

        test_support::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        protocol.disconnect_from_server();
        const auto took = std::chrono::steady_clock::now() - start;
        stopper.join();

        // Twenty seconds is far below even one 60 s poll, so the wait was bounded by the grace,
        // not by the poll.
        EXPECT_LT(took, std::chrono::seconds(20));
        EXPECT_TRUE(logged(log, "warning",
                           "Error disconnecting from server: [timed_out] Timeout waiting for "
                           "reply to request: DISCONNECT"));
        // One request only: after the stop the farewell is not resent.
        EXPECT_EQ(server.log().count(ipc_tools::DISCONNECT), 1u);
    }
}
