#include "common/logger/attribute_names.h"

namespace common {
namespace logging {
namespace attributes {
namespace names {

const boost::log::attribute_name& function() {
    static const boost::log::attribute_name name("Function");
    return name;
}

}  // namespace names
}  // namespace attributes
}  // namespace logging
}  // namespace common
