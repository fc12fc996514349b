#pragma once

// Helpers shared by the tests of the read half of the engine: building reads the way the
// public client hands them to the engine, and reading back what the engine produced.

#include "data_wrappers/data_view.h"
#include "data_wrappers/read_holder.h"
#include "ipc/message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace read_test {

/// Deterministic samples that differ from read to read.
inline std::vector<std::int16_t> make_samples(std::size_t count, std::uint64_t seed) {
    std::vector<std::int16_t> samples(count);
    std::uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (auto& sample : samples) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        sample = static_cast<std::int16_t>(400 + static_cast<int>((state >> 33) % 600));
    }
    return samples;
}

/// A read as the public client passes it: raw signal, "duration" and "model_stride"
/// (unsigned long), "read_id", "daq_offset" and "daq_scaling" (float).
inline interfaces::ReadHolder make_read(std::uint64_t tag, std::vector<std::int16_t> samples,
                                        unsigned long model_stride = 5,
                                        const std::string& read_id = {}) {
    interfaces::ReadHolder read;
    read.read_tag = tag;
    read.metadata.insert("duration", static_cast<unsigned long>(samples.size()));
    read.metadata.insert("model_stride", model_stride);
    read.metadata.insert("read_id", read_id.empty() ? "read_" + std::to_string(tag) : read_id);
    read.metadata.insert("daq_offset", 4.0f);
    read.metadata.insert("daq_scaling", 0.25f);
    read.datasets.emplace(dataset::raw_data, wemb::data_wrappers::DataView(samples, true));
    return read;
}

inline interfaces::ReadHolder make_read(std::uint64_t tag, std::size_t num_samples,
                                        unsigned long model_stride = 5) {
    return make_read(tag, make_samples(num_samples, tag), model_stride);
}

inline const plinx_ipc::ReadBlockData* block_of(const ipc_tools::Message& message) {
    return message.get_message_data()->content_as_ReadBlockData();
}

inline std::string connection_id_of(const ipc_tools::Message& message) {
    const auto* id = message.get_message_data()->connection_id();
    return id == nullptr ? std::string("<absent>") : id->str();
}

/// Waits for `condition` with a bound; true when it held in time.
inline bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename T>
std::vector<T> dataset_values(const interfaces::ReadHolder& read, dataset id) {
    const auto it = read.datasets.find(id);
    if (it == read.datasets.end()) {
        return {};
    }
    const T* data = it->second.template typed_data<T>();
    return std::vector<T>(data, data + it->second.size);
}

inline std::string dataset_text(const interfaces::ReadHolder& read, dataset id) {
    const auto it = read.datasets.find(id);
    if (it == read.datasets.end() || it->second.str == nullptr) {
        return "<absent>";
    }
    return *it->second.str;
}

template <typename T>
T metadata_value(const interfaces::ReadHolder& read, const std::string& key) {
    return read.metadata.get_value<T>(key);
}

}  // namespace read_test
