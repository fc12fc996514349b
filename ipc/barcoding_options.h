#pragma once

#include <cstdint>
#include <string>

#include <boost/optional.hpp>

namespace interfaces {

// Keys under which the barcoding options travel in the connection string. Each translation
// unit that includes this header has its own copy.
const std::string PARAM_BARCODE_REQUIRE_BOTH_ENDS = "require_barcodes_both_ends";
const std::string PARAM_BARCODE_MIN_SCORE = "min_score";
const std::string PARAM_BARCODE_MIN_SCORE_REAR_OVERRIDE = "min_score_rear_override";
const std::string PARAM_BARCODE_MIN_SCORE_MASK = "min_score_mask";
const std::string PARAM_BARCODE_DETECT_MID_STRAND_BARCODES = "detect_mid_strand_barcodes";
const std::string PARAM_BARCODE_MIN_SCORE_MID = "min_score_mid_barcodes";
const std::string PARAM_BARCODE_TRIMMING = "trim_barcodes";
const std::string PARAM_BARCODE_LAMP_KIT = "lamp_kit";
const std::string PARAM_BARCODE_MIN_SCORE_LAMP = "min_score_lamp";
const std::string PARAM_BARCODE_MIN_SCORE_LAMP_MASK = "min_score_lamp_mask";
const std::string PARAM_BARCODE_MIN_SCORE_LAMP_TARGET = "min_score_lamp_target";
const std::string PARAM_BARCODE_ADDITIONAL_CONTEXT_BASES = "additional_context_bases";
const std::string PARAM_BARCODE_MIN_LENGTH_LAMP_CONTEXT = "min_length_lamp_context";
const std::string PARAM_BARCODE_MIN_LENGTH_LAMP_TARGET = "min_length_lamp_target";
const std::string PARAM_BARCODE_DETECT_MID_STRAND_ADAPTER = "detect_mid_strand_adapter";

// The optional barcoding settings sent when registering. Every member is unset by default;
// only set members reach the connection string. trim_barcodes travels as the connection
// string's TRIM field, never as an option item.
struct BarcodingOptions {
    boost::optional<bool> require_barcodes_both_ends;
    boost::optional<float> min_score;
    boost::optional<float> min_score_rear_override;
    boost::optional<float> min_score_mask;
    boost::optional<bool> detect_mid_strand_barcodes;
    boost::optional<float> min_score_mid_barcodes;
    boost::optional<bool> trim_barcodes;
    boost::optional<std::string> lamp_kit;
    boost::optional<float> min_score_lamp;
    boost::optional<float> min_score_lamp_mask;
    boost::optional<float> min_score_lamp_target;
    boost::optional<std::uint64_t> additional_context_bases;
    boost::optional<std::uint64_t> min_length_lamp_context;
    boost::optional<std::uint64_t> min_length_lamp_target;
    boost::optional<bool> detect_mid_strand_adapter;
};

}  // namespace interfaces
