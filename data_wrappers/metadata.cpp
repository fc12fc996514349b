/*
 * Defines the special members of Metadata by forwarding to MapWrapper, plus a constructor that
 * filters a taken-over map.
 */
#include "data_wrappers/metadata.h"

#include <utility>

namespace wemb {
namespace data_wrappers {

Metadata::Metadata() = default;

Metadata::Metadata(const Metadata& other) = default;

Metadata::Metadata(Metadata&& other) : MapWrapper(std::move(other)) {}

Metadata& Metadata::operator=(const Metadata& other) {
    MapWrapper::operator=(other);
    return *this;
}

Metadata& Metadata::operator=(Metadata&& other) {
    MapWrapper::operator=(std::move(other));
    return *this;
}

Metadata::~Metadata() = default;

Metadata::Metadata(MapWrapper&& source, const std::map<std::string, std::type_index>& expected)
    : MapWrapper(std::move(source)) {
    // Skipped when expected is empty, because validate would then reject and drop every key.
    if (!expected.empty()) {
        validate(expected, true);
    }
}

}  // namespace data_wrappers
}  // namespace wemb
