// Writes the seed corpus of every fuzz target: fuzz_seeds OUTPUT_DIR makes OUTPUT_DIR/<target>/
// with inputs built by the simulated server's reply builder (nothing binary is stored in
// the repository). The reads, kits and lists are those the simulated server serves.

#include "ipc/connection_info.h"
#include "testing/fake_basecall.h"
#include "testing/reply_builder.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace plinx_testing;

// Writes each seed to ROOT/<target>/seed-N, where N counts from 0 separately for every target, so
// seeds added for one target never overwrite each other within a run.
class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : m_root(std::move(root)) {}

    // Called once per seed. create_directories does nothing when the directory already exists, so
    // repeated calls for one target are fine.
    void add(const std::string& target, const std::string& bytes) {
        const fs::path dir = m_root / target;
        fs::create_directories(dir);
        // Post-increment on a map entry that starts at 0: the first seed of a target is seed-0,
        // the second seed-1.
        const fs::path file = dir / ("seed-" + std::to_string(m_count[target]++));
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Checked after the write, so a file that could not be opened and a write that failed both
        // end here. main catches the exception and exits with status 1.
        if (!out) {
            throw std::runtime_error("cannot write " + file.string());
        }
    }

private:
    fs::path m_root;
    std::map<std::string, int> m_count;
};

// Deterministic samples in 300..1299, different for each tag. With tag 7: i=0 gives 307, i=1 gives
// 344, and i=27 gives (999+7)%1000+300 = 306.
RawRead raw_read(std::size_t samples, std::uint32_t tag) {
    RawRead read;
    read.read_tag = tag;
    read.read_id = "read-" + std::to_string(tag);
    read.daq_offset = 4.0f;
    read.daq_scaling = 0.25f;
    for (std::size_t i = 0; i < samples; ++i) {
        read.samples.push_back(static_cast<std::int16_t>((i * 37 + tag) % 1000 + 300));
    }
    return read;
}

// One kit with only a name (every other field as default) and one dual kit whose inner barcodes
// run from 1 to 96, named with BC%02d.
std::vector<OfferedBarcodeKit> barcode_kits() {
    OfferedBarcodeKit single;
    single.kit_name = "SQK-RBK004";
    OfferedBarcodeKit dual;
    dual.kit_name = "EXP-DUAL96";
    dual.is_dual = true;
    dual.uses_barcode_12a = true;
    dual.first_inner_index = 1;
    dual.last_inner_index = 96;
    dual.barcode_name_format = "BC%02d";
    return {single, dual};
}

std::vector<OfferedLampKit> lamp_kits() {
    OfferedLampKit lamp;
    lamp.kit_name = "SQK-LAM001";
    lamp.targets = {"ORF1ab", "N", "E"};
    return {lamp};
}

// The first configuration carries a base-modification alphabet and a state size but keeps the
// default name. The second is named, of run-length type, with stride 2.
std::vector<ModelConfig> configs() {
    ModelConfig flipflop;
    flipflop.base_mod_alphabet = "AC";
    flipflop.base_mod_long_names = "6mA 5mC";
    flipflop.state_size = 4;
    ModelConfig runlength;
    runlength.name = "dna_r10.3_450bps_rle";
    runlength.model_type = "runlength";
    runlength.model_stride = 2;
    return {flipflop, runlength};
}

// A called read in 1 to 3 replies, with its flags and sample count in front.
void add_called_reads(SeedWriter& seeds) {
    // Runs 0..11 over 2 configs × 2 barcoding settings × 3 block counts. Even variants pull state
    // data, and variants 4 and 9 disable events, so all four flag combinations occur.
    int variant = 0;
    for (const ModelConfig& config : configs()) {
        for (const bool barcoding : {false, true}) {
            // The same called read is split into 1, 2 or 3 slices, each built as a separate reply.
            for (const std::uint32_t blocks : {1u, 2u, 3u}) {
                CallContext context;
                context.config = config;
                context.pull_state_data = variant % 2 == 0;
                context.disable_events = variant % 5 == 4;
                if (barcoding) {
                    context.barcode_kits = barcode_kits();
                    context.alignment_index = "/data/ref.mmi";
                    context.bed_file = "/data/targets.bed";
                }
                // Sample counts grow with the variant, from 200 (variant 0) to 1850 (variant 11).
                const RawRead raw = raw_read(200 + 150 * variant, 7);
                const CalledRead read = fake_basecall(raw, context);
                std::vector<std::string> replies;
                for (const CalledBlockSlice& slice : split_called_read(read, blocks)) {
                    replies.push_back(build_called_block(read, slice));
                }
                // The fuzz_called_block header is a flags byte (bit 0 disable_events, bit 1
                // pull_state_data) followed by a 4-byte count in host byte order. Variant 4, for
                // example, gives flag byte 3 and count 799.
                std::string header(5, '\0');
                header[0] = static_cast<char>((context.disable_events ? 1 : 0) |
                                              (context.pull_state_data ? 2 : 0));
                // The header stores the sample count less one, so 800 samples are written as 799.
                const auto samples = static_cast<std::uint32_t>(raw.samples.size() - 1);
                std::memcpy(&header[1], &samples, sizeof(samples));
                const std::string joined = plinx_fuzz::join_parts(replies);
                // One read feeds three targets: the header with every reply, the first 512 bytes
                // of the joined replies on their own, and the first reply alone.
                seeds.add("fuzz_called_block", header + joined);
                seeds.add("fuzz_called_block_structured", joined.substr(0, 512));
                seeds.add("fuzz_message", replies.front());
                ++variant;
            }
        }
    }
    // Replies broken in the ways the simulated server breaks them on purpose.
    CallContext context;
    // Barcoding with an alignment index but no bed file, unlike the barcoding variants above.
    context.barcode_kits = barcode_kits();
    context.alignment_index = "/data/ref.mmi";
    // 500 samples with tag 9, split into two slices so that only the first reply is damaged and
    // the second stays intact.
    const CalledRead read = fake_basecall(raw_read(500, 9), context);
    const auto slices = split_called_read(read, 2);
    for (const Malformed kind :
         {Malformed::move_short, Malformed::trace_short, Malformed::rows_exceed_total,
          Malformed::base_mods_field_missing, Malformed::barcoding_subtable_missing,
          Malformed::genome_name_252, Malformed::trace_kind_changes, Malformed::truncated}) {
        // Truncation damages bytes that are already built, so it goes through break_bytes. Every
        // other kind is produced by the builder itself.
        const std::string first = kind == Malformed::truncated
                                      ? break_bytes(build_called_block(read, slices[0]), kind)
                                      : build_called_block(read, slices[0], kind);
        // Flags 0, then the bytes f3 01 00 00, which is 0x01f3 = 499 on a little-endian host: the
        // 500 samples less one, matching the header rule above.
        std::string header = {'\0', '\xf3', '\x01', '\0', '\0'};
        seeds.add("fuzz_called_block",
                  header + plinx_fuzz::join_parts({first, build_called_block(read, slices[1])}));
        seeds.add("fuzz_message", first);
    }
}

// Seeds for the server-replies, message and server-JSON targets, built from the same configs and
// kits as the called reads.
void add_server_replies(SeedWriter& seeds) {
    const auto model_configs = configs();
    const auto kits = barcode_kits();
    const auto lamps = lamp_kits();
    const std::vector<std::pair<std::string, std::string>> indices = {
        {"/data/ref.mmi", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:248956422"}};
    ListsContent lists;
    // The lists hold pointers to these locals, so `lists` must not be used after the function
    // returns.
    lists.configs = &model_configs;
    lists.indices = &indices;
    lists.barcode_kits = &kits;
    lists.lamp_kits = &lamps;
    StatsContent stats;
    stats.lifetime_reads_in = 1000;
    stats.lifetime_reads_out = 990;
    stats.clients = {{10, 9}, {5, 5}};
    // Used both as the text of a RETURN_STATE reply and as a seed for fuzz_server_json on its own.
    const std::string state =
        R"({"ServerInformation":{"server_name":"plinx_sim_server","version":"7.0.0",)"
        R"("configs":["dna_r9.4.1_450bps_fast"],"instant":true,"max_reads_per_client":20},)"
        R"("ClientInformation":[{"id":"abc","reads":[1,2,3.5e-3]}]})";

    const std::vector<std::string> replies = {
        build_lists(lists),
        build_lists(lists, Malformed::kit_format_missing),
        build_lists(lists, Malformed::config_name_missing),
        build_lists(lists, Malformed::index_header_missing),
        build_lists(lists, Malformed::lamp_kit_name_missing),
        build_stats(stats),
        build_simple_reply(ipc_tools::CONNECTED, 0, "client-1234"),
        build_simple_reply(ipc_tools::SUCCESS, 0, ""),
        build_simple_reply(ipc_tools::LOADING, 0, ""),
        build_simple_reply(ipc_tools::REQUEST_FAILED, 0, "file not found"),
        build_simple_reply(ipc_tools::INVALID_BARCODE_KIT, 0, ""),
        build_simple_reply(ipc_tools::RETURN_STATE, 0, state),
        build_payload_missing(4),
        build_wrong_payload_table(),
        with_identifier(build_simple_reply(ipc_tools::SUCCESS, 0, ""), "0006"),
    };
    for (const std::string& reply : replies) {
        // A first byte of 1 makes fuzz_server_replies read the rest as raw reply bytes, because
        // only a first byte divisible by 4 selects the structured path.
        seeds.add("fuzz_server_replies", "\x01" + reply);
        seeds.add("fuzz_message", reply);
    }
    // A zero first byte selects the structured path, and the remaining text is consumed as fuzzer
    // choices.
    seeds.add("fuzz_server_replies", std::string("\x00", 1) + "structured lists");
    seeds.add("fuzz_server_json", state);
    // Deep nesting, a number near the double limit and an escaped NUL, all inside the member the
    // target looks for.
    seeds.add("fuzz_server_json", R"({"ServerInformation":[[[{"a":null}]],-1e308,"\u0000x"]})");
    // Surrounding whitespace, another member before it, and a member that is not an object.
    seeds.add("fuzz_server_json", R"(  {"Other":1,"ServerInformation":true}  )");
}

void add_texts(SeedWriter& seeds) {
    ipc_tools::ConnectionInfo info;
    info.config_name = "dna_r9.4.1_450bps_fast";
    info.client_name = "fuzz";
    info.alignment_type = "auto";
    info.client_timeout = 15000;
    // The first connection string has only the config, client name, alignment type and timeout.
    // The second adds barcoding and alignment fields on top of the same info.
    seeds.add("fuzz_connection_string", "\x01" + info.build_connection_string());
    info.barcode_kits = "SQK-RBK004,EXP-DUAL96";
    info.barcoding_options.trim_barcodes = true;
    info.barcoding_options.min_score = 60.0f;
    info.barcoding_options.detect_mid_strand_adapter = true;
    info.barcoding_options.lamp_kit = "SQK-LAM001";
    info.barcoding_options.additional_context_bases = 11;
    info.alignment_index_file = "/data/ref.mmi";
    info.bed_file = "/data/targets.bed";
    seeds.add("fuzz_connection_string", "\x01" + info.build_connection_string());
    seeds.add("fuzz_connection_string",
              "\x01"
              "cfg:kitA:true:/x;/y");
    // The same target with a zero first byte instead of 1, followed by arbitrary text.
    seeds.add("fuzz_connection_string", std::string("\x00", 1) + "structured parameters......");

    // Each format gets the same five leading bytes. The explicit length 5 keeps those bytes
    // whatever they are.
    for (const char* format : {"barcode%02i", "BC%02d", "FIP%02i", "%i", "NB%+05.3d%%", "%#x"}) {
        seeds.add("fuzz_barcode_naming", std::string("\x0c\x01\x02xy", 5) + format);
    }
    // The literal is split so that a hex escape cannot absorb the next letter: written as
    // "\x01end", the 'e' would merge into the escape as byte 0x1e.
    static const char records[] =
        "\x00section\x02value\x03"
        "text\x01"
        "end";
    // sizeof - 1 drops only the terminator and keeps the leading zero byte, which constructing
    // from a plain char pointer would stop at.
    seeds.add("fuzz_state_json", std::string(records, sizeof(records) - 1));
    seeds.add(
        "fuzz_alignment_helper",
        std::string("\x02", 1) + std::string(64, 'g') +
            "read1\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGT\t####\nread1\t16\tchr2\t5\nchr1\t1\t9\n");
}

}  // namespace

// Exits with 2 on wrong usage, 1 when any seed fails to be written, and 0 otherwise. Seeds written
// before a failure are left on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds OUTPUT_DIR\n";
        return 2;
    }
    try {
        SeedWriter seeds{fs::path(argv[1])};
        // The call order fixes the numbering: fuzz_message gets its called-read seeds first, then
        // the server replies.
        add_called_reads(seeds);
        add_server_replies(seeds);
        add_texts(seeds);
    } catch (const std::exception& e) {
        std::cerr << "fuzz_seeds: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
