#pragma once

// Interning of per-instance values into a template's records. Each list of per-instance values
// becomes a `TemplateValue`: a uniform list costs no record slot (an immediate or a shared word),
// a list seen before reuses its slot, and a list equal to an earlier numeric column plus a constant
// reuses that column with an offset when the add-immediates cost fewer instructions than a new
// column costs record words. Slots are numbered in creation order, so the order of calls fixes the
// record layout.
//
// Columns are hashed by content but never stored twice: the maps hold slots, and a candidate is
// compared against the column as it sits in the records. A call costs O(instances) on average.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"

namespace quarn_runtime::static_codegen {

// Uniform values below this are immediates; larger ones go to the shared list.
inline constexpr std::uint32_t TEMPLATE_IMMEDIATE_LIMIT = 0x100000;

// Number of add-immediate instructions (each adding a signed 16-bit immediate) needed to add
// `offset` to a register.
[[nodiscard]] std::uint32_t add_immediate_steps(std::int32_t offset) noexcept;

class TemplateRecords {
 public:
  // Records for `instances` instances, all empty.
  // REQUIRES: at least one instance (throws std::invalid_argument otherwise).
  explicit TemplateRecords(std::size_t instances);

  // A value for one u32 per instance. Fails with the narrowing message when a new slot or shared
  // index would pass 65,535; nothing is added then.
  // REQUIRES: one value per instance (throws std::invalid_argument otherwise).
  [[nodiscard]] Result<TemplateValue> values(std::vector<std::uint32_t> values);
  // A value for one word per instance: `Shared` when uniform, else `Record`.
  // REQUIRES: one word per instance (throws std::invalid_argument otherwise).
  [[nodiscard]] Result<TemplateValue> words(std::vector<StaticTemplateRecordWord> words);
  // `Shared` index of `word`, appended to the shared list when new.
  [[nodiscard]] Result<TemplateValue> shared(StaticTemplateRecordWord word);
  // Appends one word to every record and returns the new slot; the column is not interned.
  // REQUIRES: one word per instance (throws std::invalid_argument otherwise).
  [[nodiscard]] Result<std::uint16_t> push_column(std::vector<StaticTemplateRecordWord> words);

  [[nodiscard]] std::size_t instances() const noexcept { return rows_.size(); }
  // One record per instance, all of the same length.
  [[nodiscard]] const std::vector<std::vector<StaticTemplateRecordWord>>& rows() const noexcept {
    return rows_;
  }
  [[nodiscard]] const std::vector<StaticTemplateRecordWord>& shared() const noexcept {
    return shared_;
  }

 private:
  struct AffineEntry {
    std::uint16_t slot;
    std::uint32_t first;
  };

  void check_column_length(std::size_t length) const;
  [[nodiscard]] std::size_t slot_count() const noexcept;
  [[nodiscard]] std::optional<std::uint16_t> find_column(
      std::size_t hash, std::span<const std::uint32_t> values) const;
  [[nodiscard]] std::optional<std::uint16_t> find_column(
      std::size_t hash, std::span<const StaticTemplateRecordWord> words) const;
  [[nodiscard]] AffineEntry* find_affine(std::size_t hash, std::span<const std::uint32_t> values);

  std::vector<std::vector<StaticTemplateRecordWord>> rows_;
  // Column content hash -> slots of interned columns with that hash.
  std::unordered_multimap<std::size_t, std::uint16_t> columns_;
  // Shape hash (each value minus the first) -> the latest numeric column of that shape.
  std::unordered_multimap<std::size_t, AffineEntry> affine_columns_;
  std::vector<StaticTemplateRecordWord> shared_;
  std::unordered_map<StaticTemplateRecordWord, std::uint16_t> shared_values_;
};

}  // namespace quarn_runtime::static_codegen
