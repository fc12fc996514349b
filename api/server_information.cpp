#include "api/server_information.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace plinx {
namespace server_query {

namespace {

// Nesting depth of a value (a scalar is 0), walked with an explicit stack.
std::size_t nesting_depth(const rapidjson::Value& root, std::size_t limit) {
    std::vector<std::pair<const rapidjson::Value*, std::size_t>> pending{{&root, 0}};
    std::size_t deepest = 0;
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest) {
            deepest = depth;
            if (deepest > limit) {
                return deepest;
            }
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

}  // namespace

std::string extract_server_information(const std::string& state) {
    // The document keeps RapidJSON's pool allocator, whose values are freed in bulk rather
    // than by recursive destructors. Not kParseFullPrecisionFlag: RapidJSON 1.1.0 reads out of
    // bounds in that parser on exponents like e-22222222220. The default parser may land a
    // double a unit in the last place off, which the text written back then shows.
    rapidjson::Document document;
    document.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(state.data(),
                                                                                   state.size());
    if (document.HasParseError() || !document.IsObject()) {
        throw std::runtime_error("ServerInformation field not found in internal state json.");
    }
    const auto member = document.FindMember("ServerInformation");
    if (member == document.MemberEnd()) {
        throw std::runtime_error("ServerInformation field not found in internal state json.");
    }
    // An object or array adds one level for each container around a scalar.
    if (nesting_depth(member->value, MAX_SERVER_INFORMATION_DEPTH) > MAX_SERVER_INFORMATION_DEPTH) {
        throw std::runtime_error("ServerInformation nested too deeply.");
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!member->value.Accept(writer)) {
        throw std::runtime_error("ServerInformation could not be written as JSON.");
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace server_query
}  // namespace plinx
