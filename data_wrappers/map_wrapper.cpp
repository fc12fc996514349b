/*
 * Implements MapWrapper over one heap std::map from string to boost::any. Copies clone the whole
 * map into a new allocation, while moves and swap only exchange the owning pointer. Every move
 * leaves the source with a fresh empty map, so m_map is never null. Equality compares sizes, then
 * each key's exact type, then its value through a chain of typed comparisons that stops at the
 * first type matching the held one.
 */
#include "data_wrappers/map_wrapper.h"

#include <cmath>

namespace wemb {
namespace data_wrappers {

namespace {

template <typename T>
bool values_equal(const T& a, const T& b) {
    return a == b;
}

template <>
bool values_equal<float>(const float& a, const float& b) {
    // Absolute tolerance: 1.0f and 1.0000005f compare equal, but 1.0f and 1.00001f do not. A NaN
    // difference fails the < test, so NaN is never equal.
    return std::fabs(a - b) < 1e-6f;
}

template <>
bool values_equal<double>(const double& a, const double& b) {
    return std::fabs(a - b) < 1e-6;
}

template <typename T>
bool try_compare(const boost::any& a, const boost::any& b, bool& equal) {
    // A different type returns false, so the caller's || chain moves on to the next candidate; a
    // match returns true and stops the chain, whatever the values.
    if (a.type() != typeid(T)) {
        return false;
    }
    // b needs no type check because the caller has already compared the two held types.
    equal = values_equal(*boost::any_cast<T>(&a), *boost::any_cast<T>(&b));
    return true;
}

// Both values are known to hold the same type.
bool same_type_values_equal(const boost::any& a, const boost::any& b) {
    bool equal = false;
    if (try_compare<std::string>(a, b, equal) || try_compare<bool>(a, b, equal) ||
        try_compare<signed char>(a, b, equal) || try_compare<unsigned char>(a, b, equal) ||
        try_compare<short>(a, b, equal) || try_compare<unsigned short>(a, b, equal) ||
        try_compare<int>(a, b, equal) || try_compare<unsigned int>(a, b, equal) ||
        try_compare<long>(a, b, equal) || try_compare<unsigned long>(a, b, equal) ||
        try_compare<float>(a, b, equal) || try_compare<double>(a, b, equal)) {
        return equal;
    }
    // An empty value (or anything outside the twelve types) never compares equal.
    return false;
}

}  // namespace

MapWrapper::MapWrapper() : m_map(std::make_unique<Storage>()) {}

MapWrapper::MapWrapper(const MapWrapper& other) : m_map(std::make_unique<Storage>(*other.m_map)) {}

// Starts with a fresh empty map and swaps it in, so other is left usable rather than null.
MapWrapper::MapWrapper(MapWrapper&& other) : m_map(std::make_unique<Storage>()) {
    m_map.swap(other.m_map);
}

MapWrapper& MapWrapper::operator=(const MapWrapper& other) {
    auto copy = std::make_unique<Storage>(*other.m_map);
    m_map = std::move(copy);
    return *this;
}

MapWrapper& MapWrapper::operator=(MapWrapper&& other) {
    // Allocate first: if that fails, neither object has changed.
    auto fresh = std::make_unique<Storage>();
    // When other is *this, this takes back its own map, and the next line then replaces it with
    // the empty one.
    m_map = std::move(other.m_map);
    other.m_map = std::move(fresh);
    return *this;
}

MapWrapper::~MapWrapper() = default;

void MapWrapper::swap(MapWrapper& other) noexcept {
    m_map.swap(other.m_map);
}

bool MapWrapper::empty() const {
    return m_map->empty();
}

std::size_t MapWrapper::size() const {
    return m_map->size();
}

void MapWrapper::clear() {
    m_map->clear();
}

bool MapWrapper::exists(const std::string& key) const {
    return m_map->count(key) != 0;
}

const std::type_info& MapWrapper::check_type(const std::string& key) const {
    auto it = m_map->find(key);
    if (it == m_map->end()) {
        return typeid(void);
    }
    return it->second.type();
}

void MapWrapper::insert(const std::string& key, const std::string& value) {
    (*m_map)[key] = boost::any(value);
}

void MapWrapper::remove(const std::string& key) {
    auto it = m_map->find(key);
    // Looked up first, so an absent key throws before anything is erased.
    if (it == m_map->end()) {
        throw std::out_of_range("Key '" + key + "' not found.");
    }
    m_map->erase(it);
}

std::list<MapWrapper::Key> MapWrapper::get_keys() const {
    std::list<Key> keys;
    for (const auto& entry : *m_map) {
        keys.push_back(Key{entry.first, &entry.second.type()});
    }
    return keys;
}

void MapWrapper::merge(const MapWrapper& other) {
    for (const auto& entry : *other.m_map) {
        m_map->insert(entry);  // never overwrites a present key
    }
}

bool MapWrapper::operator==(const MapWrapper& other) const {
    // Keys are unique, so equal sizes plus every key of this being found in other means both maps
    // hold the same key set.
    if (m_map->size() != other.m_map->size()) {
        return false;
    }
    for (const auto& entry : *m_map) {
        auto it = other.m_map->find(entry.first);
        if (it == other.m_map->end() || entry.second.type() != it->second.type()) {
            return false;
        }
        if (!same_type_values_equal(entry.second, it->second)) {
            return false;
        }
    }
    return true;
}

std::map<std::string, std::type_index> MapWrapper::validate(
    const std::map<std::string, std::type_index>& expected, bool drop) {
    std::map<std::string, std::type_index> rejected;
    for (const auto& entry : *m_map) {
        const std::type_info& held = entry.second.type();
        auto it = expected.find(entry.first);
        if (it == expected.end() || it->second != std::type_index(held)) {
            rejected.emplace(entry.first, std::type_index(held));
        }
    }
    // Erased only after the scan, because erasing inside the loop over m_map would invalidate its
    // iterator.
    if (drop) {
        for (const auto& entry : rejected) {
            m_map->erase(entry.first);
        }
    }
    return rejected;
}

}  // namespace data_wrappers
}  // namespace wemb
