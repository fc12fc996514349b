/*
 * Builds fixed inputs (read metadata, model config details, a set of datasets and a whole read)
 * and runs each through one conversion to a Python dict, or turns a Python dict into a read and
 * back, so a Python test can compare the result with known values. fill_read_metadata and
 * fill_datasets are shared by the metadata, dataset and read checks, so those see the same
 * read_id, channel and dataset contents.
 */
#include "python/self_check.h"

#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "python/read_conversion.h"

namespace plinx {
namespace python {

namespace dw = wemb::data_wrappers;

namespace {

void fill_read_metadata(dw::Metadata& metadata) {
    metadata.insert("read_id", std::string("Test read-id"));
    // The explicit int type fixes which typed value the conversion has to handle for channel.
    metadata.insert<int>("channel", 4);
}

// raw_data 0..999 (INT16), sequence "ACGTCGTGTT" (STRING), state_data 100 x 40 of 128
// (UINT8, built from a matrix view); every view owns its storage.
void fill_datasets(DatasetMap& datasets) {
    std::vector<std::int16_t> raw(1000);
    std::iota(raw.begin(), raw.end(), std::int16_t{0});
    datasets.emplace(dataset::raw_data, dw::DataView(raw, true));

    std::string sequence = "ACGTCGTGTT";
    datasets.emplace(dataset::sequence, dw::DataView(sequence, true));

    std::vector<unsigned char> states(100 * 40, 128);
    dw::MatView<unsigned char> matrix;
    // Only views the bytes of states; states itself is handed to the DataView along with the
    // matrix on the next step.
    matrix.view(states.data(), 100, 40, 40, 1);
    datasets.emplace(dataset::state_data, dw::DataView(matrix, states));
}

}  // namespace

py::dict test_metadata_to_dict() {
    dw::Metadata metadata;
    fill_read_metadata(metadata);
    metadata.insert<float>("daq_scaling", 2.7f);
    // 12000450138 is above 2^32 (4294967296), so converting duration checks that the value passes
    // through without being cut to 32 bits where unsigned long is 64-bit.
    metadata.insert<unsigned long>("duration", 12000450138ul);
    return metadata_to_dict(metadata);
}

py::dict test_config_details_to_dict() {
    dw::Metadata config;
    config.insert("config_name", std::string("test_config_filename.cfg"));
    config.insert("model_type", std::string("test_model_type"));
    config.insert<unsigned long>("model_stride", 1ul);
    config.insert<unsigned long>("label_length", 1ul);
    config.insert<float>("temp_weight", 0.0f);
    config.insert<float>("temp_bias", 0.0f);
    config.insert<float>("qscore_scale", 1.0f);
    config.insert<float>("qscore_offset", 0.0f);
    return config_details_to_dict(config);
}

py::dict test_datasets_to_dict() {
    DatasetMap datasets;
    fill_datasets(datasets);
    return datasets_to_dict(datasets);
}

py::dict test_readholder_to_dict() {
    plinx::Read read;
    // 4294967286 is 2^32 - 10, so the tag only just fits in 32 unsigned bits.
    read.set_read_tag(4294967286ull);
    read.set_priority(plinx::Read::Priority::MEDIUM_PRIORITY);
    auto& metadata = read.get_metadata();
    fill_read_metadata(metadata);
    metadata.insert<float>("daq_offset", 1.8f);
    metadata.insert<float>("daq_scaling", 2.7f);
    metadata.insert<unsigned long>("duration", 12000450138ul);
    fill_datasets(read.get_datasets());
    return read_to_dict(read);
}

py::dict test_dict_to_readholder() {
    std::vector<std::int16_t> samples(100);
    std::iota(samples.begin(), samples.end(), std::int16_t{0});
    py::dict input;
    input["read_tag"] = py::int_(4294967286ull);
    input["read_id"] = py::str("test_read");
    input["daq_offset"] = py::float_(1.5);
    input["daq_scaling"] = py::float_(2.5);
    input["raw_data"] =
        py::array_t<std::int16_t>(static_cast<py::ssize_t>(samples.size()), samples.data());
    plinx::Read read;
    // A failed conversion gives an empty dict rather than raising, so the Python side tests for
    // {}.
    if (!dict_to_read(input, read)) {
        return py::dict();
    }
    return read_to_dict(read);
}

py::str test_str_list_concat() {
    py::list tokens;
    tokens.append("token1");
    tokens.append("token2");
    tokens.append("token3");
    std::string joined;
    // joined is filled through the out-parameter; the returned str is whatever it holds after the
    // call.
    str_list_to_std_string(tokens, joined);
    return py::str(joined);
}

}  // namespace python
}  // namespace plinx
