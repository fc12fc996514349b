#pragma once

#include <boost/any.hpp>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace wemb {
namespace data_wrappers {

/// True for the twelve types a MapWrapper can hold. Values keep their exact type: there is no
/// widening, narrowing or signed/unsigned conversion anywhere, so `long` and `long long` or
/// `int` and `long` are different types here even where they have the same width.
template <typename T>
struct is_map_value_type
    : std::integral_constant<
          bool, std::is_same<T, bool>::value || std::is_same<T, signed char>::value ||
                    std::is_same<T, unsigned char>::value || std::is_same<T, short>::value ||
                    std::is_same<T, unsigned short>::value || std::is_same<T, int>::value ||
                    std::is_same<T, unsigned int>::value || std::is_same<T, long>::value ||
                    std::is_same<T, unsigned long>::value || std::is_same<T, float>::value ||
                    std::is_same<T, double>::value || std::is_same<T, std::string>::value> {};

/// String-keyed map of typed scalar values (read metadata, configuration details).
///
/// Always owns a heap-allocated map, even after being moved from: moves hand the source a
/// fresh empty map, so a moved-from object stays fully usable. Moving, move-assigning and
/// swapping exchange one pointer and never copy an entry. Keys are ordered byte-wise.
/// Not synchronised: concurrent const use is safe, any modification needs exclusive access.
class MapWrapper {
public:
    /// One element of get_keys(): the key and the type of its value (typeid(void) for an
    /// empty value). The type pointer refers to static type information and never dangles.
    struct Key {
        std::string name;
        const std::type_info* type;
    };

    MapWrapper();
    MapWrapper(const MapWrapper& other);
    MapWrapper(MapWrapper&& other);
    /// Builds the complete copy before releasing the old map, so self-assignment is harmless.
    MapWrapper& operator=(const MapWrapper& other);
    /// Moving an object onto itself leaves it empty.
    MapWrapper& operator=(MapWrapper&& other);
    ~MapWrapper();

    /// Exchanges the two maps without touching any entry.
    void swap(MapWrapper& other) noexcept;

    bool empty() const;
    std::size_t size() const;
    void clear();
    bool exists(const std::string& key) const;
    /// typeid(void) when the key is absent or its value empty.
    const std::type_info& check_type(const std::string& key) const;

    /// Sets the key to the value, replacing whatever it held, of any type.
    template <typename T, typename std::enable_if<is_map_value_type<T>::value &&
                                                      !std::is_same<T, std::string>::value,
                                                  int>::type = 0>
    void insert(const std::string& key, const T& value) {
        (*m_map)[key] = boost::any(value);
    }
    void insert(const std::string& key, const std::string& value);

    /// Same effect as insert, but takes the value by move; an lvalue std::string passed in is
    /// left empty.
    template <typename T, typename V = typename std::decay<T>::type,
              typename std::enable_if<is_map_value_type<V>::value, int>::type = 0>
    void emplace(const std::string& key, T&& value) {
        boost::any held(V(std::move(value)));
        (*m_map)[key].swap(held);
    }

    /// Typed read. Key absent: false, out untouched. Held type not exactly T: false, out null.
    /// Otherwise out points at the value inside the map (valid until the key is replaced or
    /// removed, or the map is cleared, destroyed, moved from or assigned to) and true.
    template <typename T>
    bool extract(const std::string& key, T*& out) const {
        static_assert(is_map_value_type<T>::value, "not a map value type");
        auto it = m_map->find(key);
        if (it == m_map->end()) {
            return false;
        }
        if (it->second.type() != typeid(T)) {
            out = nullptr;
            return false;
        }
        out = boost::any_cast<T>(&it->second);
        return true;
    }

    /// The held value by copy; throws std::out_of_range when the key is absent or holds
    /// another type.
    template <typename T>
    T get_value(const std::string& key) const {
        T* value = nullptr;
        if (!extract(key, value)) {
            throw std::out_of_range("Could not find key '" + key + "' in map.");
        }
        return *value;
    }

    /// Erases the entry; an absent key throws std::out_of_range and changes nothing.
    void remove(const std::string& key);

    /// One element per entry, in ascending key order.
    std::list<Key> get_keys() const;

    /// Calls visit(key, value) for every entry in ascending key order, value being the held
    /// boost::any (empty for an empty value). Unlike get_keys, copies nothing, so a converter
    /// walking every entry of every read pays no allocation or lookup per key.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const auto& entry : *m_map) {
            visit(entry.first, entry.second);
        }
    }

    /// Clones in every entry of other whose key is absent here; present keys keep their value
    /// even when other holds another type under them.
    void merge(const MapWrapper& other);

    /// Same keys, same exact types, equal values (floats and doubles within 1e-6; a NaN is
    /// unequal to everything, an empty value too).
    bool operator==(const MapWrapper& other) const;

    /// Returns every key that expected does not list or that holds another type than listed,
    /// with the type it holds; with drop, also erases them. Keys that expected lists but this
    /// map lacks are not reported.
    std::map<std::string, std::type_index> validate(
        const std::map<std::string, std::type_index>& expected, bool drop);

private:
    using Storage = std::map<std::string, boost::any>;

    std::unique_ptr<Storage> m_map;  // never null
};

}  // namespace data_wrappers
}  // namespace wemb
