// Public codes, their names, and the version records.

#include "plinx/connection_status.h"
#include "plinx/pass_read_result.h"
#include "plinx/plinx_client.h"
#include "plinx/read.h"
#include "plinx/result.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// For each (value, text) pair, the value is cast to Code, and both to_string and operator<< must
// give exactly text, so the two paths cannot drift apart.
template <typename Code>
void expect_names(const std::vector<std::pair<unsigned, std::string>>& table) {
    for (const auto& [value, text] : table) {
        const Code code = static_cast<Code>(value);
        // The value is streamed into the failure message so that a mismatch names its row.
        EXPECT_EQ(plinx::to_string(code), text) << value;
        std::ostringstream stream;
        stream << code;
        EXPECT_EQ(stream.str(), text) << "operator<< writes the name alone";
    }
}

// An unrecognised value must make to_string throw std::runtime_error with exactly message; if
// to_string returns, ADD_FAILURE marks the case.
template <typename Code>
void expect_unrecognised(unsigned value, const std::string& message) {
    const Code code = static_cast<Code>(value);
    try {
        plinx::to_string(code);
        ADD_FAILURE() << "to_string accepted " << value;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    std::ostringstream stream;
    // "before" is written first so that the check below can tell operator<< throws before it
    // writes any part of a name.
    stream << "before";
    EXPECT_THROW(stream << code, std::runtime_error);
    EXPECT_EQ(stream.str(), "before") << "nothing is written for an unrecognised value";
}

// The values 0 to 14 run without gaps, so 15 is the first value outside the table.
TEST(ResultNames, EveryValueHasItsText) {
    expect_names<plinx::Result>({{0, "success"},
                                 {1, "no_connection"},
                                 {2, "already_connected"},
                                 {3, "not_ready"},
                                 {4, "timed_out"},
                                 {5, "invalid_response"},
                                 {6, "basecall_config_unavailable"},
                                 {7, "barcode_kit_unavailable"},
                                 {8, "align_index_unavailable"},
                                 {9, "bed_file_unavailable"},
                                 {10, "align_index_no_seq"},
                                 {11, "file_load_timeout"},
                                 {12, "failed"},
                                 {13, "bad_request"},
                                 {14, "bad_reply"}});
}

TEST(ResultNames, ValuesOutsideTheTableThrow) {
    expect_unrecognised<plinx::Result>(15, "unrecognised Result value");
    // The largest 32-bit unsigned value, tested alongside the value just past the table.
    expect_unrecognised<plinx::Result>(0xFFFFFFFFu, "unrecognised Result value");
}

TEST(ConnectionStatusNames, EveryValueHasItsText) {
    expect_names<plinx::ConnectionStatus>({{0, "disconnected"},
                                           {1, "preparing_connection"},
                                           {2, "loading_config"},
                                           {3, "loading_alignment_index"},
                                           {4, "loading_bed_file"},
                                           {5, "connecting"},
                                           {6, "connected"},
                                           {7, "error"}});
}

TEST(ConnectionStatusNames, ValuesOutsideTheTableThrow) {
    // The message text differs from type to type, so each test names its own.
    expect_unrecognised<plinx::ConnectionStatus>(8, "unrecognised connection status");
    expect_unrecognised<plinx::ConnectionStatus>(1000, "unrecognised connection status");
}

TEST(PassReadResultNames, EveryValueHasItsText) {
    expect_names<plinx::PassReadResult>(
        {{0, "success"}, {1, "not_accepting_reads"}, {2, "queue_full"}, {3, "bad_read"}});
}

TEST(PassReadResultNames, ValuesOutsideTheTableThrow) {
    expect_unrecognised<plinx::PassReadResult>(4, "unrecognised PassReadResult");
}

// Unlike the other codes, Priority never throws: INVALID_PRIORITY and any unnamed value, such as 3
// or -7, all give "invalid_priority_value".
TEST(PriorityNames, EnumeratorsAndEverythingElse) {
    using P = plinx::Read::Priority;
    EXPECT_EQ(plinx::to_string(P::HIGH_PRIORITY), "HIGH_PRIORITY");
    EXPECT_EQ(plinx::to_string(P::MEDIUM_PRIORITY), "MEDIUM_PRIORITY");
    EXPECT_EQ(plinx::to_string(P::LOW_PRIORITY), "LOW_PRIORITY");
    EXPECT_EQ(plinx::to_string(P::INVALID_PRIORITY), "invalid_priority_value");
    EXPECT_EQ(plinx::to_string(static_cast<P>(3)), "invalid_priority_value");
    // -7 can be cast because Priority has a signed underlying type, which the enumerator
    // INVALID_PRIORITY being -1 also requires.
    EXPECT_EQ(plinx::to_string(static_cast<P>(-7)), "invalid_priority_value");
}

// Pins the numbers behind a few enumerators and the 4-byte size of Result and Priority, so
// renumbering or resizing fails here.
TEST(CodeValues, NumberedAsDocumented) {
    EXPECT_EQ(static_cast<int>(plinx::Read::Priority::INVALID_PRIORITY), -1);
    EXPECT_EQ(static_cast<int>(plinx::Read::Priority::LOW_PRIORITY), 2);
    EXPECT_EQ(static_cast<int>(plinx::ConnectionStatus::error), 7);
    EXPECT_EQ(static_cast<int>(plinx::PassReadResult::bad_read), 3);
    EXPECT_EQ(static_cast<int>(plinx::Result::bad_reply), 14);
    EXPECT_EQ(sizeof(plinx::Result), 4u);
    EXPECT_EQ(sizeof(plinx::Read::Priority), 4u);
}

TEST(Versions, NumbersAndTexts) {
    // Each row holds a tag returned by PlinxClient, together with the three numbers and the text
    // it must carry.
    const struct {
        plinx::VersionTag tag;
        int major, minor, patch;
        const char* text;
    } cases[] = {
        {plinx::PlinxClient::get_api_version(), 5, 0, 0, "5.0.0"},
        {plinx::PlinxClient::get_protocol_version(), 7, 0, 0, "7.0.0"},
        {plinx::PlinxClient::get_data_wrappers_version(), 1, 0, 0, "1.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tag.major, c.major);
        EXPECT_EQ(c.tag.minor, c.minor);
        EXPECT_EQ(c.tag.patch, c.patch);
        EXPECT_EQ(c.tag.text, c.text);
    }
}

TEST(Versions, SoftwareVersionCarriesTheBuildIdentifier) {
    const plinx::VersionTag version = plinx::PlinxClient::get_software_version();
    EXPECT_EQ(version.major, 5);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.patch, 7);
    // 15 characters: 6 for "5.0.7+" and 9 for the build identifier. It is an ASSERT, so a wrong
    // length stops the test before the per-character checks.
    ASSERT_EQ(version.text.size(), 15u) << version.text;
    EXPECT_EQ(version.text.substr(0, 6), "5.0.7+");
    const std::string build_id = version.text.substr(6);
    // Every identifier character must be a digit or a lowercase letter from a to f; an uppercase
    // letter fails.
    for (char c : build_id) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))
            << version.text;
    }
    // Fixed when the build was configured.
    EXPECT_EQ(build_id, PLINX_EXPECTED_BUILD_ID);
}

}  // namespace
