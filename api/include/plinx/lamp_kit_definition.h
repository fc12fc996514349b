#pragma once

#include "plinx/visibility.h"

#include <memory>
#include <string>
#include <vector>

namespace plinx {
namespace server_query {

/// A LAMP kit as the server reports it. Immutable; copies share one record.
class PLINX_EXPORT LampKitDefinition {
public:
    class LampKitDefinitionImpl;

    LampKitDefinition(std::string kit_name, int first_index, int last_index,
                      std::string barcode_name_format, std::vector<std::string> targets);

    std::string kit_name() const;
    int first_index() const;
    int last_index() const;
    /// The kit's target names in the server's order.
    const std::vector<std::string>& targets() const;

    /// The name of barcode `number` under the kit's format (never with the 12a suffix). A
    /// kit whose first_index is negative or above last_index answers its format text
    /// unchanged. Throws std::out_of_range for a number outside the kit's range,
    /// std::invalid_argument for a name format that is not a format for one int.
    std::string generate_barcode_name(int number) const;

private:
    std::shared_ptr<const LampKitDefinitionImpl> m_impl;
};

}  // namespace server_query
}  // namespace plinx
