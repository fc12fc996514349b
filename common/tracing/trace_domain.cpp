/*
 * Turns a type's runtime name into a trace domain name: demangled through the C++ ABI demangler,
 * or left mangled when that fails, then stripped of every "class " and "struct " occurrence.
 */
#include "common/tracing/trace_domain.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

namespace common {
namespace tracing {
namespace details {

namespace {
void erase_all(std::string& text, const char* pattern) {
    const std::size_t length = std::strlen(pattern);
    // Each search restarts at the front, so a match formed by joining the text around an erased
    // one is removed too.
    for (auto pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern)) {
        text.erase(pos, length);
    }
}
}  // namespace

std::string trace_domain_name(const std::type_info& type) {
    std::string name;
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (demangled != nullptr) {
        name = demangled;
        // The demangler allocated the buffer with malloc, so it is released with free.
        std::free(demangled);
    } else {
        name = type.name();
    }
    erase_all(name, common::details::VS_CLASS_PREFIX);
    erase_all(name, common::details::VS_STRUCT_PREFIX);
    return name;
}

}  // namespace details
}  // namespace tracing
}  // namespace common
