/*
 * Builds the default model configurations, barcode kits and LAMP kits that SimServerOptions puts
 * into its fields when a test does not replace them. Each entry starts from its type's defaults
 * and sets only the fields in which it differs, and each list keeps a fixed order.
 */
#include "testing/sim_server_options.h"

namespace plinx_testing {

std::vector<ModelConfig> SimServerOptions::default_configs() {
    // Left entirely at the type's defaults, with no field set.
    ModelConfig fast;
    ModelConfig hac;
    hac.name = "dna_r9.4.1_450bps_modbases_hac";
    hac.state_size = 4;
    hac.base_mod_alphabet = "AYCZGT";
    hac.base_mod_long_names = "6mA 5mC";
    hac.qscore_offset = 0.5f;
    hac.qscore_scale = 0.9f;
    ModelConfig rle;
    rle.name = "dna_r10.3_450bps_rle";
    rle.model_type = "runlength";
    rle.model_stride = 10;
    rle.label_length = 4;
    return {fast, hac, rle};
}

std::vector<OfferedBarcodeKit> SimServerOptions::default_barcode_kits() {
    OfferedBarcodeKit rbk;
    rbk.kit_name = "SQK-RBK004";
    OfferedBarcodeKit nbd;
    nbd.kit_name = "EXP-NBD104";
    nbd.is_both_ends = true;
    nbd.first_index = 1;
    nbd.last_index = 24;
    OfferedBarcodeKit dual;
    dual.kit_name = "EXP-DUAL00";
    dual.is_dual = true;
    dual.is_both_ends = true;
    dual.uses_barcode_12a = true;
    dual.first_index = 1;
    dual.last_index = 96;
    dual.first_inner_index = 1;
    dual.last_inner_index = 12;
    // With this printf-style format, index 5 gives "barcode005".
    dual.barcode_name_format = "barcode%03i";
    return {rbk, nbd, dual};
}

std::vector<OfferedLampKit> SimServerOptions::default_lamp_kits() {
    OfferedLampKit lamp;
    lamp.kit_name = "SQK-LAMP001";
    lamp.targets = {"ENV", "ORF1ab", "N"};
    // Unlike the first kit, this one offers an index range, 1 to 8, instead of named targets.
    OfferedLampKit plain;
    plain.kit_name = "SQK-LAMP002";
    plain.first_index = 1;
    plain.last_index = 8;
    return {lamp, plain};
}

}  // namespace plinx_testing
