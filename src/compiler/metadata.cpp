/*
 * Metadata stores Text key/value pairs in a flat vector, kept sorted by key with each key once,
 * and looks keys up by binary search. The constructors set up that order; emplace, operator[],
 * insert_or_assign and erase keep it by inserting or removing at the lower_bound position. Lookups
 * take a string_view and compare it with each key's view.
 */
#include "quarn/compiler/metadata.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

#include "common/debug_list.hpp"

namespace quarn_compiler {

namespace {

// Compares an entry with a bare string_view key, letting lower_bound search without building a
// Text.
bool key_before(const Metadata::value_type& entry, std::string_view key) noexcept {
  return entry.first.view() < key;
}

}  // namespace

Metadata::Metadata(std::initializer_list<value_type> entries) {
  entries_.reserve(entries.size());
  // Going through emplace means a repeated key in the list keeps its first value.
  for (const auto& [key, value] : entries) emplace(key, value);
}

Metadata::Metadata(const std::map<std::string, std::string>& entries) {
  entries_.reserve(entries.size());
  // A std::map is already sorted with each key once, so its entries are appended without checks.
  for (const auto& [key, value] : entries) entries_.emplace_back(key, value);
}

Metadata::Metadata(std::vector<value_type> entries) : entries_(std::move(entries)) {
  const auto by_key = [](const value_type& left, const value_type& right) {
    return left.first < right.first;
  };
  // A stable sort keeps equal keys in input order, so unique keeps the first one given: {b:1, a:2,
  // b:3} becomes {a:2, b:1}.
  if (!std::ranges::is_sorted(entries_, by_key)) std::ranges::stable_sort(entries_, by_key);
  const auto repeated = std::ranges::unique(
      entries_, [](const auto& left, const auto& right) { return left.first == right.first; });
  entries_.erase(repeated.begin(), repeated.end());
}

Metadata::const_iterator Metadata::find(std::string_view key) const noexcept {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), key, key_before);
  // lower_bound returns the first key not less than `key`, so the match must still be checked for
  // equality.
  return found != entries_.end() && found->first == key ? found : entries_.end();
}

const Text& Metadata::at(std::string_view key) const {
  const auto found = find(key);
  if (found == end()) throw std::out_of_range("no metadata entry \"" + std::string(key) + "\"");
  return found->second;
}

std::vector<Metadata::value_type>::iterator Metadata::lower_bound(std::string_view key) noexcept {
  return std::lower_bound(entries_.begin(), entries_.end(), key, key_before);
}

std::pair<Metadata::const_iterator, bool> Metadata::emplace(Text key, Text value) {
  // Labels are mostly built and read in key order: the common case appends.
  if (entries_.empty() || entries_.back().first < key) {
    entries_.emplace_back(std::move(key), std::move(value));
    return {std::prev(entries_.cend()), true};
  }
  const auto place = lower_bound(key);
  if (place != entries_.end() && place->first == key) return {place, false};
  // A vector insert shifts every later entry, costing linear time and invalidating iterators.
  return {entries_.emplace(place, std::move(key), std::move(value)), true};
}

Text& Metadata::operator[](Text key) {
  auto place = lower_bound(key);
  if (place == entries_.end() || place->first != key) {
    // A missing key is inserted with an empty value, as std::map::operator[] does.
    place = entries_.emplace(place, std::move(key), Text());
  }
  return place->second;
}

void Metadata::insert_or_assign(Text key, Text value) {
  const auto place = lower_bound(key);
  if (place != entries_.end() && place->first == key) {
    place->second = std::move(value);
  } else {
    entries_.emplace(place, std::move(key), std::move(value));
  }
}

std::size_t Metadata::erase(std::string_view key) {
  const auto place = lower_bound(key);
  // Returns the number of removed entries, which is 0 or 1 because keys are unique.
  if (place == entries_.end() || place->first != key) return 0;
  entries_.erase(place);
  return 1;
}

std::ostream& operator<<(std::ostream& out, const Metadata& metadata) {
  return quarn::detail::write_string_map(out, metadata);
}

}  // namespace quarn_compiler
