#pragma once

// Profile steps as columns: what a whole chip profiled step by step produces in millions.
//
// A `ProfileTable` holds steps as fixed 32-byte rows (local index, phase, epoch, kind, operation,
// kernel and a range of metadata cells) and metadata as 9-byte cells (name, value, type). Every
// text is interned once per table in its `TextPool`; a metadata value that is an unsigned decimal,
// a "0x" address or a boolean is kept as a number and rendered only when asked for its text
// (numbers of 2^32 and above in a column of their own). Rows may share cells: an exchange pair
// repeated from the previous epoch adds two rows and no cells. A row view reads like a
// `ProfileStep`, and a table converts to `ProfileStep`s and back exactly: every field, the order of
// metadata entries and repeated names included.
//
// Appending is for one thread; tables built on separate threads (one per tile) merge with
// `append_table` in time linear in the rows and cells merged. A table refuses to grow past what
// its 32-bit fields index (2^32 - 1 rows, cells, texts or text bytes) with std::length_error,
// before allocating.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/package.hpp"

namespace quarn_runtime {

// The texts of one table, each stored once and named by a dense id; id 0 is the empty text.
class TextPool {
 public:
  TextPool();

  // The id of `text`, added if new. Throws std::length_error past 2^32 - 1 texts or text bytes.
  std::uint32_t intern(std::string_view text);
  // The id of `text` if the pool holds it, without adding it.
  [[nodiscard]] std::optional<std::uint32_t> find(std::string_view text) const noexcept;
  // REQUIRES: `id` < size().
  [[nodiscard]] std::string_view operator[](std::uint32_t id) const noexcept {
    const std::uint32_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(chars_).substr(begin, ends_[id] - begin);
  }
  [[nodiscard]] std::uint32_t size() const noexcept {
    return static_cast<std::uint32_t>(ends_.size());
  }
  // Heap bytes held.
  [[nodiscard]] std::size_t memory_bytes() const noexcept;

 private:
  void rehash(std::size_t slots);

  std::string chars_;
  std::vector<std::uint32_t> ends_;   // text i is chars_[ends_[i - 1], ends_[i])
  std::vector<std::uint32_t> slots_;  // open addressing by hash: id + 1, or 0 when empty
};

// How a metadata value is held.
enum class MetadataType : std::uint8_t {
  Text = 0,      // `value` is a text id
  Unsigned = 1,  // rendered in decimal
  Boolean = 2,   // rendered "true" or "false"
  Address = 3,   // rendered "0x" and lower-case hex
  Send = 4,      // a transfer, rendered "tensor={},destination_tile={},bytes={}"
  Receive = 5,   // a transfer, rendered "tensor={},source_tile={},bytes={}"
};

// The value of a `Send` or `Receive` entry.
struct TransferValue {
  std::uint64_t tensor{};
  std::uint16_t tile{};
  std::uint32_t bytes{};

  friend bool operator==(const TransferValue&, const TransferValue&) = default;
};

// One step's fixed fields; its metadata is cells [metadata_begin, metadata_begin + metadata_count).
struct ProfileRow {
  std::uint32_t local_index{};
  std::uint32_t phase{};
  std::uint32_t epoch{};
  std::uint32_t operation{};  // text id
  std::uint32_t kernel{};     // text id
  std::uint32_t metadata_begin{};
  std::uint32_t metadata_count{};
  quarn_package::ProfileStepKind kind{};

  friend bool operator==(const ProfileRow&, const ProfileRow&) = default;
};

class ProfileTable;

// One metadata entry of a row, read in place.
class MetadataView {
 public:
  MetadataView(const ProfileTable& table, std::size_t cell) : table_(&table), cell_(cell) {}

  [[nodiscard]] std::string_view name() const noexcept;
  // The name's id in the table's texts.
  [[nodiscard]] std::uint32_t name_id() const noexcept;
  [[nodiscard]] MetadataType type() const noexcept;
  // The value as a number: the text id for `Text`, 0 or 1 for `Boolean`, the tensor of a
  // transfer.
  [[nodiscard]] std::uint64_t number() const noexcept;
  // The transfer of a `Send` or `Receive` entry. REQUIRES: one of those types.
  [[nodiscard]] TransferValue transfer() const noexcept;
  // The display text, as `ProfileMetadata::value` holds it.
  [[nodiscard]] std::string value() const;
  // Appends the display text to `out` without building a string of its own.
  void append_value(std::string& out) const;
  // Whether the display text equals `text`, without rendering it.
  [[nodiscard]] bool value_equals(std::string_view text) const;

 private:
  const ProfileTable* table_;
  std::size_t cell_;
};

// One row of a table, read in place like a `ProfileStep`.
class ProfileRowView {
 public:
  ProfileRowView(const ProfileTable& table, const ProfileRow& row) : table_(&table), row_(&row) {}

  [[nodiscard]] std::uint32_t local_index() const noexcept { return row_->local_index; }
  [[nodiscard]] std::uint32_t phase() const noexcept { return row_->phase; }
  [[nodiscard]] std::uint32_t epoch() const noexcept { return row_->epoch; }
  [[nodiscard]] quarn_package::ProfileStepKind kind() const noexcept { return row_->kind; }
  [[nodiscard]] std::string_view operation() const noexcept;
  [[nodiscard]] std::string_view kernel() const noexcept;
  [[nodiscard]] std::size_t metadata_size() const noexcept { return row_->metadata_count; }
  // REQUIRES: `i` < metadata_size().
  [[nodiscard]] MetadataView metadata(std::size_t i) const noexcept;
  [[nodiscard]] const ProfileRow& row() const noexcept { return *row_; }
  // The step this row holds.
  [[nodiscard]] quarn_package::ProfileStep step() const;
  // Whether this row holds `step`, without building one.
  [[nodiscard]] bool holds(const quarn_package::ProfileStep& step) const;

 private:
  const ProfileTable* table_;
  const ProfileRow* row_;
};

class ProfileTable {
 public:
  ProfileTable() = default;
  // The table of `steps`, in their order.
  explicit ProfileTable(std::span<const quarn_package::ProfileStep> steps);

  [[nodiscard]] std::size_t size() const noexcept { return rows_.size(); }
  [[nodiscard]] bool empty() const noexcept { return rows_.empty(); }
  // REQUIRES: `i` < size().
  [[nodiscard]] ProfileRowView operator[](std::size_t i) const noexcept {
    return {*this, rows_[i]};
  }
  [[nodiscard]] std::span<const ProfileRow> rows() const noexcept { return rows_; }
  // Metadata cells held, fewer than the rows' entries where rows share cells.
  [[nodiscard]] std::size_t cell_count() const noexcept { return cells_.size(); }
  [[nodiscard]] const TextPool& texts() const noexcept { return texts_; }
  // Every row as a `ProfileStep`, in order.
  [[nodiscard]] std::vector<quarn_package::ProfileStep> steps() const;

  // Appends a row without metadata; the add_* calls below give it metadata, in order.
  void add_row(std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
               quarn_package::ProfileStepKind kind, std::string_view operation,
               std::string_view kernel);
  // The same with the operation and kernel given as ids of this table.
  void add_row_ids(std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
                   quarn_package::ProfileStepKind kind, std::uint32_t operation,
                   std::uint32_t kernel);
  // Metadata of the last row. REQUIRES: a row was added.
  void add_text(std::string_view name, std::string_view value);
  void add_unsigned(std::string_view name, std::uint64_t value);
  void add_boolean(std::string_view name, bool value);
  void add_address(std::string_view name, std::uint64_t value);
  // A `Send` or `Receive` entry; its name is an id of this table.
  void add_transfer(std::uint32_t name, MetadataType type, TransferValue transfer);
  // An entry given as text, kept as a number when its text is one's exact display form.
  void add_metadata(std::string_view name, std::string_view value);
  // The id of `text` in this table, for repeated appends of the same name or value.
  std::uint32_t intern(std::string_view text) { return texts_.intern(text); }
  // An entry whose name, and for `Text` whose value, are ids of this table.
  void add_cell(std::uint32_t name, MetadataType type, std::uint64_t value) {
    if (value > CELL_LIMIT || cells_.size() >= CELL_LIMIT) [[unlikely]] {
      return add_wide_cell(name, type, value);
    }
    cells_.push_back({.name = name, .value = static_cast<std::uint32_t>(value)});
    types_.push_back(static_cast<std::uint8_t>(type));
    ++rows_.back().metadata_count;
  }

  // Appends a copy of row `row` with a new local index and epoch, sharing its metadata cells.
  // REQUIRES: `row` < size().
  void repeat_row(std::size_t row, std::uint32_t local_index, std::uint32_t epoch);

  // Appends the entry (`name`, `values[i]`) to every row i as its last metadata entry, rows that
  // shared their cells before sharing them after when their values are the same text. Costs one
  // pass over the rows and cells. REQUIRES: one value per row.
  void append_to_rows(std::string_view name, std::span<const std::string_view> values);

  void append(const quarn_package::ProfileStep& step);
  // Appends every row of `other`, re-interning its texts.
  void append_table(const ProfileTable& other);
  // Makes room for `rows` more rows and `cells` more cells; throws std::length_error first when
  // the table could not index them.
  void reserve_more(std::size_t rows, std::size_t cells);

  // Gives back the capacity beyond what the table holds.
  void shrink_to_fit();
  // Heap bytes held by rows, cells and texts.
  [[nodiscard]] std::size_t memory_bytes() const noexcept;

  // Tables are equal when they hold the same steps; how texts are numbered and which values are
  // kept as numbers does not matter.
  friend bool operator==(const ProfileTable& left, const ProfileTable& right);

 private:
  friend class MetadataView;

  struct Cell {
    std::uint32_t name;
    std::uint32_t value;  // a text id, a number below 2^32, or an index into `wide_`
  };
  // The type of a cell whose value is in `wide_`, added to its `MetadataType`.
  static constexpr std::uint8_t WIDE = 0x80;
  // The largest number a cell holds itself, and the most cells a table holds.
  static constexpr std::uint64_t CELL_LIMIT = 0xFFFFFFFFU;

  // `add_cell` for a value of 2^32 or more, and for a table without room for another cell.
  void add_wide_cell(std::uint32_t name, MetadataType type, std::uint64_t value);

  [[nodiscard]] std::uint64_t value_of(std::size_t cell) const noexcept {
    return (types_[cell] & WIDE) != 0 ? wide_[cells_[cell].value] : cells_[cell].value;
  }

  std::vector<ProfileRow> rows_;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> types_;  // per cell
  std::vector<std::uint64_t> wide_;
  TextPool texts_;
};

inline std::uint32_t MetadataView::name_id() const noexcept {
  return table_->cells_[cell_].name;
}

std::ostream& operator<<(std::ostream& out, const ProfileTable& table);

}  // namespace quarn_runtime
