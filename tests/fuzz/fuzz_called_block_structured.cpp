// Called block decoding over valid FlatBuffers: the fuzzer chooses the counts, the lengths
// and which strings, vectors and tables the fields share (FlatBuffers lets any number of
// offsets point at one object), for one to three replies of one read.

#include "tests/fuzz/called_read_pull.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace {

namespace fb = flatbuffers;

// Longest text or vector one object may have: enough for reads of a few thousand bases and
// for offsets that make a small reply ask for a lot.
constexpr std::size_t MAX_LENGTH = 4096;
// Three objects of each kind per reply, so fields that pick from the pool often land on the same
// string or vector and share its bytes.
constexpr std::size_t POOL = 3;

// Draws a declared count rather than a real length: one of four ranges, chosen evenly, gives 0–4,
// 0–64, 0–MAX_LENGTH or any 32-bit value. Counts from here go into header fields such as row
// counts and lengths, so a reply may claim far more than its vectors carry.
std::uint32_t count(FuzzedDataProvider& in) {
    // Mostly small, sometimes anything: totals well above what the replies carry are the
    // interesting ones.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
        case 1:
            return in.ConsumeIntegralInRange<std::uint32_t>(0, 64);
        case 2:
            return in.ConsumeIntegralInRange<std::uint32_t>(0, MAX_LENGTH);
        default:
            return in.ConsumeIntegral<std::uint32_t>();
    }
}

// Real lengths for strings and vectors that are actually built: half the time at most 16,
// otherwise up to MAX_LENGTH.
std::size_t length(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 16)
                            : in.ConsumeIntegralInRange<std::size_t>(0, MAX_LENGTH);
}

// Objects created once per reply that fields may share.
struct Pool {
    // Offsets into the builder passed to make_pool, valid only there; each vector holds POOL
    // entries once make_pool returns, so pick never sees an empty one.
    std::vector<fb::Offset<fb::String>> strings;
    std::vector<fb::Offset<fb::Vector<std::uint8_t>>> bytes;
    std::vector<fb::Offset<fb::Vector<float>>> floats;
    std::vector<fb::Offset<fb::Vector<std::uint32_t>>> words;
};

// Serialises every shared object before any table is started, because a FlatBufferBuilder cannot
// create a string or vector while a table is under construction.
Pool make_pool(fb::FlatBufferBuilder& fbb, FuzzedDataProvider& in) {
    Pool pool;
    for (std::size_t i = 0; i < POOL; ++i) {
        const std::size_t n = length(in);
        // Either fuzzer bytes or a run of one letter; with POOL of 3, i of 0, 1 and 2 gives runs
        // of A, C and G.
        std::string text =
            in.ConsumeBool() ? in.ConsumeRandomLengthString(n) : std::string(n, "ACGT\n"[i % 5]);
        pool.strings.push_back(fbb.CreateString(text));
        // Only the lengths vary here; the fill values 1, 0.5 and 3 are fixed, so the decoder is
        // tested on sizes, not on contents.
        pool.bytes.push_back(fbb.CreateVector(std::vector<std::uint8_t>(length(in), 1)));
        pool.floats.push_back(fbb.CreateVector(std::vector<float>(length(in), 0.5f)));
        pool.words.push_back(fbb.CreateVector(std::vector<std::uint32_t>(length(in), 3)));
    }
    return pool;
}

// Uniform choice of one entry; the pool must not be empty, since pool.size() - 1 would wrap
// around.
template <typename T>
T pick(FuzzedDataProvider& in, const std::vector<T>& pool) {
    return pool[in.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)];
}

// An absent field now and then: every "missing" rule of the decoder gets its turn.
template <typename T>
fb::Offset<T> maybe(FuzzedDataProvider& in, fb::Offset<T> offset) {
    // One time in sixteen returns a null offset, which the builder stores as an absent field.
    return in.ConsumeIntegralInRange<int>(0, 15) == 0 ? fb::Offset<T>() : offset;
}

fb::Offset<plinx_ipc::BarcodeResults> barcoding(fb::FlatBufferBuilder& fbb, FuzzedDataProvider& in,
                                                const Pool& pool) {
    // Each call picks a pool string and may drop it, so even fields of one table can share or lack
    // text.
    const auto s = [&]() { return maybe(in, pick(in, pool.strings)); };
    // The s() calls inside one argument list run in an order C++ leaves unspecified, so which
    // input bytes feed which field depends on the build, though each build stays deterministic.
    const auto end = [&]() {
        return maybe(in, plinx_ipc::CreateBarcodeEndResult(fbb, s(), s(), s(), 1.0f,
                                                           in.ConsumeIntegral<std::int32_t>()));
    };
    const auto mid = [&]() {
        return maybe(in, plinx_ipc::CreateMidBarcodeResult(fbb, s(), 2.0f,
                                                           in.ConsumeIntegral<std::int32_t>()));
    };
    const auto front = end();
    // Half the time rear is the very table front points at.
    const auto rear = in.ConsumeBool() ? front : end();  // one table under two fields
    const auto mid_front = mid();
    const auto mid_rear = in.ConsumeBool() ? mid_front : mid();
    const auto lamp = maybe(in, plinx_ipc::CreateLampResult(fbb, s(), 3.0f, s(), 4.0f));
    const auto adapter = maybe(in, plinx_ipc::CreateAdapterResult(fbb, 5.0f, 6));
    // The outer table comes last, after every child it refers to has been finished.
    return plinx_ipc::CreateBarcodeResults(
        fbb, in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>(), s(), s(), s(),
        s(), 7.0f, front, rear, mid_front, mid_rear, s(), 8.0f, s(), 9.0f, lamp, adapter);
}

fb::Offset<fb::Vector<fb::Offset<plinx_ipc::AlignmentHit>>> alignments(fb::FlatBufferBuilder& fbb,
                                                                       FuzzedDataProvider& in,
                                                                       const Pool& pool) {
    std::vector<fb::Offset<plinx_ipc::AlignmentHit>> distinct;
    const std::size_t tables = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < tables; ++i) {
        // A fresh genome name of 250 to 256 characters sits on both sides of the 253-character
        // column the alignment helper allows, otherwise a pool string is used.
        const auto genome = in.ConsumeBool()
                                ? fbb.CreateString(std::string(
                                      in.ConsumeIntegralInRange<std::size_t>(250, 256), 'g'))
                                : pick(in, pool.strings);
        distinct.push_back(plinx_ipc::CreateAlignmentHit(
            fbb, maybe(in, genome), 10, 20, 0, 10, 5, 0, 0, 10, 9, 0.9f, 0.8f, 0.7f, 30,
            maybe(in, pick(in, pool.strings)), in.ConsumeIntegralInRange<std::int32_t>(-2, 100),
            maybe(in, pick(in, pool.strings)), '+'));
    }
    // Entries may repeat one table any number of times.
    std::vector<fb::Offset<plinx_ipc::AlignmentHit>> hits;
    // Guards pick, which needs a non-empty vector; with no distinct tables an empty hit vector is
    // written.
    if (!distinct.empty()) {
        // Up to 2000 entries over at most three tables: a reply of a few hundred bytes can declare
        // thousands of hits.
        const std::size_t entries = in.ConsumeIntegralInRange<std::size_t>(0, 2000);
        for (std::size_t i = 0; i < entries; ++i) {
            hits.push_back(pick(in, distinct));
        }
    }
    // An empty vector is still present; absence comes only from maybe at the caller.
    return fbb.CreateVector(hits);
}

// Builds one finished MessageData buffer; first selects the FIRST reply type and block index 0,
// otherwise NEXT and 1.
std::string build_reply(FuzzedDataProvider& in, bool first) {
    fb::FlatBufferBuilder fbb;
    const Pool pool = make_pool(fbb, in);

    // A null trace offset paired with TraceResults_NONE stands for no trace.
    fb::Offset<void> trace;
    auto trace_type = plinx_ipc::TraceResults_NONE;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 1:
            trace_type = plinx_ipc::TraceResults_FlipflopTraceData;
            trace = plinx_ipc::CreateFlipflopTraceData(fbb, maybe(in, pick(in, pool.bytes)),
                                                       maybe(in, pick(in, pool.bytes)))
                        .Union();
            break;
        case 2: {
            trace_type = plinx_ipc::TraceResults_RunlengthTraceData;
            const auto floats = [&]() { return maybe(in, pick(in, pool.floats)); };
            const auto words = [&]() { return maybe(in, pick(in, pool.words)); };
            // The declared count from count(in) is unrelated to the lengths of the pool vectors
            // beside it.
            trace =
                plinx_ipc::CreateRunlengthTraceData(fbb, count(in), maybe(in, pick(in, pool.bytes)),
                                                    floats(), floats(), floats(), words(), words())
                    .Union();
            break;
        }
        default:
            break;
    }
    fb::Offset<plinx_ipc::BaseModData> base_mods;
    if (in.ConsumeBool()) {
        base_mods = plinx_ipc::CreateBaseModData(fbb, maybe(in, pick(in, pool.strings)),
                                                 maybe(in, pick(in, pool.strings)),
                                                 maybe(in, pick(in, pool.bytes)));
    }
    // State data is either absent or a pool float vector, without the extra one-in-sixteen drop.
    const auto state = in.ConsumeBool() ? pick(in, pool.floats) : fb::Offset<fb::Vector<float>>();
    const auto barcodes =
        in.ConsumeBool() ? barcoding(fbb, in, pool) : fb::Offset<plinx_ipc::BarcodeResults>();
    const auto hits = maybe(in, alignments(fbb, in, pool));
    const auto scaling = plinx_ipc::CreateScalingResults(fbb, 1, 2, 3, 4, 5, true);

    // All children exist before the builder starts; between here and Finish only input is
    // consumed, no object is created.
    plinx_ipc::CalledBlockDataBuilder called(fbb);
    // Declared row counts and lengths, each independent of the sequence and trace data actually
    // attached.
    called.add_num_trace_rows(count(in));
    called.add_block_trace_rows(count(in));
    called.add_sequence_length(count(in));
    called.add_state_size(count(in));
    called.add_mean_qscore(12.5f);
    // The stride range includes 0.
    called.add_model_stride(in.ConsumeIntegralInRange<std::uint32_t>(0, 12));
    called.add_trimmed_samples(count(in));
    called.add_sequence(maybe(in, pick(in, pool.strings)));
    called.add_qstring(maybe(in, pick(in, pool.strings)));
    called.add_basecall_type(maybe(in, pick(in, pool.strings)));
    called.add_scaling(scaling);
    called.add_trace_results_type(trace_type);
    called.add_trace_results(trace);
    called.add_base_mods(base_mods);
    called.add_state_data(state);
    called.add_barcoding(barcodes);
    called.add_alignments(hits);
    // The whole called block is absent one time in sixteen.
    const auto called_block = maybe(in, called.Finish());

    // One time in sixteen the block type is any of the first five enum values instead of the
    // expected reply type.
    const auto block_type =
        in.ConsumeIntegralInRange<int>(0, 15) == 0
            ? static_cast<plinx_ipc::ReadBlockType>(in.ConsumeIntegralInRange<std::uint32_t>(0, 4))
            : (first ? plinx_ipc::ReadBlockType_RETURN_FIRST_CALLED_BLOCK
                     : plinx_ipc::ReadBlockType_RETURN_NEXT_CALLED_BLOCK);
    const std::uint32_t num_blocks = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
    const auto block = plinx_ipc::CreateReadBlockData(fbb, block_type, 7, first ? 0 : 1, num_blocks,
                                                      0, 0, 0, 0, 0, called_block);
    const plinx_ipc::ProtocolVersion version(7, 0, 0);
    const auto root = plinx_ipc::CreateMessageData(
        fbb, &version, 0, plinx_ipc::MessageContent_ReadBlockData, block.Union());
    plinx_ipc::FinishMessageDataBuffer(fbb, root);
    // Copies the finished bytes out, since the builder and its buffer are destroyed on return.
    return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plinx_fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    plinx_fuzz::PullSettings settings;
    settings.disable_events = in.ConsumeBool();
    settings.pull_state_data = in.ConsumeBool();
    // Duration runs from 1 to 2000000, so it stays above 0 as PullSettings requires.
    settings.duration = 1 + count(in) % 2000000;
    // One to three replies; only the first is built as the answer to GET_FIRST_CALLED_BLOCK.
    const std::size_t replies = in.ConsumeIntegralInRange<std::size_t>(1, 3);
    std::vector<std::string> built;
    for (std::size_t i = 0; i < replies; ++i) {
        built.push_back(build_reply(in, i == 0));
    }
    plinx_fuzz::pull_called_read(built, settings);
    return 0;
}
