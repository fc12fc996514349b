/*
 * Tests RequestBroker from three sides. First, table-driven checks of address and port parsing
 * that need no socket. Second, contract refusals on a broker that is unprepared or given an
 * invalid request. Third, exchanges with a SimServer bound to a free local TCP port, where
 * per-type faults drop, delay, replace or split replies. Each BrokerTest starts the server before
 * prepare_connection, because the bound address is only known afterwards. The tests check the
 * exception type and text, whether the request and reply were emptied, and that a following
 * ordinary request still succeeds. The stop-signal tests set a StopSignal on the broker and show
 * how ordinary, committed and final requests each react to it, followed by the StopSignal's own
 * wait rules.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include "ipc/request_broker.h"
#include "testing/sim_server.h"

namespace {

using namespace std::chrono_literals;
using ipc_tools::Message;
using ipc_tools::RequestBroker;
using plinx_testing::Fault;
using plinx_testing::Malformed;
using plinx_testing::SimServer;

// One poll. Exchanges that must succeed get a generous poll (it costs nothing when the
// server answers, and the suite runs on loaded machines); a silent server gets a short one.
constexpr unsigned POLL_MS = 1000;
// With four polls per request, a silent server fails after about 4 × 20 = 80 ms, which keeps the
// timeout test short.
constexpr unsigned SILENT_POLL_MS = 20;

// Gives the name of a message's type, as the error texts spell it.
std::string type_name(const Message& message) {
    return ipc_tools::message_type_as_string(message.type);
}

// ----------------------------------------------------------------------------------------
// Address forms: no socket needed.

struct AddressCase {
    // Also serves as the gtest test name.
    std::string name;
    std::string address;
    std::string endpoint;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const AddressCase& c) {
    return os << c.name;
}

const std::vector<AddressCase> ADDRESS_CASES = {
    {"IpcUnchanged", "ipc:///tmp/x/server.sock", "ipc:///tmp/x/server.sock"},
    {"IpcSchemeOnly", "ipc://", "ipc://"},
    {"HostAndPort", "10.0.0.1:5555", "tcp://10.0.0.1:5555"},
    {"NamedHostAndPort", "basecaller:5555", "tcp://basecaller:5555"},
    {"BarePort", "5555", "tcp://localhost:5555"},
    {"Empty", "", "tcp://localhost:"},
    {"TcpUnchanged", "tcp://h:1", "tcp://h:1"},
    {"TcpWildcardUnchanged", "tcp://127.0.0.1:*", "tcp://127.0.0.1:*"},
    {"OtherTransportUnchanged", "inproc://server", "inproc://server"},
    {"ShortIpcPrefix", "ipc:/", "tcp://ipc:/"},
    {"NoSchemeBeforeSeparator", "://h:1", "tcp://://h:1"},
    {"SchemeStartsWithDigit", "1tcp://h:1", "tcp://1tcp://h:1"},
    {"SeparatorAfterHostAndPort", "h:1://x", "tcp://h:1://x"},
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, GeneratesEndpoint) {
    EXPECT_EQ(RequestBroker::generate_server_address(GetParam().address), GetParam().endpoint);
}

INSTANTIATE_TEST_SUITE_P(Forms, AddressTest, ::testing::ValuesIn(ADDRESS_CASES),
                         [](const auto& info) { return info.param.name; });

struct PortCase {
    std::string name;
    std::string text;
    unsigned port;  // 0: no port
};

std::ostream& operator<<(std::ostream& os, const PortCase& c) {
    return os << c.name;
}

class PortTest : public ::testing::TestWithParam<PortCase> {};

// tcp_port_number yields 0 for anything but plain decimal digits in 1..65535. "99999" would be
// 34463 if cut to 16 bits, and "4294967297" would be 1 if cut to 32 bits. Both must give 0, not a
// valid-looking port. Leading zeros are accepted: "00080" gives 80.
TEST_P(PortTest, OnlyADecimalNumberFromOneTo65535IsAPort) {
    EXPECT_EQ(ipc_tools::tcp_port_number(GetParam().text), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PortTest,
    ::testing::Values(PortCase{"Lowest", "1", 1}, PortCase{"Highest", "65535", 65535},
                      PortCase{"LeadingZeros", "00080", 80}, PortCase{"Zero", "0", 0},
                      PortCase{"AboveRange", "65536", 0}, PortCase{"WrapsIn16Bits", "99999", 0},
                      PortCase{"WrapsIn32Bits", "4294967297", 0}, PortCase{"Empty", "", 0},
                      PortCase{"Sign", "+80", 0}, PortCase{"Negative", "-1", 0},
                      PortCase{"Blank", "80 ", 0}, PortCase{"Address", "127.0.0.1", 0},
                      PortCase{"Wildcard", "*", 0}),
    [](const auto& info) { return info.param.name; });

// ----------------------------------------------------------------------------------------
// Misuse.

TEST(BrokerContract, SendBeforePrepareIsRefusedAndKeepsTheRequest) {
    // A default-constructed broker has no socket. The refusal comes before the request is touched,
    // so it keeps its type and payload.
    RequestBroker broker;
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    try {
        broker.send_request(request, reply);
        FAIL() << "sent without a socket";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Contract violation. null socket");
    }
    EXPECT_EQ(request.type, ipc_tools::GET_STATE);
    EXPECT_FALSE(request.empty());
}

TEST(BrokerContract, EmptyOrUnsetRequestIsRefused) {
    RequestBroker broker;
    broker.prepare_connection("127.0.0.1:1", POLL_MS);  // connecting is lazy: no server needed
    Message reply;

    Message empty;
    empty.type = ipc_tools::GET_STATE;
    // The check on the text sits inside EXPECT_THROW and rethrows, so both the message and the
    // exception type are verified.
    EXPECT_THROW(
        try { broker.send_request(empty, reply); } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Contract violation. invalid request");
            throw;
        },
        std::logic_error);

    // A genuine flatbuffer with a default MessageData has type UNSET. It is refused even though it
    // carries a payload, and the payload is left in place.
    flatbuffers::FlatBufferBuilder builder;
    plinx_ipc::FinishMessageDataBuffer(builder, plinx_ipc::CreateMessageData(builder));
    Message unset(builder);
    ASSERT_EQ(unset.type, ipc_tools::UNSET);
    EXPECT_THROW(broker.send_request(unset, reply), std::logic_error);
    EXPECT_FALSE(unset.empty()) << "a refused request keeps its payload";
}

// ----------------------------------------------------------------------------------------
// Exchanges with the simulated server.

class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The "*" port lets the server pick a free port. address() reports the bound endpoint, so
        // prepare_connection must come after start.
        m_server.start("tcp://127.0.0.1:*");
        m_broker.prepare_connection(m_server.address(), POLL_MS);
    }

    // One request that the server answers normally; proves the socket is usable.
    void expect_usable() {
        // A fresh request on every call, because a successful send leaves its request empty.
        Message request(ipc_tools::GET_STATE, "", 0, "");
        Message reply;
        ASSERT_NO_THROW(m_broker.send_request(request, reply));
        EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
    }

    SimServer m_server;
    RequestBroker m_broker;
};

TEST_F(BrokerTest, ExchangesOneRequestAndOneReply) {
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    // A request that was answered is spent: emptied and reset to UNSET. The server saw it exactly
    // once.
    m_broker.send_request(request, reply);
    EXPECT_TRUE(request.empty());
    EXPECT_EQ(request.type, ipc_tools::UNSET);
    EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
    EXPECT_EQ(m_server.log().count(ipc_tools::GET_STATE), 1u);
    expect_usable();
}

// What the engine relies on: the refusal is a std::system_error (EINVAL), so it becomes
// `failed` like ZeroMQ's own refusals, and it happens before anything is replaced.
TEST_F(BrokerTest, AddressWithoutAUsablePortIsRefusedAndTheSocketStays) {
    try {
        // 99999 is not a port by the PortTest rules. The refusal is an InvalidAddress (a
        // std::system_error carrying EINVAL) that quotes the address. Because it is thrown before
        // the socket is replaced, expect_usable still succeeds.
        m_broker.prepare_connection("127.0.0.1:99999", POLL_MS);
        FAIL() << "a port above 65535 was taken";
    } catch (const std::system_error& e) {
        EXPECT_NE(dynamic_cast<const ipc_tools::InvalidAddress*>(&e), nullptr);
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
        EXPECT_NE(std::string(e.what()).find("'127.0.0.1:99999'"), std::string::npos) << e.what();
    }
    expect_usable();
}

TEST_F(BrokerTest, SilentServerTimesOutAfterFourPollsThenNeedsPrepare) {
    // Re-prepares with the short poll. The dropped fault means GET_STATE is never answered.
    m_broker.prepare_connection(m_server.address(), SILENT_POLL_MS);
    m_server.faults().add(Fault::dropped(ipc_tools::GET_STATE));
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    const auto start = std::chrono::steady_clock::now();
    try {
        m_broker.send_request(request, reply);
        FAIL() << "got a reply from a silent server";
    } catch (const ipc_tools::TimeoutError& e) {
        EXPECT_STREQ(e.what(), "Timeout waiting for reply to request: GET_STATE");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Four polls of 20 ms are 80 ms, and 75 ms leaves 5 ms for timer coarseness.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4 * SILENT_POLL_MS - 5));
    EXPECT_TRUE(request.empty()) << "the request is spent once it was handed to the socket";

    // The REQ socket still waits for the lost reply and refuses another send.
    Message again(ipc_tools::GET_STATE, "", 0, "");
    // The failed send still leaves its request empty.
    EXPECT_THROW(m_broker.send_request(again, reply), zmq::error_t);
    EXPECT_TRUE(again.empty());

    // A new prepare_connection replaces the stuck socket, after which an ordinary exchange works
    // again.
    m_broker.prepare_connection(m_server.address(), POLL_MS);
    expect_usable();
}

TEST_F(BrokerTest, ReplyDuringALaterPollIsTaken) {
    // The reply misses the first poll and lands in a later one.
    m_broker.prepare_connection(m_server.address(), 200);
    // The reply comes after 300 ms, past the first 200 ms poll but inside the second (200 to 400
    // ms) and well within the four polls (800 ms).
    m_server.faults().add(Fault::delayed(ipc_tools::GET_STATE, 300ms));
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    m_broker.send_request(request, reply);
    EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
}

// Collects the messages of records on one channel, with the "Function" each names.
class ChannelCollector
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    explicit ChannelCollector(std::string channel) : m_channel(std::move(channel)) {}
    // Keeps only records on the chosen channel that have a message. A record without a "Function"
    // attribute is stored as an empty string so the two vectors stay aligned.
    void consume(const boost::log::record_view& record) {
        const auto channel = boost::log::extract<std::string>("Channel", record);
        const auto message = boost::log::extract<std::string>("Message", record);
        const auto function = boost::log::extract<std::string>("Function", record);
        if (channel && *channel == m_channel && message) {
            // consume runs on the logging thread while messages() and functions() are read from
            // the test thread, so all three hold this mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(*message);
            m_functions.push_back(function ? *function : std::string());
        }
    }
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<std::string> functions() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_functions;
    }

private:
    const std::string m_channel;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_functions;
};

TEST_F(BrokerTest, ClientNotRecognisedIsATimeoutWithOneInfoRecord) {
    // The sink is added to the global logging core and removed at the end, before its contents are
    // compared, so later tests do not feed it.
    auto collector = boost::make_shared<ChannelCollector>("info");
    auto sink =
        boost::make_shared<boost::log::sinks::synchronous_sink<ChannelCollector>>(collector);
    boost::log::core::get()->add_sink(sink);

    m_server.faults().add(
        Fault::reply(ipc_tools::GET_NEXT_CALLED_BLOCK, ipc_tools::CLIENT_NOT_RECOGNISED));
    // CLIENT_NOT_RECOGNISED is turned into a TimeoutError with the fixed text below, not handed
    // back as a reply. The reply object still ends up with that type.
    Message request(ipc_tools::GET_NEXT_CALLED_BLOCK, "gone", 7, "");
    Message reply;
    const std::string text =
        "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart.";
    try {
        m_broker.send_request(request, reply);
        FAIL() << "CLIENT_NOT_RECOGNISED passed as a reply";
    } catch (const ipc_tools::TimeoutError& e) {
        EXPECT_EQ(e.what(), text);
    }
    EXPECT_EQ(reply.type, ipc_tools::CLIENT_NOT_RECOGNISED) << "the reply is kept";
    boost::log::core::get()->remove_sink(sink);
    EXPECT_EQ(collector->messages(), std::vector<std::string>{text});
    // The signature's spelling of std::string depends on the compiler.
    ASSERT_EQ(collector->functions().size(), 1u);
    // rfind with position 0 is a starts-with check. Only the fixed head and tail of the signature
    // are compared, because the compiler's spelling of std::string sits between them.
    EXPECT_EQ(collector->functions()[0].rfind(
                  "void ipc_tools::RequestBroker::fetch_and_validate_reply(const ", 0),
              0u)
        << collector->functions()[0];
    EXPECT_NE(collector->functions()[0].find("string&, ipc_tools::Message&)"), std::string::npos)
        << collector->functions()[0];
    expect_usable();
}

TEST_F(BrokerTest, BadRequestCarriesTheServersReason) {
    // Two faults for LOAD_CONFIG: one replies with no reason, and one carries "no such thing" and
    // is given .on(2). The two sends below expect exactly those two texts in turn.
    m_server.faults().add(Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::BAD_REQUEST));
    m_server.faults().add(
        Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::BAD_REQUEST, 0, "no such thing").on(2));
    Message reply;

    Message first(ipc_tools::LOAD_CONFIG, "", 0, "cfg");
    try {
        m_broker.send_request(first, reply);
        FAIL();
    } catch (const ipc_tools::BadRequest& e) {
        // With an empty reason the text still ends in ". ".
        EXPECT_STREQ(e.what(), "Bad request message: LOAD_CONFIG. ");
    }
    Message second(ipc_tools::LOAD_CONFIG, "", 0, "cfg");
    try {
        m_broker.send_request(second, reply);
        FAIL();
    } catch (const ipc_tools::BadRequest& e) {
        EXPECT_STREQ(e.what(), "Bad request message: LOAD_CONFIG. no such thing");
    }
    expect_usable();
}

// Replies that are not messages of this protocol.
struct ForeignReplyCase {
    std::string name;
    Fault fault;
    // UNSET where the reply is rejected before its type could be read. INVALID_PROTOCOL where the
    // reply does not carry this protocol's identifier.
    std::string reply_text;  // the type name the error reports
    bool unverifiable;       // fails before a payload is adopted
};

std::ostream& operator<<(std::ostream& os, const ForeignReplyCase& c) {
    return os << c.name;
}

// Every case here is unverifiable except PayloadMissing, which is the only one allowed to leave
// something in the reply.
const std::vector<ForeignReplyCase> FOREIGN_REPLIES = {
    {"FiveBytes", Fault::short_reply(ipc_tools::CONNECT), "UNSET", true},
    {"Empty", Fault::raw(ipc_tools::CONNECT, ""), "UNSET", true},
    {"WrongIdentifier", Fault::wrong_identifier(ipc_tools::CONNECT), "INVALID_PROTOCOL", true},
    {"PlainText", Fault::raw(ipc_tools::CONNECT, "HTTP/1.1 400 Bad Request"), "INVALID_PROTOCOL",
     true},
    {"IdentifierOnly",
     Fault::raw(ipc_tools::CONNECT, std::string("\x08\0\0\0"
                                                "0007",
                                                8)),
     "UNSET", true},
    {"Truncated", Fault::malformed_reply(ipc_tools::CONNECT, Malformed::truncated), "UNSET", true},
    {"RootOutOfRange",
     Fault::malformed_reply(ipc_tools::CONNECT, Malformed::root_offset_out_of_range), "UNSET",
     true},
    {"PayloadMissing", Fault::malformed_reply(ipc_tools::CONNECT, Malformed::payload_missing),
     "UNSET", false},
};

class ForeignReplyTest : public BrokerTest,
                         public ::testing::WithParamInterface<ForeignReplyCase> {};

TEST_P(ForeignReplyTest, IsABadReplyAndTheSocketStaysUsable) {
    m_server.faults().add(GetParam().fault);
    // CONNECT is used so that the faults, all keyed to CONNECT, apply.
    Message request(ipc_tools::CONNECT, "", 1,
                    "cfg:>timeout_interval=1>client_name=>alignment_type=:::");
    Message reply;
    try {
        m_broker.send_request(request, reply);
        FAIL() << "accepted a reply of type " << type_name(reply);
    } catch (const ipc_tools::BadReply& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not interpret message from server for request: CONNECT. Reply: " +
                      GetParam().reply_text);
    }
    // The type the error names is also the type left on the reply.
    EXPECT_EQ(type_name(reply), GetParam().reply_text);
    if (GetParam().unverifiable) {
        EXPECT_TRUE(reply.empty()) << "nothing of an unverifiable reply is kept for reading";
        EXPECT_EQ(reply.get_message_data(), nullptr);
    }
    expect_usable();
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignReplyTest, ::testing::ValuesIn(FOREIGN_REPLIES),
                         [](const auto& info) { return info.param.name; });

// SHUTTING_DOWN is returned as an ordinary reply. send_request leaves judging it to the caller.
TEST_F(BrokerTest, OtherReplyTypesAreTheCallersBusiness) {
    m_server.faults().add(Fault::reply(ipc_tools::GET_STATE, ipc_tools::SHUTTING_DOWN));
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    m_broker.send_request(request, reply);
    EXPECT_EQ(reply.type, ipc_tools::SHUTTING_DOWN);
}

TEST_F(BrokerTest, HeartbeatOnlyWhenQuiet) {
    // Load and register to get a connection id the server knows.
    Message load(ipc_tools::LOAD_CONFIG, "", 0, "dna_r9.4.1_450bps_fast");
    Message loaded;
    m_broker.send_request(load, loaded);
    ASSERT_EQ(loaded.type, ipc_tools::SUCCESS);
    Message connect(ipc_tools::CONNECT, "", 1,
                    "dna_r9.4.1_450bps_fast:>timeout_interval=15000>client_name=t"
                    ">alignment_type=auto:::");
    Message connected;
    m_broker.send_request(connect, connected);
    ASSERT_EQ(connected.type, ipc_tools::CONNECTED);
    const std::string id =
        connected.get_message_data()->content_as_SimpleReplyData()->text()->str();

    // Just sent a request: nothing goes out.
    m_broker.ping_server_if_quiet(id);
    EXPECT_EQ(m_server.log().count(ipc_tools::HEARTBEAT_PING), 0u);

    // A new broker has never sent anything, so it is quiet.
    RequestBroker fresh;
    fresh.prepare_connection(m_server.address(), POLL_MS);
    fresh.ping_server_if_quiet(id);
    const auto pings = m_server.log().entries(ipc_tools::HEARTBEAT_PING);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].connection_id, id);
    EXPECT_EQ(pings[0].reply, ipc_tools::HEARTBEAT_ECHO);
    // The ping itself counts as recent traffic, so a second call right after it sends nothing. The
    // count stays at one.
    fresh.ping_server_if_quiet(id);
    EXPECT_EQ(m_server.log().count(ipc_tools::HEARTBEAT_PING), 1u);
}

TEST_F(BrokerTest, HeartbeatAnsweredWithAnythingElseIsInvalidResponse) {
    // Any answer to a ping other than HEARTBEAT_ECHO raises InvalidResponse, which names both the
    // expected and the received type.
    m_server.faults().add(Fault::reply(ipc_tools::HEARTBEAT_PING, ipc_tools::RAW_BLOCK_ACCEPTED));
    RequestBroker fresh;
    fresh.prepare_connection(m_server.address(), POLL_MS);
    try {
        fresh.ping_server_if_quiet("conn");
        FAIL();
    } catch (const ipc_tools::InvalidResponse& e) {
        EXPECT_STREQ(e.what(),
                     "invalid response from server, expected: HEARTBEAT_ECHO, received: "
                     "RAW_BLOCK_ACCEPTED");
    }
}

TEST(BrokerIpc, ExchangesOverAnIpcPath) {
    char pattern[] = "/tmp/plinx_ipc_test_XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place, so dir is the created directory.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        SimServer server;
        server.start("ipc://" + dir + "/server.sock");
        RequestBroker broker;
        broker.prepare_connection(server.address(), POLL_MS);
        Message request(ipc_tools::GET_STATE, "", 0, "");
        Message reply;
        broker.send_request(request, reply);
        EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
    }
    std::filesystem::remove_all(dir);
}

// ----------------------------------------------------------------------------------------
// A reply in several parts is not a reply of this protocol.

TEST_F(BrokerTest, MultiPartReplyIsUnreadableAndTheSocketStaysUsable) {
    // The server answers GET_STATE with two message parts. The broker must reject the reply and
    // leave it empty and UNSET.
    m_server.faults().add(Fault::two_part_reply(ipc_tools::GET_STATE));
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    try {
        m_broker.send_request(request, reply);
        FAIL() << "accepted a two-part reply";
    } catch (const ipc_tools::BadReply& e) {
        EXPECT_STREQ(e.what(),
                     "Could not interpret message from server for request: GET_STATE. "
                     "Reply: UNSET");
    }
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(reply.type, ipc_tools::UNSET);
    // Both parts were taken off the socket: the next exchange gets its own reply.
    expect_usable();
    // A second exchange checks that the first was not handed the stray second part.
    expect_usable();
}

// ----------------------------------------------------------------------------------------
// Stopping: a raised stop signal ends the wait for a reply at once, whatever the poll length.

TEST_F(BrokerTest, StopWhileAwaitingAReplyInterruptsAndTheBrokerStaysUsable) {
    auto stop = std::make_shared<common::synchronisation::StopSignal>();
    // A four-minute wait could only end inside the 10 s limit because of the stop.
    m_broker.prepare_connection(m_server.address(), 60'000);  // four polls: four minutes
    m_broker.set_stop_signal(stop);
    m_server.faults().add(Fault::dropped(ipc_tools::GET_STATE));
    std::thread stopper([&] {
        // The stop is raised only once the server has logged the request, so the raise falls
        // during the wait for the reply.
        m_server.log().wait_for_count(ipc_tools::GET_STATE, 1, 5s);
        stop->raise();
    });
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(m_broker.send_request(request, reply), ipc_tools::Interrupted);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(request.empty());

    // Once stopped, a request does not even leave...
    Message later(ipc_tools::GET_STATE, "", 0, "");
    // The stop stays raised, so this request is refused before it is sent, and the server's count
    // stays at one.
    EXPECT_THROW(m_broker.send_request(later, reply), ipc_tools::Interrupted);
    EXPECT_EQ(m_server.log().count(ipc_tools::GET_STATE), 1u);
    // ...but the farewell does, on the fresh socket, and its reply is taken.
    Message farewell(ipc_tools::GET_STATE, "", 0, "");
    // Allowed 1000 ms of grace. This does not fail even though the stop is still raised.
    ASSERT_NO_THROW(m_broker.send_final_request(farewell, reply, 1000ms));
    EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
}

TEST_F(BrokerTest, OnSentRunsOnceTheRequestIsOutNotAfterItsReplyNorWhenNothingLeaves) {
    // The 200 ms delay separates the moment of sending from the moment of the reply.
    m_server.faults().add(Fault::delayed(ipc_tools::GET_STATE, 200ms));
    int calls = 0;
    std::chrono::steady_clock::time_point sent_at;
    const std::function<void()> on_sent = [&] {
        ++calls;
        sent_at = std::chrono::steady_clock::now();
    };
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    m_broker.send_request(request, reply, on_sent);
    const auto returned_at = std::chrono::steady_clock::now();
    EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
    EXPECT_EQ(calls, 1);
    // The reply was held back: the call came while it was awaited, not once it was in.
    EXPECT_GE(returned_at - sent_at, 150ms);

    auto stop = std::make_shared<common::synchronisation::StopSignal>();
    m_broker.set_stop_signal(stop);
    // Raised before the send, so nothing leaves and on_sent is not called: calls stays at one.
    stop->raise();
    Message refused(ipc_tools::GET_STATE, "", 0, "");
    EXPECT_THROW(m_broker.send_request(refused, reply, on_sent), ipc_tools::Interrupted);
    EXPECT_EQ(calls, 1);
}

// A committed request (a registration) does not leave once a stop is raised, but once it has
// left, a stop does not abandon it: its reply is awaited for the full four polls.
TEST_F(BrokerTest, CommittedRequestIsSeenThroughOnceSentAndNotSentAfterAStop) {
    m_broker.prepare_connection(m_server.address(), 500);  // four polls: 2 s
    auto stop = std::make_shared<common::synchronisation::StopSignal>();
    m_broker.set_stop_signal(stop);
    // The GET_STATE reply comes 300 ms late, so the stop is raised while that committed request is
    // outstanding. GET_CONFIGS is never answered.
    m_server.faults().add(Fault::delayed(ipc_tools::GET_STATE, 300ms));
    m_server.faults().add(Fault::dropped(ipc_tools::GET_CONFIGS));
    std::thread stopper([&] {
        m_server.log().wait_for_count(ipc_tools::GET_STATE, 1, 5s);
        stop->raise();
    });
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    // The stop was raised after the server had the request, yet the call returns the delayed reply
    // instead of throwing Interrupted.
    EXPECT_NO_THROW(m_broker.send_committed_request(request, reply));
    stopper.join();
    EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);

    // Raised before it: nothing leaves.
    Message refused(ipc_tools::GET_STATE, "", 0, "");
    EXPECT_THROW(m_broker.send_committed_request(refused, reply), ipc_tools::Interrupted);
    EXPECT_EQ(m_server.log().count(ipc_tools::GET_STATE), 1u);

    // Sent before the stop and never answered: it times out; the stop does not cut it short.
    auto unanswered_stop = std::make_shared<common::synchronisation::StopSignal>();
    m_broker.set_stop_signal(unanswered_stop);
    // A new stop signal and a reset come before the next committed request, which must be sent.
    m_broker.reset();
    std::thread late_stopper([&] {
        m_server.log().wait_for_count(ipc_tools::GET_CONFIGS, 1, 5s);
        unanswered_stop->raise();
    });
    Message unanswered(ipc_tools::GET_CONFIGS, "", 0, "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(m_broker.send_committed_request(unanswered, reply), ipc_tools::TimeoutError);
    late_stopper.join();
    // Four polls of 500 ms are 2000 ms; 1900 ms leaves 100 ms of slack. A shorter wait would mean
    // the stop cut the request short.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

// The farewell is never abandoned by the stop: a stop, raised before it or while its reply
// is awaited, leaves it its grace (the reply is taken if it comes within it) and no more.
struct FarewellCase {
    const char* name;
    bool raise_before;                      // raised before the farewell is sent
    bool raise_while_sent;                  // raised once the server has the farewell
    std::chrono::milliseconds reply_delay;  // 0: the server never answers
    bool answered;
};

// Lets gtest print a case by its name.
void PrintTo(const FarewellCase& c, std::ostream* os) {
    *os << c.name;
}

class Farewell : public BrokerTest, public ::testing::WithParamInterface<FarewellCase> {};

TEST_P(Farewell, IsGivenItsGraceAfterAStop) {
    const FarewellCase& c = GetParam();
    constexpr auto GRACE = 1000ms;
    // With 60 s polls, any failure that comes within the 20 s limit below must come from the
    // grace, not from the polls.
    m_broker.prepare_connection(m_server.address(), 60'000);  // four polls: four minutes
    auto stop = std::make_shared<common::synchronisation::StopSignal>();
    m_broker.set_stop_signal(stop);
    // A zero delay means the server drops the request instead of answering it.
    m_server.faults().add(c.reply_delay.count() > 0
                              ? Fault::delayed(ipc_tools::GET_STATE, c.reply_delay)
                              : Fault::dropped(ipc_tools::GET_STATE));
    if (c.raise_before) {
        stop->raise();
    }
    // The thread is always created so it can always be joined. It raises the stop only in the
    // cases that ask for a raise while the reply is awaited.
    std::thread stopper([&] {
        if (c.raise_while_sent) {
            m_server.log().wait_for_count(ipc_tools::GET_STATE, 1, 5s);
            stop->raise();
        }
    });
    Message request(ipc_tools::GET_STATE, "", 0, "");
    Message reply;
    const auto start = std::chrono::steady_clock::now();
    if (c.answered) {
        EXPECT_NO_THROW(m_broker.send_final_request(request, reply, GRACE));
        EXPECT_EQ(reply.type, ipc_tools::RETURN_STATE);
    } else {
        EXPECT_THROW(m_broker.send_final_request(request, reply, GRACE), ipc_tools::TimeoutError);
    }
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // Even when the stop was raised before the call, the farewell reaches the server exactly once.
    EXPECT_EQ(m_server.log().count(ipc_tools::GET_STATE), 1u);
}

// A 300 ms reply fits within the 1000 ms grace and is taken. A silent server ends in TimeoutError
// after the grace. A 1500 ms reply exceeds the grace but is still taken when no stop is raised.
INSTANTIATE_TEST_SUITE_P(
    Stops, Farewell,
    ::testing::Values(FarewellCase{"StoppedBeforeSilentServer", true, false, 0ms, false},
                      FarewellCase{"StoppedWhileAwaitedSilentServer", false, true, 0ms, false},
                      FarewellCase{"StoppedBeforeLateReply", true, false, 300ms, true},
                      FarewellCase{"StoppedWhileAwaitedLateReply", false, true, 300ms, true},
                      // Without a stop the farewell is an ordinary request: no grace applies.
                      FarewellCase{"NotStoppedReplyLaterThanTheGrace", false, false, 1500ms, true}),
    [](const ::testing::TestParamInfo<FarewellCase>& info) {
        return std::string(info.param.name);
    });

// A wait that is not cut short lasts its whole duration, never a fraction of a millisecond
// less: the engine paces its registration attempts with it.
TEST(StopSignal, WaitNotRaisedLastsAtLeastItsDuration) {
    common::synchronisation::StopSignal stop;
    // Fifty rounds each of 1, 2 and 5 ms. A single round that ends early fails the test.
    for (const auto duration : {1ms, 2ms, 5ms}) {
        for (int round = 0; round < 50; ++round) {
            const auto start = std::chrono::steady_clock::now();
            // wait_for returns false when the wait ran its full length without a raise.
            ASSERT_FALSE(stop.wait_for(duration));
            ASSERT_GE(std::chrono::steady_clock::now() - start, duration) << round;
        }
    }
}

TEST(StopSignal, WaitEndsWhenRaisedFromAnotherThreadAndStaysRaised) {
    common::synchronisation::StopSignal stop;
    EXPECT_FALSE(stop.raised());
    // Before any raise, a short wait returns false.
    EXPECT_FALSE(stop.wait_for(1ms));
    std::thread raiser([&] { stop.raise(); });
    // A raise from another thread ends an hour-long wait and returns true.
    EXPECT_TRUE(stop.wait_for(std::chrono::hours(1)));
    raiser.join();
    // Raising again is allowed, and the signal stays raised. wait_for(0ms) then returns true at
    // once.
    stop.raise();
    EXPECT_TRUE(stop.raised());
    EXPECT_TRUE(stop.wait_for(0ms));
}

}  // namespace
