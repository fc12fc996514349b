// The server's answers without a socket: one request in, one reply out, for a client that
// registered with the fast configuration, one that never did, and requests a real client
// gets wrong.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/request_handlers.h"

namespace plinx_testing {
namespace {

using ipc_tools::MessageType;

// Only FAST is loaded in SetUp; HAC stays unloaded so that connecting with it is refused.
const std::string FAST = "dna_r9.4.1_450bps_fast";
const std::string HAC = "dna_r9.4.1_450bps_modbases_hac";

// connection_string(FAST) is
// "dna_r9.4.1_450bps_fast:>timeout_interval=15000>client_name=handler_test>alignment_type=auto:::".
// With kits, the trailing "::" becomes "KITS:false:".
std::string connection_string(const std::string& config, const std::string& kits = {}) {
    return config + ":>timeout_interval=15000>client_name=handler_test>alignment_type=auto:" +
           (kits.empty() ? std::string("::") : kits + ":false:");
}

// Chooses the id a request carries: registered uses the one returned by CONNECT, stranger a
// made-up "sim-9-9", none the empty string.
enum class Sender { registered, stranger, none };

// One request (type, sender, value, text) and the reply type, value and, optionally, text expected
// back.
struct HandlerCase {
    std::string name;
    MessageType request;
    Sender sender;
    uint32_t value;
    std::string text;
    MessageType reply;
    uint32_t reply_value;
    std::string reply_text;  ///< checked when not empty
};

std::ostream& operator<<(std::ostream& os, const HandlerCase& c) {
    return os << c.name;
}

class Handlers : public ::testing::TestWithParam<HandlerCase> {
protected:
    // Loads FAST and then connects; the text of the CONNECTED reply is the client id. A failed
    // ASSERT here stops the test before its body runs.
    void SetUp() override {
        ASSERT_EQ(answer(ipc_tools::LOAD_CONFIG, {}, 0, FAST).type, ipc_tools::SUCCESS);
        const SimReply connected = answer(ipc_tools::CONNECT, {}, 0, connection_string(FAST));
        ASSERT_EQ(connected.type, ipc_tools::CONNECTED);
        m_id = connected.text;
    }

    // Sends one Message straight to the handlers and returns their reply, with no socket involved.
    SimReply answer(MessageType type, const std::string& id, uint32_t value,
                    const std::string& text) {
        return m_handlers.handle(ipc_tools::Message(type, id, value, text));
    }

    // m_options must stay declared before m_handlers, since members initialize in declaration
    // order and m_handlers is built from it.
    SimServerOptions m_options;
    RequestHandlers m_handlers{m_options};
    std::string m_id;
};

// Every reply here must be sent. On a type mismatch the type is also printed by name.
TEST_P(Handlers, AnswerTheRequest) {
    const HandlerCase& c = GetParam();
    const std::string id = c.sender == Sender::registered ? m_id
                           : c.sender == Sender::stranger ? "sim-9-9"
                                                          : "";
    const SimReply reply = answer(c.request, id, c.value, c.text);
    EXPECT_TRUE(reply.send);
    EXPECT_EQ(reply.type, c.reply) << ipc_tools::message_type_as_string(reply.type);
    EXPECT_EQ(reply.value, c.reply_value);
    if (!c.reply_text.empty()) {
        EXPECT_EQ(reply.text, c.reply_text);
    }
}

// The lambda names each instance after its name field. Loading an already loaded config succeeds.
// A timeout of "soon" is reported as a barcoding-options parse failure, quoting the option text.
INSTANTIATE_TEST_SUITE_P(
    Requests, Handlers,
    ::testing::Values(HandlerCase{"ping", ipc_tools::HEARTBEAT_PING, Sender::registered, 0, "",
                                  ipc_tools::HEARTBEAT_ECHO, 0, ""},
                      HandlerCase{"ping_from_stranger", ipc_tools::HEARTBEAT_PING, Sender::stranger,
                                  0, "", ipc_tools::CLIENT_NOT_RECOGNISED, 0, ""},
                      HandlerCase{"pull_nothing_ready", ipc_tools::GET_FIRST_CALLED_BLOCK,
                                  Sender::registered, 0, "", ipc_tools::NONE_PENDING, 0, ""},
                      HandlerCase{"next_block_of_no_read", ipc_tools::GET_NEXT_CALLED_BLOCK,
                                  Sender::registered, 5, "", ipc_tools::BAD_REQUEST, 0,
                                  "No called read being returned with read tag 5"},
                      HandlerCase{"disconnect", ipc_tools::DISCONNECT, Sender::registered, 0, "",
                                  ipc_tools::DISCONNECTED, 0, ""},
                      HandlerCase{"load_unknown_config", ipc_tools::LOAD_CONFIG, Sender::none, 0,
                                  "nope", ipc_tools::REQUEST_FAILED, 0,
                                  "Unknown basecall config 'nope'"},
                      HandlerCase{"load_nothing", ipc_tools::LOAD_BED, Sender::none, 0, "",
                                  ipc_tools::REQUEST_FAILED, 0, "No bed file given"},
                      HandlerCase{"load_loaded_config", ipc_tools::LOAD_CONFIG, Sender::none, 0,
                                  FAST, ipc_tools::SUCCESS, 0, ""},
                      HandlerCase{"connect_config_not_loaded", ipc_tools::CONNECT, Sender::none, 0,
                                  connection_string(HAC), ipc_tools::INVALID_CONFIG, 0, ""},
                      HandlerCase{"connect_unknown_kit", ipc_tools::CONNECT, Sender::none, 0,
                                  connection_string(FAST, "NO-SUCH-KIT"),
                                  ipc_tools::INVALID_BARCODE_KIT, 0, ""},
                      HandlerCase{"connect_unparsable", ipc_tools::CONNECT, Sender::none, 0,
                                  FAST + ":>timeout_interval=soon:", ipc_tools::BAD_REQUEST, 0,
                                  "Failed to parse barcoding options in connection string: "
                                  ">timeout_interval=soon"},
                      HandlerCase{"terminate", ipc_tools::TERMINATE, Sender::none, 0, "",
                                  ipc_tools::SHUTTING_DOWN, 0, ""}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

// A default-constructed Message cannot be interpreted. The static describe labels it without
// needing any handler state.
TEST(HandlersUndecodable, AnswerBadRequest) {
    SimServerOptions options;
    RequestHandlers handlers(options);
    const ipc_tools::Message nothing;
    const SimReply reply = handlers.handle(nothing);
    EXPECT_EQ(reply.type, ipc_tools::BAD_REQUEST);
    EXPECT_EQ(reply.text, "Could not interpret request");
    EXPECT_EQ(RequestHandlers::describe(nothing).text, "undecodable message");
}

// After forget_everything, connection_ids is empty and the old id is no longer recognised.
TEST(HandlersRestart, ForgetTheClient) {
    SimServerOptions options;
    RequestHandlers handlers(options);
    ASSERT_EQ(handlers.handle(ipc_tools::Message(ipc_tools::LOAD_CONFIG, {}, 0, FAST)).type,
              ipc_tools::SUCCESS);
    const std::string id =
        handlers.handle(ipc_tools::Message(ipc_tools::CONNECT, {}, 0, connection_string(FAST)))
            .text;
    ASSERT_EQ(handlers.connection_ids(), std::vector<std::string>{id});
    handlers.forget_everything();
    EXPECT_TRUE(handlers.connection_ids().empty());
    EXPECT_EQ(handlers.handle(ipc_tools::Message(ipc_tools::HEARTBEAT_PING, id, 0, {})).type,
              ipc_tools::CLIENT_NOT_RECOGNISED);
}

}  // namespace
}  // namespace plinx_testing
