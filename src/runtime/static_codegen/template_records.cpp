/*
 * Collects per-instance template values as columns of record words, with one row per instance, and
 * picks the cheapest encoding for each new column. `words` and `values` first check the column
 * length. A column equal across all instances becomes a constant or a deduplicated shared word,
 * and an identical existing column is found through a hash multimap and reused. For numeric
 * columns, a column that differs from a stored one by a single offset is also reused. Only when
 * none of these apply does `push_column` append one slot to every row. Value words hash the same
 * as bare numbers item by item, so the word path and the number path find each other's columns.
 */
#include "quarn/runtime/static_codegen/template_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "quarn/arithmetic.hpp"

namespace quarn_runtime::static_codegen {

namespace {

constexpr std::size_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15ULL;

// Chains one value into a running seed, so the result depends on the order in which items arrive.
constexpr std::size_t mix(std::size_t seed, std::size_t value) noexcept {
  return (seed ^ value) * HASH_MULTIPLIER + (seed >> 29U);
}

// The hash of a `Value` word, computable from the bare number so that numeric columns hash the
// same whether they arrive as numbers or as words.
constexpr std::size_t value_word_hash(std::uint32_t value) noexcept {
  return mix(1, value);
}

// Folds the per-item hashes in order, starting from a fixed seed; callers check the column length
// first, so the range is never empty.
template <class Items, class HashItem>
std::size_t column_hash(const Items& items, HashItem hash_item) {
  std::size_t hash = 0x51ED27;
  for (const auto& item : items) hash = mix(hash, hash_item(item));
  return hash;
}

// Hashes the differences from the first value, so columns that differ by a constant share a hash:
// {10, 20, 30} and {15, 25, 35} both hash {0, 10, 20}. Negative differences wrap through the cast
// to size_t in the same way for every column. The span must not be empty.
std::size_t shape_hash(std::span<const std::uint32_t> values) {
  const auto first = static_cast<std::int64_t>(values.front());
  return column_hash(values, [first](std::uint32_t value) {
    return static_cast<std::size_t>(static_cast<std::int64_t>(value) - first);
  });
}

// True for empty and one-item spans, so a single-instance column always counts as uniform.
template <class T>
bool all_equal(std::span<const T> items) {
  return std::adjacent_find(items.begin(), items.end(), std::not_equal_to<>{}) == items.end();
}

// The number held by a `Value` word; `Symbol` words never sit in numeric columns.
std::uint32_t numeric(const StaticTemplateRecordWord& word) {
  return std::get<StaticTemplateRecordWord::Value>(word.value).value;
}

// A `Symbol` word never matches, whatever the number.
bool holds_number(const StaticTemplateRecordWord& word, std::uint32_t value) {
  const auto* number = std::get_if<StaticTemplateRecordWord::Value>(&word.value);
  return number != nullptr && number->value == value;
}

}  // namespace

// Counts the add-immediates needed to apply `offset`, each covering up to 32767 upwards or 32768
// downwards. For example, 70000 takes (70000 + 32766) / 32767 = 3 steps, -32768 takes 1, and 0
// takes none.
std::uint32_t add_immediate_steps(std::int32_t offset) noexcept {
  // Widened so that the magnitude of the most negative offset is representable.
  const std::int64_t wide = offset;
  if (wide >= 0) return static_cast<std::uint32_t>((wide + 32766) / 32767);
  return static_cast<std::uint32_t>((-wide + 32767) / 32768);
}

// Each row holds one instance's words, and rows grow together by one word per slot, so all rows
// keep the same length.
TemplateRecords::TemplateRecords(std::size_t instances) : rows_(instances) {
  if (instances == 0) throw std::invalid_argument("template records need at least one instance");
}

// Throws instead of returning a Result, so a column without exactly one word per instance is
// treated as a caller error.
void TemplateRecords::check_column_length(std::size_t length) const {
  if (length == 0 || length != rows_.size()) {
    throw std::invalid_argument(
        fmt::format("template record column has {} words for {} instances", length, rows_.size()));
  }
}

// Rows are never empty after construction, so this is the width of the first row, which every row
// shares.
std::size_t TemplateRecords::slot_count() const noexcept {
  return rows_.empty() ? 0 : rows_.front().size();
}

// Entries filed under `hash` are only candidates. Each one is compared instance by instance, and
// the first slot whose words all hold the same numbers wins. A slot holding a `Symbol` word never
// matches.
std::optional<std::uint16_t> TemplateRecords::find_column(
    std::size_t hash, std::span<const std::uint32_t> values) const {
  const auto [begin, end] = columns_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    const std::uint16_t slot = it->second;
    bool equal = true;
    for (std::size_t i = 0; equal && i < values.size(); ++i) {
      equal = holds_number(rows_[i][slot], values[i]);
    }
    if (equal) return slot;
  }
  return std::nullopt;
}

// Same search for word columns, comparing whole words so that a `Symbol` matches only the same
// symbol.
std::optional<std::uint16_t> TemplateRecords::find_column(
    std::size_t hash, std::span<const StaticTemplateRecordWord> words) const {
  const auto [begin, end] = columns_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    const std::uint16_t slot = it->second;
    bool equal = true;
    for (std::size_t i = 0; equal && i < words.size(); ++i) equal = rows_[i][slot] == words[i];
    if (equal) return slot;
  }
  return std::nullopt;
}

// Finds an entry whose column has the same differences from its first instance as `values`. It
// returns a pointer into the multimap so the caller can repoint that entry.
TemplateRecords::AffineEntry* TemplateRecords::find_affine(std::size_t hash,
                                                           std::span<const std::uint32_t> values) {
  const auto first = static_cast<std::int64_t>(values.front());
  const auto [begin, end] = affine_columns_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    // The entry's key is the shape of the column it was created with; that column still holds
    // the same words, so the key is read back from the records.
    const std::uint16_t slot = it->second.slot;
    // `numeric` assumes a Value word, which holds because affine entries are only made by
    // `values`, and `values` stores nothing else.
    const auto column_first = static_cast<std::int64_t>(numeric(rows_[0][slot]));
    bool equal = true;
    for (std::size_t i = 0; equal && i < values.size(); ++i) {
      equal = static_cast<std::int64_t>(numeric(rows_[i][slot])) - column_first ==
              static_cast<std::int64_t>(values[i]) - first;
    }
    if (equal) return &it->second;
  }
  return nullptr;
}

// The new slot's index is the current width. If that index does not fit in 16 bits, the error is
// returned before any row is touched.
Result<std::uint16_t> TemplateRecords::push_column(std::vector<StaticTemplateRecordWord> words) {
  check_column_length(words.size());
  const auto slot = quarn::narrow<std::uint16_t>(slot_count());
  if (!slot) return fail(std::string(quarn::NARROWING_ERROR));
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].push_back(std::move(words[i]));
  return *slot;
}

// An already stored word returns its existing index; a new word is appended at the next 16-bit
// index.
Result<TemplateValue> TemplateRecords::shared(StaticTemplateRecordWord word) {
  if (const auto found = shared_values_.find(word); found != shared_values_.end()) {
    return TemplateValue{TemplateValue::Shared{found->second}};
  }
  const auto index = quarn::narrow<std::uint16_t>(shared_.size());
  if (!index) return fail(std::string(quarn::NARROWING_ERROR));
  shared_values_.emplace(word, *index);
  shared_.push_back(std::move(word));
  return TemplateValue{TemplateValue::Shared{*index}};
}

// Tries, in order: a shared word for a uniform column, an identical existing column, then a new
// column whose hash is filed for later lookups.
Result<TemplateValue> TemplateRecords::words(std::vector<StaticTemplateRecordWord> words) {
  check_column_length(words.size());
  if (all_equal(std::span<const StaticTemplateRecordWord>(words))) {
    return shared(std::move(words.front()));
  }
  const std::size_t hash = column_hash(words, std::hash<StaticTemplateRecordWord>{});
  if (const auto slot = find_column(hash, words))
    return TemplateValue{TemplateValue::Record{*slot}};
  const auto slot = push_column(std::move(words));
  if (!slot) return std::unexpected(slot.error());
  columns_.emplace(hash, *slot);
  return TemplateValue{TemplateValue::Record{*slot}};
}

// Tries, in order: an immediate constant for a uniform small value, a shared word for a uniform
// large value, an identical column, a same-shaped column plus an offset, and last a new column.
Result<TemplateValue> TemplateRecords::values(std::vector<std::uint32_t> values) {
  check_column_length(values.size());
  const std::uint32_t first = values.front();
  if (all_equal(std::span<const std::uint32_t>(values))) {
    if (first < TEMPLATE_IMMEDIATE_LIMIT) return TemplateValue{TemplateValue::Constant{first}};
    return shared(StaticTemplateRecordWord{StaticTemplateRecordWord::Value{first}});
  }
  const std::size_t hash = column_hash(values, value_word_hash);
  if (const auto slot = find_column(hash, values))
    return TemplateValue{TemplateValue::Record{*slot}};

  const std::size_t shape = shape_hash(values);
  AffineEntry* const affine = find_affine(shape, values);
  if (affine != nullptr) {
    // The new column equals the stored one plus this offset. For example, stored {10, 20, 30} and
    // new {15, 25, 35} give an offset of 5, which costs one add-immediate.
    const std::int64_t offset = static_cast<std::int64_t>(first) - affine->first;
    // An offset outside the 32-bit range leaves `narrow_offset` empty, so the column is stored in
    // full.
    const auto narrow_offset = quarn::narrow<std::int32_t>(offset);
    // A new column costs one record word per instance; the offset costs its add-immediates once,
    // in the shared body.
    if (narrow_offset && add_immediate_steps(*narrow_offset) < rows_.size()) {
      return TemplateValue{TemplateValue::RecordOffset{affine->slot, *narrow_offset}};
    }
  }

  std::vector<StaticTemplateRecordWord> words;
  words.reserve(values.size());
  for (const std::uint32_t value : values) {
    words.push_back(StaticTemplateRecordWord{StaticTemplateRecordWord::Value{value}});
  }
  const auto slot = push_column(std::move(words));
  if (!slot) return std::unexpected(slot.error());
  columns_.emplace(hash, *slot);
  // The matching entry is repointed to the new column, so later offsets are measured from the
  // newest column of that shape. The older column stays reachable by its exact hash.
  if (affine != nullptr) {
    *affine = AffineEntry{*slot, first};
  } else {
    affine_columns_.emplace(shape, AffineEntry{*slot, first});
  }
  return TemplateValue{TemplateValue::Record{*slot}};
}

}  // namespace quarn_runtime::static_codegen

// Value words hash exactly as `values` hashes bare numbers, which is what lets both paths share
// `columns_`. Symbol words hash their name mixed with a constant.
std::size_t std::hash<quarn_runtime::static_codegen::StaticTemplateRecordWord>::operator()(
    const quarn_runtime::static_codegen::StaticTemplateRecordWord& word) const noexcept {
  using Word = quarn_runtime::static_codegen::StaticTemplateRecordWord;
  if (const auto* number = std::get_if<Word::Value>(&word.value)) {
    return quarn_runtime::static_codegen::value_word_hash(number->value);
  }
  return std::hash<std::string>{}(std::get<Word::Symbol>(word.value).name) ^ 0x2545F491ULL;
}
