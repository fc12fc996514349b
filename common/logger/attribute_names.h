#pragma once

#include <boost/log/attributes/attribute_name.hpp>

namespace common {
namespace logging {
namespace attributes {
namespace names {

/// The record attribute "Function": the full signature of the function that issued the log
/// statement. Looked up once (thread-safe) and cached.
const boost::log::attribute_name& function();

}  // namespace names
}  // namespace attributes
}  // namespace logging
}  // namespace common
