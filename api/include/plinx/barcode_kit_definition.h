#pragma once

#include "plinx/visibility.h"

#include <memory>
#include <string>

namespace plinx {
namespace server_query {

/// A barcode kit as the server reports it. Immutable; copies share one record, so it may be
/// read and copied from several threads.
class PLINX_EXPORT BarcodeKitDefinition {
public:
    class KitDefinitionImpl;

    BarcodeKitDefinition(std::string kit_name, int first_index, int last_index,
                         int first_inner_index, int last_inner_index, bool is_dual,
                         bool is_both_ends, bool uses_barcode_12a, std::string barcode_name_format);

    std::string kit_name() const;
    /// Range of the barcode numbers (of the outer barcodes of a dual kit).
    int first_index() const;
    int last_index() const;
    /// Range of the inner barcode numbers of a dual kit.
    int first_inner_index() const;
    int last_inner_index() const;
    bool is_dual() const;
    /// As the server reports it; the library does not use it.
    bool is_both_ends() const;

    /// The name of barcode `outer` (single kit; `inner` is ignored) or of the pair
    /// (dual kit: "barcode_external" + last two characters of the outer name + "_internal" +
    /// last two of the inner name). A kit whose first_index is negative or above last_index
    /// names every barcode by its format text unchanged. Throws std::out_of_range for a
    /// number outside the kit's range, std::invalid_argument for a name format that is not
    /// a format for one int.
    std::string generate_barcode_name(int outer, int inner) const;

private:
    std::shared_ptr<const KitDefinitionImpl> m_impl;
};

}  // namespace server_query
}  // namespace plinx
