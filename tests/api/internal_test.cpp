// Internal functions of the api library: code conversions, the failure mapping of the server
// queries, the server-information extraction and the read check.

#include "api/engine_code_conversion.h"
#include "api/plinx_client_impl.h"
#include "api/query_result.h"
#include "api/read_traffic.h"
#include "api/server_information.h"

#include "ipc/ipc_exceptions.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using plinx::ConnectionStatus;
using plinx::Result;

// Each number from 0 to 7 is cast to ClientStatus and must come out of to_connection_status as the
// ConnectionStatus with the same underlying number. 8 is cast as well and must be rejected with
// the quoted text.
TEST(EngineCodes, EveryEngineStatusBecomesThePublicStatusOfTheSameNumber) {
    for (std::uint32_t k = 0; k <= 7; ++k) {
        EXPECT_EQ(
            static_cast<std::uint32_t>(plinx::to_connection_status(static_cast<ClientStatus>(k))),
            k);
    }
    // Checks the error enumerator by name as well, apart from its number in the loop above.
    EXPECT_EQ(plinx::to_connection_status(ClientStatus::error), ConnectionStatus::error);
    try {
        plinx::to_connection_status(static_cast<ClientStatus>(8));
        // ADD_FAILURE records a failure without leaving the test, so the catch below runs only
        // when the conversion did throw; it then checks the exact text.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "unrecognised basecall_service::ClientStatus value");
    }
}

// Each of the twelve ConnectionError enumerators is paired with the Result of the same name. The
// number 12 is then cast to ConnectionError and must be refused with the quoted text.
TEST(EngineCodes, ConnectionErrorToResultTable) {
    const std::vector<std::pair<ConnectionError, Result>> table = {
        {ConnectionError::no_error, Result::success},
        {ConnectionError::bad_request, Result::bad_request},
        {ConnectionError::bad_reply, Result::bad_reply},
        {ConnectionError::timed_out, Result::timed_out},
        {ConnectionError::invalid_response, Result::invalid_response},
        {ConnectionError::basecall_config_unavailable, Result::basecall_config_unavailable},
        {ConnectionError::barcode_kit_unavailable, Result::barcode_kit_unavailable},
        {ConnectionError::align_index_unavailable, Result::align_index_unavailable},
        {ConnectionError::bed_file_unavailable, Result::bed_file_unavailable},
        {ConnectionError::align_index_no_seq, Result::align_index_no_seq},
        {ConnectionError::file_load_timeout, Result::file_load_timeout},
        {ConnectionError::failed, Result::failed},
    };
    for (const auto& [error, result] : table) {
        // Streaming the enumerator's number names the failing row in the report.
        EXPECT_EQ(plinx::to_result(error), result) << static_cast<int>(error);
    }
    try {
        plinx::to_result(static_cast<ConnectionError>(12));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "unrecognised ConnectionError value");
    }
}

// get_result runs the query and, when it throws one of the listed ipc_tools exceptions or a
// std::logic_error, passes the exception's text to the callback and returns the mapped code. A
// query that returns normally has its own result passed through and reports nothing, so reported
// stays empty.
TEST(QueryResult, FailuresBecomeCodesAfterTheTextIsReported) {
    struct Case {
        std::function<Result()> query;
        Result expected;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[] { return Result::success; }, Result::success, ""},
        {[]() -> Result { throw ipc_tools::TimeoutError("t"); }, Result::timed_out, "t"},
        {[]() -> Result { throw ipc_tools::BadRequest("rq"); }, Result::bad_request, "rq"},
        {[]() -> Result { throw ipc_tools::BadReply("rp"); }, Result::bad_reply, "rp"},
        {[]() -> Result { throw ipc_tools::InvalidResponse("ir"); }, Result::invalid_response,
         "ir"},
        {[]() -> Result { throw std::logic_error("le"); }, Result::failed, "le"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so text left over from an earlier case cannot make a later
        // one pass.
        std::string reported;
        EXPECT_EQ(plinx::get_result(c.query, [&](const std::string& t) { reported = t; }),
                  c.expected);
        EXPECT_EQ(reported, c.text);
    }
    // A thrown int is no std exception; get_result lets it propagate instead of mapping it to
    // failed.
    EXPECT_THROW(plinx::get_result([]() -> Result { throw 42; }, [](const std::string&) {}), int);
}

// Builds `levels` opening brackets followed by as many closing ones; for example nested(3) gives
// "[[[]]]".
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// nested(limit + 1) sits exactly at the depth limit and must come back as text equal to what was
// put in. nested(limit + 2) is one level over and must throw the depth message.
TEST(ServerInformationExtraction, DepthLimitIsExact) {
    const std::size_t limit = plinx::server_query::MAX_SERVER_INFORMATION_DEPTH;
    // n nested arrays have depth n - 1 (the innermost is empty).
    const std::string at_limit = nested(limit + 1);
    EXPECT_EQ(
        plinx::server_query::extract_server_information("{\"ServerInformation\":" + at_limit + "}"),
        at_limit);
    try {
        plinx::server_query::extract_server_information(
            "{\"ServerInformation\":" + nested(limit + 2) + "}");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "ServerInformation nested too deeply.");
    }
    try {
        // A document without the key fails with its own message, distinct from the depth failure.
        plinx::server_query::extract_server_information("{}");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ServerInformation field not found in internal state json.");
    }
    // A million levels anywhere in the text: parsed without recursion.
    EXPECT_THROW(plinx::server_query::extract_server_information(nested(1000000)),
                 std::runtime_error);
}

// The largest 32-bit tag passes and leaves the caller's message alone. With a read_tag field wider
// than 32 bits, the increment gives 4294967296, which must be refused with the quoted text.
TEST(ReadCheck, TagLimitIsThirtyTwoBits) {
    interfaces::ReadHolder holder;
    std::vector<std::int16_t> samples{1, 2};
    // raw_data, read_id, daq_offset and daq_scaling are the fields whose absence the validator
    // names in its messages. With all four present, only the tag decides the result.
    holder.datasets.emplace(dataset::raw_data, wemb::data_wrappers::DataView(samples, true));
    holder.metadata.insert("read_id", std::string("r"));
    holder.metadata.insert("daq_offset", 1.0f);
    holder.metadata.insert("daq_scaling", 1.0f);
    // Seeded with text, so the test can tell that a passing check keeps the caller's message while
    // a failing one overwrites it.
    std::string message = "kept";
    holder.read_tag = std::numeric_limits<std::uint32_t>::max();
    EXPECT_TRUE(plinx::validate_read_impl(holder, message));
    EXPECT_EQ(message, "kept");
    holder.read_tag += 1;
    EXPECT_FALSE(plinx::validate_read_impl(holder, message));
    EXPECT_EQ(message, "Missing data in ReadHolder object: read_tag does not fit in 32 bits.");
}

}  // namespace
