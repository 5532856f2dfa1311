#pragma once

// The descriptive labels of a command: a map of texts in byte order of the keys, held as one
// sorted array of shared texts rather than a tree of strings, since a schedule holds one on every
// command of every tile.

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/compiler/text.hpp"

namespace quarn_compiler {

// A map from key to value, keys distinct and iterated in byte order, with the parts of
// `std::map`'s interface that labels need. Entries are `std::pair<Text, Text>`; lookups take any
// text and cost O(log n). Adding an entry costs O(n) (O(1) after the last key), as in any sorted
// array: build a large map from its entries at once.
class Metadata {
 public:
  using value_type = std::pair<Text, Text>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  Metadata() = default;
  // Of equal keys, the first is kept, as `std::map` would.
  Metadata(std::initializer_list<value_type> entries);
  Metadata(const std::map<std::string, std::string>& entries);  // NOLINT: the same map
  // Entries in any order; of equal keys, the first is kept. Costs O(n log n).
  explicit Metadata(std::vector<value_type> entries);

  [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

  [[nodiscard]] const_iterator find(std::string_view key) const noexcept;
  [[nodiscard]] bool contains(std::string_view key) const noexcept { return find(key) != end(); }
  [[nodiscard]] std::size_t count(std::string_view key) const noexcept {
    return contains(key) ? 1 : 0;
  }
  // The value of `key`; fails with `std::out_of_range` when there is none.
  [[nodiscard]] const Text& at(std::string_view key) const;

  // Adds the entry unless `key` is present; says where the key's entry is and whether it was added.
  std::pair<const_iterator, bool> emplace(Text key, Text value);
  // The value of `key`, added empty when it is missing.
  Text& operator[](Text key);
  // Sets the value of `key`, adding the entry when it is missing.
  void insert_or_assign(Text key, Text value);
  // Removes the entry of `key`; says how many it removed (0 or 1).
  std::size_t erase(std::string_view key);
  void clear() noexcept { entries_.clear(); }
  void reserve(std::size_t count) { entries_.reserve(count); }

  friend bool operator==(const Metadata&, const Metadata&) = default;

 private:
  [[nodiscard]] std::vector<value_type>::iterator lower_bound(std::string_view key) noexcept;

  std::vector<value_type> entries_;  // sorted by key, keys distinct
};

// {"key": "value", ...} in key order.
std::ostream& operator<<(std::ostream& out, const Metadata& metadata);

}  // namespace quarn_compiler
