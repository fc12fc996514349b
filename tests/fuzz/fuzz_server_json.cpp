// The server's state text: its "ServerInformation" member written back as compact JSON.
// Invariants: only std::runtime_error escapes; what is written is JSON that reads back equal
// to the member (doubles within a few units in the last place); a text that holds the member within
// the nesting limit, and no number too large for a double, is never refused.

#include "api/server_information.h"
#include "tests/fuzz/fuzz_support.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// As the library parses (not full precision: see extract_server_information).
constexpr auto PARSE_FLAGS = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

// The default number parser is not correctly rounded, so a double written back and read
// again may differ from the one read first in its last places.
bool close_doubles(double a, double b) {
    return a == b || std::fabs(a - b) <= 4 * std::numeric_limits<double>::epsilon() *
                                             std::max(std::fabs(a), std::fabs(b));
}

// Depth of a value (a scalar is 0), without recursion; `finite` is cleared by a number that
// does not fit a double (JSON has no text for what it reads as).
std::size_t depth_of(const rapidjson::Value& root, bool& finite) {
    std::vector<std::pair<const rapidjson::Value*, std::size_t>> pending{{&root, 0}};
    std::size_t deepest = 0;
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (value->IsDouble() && !std::isfinite(value->GetDouble())) {
            finite = false;
        }
        if (value->IsObject()) {
            for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
                pending.emplace_back(&it->value, depth + 1);
            }
        } else if (value->IsArray()) {
            for (auto it = value->Begin(); it != value->End(); ++it) {
                pending.emplace_back(&*it, depth + 1);
            }
        }
    }
    return deepest;
}

// Equal member by member in order (RapidJSON's own == looks names up, which a repeated name
// in one object defeats). Called only within the nesting limit.
bool same_value(const rapidjson::Value& a, const rapidjson::Value& b) {
    if (a.IsObject() && b.IsObject()) {
        if (a.MemberCount() != b.MemberCount()) {
            return false;
        }
        for (auto x = a.MemberBegin(), y = b.MemberBegin(); x != a.MemberEnd(); ++x, ++y) {
            if (x->name != y->name || !same_value(x->value, y->value)) {
                return false;
            }
        }
        return true;
    }
    if (a.IsArray() && b.IsArray()) {
        if (a.Size() != b.Size()) {
            return false;
        }
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
            if (!same_value(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.IsDouble() && b.IsDouble()) {
        return close_doubles(a.GetDouble(), b.GetDouble());
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string state(reinterpret_cast<const char*>(data), size);

    rapidjson::Document expected;
    expected.Parse<PARSE_FLAGS>(state.data(), state.size());
    const rapidjson::Value* member = nullptr;
    if (!expected.HasParseError() && expected.IsObject()) {
        const auto it = expected.FindMember("ServerInformation");
        if (it != expected.MemberEnd()) {
            member = &it->value;
        }
    }
    bool finite = true;
    const bool acceptable =
        member != nullptr &&
        depth_of(*member, finite) <= plinx::server_query::MAX_SERVER_INFORMATION_DEPTH && finite;

    std::string written;
    try {
        written = plinx::server_query::extract_server_information(state);
    } catch (const std::runtime_error& e) {
        PLINX_FUZZ_CHECK(!acceptable, std::string("refused a readable member: ") + e.what());
        return 0;
    }
    PLINX_FUZZ_CHECK(acceptable, "accepted a text without a readable member");
    rapidjson::Document reread;
    reread.Parse<PARSE_FLAGS>(written.data(), written.size());
    PLINX_FUZZ_CHECK(!reread.HasParseError(), "the written text is JSON: " + written);
    PLINX_FUZZ_CHECK(same_value(reread, *member),
                     "the written text reads back equal to the member");
    return 0;
}
