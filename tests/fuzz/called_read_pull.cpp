/*
 * Drives a CalledBlockDecoder over fuzzed replies the way a pull fills a read, then checks what
 * the read holds. A holder is first given its own keys and raw signal, and copies are kept. The
 * replies are decoded as the first block, then next blocks up to num_blocks, then finish. A
 * refused or unfinished pull must be a bad reply and leave the read as it was. A finished one is
 * written into the read, which must keep its own data, hold at most a budget set by the reply
 * bytes, and give alignment output within set bounds.
 */
#include "tests/fuzz/called_read_pull.h"

#include "client_engine/called_block_decoder.h"
#include "data_wrappers/metadata.h"
#include "data_wrappers/read_alignment_helper.h"
#include "tests/fuzz/fuzz_support.h"

#include <map>
#include <typeinfo>

namespace plinx_fuzz {

namespace {

// What a read may hold for the replies that carried it: the decoder's promise.
constexpr std::uint64_t BYTES_PER_REPLY_BYTE = 16;
// Flat allowance per read, added to 16 bytes per reply byte: 1000 reply bytes give a budget of
// 65536 + 16000 = 81536.
constexpr std::uint64_t BYTES_PER_READ = 64 * 1024;
// Empty BED lines the alignment helper may add per row beyond the text's own lines.
constexpr std::size_t MAX_BED_PADDING_PER_ROW = 64;

// Text key the harness sets itself. It is left out of the byte count and must survive write_into
// unchanged.
const std::string OWN_TEXT_KEY = "read_id";

// A string view counts its string's length. Other views count size times element_size, multiplied
// in 64 bits.
std::uint64_t view_bytes(const wemb::data_wrappers::DataView& view) {
    if (view.str != nullptr) {
        return view.str->size();
    }
    return std::uint64_t{view.size} * view.element_size;
}

// Records only address and shape, not contents. Equal snapshots show that the same buffers are
// still attached, not that their bytes are unchanged.
struct DatasetSnapshot {
    const void* data;
    std::size_t size;
    std::size_t element_size;
};

bool operator==(const DatasetSnapshot& a, const DatasetSnapshot& b) {
    return a.data == b.data && a.size == b.size && a.element_size == b.element_size;
}

std::map<dataset, DatasetSnapshot> snapshot(const interfaces::ReadHolder& read) {
    std::map<dataset, DatasetSnapshot> result;
    for (const auto& [id, view] : read.datasets) {
        result[id] = {view.data, view.size, view.element_size};
    }
    return result;
}

// Counts newlines plus one, and an empty text counts zero: "a\nb" gives 2, and "a\n" also gives 2.
std::size_t count_lines(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    std::size_t lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// Returns a copy of the string under key, or an empty string when extract fails or gives a null
// pointer.
std::string text_of(const interfaces::ReadHolder& read, const std::string& key) {
    std::string* text = nullptr;
    return read.metadata.extract(key, text) && text != nullptr ? *text : std::string();
}

// Runs the helper calls the host makes on a completed read and bounds their output. rows is read
// before the metadata copy adds keys.
void check_alignments(interfaces::ReadHolder& read) {
    using interfaces::ReadAlignmentHelper;
    if (!ReadAlignmentHelper::read_holder_contains_alignment_data(read)) {
        return;
    }
    const std::size_t rows = read.datasets.at(dataset::align_results).size;
    // As the completed read is handed to the host.
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    // With zero rows the copy writes no keys, so only a non-empty table is checked for a genome
    // within its 253-byte column.
    if (rows != 0) {
        const std::string genome = text_of(read, "alignment_genome");
        PLINX_FUZZ_CHECK(genome.size() <= 253, "genome name within its column");
    }
    const auto lines =
        ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(read);
    PLINX_FUZZ_CHECK(lines.size() == rows, "one SAM entry per alignment row");
    std::size_t bed_lines = 0;
    for (const auto& line : lines) {
        bed_lines += line.bed_lines.size();
        PLINX_FUZZ_CHECK(line.sam_line.find('\n') == std::string::npos, "one SAM line per row");
    }
    const std::size_t bed_text_lines = count_lines(text_of(read, "alignment_bed_lines"));
    // Each row may add at most 64 empty lines beyond the text: 3 rows with a 2-line text allow 2 +
    // 192 = 194.
    PLINX_FUZZ_CHECK(bed_lines <= bed_text_lines + MAX_BED_PADDING_PER_ROW * rows,
                     std::to_string(bed_lines) + " BED lines from " +
                         std::to_string(bed_text_lines) + " lines of text and " +
                         std::to_string(rows) + " rows");
}

}  // namespace

// Replies are taken in order, one per block. Any reply after the last block the decoder asks for
// is ignored.
void pull_called_read(const std::vector<std::string>& replies, const PullSettings& settings) {
    if (replies.empty()) {
        return;
    }
    interfaces::ReadHolder read;
    read.read_tag = 7;
    read.metadata.insert(read_data::duration::key, static_cast<unsigned long>(settings.duration));
    read.metadata.insert(OWN_TEXT_KEY, std::string("fuzz-read"));
    std::vector<std::int16_t> raw(4, 100);
    read.datasets.emplace(dataset::raw_data, wemb::data_wrappers::DataView(raw, true));
    // Copies taken before decoding, so a refused pull can be compared against them.
    const wemb::data_wrappers::Metadata metadata_before = read.metadata;
    const auto datasets_before = snapshot(read);

    ipc_tools::Message first = receive(replies[0]);
    if (first.type != ipc_tools::RETURN_FIRST_CALLED_BLOCK) {
        return;  // not a called block: the read loop fails the pull before decoding
    }
    const auto* block = first.get_message_data()->content_as_ReadBlockData();
    PLINX_FUZZ_CHECK(block != nullptr, "a called block type has its block table");

    basecall_service::CalledBlockDecoder decoder(settings.disable_events, settings.pull_state_data);
    basecall_service::ErrorState error;
    // Sums the sizes of the replies handed to the decoder, which sets the byte budget below.
    std::uint64_t received = first.size();
    bool decoded = decoder.decode_first_block(*block, first.size(), settings.duration, error);
    bool complete = true;
    // num_blocks is known only after the first block. The loop stops on the first failure, on
    // running out of replies, or on a reply of the wrong type.
    for (std::uint32_t i = 1; decoded && i < decoder.num_blocks(); ++i) {
        if (i >= replies.size()) {
            complete = false;  // the server would be asked for more blocks
            break;
        }
        ipc_tools::Message next = receive(replies[i]);
        if (next.type != ipc_tools::RETURN_NEXT_CALLED_BLOCK) {
            complete = false;
            break;
        }
        const auto* next_block = next.get_message_data()->content_as_ReadBlockData();
        PLINX_FUZZ_CHECK(next_block != nullptr, "a called block type has its block table");
        received += next.size();
        decoded = decoder.decode_next_block(*next_block, next.size(), error);
    }
    // finish runs only once every block has been decoded.
    if (decoded && complete) {
        decoded = decoder.finish(error);
    }
    // A failed decode must report bad_reply. A pull that failed or ran out of replies must leave
    // the metadata and dataset snapshots equal to the copies.
    if (!decoded || !complete) {
        if (!decoded) {
            PLINX_FUZZ_CHECK(error.code == basecall_service::ConnectionError::bad_reply,
                             "a refused block is a bad reply: " + error.message);
        }
        PLINX_FUZZ_CHECK(read.metadata == metadata_before && snapshot(read) == datasets_before,
                         "a refused pull leaves the read untouched");
        return;
    }

    // The read is written only after every block is decoded and finish succeeds.
    decoder.write_into(read);
    const auto raw_after = read.datasets.find(dataset::raw_data);
    PLINX_FUZZ_CHECK(raw_after != read.datasets.end() &&
                         raw_after->second.data == datasets_before.at(dataset::raw_data).data,
                     "the read keeps its raw signal");
    PLINX_FUZZ_CHECK(text_of(read, OWN_TEXT_KEY) == "fuzz-read", "the read keeps its own keys");
    unsigned long* duration = nullptr;
    PLINX_FUZZ_CHECK(read.metadata.extract(read_data::duration::key, duration) &&
                         duration != nullptr && *duration == settings.duration,
                     "the read keeps its duration");

    // Sums every dataset except the harness's raw signal, plus every string metadata value except
    // OWN_TEXT_KEY. Values of other types are not counted.
    std::uint64_t held = 0;
    for (const auto& [id, view] : read.datasets) {
        if (id != dataset::raw_data) {
            held += view_bytes(view);
        }
    }
    for (const auto& key : read.metadata.get_keys()) {
        if (*key.type == typeid(std::string) && key.name != OWN_TEXT_KEY) {
            held += text_of(read, key.name).size();
        }
    }
    const std::uint64_t budget = BYTES_PER_READ + BYTES_PER_REPLY_BYTE * received;
    PLINX_FUZZ_CHECK(held <= budget, "the read holds " + std::to_string(held) + " bytes from " +
                                         std::to_string(received) + " reply bytes");
    // Runs after the budget check, because copying the alignment results adds metadata strings
    // that would otherwise count against held.
    check_alignments(read);
}

}  // namespace plinx_fuzz
