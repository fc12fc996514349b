/*
 * Builds immutable barcode kit records from the server's kit description and turns barcode numbers
 * into names. The public class holds one shared const record, and every accessor reads its fields
 * directly. generate_barcode_name picks one of three results: the raw format text for a kit with
 * no usable range, a single outer name, or a dual name built from an inner and an outer name. The
 * record's get_outer_barcode and get_inner_barcode check the range first and throw
 * std::out_of_range before any formatting happens. create_barcode_kit_definition copies a server
 * proxy BarcodeKit field for field.
 */
#include "plinx/barcode_kit_definition.h"

#include "api/kit_definition_impl.h"

#include "common/barcode_naming.h"

#include <stdexcept>
#include <utility>

namespace plinx {
namespace server_query {

namespace {

// Both bounds are inclusive in the message, as they are in the checks. For example,
// ("get_outer_barcode", 25, 1, 24) gives "get_outer_barcode index 25 out of range [1 .. 24]".
std::string range_error_text(const char* operation, int index, int first, int last) {
    return std::string(operation) + " index " + std::to_string(index) + " out of range [" +
           std::to_string(first) + " .. " + std::to_string(last) + "]";
}

}  // namespace

BarcodeKitDefinition::KitDefinitionImpl::KitDefinitionImpl(std::string kit_name_, int first_index_,
                                                           int last_index_, int first_inner_index_,
                                                           int last_inner_index_, bool is_dual_,
                                                           bool is_both_ends_,
                                                           bool uses_barcode_12a_,
                                                           std::string barcode_name_format_)
    : kit_name(std::move(kit_name_)),
      first_index(first_index_),
      last_index(last_index_),
      first_inner_index(first_inner_index_),
      last_inner_index(last_inner_index_),
      is_dual(is_dual_),
      is_both_ends(is_both_ends_),
      uses_barcode_12a(uses_barcode_12a_),
      barcode_name_format(std::move(barcode_name_format_)) {}

// The range is inclusive at both ends, so first_index == last_index accepts exactly one number.
std::string BarcodeKitDefinition::KitDefinitionImpl::get_outer_barcode(int index) const {
    if (index < first_index || index > last_index) {
        throw std::out_of_range(
            range_error_text("get_outer_barcode", index, first_index, last_index));
    }
    // The format comes from the server; the naming function refuses formats that are not a
    // format for one int (std::invalid_argument) instead of handing them to printf.
    return common::barcode_naming::generate_normalised_id(barcode_name_format, index,
                                                          uses_barcode_12a);
}

// Only the range differs from the outer lookup: inner names use the same format and the same 12a
// flag.
std::string BarcodeKitDefinition::KitDefinitionImpl::get_inner_barcode(int index) const {
    if (index < first_inner_index || index > last_inner_index) {
        throw std::out_of_range(
            range_error_text("get_inner_barcode", index, first_inner_index, last_inner_index));
    }
    return common::barcode_naming::generate_normalised_id(barcode_name_format, index,
                                                          uses_barcode_12a);
}

// The record is created once as const and shared, so copying a definition copies only the pointer,
// and no copy can change what another sees.
BarcodeKitDefinition::BarcodeKitDefinition(std::string kit_name, int first_index, int last_index,
                                           int first_inner_index, int last_inner_index,
                                           bool is_dual, bool is_both_ends, bool uses_barcode_12a,
                                           std::string barcode_name_format)
    : m_impl(std::make_shared<const KitDefinitionImpl>(
          std::move(kit_name), first_index, last_index, first_inner_index, last_inner_index,
          is_dual, is_both_ends, uses_barcode_12a, std::move(barcode_name_format))) {}

std::string BarcodeKitDefinition::kit_name() const {
    return m_impl->kit_name;
}
int BarcodeKitDefinition::first_index() const {
    return m_impl->first_index;
}
int BarcodeKitDefinition::last_index() const {
    return m_impl->last_index;
}
int BarcodeKitDefinition::first_inner_index() const {
    return m_impl->first_inner_index;
}
int BarcodeKitDefinition::last_inner_index() const {
    return m_impl->last_inner_index;
}
bool BarcodeKitDefinition::is_dual() const {
    return m_impl->is_dual;
}
bool BarcodeKitDefinition::is_both_ends() const {
    return m_impl->is_both_ends;
}

// With an unusable range neither number is checked at all. For example, first_index -1 returns the
// format text for any outer and inner.
std::string BarcodeKitDefinition::generate_barcode_name(int outer, int inner) const {
    const KitDefinitionImpl& kit = *m_impl;
    // A kit without a usable range names every barcode by its format text.
    if (kit.first_index < 0 || kit.first_index > kit.last_index) {
        return kit.barcode_name_format;
    }
    // A single kit never looks at `inner`, not even to range-check it.
    if (!kit.is_dual) {
        return kit.get_outer_barcode(outer);
    }
    // Inner first: with both numbers out of range the inner check reports.
    const std::string inner_name = kit.get_inner_barcode(inner);
    const std::string outer_name = kit.get_outer_barcode(outer);
    // Both parts have passed their range checks by this point, so only the naming function can
    // still throw.
    return common::barcode_naming::generate_dual_normalised_id(outer_name, inner_name);
}

// uses_barcode_12a and barcode_name_format are passed on even though the class offers no getter
// for either; they shape only the generated names.
BarcodeKitDefinition create_barcode_kit_definition(
    const basecall_service::server_proxy::BarcodeKit& kit) {
    return BarcodeKitDefinition(kit.kit_name, kit.first_index, kit.last_index,
                                kit.first_inner_index, kit.last_inner_index, kit.is_dual,
                                kit.is_both_ends, kit.uses_barcode_12a, kit.barcode_name_format);
}

}  // namespace server_query
}  // namespace plinx
