#pragma once

#include "data_wrappers/map_wrapper.h"

#include <map>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace read_data {
/// Typed key: samples in the read's raw signal.
struct duration {
    using value_type = unsigned long;
    static constexpr const char* key = "duration";
};
}  // namespace read_data

namespace basecall_data {
/// Typed key: model stride of the basecalling configuration, in samples.
struct model_stride {
    using value_type = unsigned long;
    static constexpr const char* key = "model_stride";
};
}  // namespace basecall_data

namespace wemb {
namespace data_wrappers {

/// The typed map as used for read metadata and configuration details. Adds no state.
class Metadata : public MapWrapper {
public:
    Metadata();
    Metadata(const Metadata& other);
    Metadata(Metadata&& other);
    Metadata& operator=(const Metadata& other);
    Metadata& operator=(Metadata&& other);
    ~Metadata();

    /// Takes source's map as the move constructor does. A non-empty expected map then drops
    /// every key it does not list or that holds another type than listed; an empty one keeps
    /// every key.
    Metadata(MapWrapper&& source, const std::map<std::string, std::type_index>& expected);

    /// The value under a typed key (read_data::duration, basecall_data::model_stride). The
    /// reference is the held value itself and may be written through. Throws
    /// std::out_of_range when the key is absent or holds another type than Key::value_type.
    template <typename Key>
    typename Key::value_type& get() const {
        typename Key::value_type* value = nullptr;
        if (!extract(Key::key, value)) {
            throw std::out_of_range(std::string("Key '") + Key::key + "' not found.");
        }
        return *value;
    }

    /// Stores `value` under a typed key, as the key's value type, replacing any value there.
    template <typename Key>
    void set(const typename Key::value_type& value) {
        insert(Key::key, value);
    }
};

}  // namespace data_wrappers
}  // namespace wemb
