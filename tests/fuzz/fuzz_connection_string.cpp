// The connection string, both ways. What the writer writes must read back into the same
// parameters (within the format's own rules: floats travel with 7 significant digits, the
// trim flag only with kits, the BED file only with an index, an empty alignment type reads
// as "auto"), and what it cannot write that way it refuses. Any text the reader accepts,
// written again, reads back the same.

#include "ipc/connection_info.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using interfaces::BarcodingOptions;
using ipc_tools::ConnectionInfo;

// The value a float option reads back as: %.7g, read again.
float travelled(float value) {
    // Mimics the wire form: for example 0.123456789f prints as 0.1234568 and reads back as the
    // float nearest to that, and NaN or infinity print as text strtof reads back.
    char text[64];
    std::snprintf(text, sizeof(text), "%.7g", static_cast<double>(value));
    return std::strtof(text, nullptr);
}

// Only the string fields, for failure messages.
std::string describe(const ConnectionInfo& info) {
    return "config=" + info.config_name + " client=" + info.client_name +
           " kits=" + info.barcode_kits + " index=" + info.alignment_index_file +
           " bed=" + info.bed_file + " type=" + info.alignment_type;
}

// Equal when both are empty, or both are set with equal values.
template <typename T>
bool same(const boost::optional<T>& a, const boost::optional<T>& b) {
    return a == b;
}

// Preferred over the template for float options; two NaNs count as equal, which plain == would
// reject, and everything else compares exactly.
bool same(const boost::optional<float>& a, const boost::optional<float>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// Compares every barcoding option through the matching same overload.
bool same_options(const BarcodingOptions& a, const BarcodingOptions& b) {
    return same(a.require_barcodes_both_ends, b.require_barcodes_both_ends) &&
           same(a.min_score, b.min_score) &&
           same(a.min_score_rear_override, b.min_score_rear_override) &&
           same(a.min_score_mask, b.min_score_mask) &&
           same(a.detect_mid_strand_barcodes, b.detect_mid_strand_barcodes) &&
           same(a.min_score_mid_barcodes, b.min_score_mid_barcodes) &&
           same(a.trim_barcodes, b.trim_barcodes) && same(a.lamp_kit, b.lamp_kit) &&
           same(a.min_score_lamp, b.min_score_lamp) &&
           same(a.min_score_lamp_mask, b.min_score_lamp_mask) &&
           same(a.min_score_lamp_target, b.min_score_lamp_target) &&
           same(a.additional_context_bases, b.additional_context_bases) &&
           same(a.min_length_lamp_context, b.min_length_lamp_context) &&
           same(a.min_length_lamp_target, b.min_length_lamp_target) &&
           same(a.detect_mid_strand_adapter, b.detect_mid_strand_adapter);
}

// Compares all parameters except priority.
bool same_info(const ConnectionInfo& a, const ConnectionInfo& b) {
    return a.config_name == b.config_name && a.client_name == b.client_name &&
           a.barcode_kits == b.barcode_kits && a.alignment_index_file == b.alignment_index_file &&
           a.bed_file == b.bed_file && a.alignment_type == b.alignment_type &&
           a.client_timeout == b.client_timeout &&
           same_options(a.barcoding_options, b.barcoding_options);
}

// What the reader should give back for parameters the writer accepted.
ConnectionInfo expected_reading(const ConnectionInfo& written) {
    // Applies the reader's normalisation to the written parameters; it is also applied to parsed
    // parameters in check_read, so it must give the same result when applied twice.
    ConnectionInfo expected = written;
    expected.priority = 2;
    if (expected.alignment_type.empty()) {
        expected.alignment_type = "auto";
    }
    if (expected.alignment_index_file.empty()) {
        expected.bed_file.clear();
    }
    auto& options = expected.barcoding_options;
    // Trim reads back set only when kits are present and trim was set to true; otherwise it is
    // false, never absent.
    options.trim_barcodes = !written.barcode_kits.empty() &&
                            written.barcoding_options.trim_barcodes &&
                            *written.barcoding_options.trim_barcodes;
    // Every float option that is set is replaced by its %.7g round trip.
    for (auto* value :
         {&options.min_score, &options.min_score_rear_override, &options.min_score_mask,
          &options.min_score_mid_barcodes, &options.min_score_lamp, &options.min_score_lamp_mask,
          &options.min_score_lamp_target}) {
        if (*value) {
            *value = travelled(**value);
        }
    }
    return expected;
}

// Paths must stay as they are: relative ones would be resolved against the file system.
std::string path(FuzzedDataProvider& in) {
    // Empty, or absolute by its leading slash; half of the non-empty draws still become empty.
    std::string text = in.ConsumeRandomLengthString(24);
    return text.empty() || in.ConsumeBool() ? std::string() : "/" + text;
}

ConnectionInfo make_info(FuzzedDataProvider& in) {
    ConnectionInfo info;
    info.config_name = in.ConsumeRandomLengthString(24);
    info.client_name = in.ConsumeRandomLengthString(24);
    info.barcode_kits = in.ConsumeRandomLengthString(24);
    info.alignment_index_file = path(in);
    info.bed_file = path(in);
    info.alignment_type = in.ConsumeRandomLengthString(12);
    info.client_timeout = in.ConsumeIntegral<std::uint32_t>();
    auto& options = info.barcoding_options;
    const auto maybe_bool = [&](boost::optional<bool>& value) {
        if (in.ConsumeBool()) {
            value = in.ConsumeBool();
        }
    };
    const auto maybe_float = [&](boost::optional<float>& value) {
        if (in.ConsumeBool()) {
            // Half the time any float, including NaN, infinities and extremes; otherwise a value
            // in ±100.
            value = in.ConsumeBool() ? in.ConsumeFloatingPoint<float>()
                                     : in.ConsumeFloatingPointInRange<float>(-100.0f, 100.0f);
        }
    };
    const auto maybe_u64 = [&](boost::optional<std::uint64_t>& value) {
        if (in.ConsumeBool()) {
            value = in.ConsumeIntegral<std::uint64_t>();
        }
    };
    maybe_bool(options.require_barcodes_both_ends);
    maybe_float(options.min_score);
    maybe_float(options.min_score_rear_override);
    maybe_float(options.min_score_mask);
    maybe_bool(options.detect_mid_strand_barcodes);
    maybe_float(options.min_score_mid_barcodes);
    maybe_bool(options.trim_barcodes);
    if (in.ConsumeBool()) {
        options.lamp_kit = in.ConsumeRandomLengthString(16);
    }
    maybe_float(options.min_score_lamp);
    maybe_float(options.min_score_lamp_mask);
    maybe_float(options.min_score_lamp_target);
    maybe_u64(options.additional_context_bases);
    maybe_u64(options.min_length_lamp_context);
    maybe_u64(options.min_length_lamp_target);
    maybe_bool(options.detect_mid_strand_adapter);
    return info;
}

// Written parameters either raise std::invalid_argument or must parse back without error to the
// expected reading.
void check_written(ConnectionInfo info) {
    std::string text;
    try {
        text = info.build_connection_string();
    } catch (const std::invalid_argument&) {
        return;  // a value the format cannot carry
    }
    std::string error;
    const auto read = ConnectionInfo::parse(text, error);
    PLINX_FUZZ_CHECK(read.has_value(), "a written string is refused by the reader: " + text);
    PLINX_FUZZ_CHECK(error.empty(), "a written string reads with an error: " + error);
    const ConnectionInfo expected = expected_reading(info);
    PLINX_FUZZ_CHECK(same_info(*read, expected), "a written string reads back different: " + text +
                                                     "\n  read " + describe(*read) +
                                                     "\n  expected " + describe(expected));
}

bool resolvable(const std::string& path) {
    return path.empty() || path.front() == '/';
}

// Parsed parameters, written again and reparsed, must come back unchanged after normalisation; a
// refused text must at least give an error.
void check_read(const std::string& text) {
    std::string error;
    const auto read = ConnectionInfo::parse(text, error);
    if (!read) {
        PLINX_FUZZ_CHECK(!error.empty(), "a refused string gives an error text");
        return;
    }
    // Relative paths are skipped, because rewriting and reparsing them could resolve them against
    // the file system.
    if (!resolvable(read->alignment_index_file) || !resolvable(read->bed_file)) {
        return;
    }
    // Builds from a copy so *read stays as parsed for the comparison below.
    ConnectionInfo again = *read;
    std::string rewritten;
    try {
        rewritten = again.build_connection_string();
    } catch (const std::invalid_argument&) {
        return;
    }
    const auto reread = ConnectionInfo::parse(rewritten, error);
    PLINX_FUZZ_CHECK(reread.has_value(), "a rewritten string is refused: " + rewritten);
    // Compared with expected_reading(*read), not *read, since the second reading normalises again.
    PLINX_FUZZ_CHECK(same_info(*reread, expected_reading(*read)),
                     "a rewritten string reads back different: " + text + " -> " + rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

// The first byte's parity picks the test: even builds parameters from the rest, odd parses the
// rest as text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        FuzzedDataProvider in(data + 1, size - 1);
        check_written(make_info(in));
    } else {
        check_read(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    return 0;
}
