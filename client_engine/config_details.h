#pragma once

#include <cstdint>
#include <string>

namespace interfaces {

// Details of the basecalling configuration, filled from the server's configuration list
// at registration. beam_cut and beam_width are not on the wire and keep their defaults.
struct ConfigDetails {
    float qscore_offset = 0.0f;
    float qscore_scale = 1.0f;
    float temp_weight = 0.0f;
    float temp_bias = 0.0f;
    std::uint64_t model_stride = 1;  // samples per model step; never 0 after a registration
    std::uint64_t label_length = 1;
    std::string config_name;  // the name the client asked for
    std::string model_type;
    float beam_cut = 100.0f;
    std::uint64_t beam_width = 40;
};

}  // namespace interfaces
