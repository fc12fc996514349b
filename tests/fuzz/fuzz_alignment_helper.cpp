// The alignment helper over alignment tables and SAM/BED texts as a server's results fill
// them: any genome bytes (also without a terminator), any BedHits, any texts. Invariants:
// row 0 reaches the metadata with a genome name that stays inside its column; every row gets
// one SAM line and no more BED lines than the text holds plus the per-row padding; a text
// whose lines the rows' BedHits account for exactly comes back line for line.

#include "data_wrappers/read_alignment_helper.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using interfaces::ReadAlignmentHelper;

constexpr std::size_t MAX_BED_PADDING_PER_ROW = 64;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) {
        return lines;
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            return lines;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t rows = in.ConsumeIntegralInRange<std::size_t>(0, 64);
    auto table = ReadAlignmentHelper::create_alignment_table(rows);
    // Row bytes as the fuzzer gives them, then BedHits as often as not sensible.
    const auto bytes = in.ConsumeBytes<char>(std::min(table.data.size(), in.remaining_bytes() / 2));
    std::copy(bytes.begin(), bytes.end(), table.data.begin());
    const auto bed_field = table.fields.at(table.field_index.at("BedHits"));
    for (std::size_t row = 0; row < rows; ++row) {
        if (in.ConsumeBool()) {
            const std::int32_t hits = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
            std::memcpy(table.data.data() + row * table.row_size + bed_field.offset, &hits,
                        sizeof(hits));
        }
    }
    const std::string sam = in.ConsumeRandomLengthString(512);
    const std::string bed = in.ConsumeRemainingBytesAsString();

    std::vector<std::int32_t> bed_hits(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(&bed_hits[row], table.data.data() + row * table.row_size + bed_field.offset,
                    sizeof(std::int32_t));
    }

    interfaces::ReadHolder read;
    read.metadata.insert("alignment_sam_record", sam);
    read.metadata.insert("alignment_bed_lines", bed);
    read.datasets.emplace(dataset::align_results, wemb::data_wrappers::DataView(table));

    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    if (rows != 0) {
        std::string* genome = nullptr;
        PLINX_FUZZ_CHECK(read.metadata.extract("alignment_genome", genome) && genome != nullptr,
                         "row 0 gives the genome");
        PLINX_FUZZ_CHECK(genome->size() <= 253 && genome->find('\0') == std::string::npos,
                         "the genome name stays inside its column");
    }

    const auto result =
        ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(read);
    PLINX_FUZZ_CHECK(result.size() == rows, "one entry per row");
    const auto sam_lines = lines_of(sam);
    const auto bed_lines = lines_of(bed);
    std::size_t handed = 0;
    std::size_t asked = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        PLINX_FUZZ_CHECK(result[row].sam_line == (row < sam_lines.size() ? sam_lines[row] : ""),
                         "row " + std::to_string(row) + " gets its SAM line");
        for (const auto& line : result[row].bed_lines) {
            const std::string expected = handed < bed_lines.size() ? bed_lines[handed] : "";
            PLINX_FUZZ_CHECK(line == expected, "BED lines are handed out in order");
            ++handed;
        }
        const std::int32_t hits = bed_hits[row];
        asked += hits > 0 ? static_cast<std::size_t>(hits) : 0;
    }
    PLINX_FUZZ_CHECK(handed <= bed_lines.size() + MAX_BED_PADDING_PER_ROW * rows,
                     "BED padding is bounded per row");
    if (asked == bed_lines.size()) {
        PLINX_FUZZ_CHECK(handed == asked, "consistent BedHits take the text line for line");
    }
    return 0;
}
