/*
 * Builds LAMP kit definitions from the engine's kit records and answers their queries. Each
 * LampKitDefinition holds a shared pointer to one immutable LampKitDefinitionImpl, so copies of a
 * definition share that record, and every accessor reads straight from it. Barcode names come from
 * generate_barcode_name: for a kit without a usable index range it returns the format text
 * unchanged; otherwise it range-checks the number through get_barcode and normalises it.
 */
#include "plinx/lamp_kit_definition.h"

#include "api/kit_definition_impl.h"

#include "common/barcode_naming.h"

#include <stdexcept>
#include <utility>

namespace plinx {
namespace server_query {

LampKitDefinition::LampKitDefinitionImpl::LampKitDefinitionImpl(std::string kit_name_,
                                                                int first_index_, int last_index_,
                                                                std::string barcode_name_format_,
                                                                std::vector<std::string> targets_)
    : kit_name(std::move(kit_name_)),
      first_index(first_index_),
      last_index(last_index_),
      barcode_name_format(std::move(barcode_name_format_)),
      targets(std::move(targets_)) {}

std::string LampKitDefinition::LampKitDefinitionImpl::get_barcode(int index) const {
    // Both ends are inclusive: with first 1 and last 12, index 12 passes and 13 throws
    // "get_barcode index 13 out of range [1 .. 12]".
    if (index < first_index || index > last_index) {
        throw std::out_of_range("get_barcode index " + std::to_string(index) + " out of range [" +
                                std::to_string(first_index) + " .. " + std::to_string(last_index) +
                                "]");
    }
    return common::barcode_naming::generate_normalised_id(barcode_name_format, index, false);
}

LampKitDefinition::LampKitDefinition(std::string kit_name, int first_index, int last_index,
                                     std::string barcode_name_format,
                                     std::vector<std::string> targets)
    : m_impl(std::make_shared<const LampKitDefinitionImpl>(
          std::move(kit_name), first_index, last_index, std::move(barcode_name_format),
          std::move(targets))) {}

std::string LampKitDefinition::kit_name() const {
    return m_impl->kit_name;
}
int LampKitDefinition::first_index() const {
    return m_impl->first_index;
}
int LampKitDefinition::last_index() const {
    return m_impl->last_index;
}
const std::vector<std::string>& LampKitDefinition::targets() const {
    return m_impl->targets;
}

std::string LampKitDefinition::generate_barcode_name(int number) const {
    const LampKitDefinitionImpl& kit = *m_impl;
    // A negative first index or an empty range (first above last) means no numbered barcodes; the
    // format text is then the one name, whatever number is asked for.
    if (kit.first_index < 0 || kit.first_index > kit.last_index) {
        return kit.barcode_name_format;
    }
    return kit.get_barcode(number);
}

// The record is taken by const reference, so each field, targets included, is copied into the new
// definition.
LampKitDefinition create_lamp_kit_definition(const basecall_service::server_proxy::LampKit& kit) {
    return LampKitDefinition(kit.kit_name, kit.first_index, kit.last_index, kit.barcode_name_format,
                             kit.targets);
}

}  // namespace server_query
}  // namespace plinx
