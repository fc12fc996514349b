// The diagnostic state formatters over records whose names and values are chosen by the
// input (names and texts in the state come from hosts and servers: addresses, config names,
// error texts). Invariants: the JSON text is JSON and holds what the records said, every
// name once per object; texts and doubles read back equal; the formatters fail exactly on
// sections that do not nest (JSON) or close too often (plain text), and on unknown types.

#include "common/diagnostics/indentation_formatter.h"
#include "common/diagnostics/json_formatter.h"
#include "common/diagnostics/ordered_json.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using common::diagnostics::state::OrderedJson;
using common::diagnostics::state::StateRecord;
using common::diagnostics::state::StateRecordType;

// Sections come from the library's own providers, a few levels deep; the recursion of the
// formatter is not for outside input to choose.
constexpr int MAX_DEPTH = 32;

void check_string_text(const std::string& value) {
    const std::string text = OrderedJson::string_text(value);
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    PLINX_FUZZ_CHECK(!document.HasParseError() && document.IsString(),
                     "a string is written as a JSON string: " + text);
    PLINX_FUZZ_CHECK(std::string(document.GetString(), document.GetStringLength()) == value,
                     "a string reads back equal: " + text);
}

void check_double_text(double value) {
    const std::string text = OrderedJson::double_text(value);
    if (!std::isfinite(value)) {
        PLINX_FUZZ_CHECK(text == "null", "a non-finite double is null");
        return;
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    PLINX_FUZZ_CHECK(!document.HasParseError() && document.IsDouble(),
                     "a double is written as a JSON number with a fraction or exponent: " + text);
    PLINX_FUZZ_CHECK(std::strtod(text.c_str(), nullptr) == value,
                     "a double reads back equal: " + text);
}

void check_unique_names(const rapidjson::Value& object) {
    std::set<std::string> names;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        PLINX_FUZZ_CHECK(names.insert(name).second, "a name is written once: " + name);
        if (it->value.IsObject()) {
            check_unique_names(it->value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<StateRecord> records;
    int depth = 0;
    bool nests = true;        // every end closes an open section, and all are closed
    bool closes_once = true;  // no end without an open section
    bool known_types = true;
    while (in.remaining_bytes() > 0 && records.size() < 512) {
        StateRecord record;
        const int kind = in.ConsumeIntegralInRange<int>(0, 9);
        record.name = in.ConsumeRandomLengthString(24);
        if (kind == 0 && depth < MAX_DEPTH) {
            record.type = StateRecordType::begin_section;
            ++depth;
        } else if (kind == 1) {
            record.type = StateRecordType::end_section;
            if (--depth < 0) {
                nests = false;
                closes_once = false;
                depth = 0;
            }
        } else {
            record.type = StateRecordType::value;
            switch (in.ConsumeIntegralInRange<int>(0, 6)) {
                case 0:
                    record.value = in.ConsumeIntegral<long>();
                    break;
                case 1:
                    record.value = in.ConsumeIntegral<unsigned long>();
                    break;
                case 2: {
                    double value = 0;
                    const auto bytes = in.ConsumeBytes<std::uint8_t>(sizeof(value));
                    if (!bytes.empty()) {
                        std::memcpy(&value, bytes.data(), bytes.size());
                    }
                    check_double_text(value);
                    record.value = value;
                    break;
                }
                case 3: {
                    std::string value = in.ConsumeRandomLengthString(64);
                    check_string_text(value);
                    record.value = value;
                    break;
                }
                case 4:
                    record.value = in.ConsumeBool();
                    break;
                case 5:
                    break;  // no value: null
                default:
                    record.value = in.ConsumeIntegral<int>();  // a type no formatter knows
                    known_types = false;
                    break;
            }
        }
        records.push_back(std::move(record));
    }
    if (depth != 0) {
        nests = false;
    }

    try {
        const std::string text = common::diagnostics::state::JsonFormatter()(records);
        PLINX_FUZZ_CHECK(nests && known_types, "formatted records that do not nest");
        PLINX_FUZZ_CHECK(!text.empty() && text[0] == '\n', "the JSON text begins with a newline");
        rapidjson::Document document;
        document.Parse(text.data() + 1, text.size() - 1);
        PLINX_FUZZ_CHECK(!document.HasParseError() && document.IsObject(),
                         "the state is a JSON object: " + text);
        check_unique_names(document);
    } catch (const std::runtime_error& e) {
        PLINX_FUZZ_CHECK(!nests || !known_types,
                         std::string("refused records that nest: ") + e.what());
    }
    try {
        (void)common::diagnostics::state::IndentationFormatter()(records);
        PLINX_FUZZ_CHECK(closes_once && known_types, "formatted an end without a section");
    } catch (const std::runtime_error& e) {
        PLINX_FUZZ_CHECK(!closes_once || !known_types,
                         std::string("refused records that close once: ") + e.what());
    }
    return 0;
}
