#include "api/read_traffic.h"

#include "client_engine/basecall_client.h"
#include "client_engine/config_details.h"
#include "data_wrappers/metadata.h"
#include "data_wrappers/read_alignment_helper.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

namespace plinx {

bool validate_read_impl(const interfaces::ReadHolder& read, std::string& message) {
    std::string text = "Missing data in ReadHolder object:";
    bool valid = true;
    if (read.datasets.find(dataset::raw_data) == read.datasets.end()) {
        text += " raw_data dataset not found.";
        valid = false;
    }
    if (!read.metadata.exists("read_id")) {
        text += " read_id metadata field not found.";
        valid = false;
    }
    if (!read.metadata.exists("daq_offset")) {
        text += " daq_offset field not found.";
        valid = false;
    }
    if (!read.metadata.exists("daq_scaling")) {
        text += " daq_scaling metadata field not found.";
        valid = false;
    }
    // Only the low 32 bits travel on the wire: a wider tag would be answered under another
    // read's tag.
    if (read.read_tag > std::numeric_limits<std::uint32_t>::max()) {
        text += " read_tag does not fit in 32 bits.";
        valid = false;
    }
    if (!valid) {
        message = std::move(text);
    }
    return valid;
}

bool ReadTraffic::validate_read(const Read& read, std::string& message) {
    if (!read.has_readholder()) {
        message = "Missing data in ReadHolder object: no read holder (the record was moved from).";
        return false;
    }
    return validate_read_impl(*read.m_holder, message);
}

PassReadResult ReadTraffic::pass_read(basecall_service::BasecallClient& engine, Read& read,
                                      const ReadSettings& settings, std::uint64_t wait_ms) {
    if (!read.has_readholder()) {
        return PassReadResult::bad_read;
    }
    interfaces::ReadHolder& holder = *read.m_holder;
    std::string message;
    if (!validate_read_impl(holder, message)) {
        return PassReadResult::bad_read;
    }

    const interfaces::ConfigDetails details = engine.get_basecalling_config();
    const std::uint64_t model_stride = details.model_stride;
    // The engine cuts reads into blocks of model stride x block size samples; a zero would
    // divide by zero there, so the read is refused untouched. (The setter refuses a block
    // size of 0; a product beyond 64 bits is longer than any read, and the encoder sends
    // the read as one block.)
    if (settings.block_size == 0 || model_stride == 0) {
        return PassReadResult::not_accepting_reads;
    }

    const auto& raw = holder.datasets.at(dataset::raw_data);
    holder.metadata.set<read_data::duration>(raw.size);
    holder.priority = static_cast<std::uint32_t>(static_cast<std::int32_t>(settings.priority));
    holder.metadata.set<basecall_data::model_stride>(model_stride);

    std::uint64_t wait = wait_ms != 0 ? wait_ms : settings.default_wait_ms;
    wait = std::min(wait, MAX_WAIT_MS);

    switch (engine.pass_read(holder, static_cast<unsigned long>(wait))) {
        case basecall_service::PassReadResult::success:
            return PassReadResult::success;
        case basecall_service::PassReadResult::queue_full:
            return PassReadResult::queue_full;
        case basecall_service::PassReadResult::not_accepting_reads:
        default:
            return PassReadResult::not_accepting_reads;
    }
}

void ReadTraffic::get_completed_reads(EngineSlot& engines, std::list<Read>& reads) {
    // Reads of engines released earlier come first.
    EngineSlot::ReadList holders;
    engines.take_released_reads(holders);
    auto engine = engines.lease();
    if (engine) {
        engine->get_completed_reads(holders, interfaces::ReadPriority::medium);
    }

    // Every read taken from the engine goes into the caller's list before any conversion
    // runs, so a conversion that fails part-way loses no read.
    auto first_new = reads.end();
    for (auto& holder : holders) {
        if (!holder) {
            continue;
        }
        reads.push_back(Read(std::move(holder)));
        if (first_new == reads.end()) {
            first_new = std::prev(reads.end());
        }
    }
    std::exception_ptr failure;
    for (auto it = first_new; it != reads.end(); ++it) {
        try {
            interfaces::ReadHolder& holder = *it->m_holder;
            if (interfaces::ReadAlignmentHelper::read_holder_contains_alignment_data(holder)) {
                interfaces::ReadAlignmentHelper::copy_alignment_results_to_metadata(holder);
            }
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace plinx
