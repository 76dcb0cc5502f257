#pragma once
// Ordered map that also keeps, for each value, the keys mapping to it in the order they were set.
// Setting an existing key moves it from its old value's list; removing a key drops a list that
// becomes empty. Sizes here are small (column aliases, node types), so storage is linear.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaline {

template <class K, class V>
class bidict {
  public:
    using value_type = std::pair<K, V>;

    bidict() = default;
    bidict(std::initializer_list<value_type> items) {
        for (const auto& [k, v] : items) set(k, v);
    }

    void set(const K& key, const V& value) {
        auto it = find_entry(key);
        if (it != entries_.end()) {
            unlink(key, it->second);
            it->second = value;
        } else {
            entries_.emplace_back(key, value);
        }
        auto inv = find_inverse(value);
        if (inv == inverse_.end()) {
            inverse_.emplace_back(value, std::vector<K>{key});
        } else {
            inv->second.push_back(key);
        }
    }

    bool erase(const K& key) {
        auto it = find_entry(key);
        if (it == entries_.end()) return false;
        unlink(key, it->second);
        entries_.erase(it);
        return true;
    }

    bool contains(const K& key) const { return find_entry(key) != entries_.end(); }
    const V& at(const K& key) const {
        auto it = find_entry(key);
        if (it == entries_.end()) throw std::out_of_range("bidict: key not found");
        return it->second;
    }
    std::optional<V> get(const K& key) const {
        auto it = find_entry(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    // Keys mapping to value, in the order they were set; empty when none.
    const std::vector<K>& inverse(const V& value) const {
        static const std::vector<K> none;
        auto it = find_inverse(value);
        return it == inverse_.end() ? none : it->second;
    }
    // Convenience for the usual one-to-one use: the first key with this value.
    std::optional<K> key_of(const V& value) const {
        const auto& keys = inverse(value);
        if (keys.empty()) return std::nullopt;
        return keys.front();
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const std::vector<std::pair<V, std::vector<K>>>& inverse_map() const { return inverse_; }

  private:
    auto find_entry(const K& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const value_type& e) { return e.first == key; });
    }
    auto find_entry(const K& key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const value_type& e) { return e.first == key; });
    }
    auto find_inverse(const V& value) {
        return std::find_if(inverse_.begin(), inverse_.end(),
                            [&](const auto& e) { return e.first == value; });
    }
    auto find_inverse(const V& value) const {
        return std::find_if(inverse_.begin(), inverse_.end(),
                            [&](const auto& e) { return e.first == value; });
    }
    void unlink(const K& key, const V& value) {
        auto inv = find_inverse(value);
        if (inv == inverse_.end()) return;
        auto& keys = inv->second;
        keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
        if (keys.empty()) inverse_.erase(inv);
    }

    std::vector<value_type> entries_;
    std::vector<std::pair<V, std::vector<K>>> inverse_;
};

}  // namespace tessaline
