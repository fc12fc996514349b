/*
 * Implements the move-only read holder and its text lookup. Construction and clear() give tag 0
 * and medium priority; moves swap the two maps and then clear the source. get_by_name asks the
 * metadata for the held type, then tries a fixed list of scalar types in turn through try_format
 * and formats the match with a default ValueFormatter.
 */
#include "data_wrappers/read_holder.h"

#include "data_wrappers/value_formatter.h"

#include <typeinfo>
#include <utility>

namespace interfaces {

namespace {

constexpr std::uint32_t MEDIUM_PRIORITY = static_cast<std::uint32_t>(ReadPriority::medium);

// Matches only an exact typeid, with no conversion between types, so a value stored as long long
// matches none of the listed types and yields "unsupported_type".
template <typename T>
bool try_format(const wemb::data_wrappers::Metadata& metadata, const std::string& name,
                const std::type_info& held, const common::ValueFormatter& formatter,
                std::string& text) {
    if (held != typeid(T)) {
        return false;
    }
    T* value = nullptr;
    if (!metadata.extract(name, value)) {
        return false;
    }
    text = formatter.format(*value);
    return true;
}

}  // namespace

ReadHolder::ReadHolder() : read_tag(0), priority(MEDIUM_PRIORITY) {}

// Swapping leaves the source with this new holder's empty maps, and clear() then also resets its
// tag and priority.
ReadHolder::ReadHolder(ReadHolder&& other) : read_tag(other.read_tag), priority(other.priority) {
    metadata.swap(other.metadata);
    datasets.swap(other.datasets);
    other.clear();
}

ReadHolder& ReadHolder::operator=(ReadHolder&& other) {
    read_tag = other.read_tag;
    priority = other.priority;
    metadata.swap(other.metadata);
    datasets.swap(other.datasets);
    // The source now holds this holder's old contents; clearing it destroys them (and, on
    // self-move, everything).
    other.clear();
    return *this;
}

ReadHolder::~ReadHolder() = default;

void ReadHolder::clear() {
    read_tag = 0;
    priority = MEDIUM_PRIORITY;
    metadata.clear();
    datasets.clear();
}

std::string ReadHolder::get_by_name(const std::string& name) const {
    // The formatter's defaults decide the text: a bool true gives "TRUE", and a double 0.5 gives
    // "0.500000" because no precision is set.
    const common::ValueFormatter formatter;
    if (!metadata.exists(name)) {
        return std::string();
    }
    const std::type_info& held = metadata.check_type(name);
    std::string text;
    // At most one type can equal held, and the chain stops at the first success; a matching type
    // whose extract fails still ends in "unsupported_type".
    if (try_format<std::string>(metadata, name, held, formatter, text) ||
        try_format<bool>(metadata, name, held, formatter, text) ||
        try_format<signed char>(metadata, name, held, formatter, text) ||
        try_format<unsigned char>(metadata, name, held, formatter, text) ||
        try_format<short>(metadata, name, held, formatter, text) ||
        try_format<unsigned short>(metadata, name, held, formatter, text) ||
        try_format<int>(metadata, name, held, formatter, text) ||
        try_format<unsigned int>(metadata, name, held, formatter, text) ||
        try_format<long>(metadata, name, held, formatter, text) ||
        try_format<unsigned long>(metadata, name, held, formatter, text) ||
        try_format<float>(metadata, name, held, formatter, text) ||
        try_format<double>(metadata, name, held, formatter, text)) {
        return text;
    }
    return "unsupported_type";
}

}  // namespace interfaces
