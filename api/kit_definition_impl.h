#pragma once

// The immutable records behind the public kit definitions, and the factories that build a
// definition from the engine's kit records. Internal to the library.

#include "plinx/barcode_kit_definition.h"
#include "plinx/lamp_kit_definition.h"

#include "client_engine/server_proxy.h"

#include <string>
#include <vector>

// The records are nested in exported classes, which would export them too; they are internal.
#define PLINX_INTERNAL_CLASS __attribute__((visibility("hidden")))

namespace plinx {
namespace server_query {

class PLINX_INTERNAL_CLASS BarcodeKitDefinition::KitDefinitionImpl {
public:
    KitDefinitionImpl(std::string kit_name, int first_index, int last_index, int first_inner_index,
                      int last_inner_index, bool is_dual, bool is_both_ends, bool uses_barcode_12a,
                      std::string barcode_name_format);

    /// The normalised name of an outer (or single) barcode number; std::out_of_range
    /// "get_outer_barcode index <i> out of range [<first> .. <last>]" outside the range.
    std::string get_outer_barcode(int index) const;
    /// The same against the inner range; the text begins "get_inner_barcode index ".
    std::string get_inner_barcode(int index) const;

    const std::string kit_name;
    const int first_index;
    const int last_index;
    const int first_inner_index;
    const int last_inner_index;
    const bool is_dual;
    const bool is_both_ends;
    const bool uses_barcode_12a;
    const std::string barcode_name_format;
};

class PLINX_INTERNAL_CLASS LampKitDefinition::LampKitDefinitionImpl {
public:
    LampKitDefinitionImpl(std::string kit_name, int first_index, int last_index,
                          std::string barcode_name_format, std::vector<std::string> targets);

    /// The normalised name of a barcode number (never with the 12a suffix);
    /// std::out_of_range "get_barcode index <i> out of range [<first> .. <last>]" outside
    /// the range.
    std::string get_barcode(int index) const;

    const std::string kit_name;
    const int first_index;
    const int last_index;
    const std::string barcode_name_format;
    const std::vector<std::string> targets;
};

/// Field for field from the engine's record.
BarcodeKitDefinition create_barcode_kit_definition(
    const basecall_service::server_proxy::BarcodeKit& kit);
LampKitDefinition create_lamp_kit_definition(const basecall_service::server_proxy::LampKit& kit);

}  // namespace server_query
}  // namespace plinx
