// Codec benchmarks: raw block encoding and called block decoding, each beside a memcpy of the
// same bytes in the same run (the physical limit of a codec that must touch every byte once).
// Run with --benchmark_counters_tabular=true; scripts/bench.sh turns the pairs into ratios.

#include "client_engine/called_block_decoder.h"
#include "client_engine/raw_block_encoder.h"
#include "data_wrappers/data_view.h"
#include "data_wrappers/dataset.h"
#include "data_wrappers/read_holder.h"
#include "ipc/message.h"
#include "testing/fake_basecall.h"
#include "testing/reply_builder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// MODEL_STRIDE and BLOCK_SIZE set the block length: at model stride times block size, each block
// spans 250000 samples. Of the lengths in read_lengths, only 400000 and 1000000 then yield more
// than one block.
constexpr std::uint64_t MODEL_STRIDE = 5;
constexpr std::uint64_t BLOCK_SIZE = 50000;
const std::string CONNECTION_ID = "sim-connection-000001";

// The read carries raw_data, read_id, daq_offset and daq_scaling, the fields validate_read_impl
// requires. It also carries duration and model_stride, which pass_read would otherwise set.
interfaces::ReadHolder make_read(std::size_t samples) {
    interfaces::ReadHolder read;
    read.read_tag = 7;
    std::vector<std::int16_t> signal(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // A repeating pattern in 400..650 that needs no random generator, so every run encodes the
        // same bytes.
        signal[i] = static_cast<std::int16_t>(400 + (i * 37) % 251);
    }
    read.datasets.emplace(dataset::raw_data, wemb::data_wrappers::DataView(signal, true));
    read.metadata.insert("duration", static_cast<unsigned long>(samples));
    read.metadata.insert("model_stride", static_cast<unsigned long>(MODEL_STRIDE));
    read.metadata.insert("read_id", std::string("bench_read_000007"));
    read.metadata.insert("daq_offset", 4.0f);
    read.metadata.insert("daq_scaling", 0.175f);
    return read;
}

// Sums the wire size of all messages, so a read split over several blocks counts every block.
std::size_t encoded_bytes(const std::vector<ipc_tools::Message>& messages) {
    std::size_t bytes = 0;
    for (const ipc_tools::Message& message : messages) {
        bytes += message.size();
    }
    return bytes;
}

void BM_raw_block_encoding(benchmark::State& state) {
    const interfaces::ReadHolder read = make_read(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    // A fresh encoder is built each round, so its construction is part of the measured cost.
    for (auto _ : state) {
        std::vector<ipc_tools::Message> messages =
            basecall_service::RawBlockEncoder(BLOCK_SIZE).encode(read, CONNECTION_ID);
        bytes = encoded_bytes(messages);
        benchmark::DoNotOptimize(messages.data());
    }
    // Throughput is the encoded size times the number of rounds, the same measure its memcpy twin
    // reports.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same bytes copied into a buffer allocated per round, as each message has its own.
void BM_raw_block_memcpy(benchmark::State& state) {
    const interfaces::ReadHolder read = make_read(static_cast<std::size_t>(state.range(0)));
    // The byte count comes from one encoding done before timing, so this run copies exactly as
    // many bytes as its encoding twin.
    const std::size_t bytes =
        encoded_bytes(basecall_service::RawBlockEncoder(BLOCK_SIZE).encode(read, CONNECTION_ID));
    const std::vector<char> source(bytes, 'r');
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[bytes]);
        std::memcpy(target.get(), source.data(), bytes);
        benchmark::DoNotOptimize(target.get());
        // ClobberMemory makes the copied bytes count as observed, so the memcpy into a buffer that
        // is never read is kept.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One called block of a read of `samples` samples, as the server sends it.
std::string called_block(std::size_t samples, bool disable_events) {
    plinx_testing::RawRead raw;
    raw.read_tag = 7;
    raw.read_id = "bench_read_000007";
    raw.daq_scaling = 0.175f;
    raw.samples.resize(samples);
    // The same sample pattern as make_read, so encoding and decoding are measured on alike
    // signals.
    for (std::size_t i = 0; i < samples; ++i) {
        raw.samples[i] = static_cast<std::int16_t>(400 + (i * 37) % 251);
    }
    plinx_testing::CallContext context;
    context.disable_events = disable_events;
    const plinx_testing::CalledRead call = plinx_testing::fake_basecall(raw, context);
    // Only the first block returned by split_called_read is kept and turned into wire bytes.
    return plinx_testing::build_called_block(call, plinx_testing::split_called_read(call, 1).at(0));
}

void BM_called_block_decoding(benchmark::State& state) {
    const std::size_t samples = static_cast<std::size_t>(state.range(0));
    const bool disable_events = state.range(1) != 0;
    const std::string bytes = called_block(samples, disable_events);
    // The wire message is parsed once, before timing, so each round measures decoding alone.
    zmq::message_t wire(bytes.data(), bytes.size());
    ipc_tools::Message message(wire);
    const plinx_ipc::ReadBlockData* block = message.get_message_data()->content_as_ReadBlockData();
    for (auto _ : state) {
        // A new decoder and ReadHolder each round keep state from one round from reaching the
        // next. The decoder's first flag is no_events.
        basecall_service::CalledBlockDecoder decoder(disable_events, false);
        basecall_service::ErrorState error;
        interfaces::ReadHolder read;
        if (!decoder.decode_first_block(*block, message.size(), samples, error) ||
            !decoder.finish(error)) {
            // A failed decode stops the case with the decoder's message instead of timing a broken
            // path.
            state.SkipWithError(error.message.c_str());
            break;
        }
        decoder.write_into(read);
        benchmark::DoNotOptimize(read.datasets.size());
    }
    // Counted in wire bytes of the block, matching BM_called_block_memcpy for the ratio.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_called_block_memcpy(benchmark::State& state) {
    const std::size_t samples = static_cast<std::size_t>(state.range(0));
    const std::string bytes = called_block(samples, state.range(1) != 0);
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[bytes.size()]);
        std::memcpy(target.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void read_lengths(benchmark::internal::Benchmark* b) {
    // Four cases, from 4000 to 1000000 samples.
    for (long samples : {4000L, 40000L, 400000L, 1000000L}) {
        b->Arg(samples);
    }
}

void decoding_cases(benchmark::internal::Benchmark* b) {
    // Three lengths times two event settings give six cases. A no_events of 1 asks fake_basecall
    // and the decoder to leave events out.
    b->ArgNames({"samples", "no_events"});
    for (long samples : {4000L, 40000L, 400000L}) {
        for (long disable_events : {0L, 1L}) {
            b->Args({samples, disable_events});
        }
    }
}

}  // namespace

BENCHMARK(BM_raw_block_encoding)->Apply(read_lengths);
BENCHMARK(BM_raw_block_memcpy)->Apply(read_lengths);
BENCHMARK(BM_called_block_decoding)->Apply(decoding_cases);
BENCHMARK(BM_called_block_memcpy)->Apply(decoding_cases);

BENCHMARK_MAIN();
