/*
 * Stores key and value pairs in one vector, so iteration order is insertion order. Lookups go
 * through find, and both inserting methods look for the key before appending, which is what keeps
 * keys unique. Pointers, references and iterators handed out point into that vector, so a later
 * insertion or removal may invalidate them.
 */
#pragma once
// Small insertion-ordered map for schema data (a handful of tables, a few dozen columns), where
// key order is part of the metadata file format. Lookups are linear on purpose.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaline {

template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;

    bool contains(const std::string& key) const { return find(key) != entries_.end(); }
    V* get(const std::string& key) {
        auto it = find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    const V* get(const std::string& key) const {
        auto it = find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    const V& at(const std::string& key) const {
        const V* v = get(key);
        // For keys that must exist; get is the variant that reports absence with a null pointer.
        if (v == nullptr) throw std::out_of_range("OrderedMap: no entry '" + key + "'");
        return *v;
    }
    // Inserts at the end, or replaces in place keeping the key's position.
    V& set(const std::string& key, V value) {
        // With keys a, b, setting a again leaves the order a, b; erasing a and then setting it
        // gives b, a.
        if (V* v = get(key)) {
            *v = std::move(value);
            return *v;
        }
        entries_.emplace_back(key, std::move(value));
        return entries_.back().second;
    }
    V& operator[](const std::string& key) {
        if (V* v = get(key)) return *v;
        // A missing key is added with a value-initialized V, so even a read through this operator
        // can grow the map. Use get or contains to look without inserting.
        entries_.emplace_back(key, V{});
        return entries_.back().second;
    }
    bool erase(const std::string& key) {
        auto it = find(key);
        if (it == entries_.end()) return false;
        // Later entries shift down by one, keeping their relative order.
        entries_.erase(it);
        return true;
    }
    std::optional<V> take(const std::string& key) {
        auto it = find(key);
        if (it == entries_.end()) return std::nullopt;
        // The value is moved out before the erase destroys its entry. The optional tells a missing
        // key from a stored empty value.
        std::optional<V> out{std::move(it->second)};
        entries_.erase(it);
        return out;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Keys are writable through this iterator; changing one could create a duplicate, of which
    // find would see only the first.
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

  private:
    auto find(const std::string& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const value_type& e) { return e.first == key; });
    }
    auto find(const std::string& key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const value_type& e) { return e.first == key; });
    }
    std::vector<value_type> entries_;
};

using StringMap = OrderedMap<std::string>;

}  // namespace tessaline
