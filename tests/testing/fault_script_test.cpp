// The text form of a fault, shared by the server executable's --fault option and tests: what
// each form parses to, and the message that names what is wrong with a form that does not.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>

#include "testing/fault_script.h"

namespace plinx_testing {
namespace {

using namespace std::chrono_literals;

// A spec string paired with the Fault that the builder functions construct for it.
struct ParseCase {
    std::string spec;
    Fault expected;
};

// Makes Google Test print the spec in listings and failure messages.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << c.spec;
}

class ParseFault : public ::testing::TestWithParam<ParseCase> {};

// Compares every field separately, so a failure names the field that differs.
TEST_P(ParseFault, GivesTheFaultItNames) {
    const Fault& expected = GetParam().expected;
    const Fault fault = parse_fault(GetParam().spec);
    EXPECT_EQ(fault.request, expected.request);
    EXPECT_EQ(fault.nth, expected.nth);
    EXPECT_EQ(fault.times, expected.times);
    EXPECT_EQ(fault.action, expected.action);
    EXPECT_EQ(fault.reply_type, expected.reply_type);
    EXPECT_EQ(fault.value, expected.value);
    EXPECT_EQ(fault.text, expected.text);
    EXPECT_EQ(fault.delay, expected.delay);
    EXPECT_EQ(fault.bytes, expected.bytes);
    EXPECT_EQ(fault.malformed, expected.malformed);
}

// Forms are TYPE[@nth[xtimes]]=action[:args]. ANY parses to UNSET, and "x0" gives repeat(0). Reply
// text keeps every colon after the value. "SUCCESS:0:" equals the plain reply with default value
// and text. Raw hex becomes bytes, so a 3-byte string is built to hold the leading NUL.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseFault,
    ::testing::Values(
        ParseCase{"GET_STATE=drop", Fault::dropped(ipc_tools::GET_STATE)},
        ParseCase{"ANY@3x0=delay:250", Fault::delayed(ipc_tools::UNSET, 250ms).on(3).repeat(0)},
        ParseCase{
            "LOAD_CONFIG=reply:BAD_REQUEST:7:text: with colons",
            Fault::reply(ipc_tools::LOAD_CONFIG, ipc_tools::BAD_REQUEST, 7, "text: with colons")},
        ParseCase{"HEARTBEAT_PING=reply:HEARTBEAT_ECHO",
                  Fault::reply(ipc_tools::HEARTBEAT_PING, ipc_tools::HEARTBEAT_ECHO)},
        ParseCase{"GET_STATE=reply:SUCCESS:0:",
                  Fault::reply(ipc_tools::GET_STATE, ipc_tools::SUCCESS)},
        ParseCase{
            "GET_FIRST_CALLED_BLOCK@2=malformed:genome_name_253",
            Fault::malformed_reply(ipc_tools::GET_FIRST_CALLED_BLOCK, Malformed::genome_name_253)
                .on(2)},
        ParseCase{"GET_STATE=raw:00ff41",
                  Fault::raw(ipc_tools::GET_STATE, std::string("\x00\xff\x41", 3))},
        ParseCase{"CONNECT=short", Fault::short_reply(ipc_tools::CONNECT)},
        ParseCase{"GET_STATE=wrong_identifier", Fault::wrong_identifier(ipc_tools::GET_STATE)},
        ParseCase{"PASS_FIRST_RAW_BLOCK@2x3=restart",
                  Fault::restart_on(ipc_tools::PASS_FIRST_RAW_BLOCK).on(2).repeat(3)},
        ParseCase{"GET_FIRST_CALLED_BLOCK=lose_reads", Fault::lose_reads_on()}));

// A spec that must be refused, with the exact invalid_argument message expected.
struct RejectCase {
    std::string spec;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const RejectCase& c) {
    return os << c.spec;
}

class RejectFault : public ::testing::TestWithParam<RejectCase> {};

// Reaching FAIL means the spec parsed. An exception of another type escapes and fails the test as
// well.
TEST_P(RejectFault, SaysWhatIsWrong) {
    try {
        parse_fault(GetParam().spec);
        FAIL() << "parsed";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), GetParam().message);
    }
}

// "@2x" with no count reports the empty text ''. An odd digit count is refused before the digits
// themselves are checked.
INSTANTIATE_TEST_SUITE_P(
    Forms, RejectFault,
    ::testing::Values(
        RejectCase{"GET_STATE", "fault 'GET_STATE' has no '='"},
        RejectCase{"NOPE=drop", "unknown message type 'NOPE'"},
        RejectCase{"GET_STATE@y=drop", "option --fault needs a number, got 'y'"},
        RejectCase{"GET_STATE@2x=drop", "option --fault needs a number, got ''"},
        RejectCase{"GET_STATE=delay:soon", "option --fault needs a number, got 'soon'"},
        RejectCase{"GET_STATE=reply", "fault reply needs a type"},
        RejectCase{"GET_STATE=reply:NOT_A_TYPE", "unknown message type 'NOT_A_TYPE'"},
        RejectCase{"GET_STATE=raw:abc", "raw bytes need an even number of hex digits"},
        RejectCase{"GET_STATE=raw:zz", "bad hex digits 'zz'"},
        RejectCase{"GET_STATE=malformed:nope", "unknown malformed kind 'nope'"},
        RejectCase{"GET_STATE=explode", "unknown fault action 'explode'"}));

}  // namespace
}  // namespace plinx_testing
