/*
 * Stores profile steps column by column. Rows hold the fixed fields, and each metadata cell holds
 * a name id and a 32-bit value beside a parallel type byte. Values too large for a cell go to a
 * side array of 64-bit words, and every text is interned once to a 32-bit id. Metadata given as
 * text becomes a number, boolean, address or transfer only when it is exactly the form the views
 * render, so rendering a stored value gives back the text it came from. Each row points at a
 * contiguous range of cells, and repeated rows may share one range. Views reach data through a
 * table pointer; a row view also keeps a pointer to its row.
 */
#include "quarn/runtime/profile/profile_table.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace quarn_runtime {

using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;

namespace {

// Every count and offset is kept in 32 bits, so a table holds at most this many of each thing, and
// a metadata value above it moves to the wide array.
constexpr std::size_t INDEX_LIMIT = std::numeric_limits<std::uint32_t>::max();

void check_room(std::size_t used, std::size_t more, std::string_view what) {
  // Written as a subtraction from the limit so the check cannot overflow itself: with used =
  // 4294967290 and more = 10, only 5 remain, so length_error is thrown before anything grows.
  if (more > INDEX_LIMIT - used) {
    throw std::length_error(fmt::format("a profile table holds at most {} {}", INDEX_LIMIT, what));
  }
}

// The number whose display form is exactly `text`, if any: decimal digits without a leading zero.
std::optional<std::uint64_t> canonical_unsigned(std::string_view text) {
  // Rejects the empty text and leading zeros such as "07", which would parse but render back as
  // "7"; "0" alone is kept.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign, so "+5" fails at its first character; a value past 64 bits reports
  // an error; trailing characters, as in "5a", leave end short of the text.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0x" and lower-case hex digits without a leading zero.
std::optional<std::uint64_t> canonical_address(std::string_view text) {
  if (!text.starts_with("0x")) return std::nullopt;
  const auto digits = text.substr(2);
  // "0x0" is accepted, but "0x" and "0x00" are not, matching the "0x{:x}" rendering in
  // append_value.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  for (const char c : digits) {
    // Upper-case digits are refused here even though from_chars would take them, because "0xFF"
    // would not render back the same.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The decimal number that starts `text` in its display form, and the rest of `text`.
std::optional<std::pair<std::uint64_t, std::string_view>> leading_unsigned(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const auto number = canonical_unsigned(text.substr(0, digits));
  if (!number) return std::nullopt;
  return std::pair{*number, text.substr(digits)};
}

// A transfer in the display form of `type`: "tensor=T,{tile_key}=N,bytes=B".
std::optional<TransferValue> canonical_transfer(std::string_view text, MetadataType type) {
  // The tile key fixes the type: a text containing ",source_tile=" never parses as a Send, so a
  // transfer text matches at most one type.
  const std::string_view tile_key =
      type == MetadataType::Send ? ",destination_tile=" : ",source_tile=";
  if (!text.starts_with("tensor=")) return std::nullopt;
  const auto tensor = leading_unsigned(text.substr(7));
  if (!tensor || !tensor->second.starts_with(tile_key)) return std::nullopt;
  const auto tile = leading_unsigned(tensor->second.substr(tile_key.size()));
  // Tiles are 16 bits, so a tile of 70000 is refused rather than truncated.
  if (!tile || tile->first > 0xFFFF || !tile->second.starts_with(",bytes=")) return std::nullopt;
  const auto bytes = leading_unsigned(tile->second.substr(7));
  // Bytes must fit 32 bits and nothing may follow them; "tensor=3,destination_tile=5,bytes=128"
  // read as a Send yields tensor 3, tile 5, bytes 128.
  if (!bytes || bytes->first > INDEX_LIMIT || !bytes->second.empty()) return std::nullopt;
  return TransferValue{.tensor = tensor->first,
                       .tile = static_cast<std::uint16_t>(tile->first),
                       .bytes = static_cast<std::uint32_t>(bytes->first)};
}

// A hash of short texts, eight bytes at a time.
std::size_t text_hash(std::string_view text) noexcept {
  // The seed mixes in the length, so texts differing only by trailing zero bytes, which the
  // zero-padded tail cannot tell apart, still hash differently.
  std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ text.size();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 32U;
  }
  std::uint64_t tail = 0;
  // The last size % 8 bytes are copied into a zeroed word; when the length is a multiple of 8 the
  // tail stays zero.
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ULL;
  // The high bits are folded down because callers keep only the low bits through a power-of-two
  // mask.
  return static_cast<std::size_t>(hash ^ (hash >> 29U));
}

}  // namespace

// ends_ starts with the single offset 0, so id 0 is the empty text; its slot is filled here so
// intern and find treat it like any other text. The slot count starts at 16 and stays a power of
// two, as the masks require.
TextPool::TextPool() : ends_{0}, slots_(16, 0) {
  slots_[text_hash("") & 15] = 1;
}

// Linear probing over slots_, where a slot holds id + 1 and 0 marks an empty slot; a text already
// present returns its old id, so equal texts always share one id.
std::uint32_t TextPool::intern(std::string_view text) {
  const std::size_t hash = text_hash(text);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((*this)[slots_[slot] - 1] == text) return slots_[slot] - 1;
  }
  // Both limits are checked before anything is appended, so a refused text leaves the pool
  // unchanged.
  check_room(ends_.size(), 1, "texts");
  check_room(chars_.size(), text.size(), "bytes of text");
  // Ids are dense and follow the order of first interning; the end offset is pushed after the
  // characters.
  const auto id = static_cast<std::uint32_t>(ends_.size());
  chars_.append(text);
  ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
  slots_[slot] = id + 1;
  // Keeps the table at most half full. With 16 slots, ends_ reaching 9 entries (the empty text
  // counts) gives 18 > 16 and doubles the table to 32, so every probe meets an empty slot.
  if (2 * ends_.size() > slots_.size()) rehash(2 * slots_.size());
  return id;
}

// Same probe as intern, without inserting: an absent text stops at the first empty slot, which the
// half-full rule guarantees.
std::optional<std::uint32_t> TextPool::find(std::string_view text) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = text_hash(text) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((*this)[slots_[slot] - 1] == text) return slots_[slot] - 1;
  }
  return std::nullopt;
}

// Reinserts every id into a cleared table of `slots` slots, which must be a power of two. The
// characters are untouched, so ids do not change.
void TextPool::rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::uint32_t id = 0; id < size(); ++id) {
    std::size_t slot = text_hash((*this)[id]) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = id + 1;
  }
}

// Counts reserved capacity rather than used size.
std::size_t TextPool::memory_bytes() const noexcept {
  return chars_.capacity() + ends_.capacity() * sizeof(std::uint32_t) +
         slots_.capacity() * sizeof(std::uint32_t);
}

std::string_view MetadataView::name() const noexcept {
  return table_->texts_[table_->cells_[cell_].name];
}

MetadataType MetadataView::type() const noexcept {
  // The stored byte carries the WIDE flag beside the type; masking it off gives the same type
  // whether the value sits in the cell or in the wide array.
  return static_cast<MetadataType>(table_->types_[cell_] & ~ProfileTable::WIDE);
}

std::uint64_t MetadataView::number() const noexcept {
  return table_->value_of(cell_);
}

// Transfer cells always point at two wide words: the tensor, then the tile in the high 32 bits and
// the byte count in the low 32.
TransferValue MetadataView::transfer() const noexcept {
  const auto index = table_->cells_[cell_].value;
  const auto packed = table_->wide_[index + 1];
  return {.tensor = table_->wide_[index],
          .tile = static_cast<std::uint16_t>(packed >> 32U),
          .bytes = static_cast<std::uint32_t>(packed)};
}

// Renders each type in exactly the form its canonical parser accepts, so passing this text to
// add_metadata stores the same value again; text values are looked up in the pool by id.
void MetadataView::append_value(std::string& out) const {
  const auto value = number();
  switch (type()) {
    case MetadataType::Text:
      out += table_->texts_[static_cast<std::uint32_t>(value)];
      return;
    case MetadataType::Unsigned:
      fmt::format_to(std::back_inserter(out), "{}", value);
      return;
    case MetadataType::Boolean:
      out += value != 0 ? "true" : "false";
      return;
    case MetadataType::Address:
      fmt::format_to(std::back_inserter(out), "0x{:x}", value);
      return;
    case MetadataType::Send:
    case MetadataType::Receive: {
      const auto moved = transfer();
      fmt::format_to(std::back_inserter(out), "tensor={},{}={},bytes={}", moved.tensor,
                     type() == MetadataType::Send ? "destination_tile" : "source_tile", moved.tile,
                     moved.bytes);
      return;
    }
  }
}

std::string MetadataView::value() const {
  std::string text;
  append_value(text);
  return text;
}

// Compares without building a string: the text is parsed only in the value's own canonical form,
// so an Unsigned 7 matches "7" but not "07", just as value() would give "7".
bool MetadataView::value_equals(std::string_view text) const {
  const auto value = number();
  switch (type()) {
    case MetadataType::Text:
      return table_->texts_[static_cast<std::uint32_t>(value)] == text;
    case MetadataType::Unsigned:
      return canonical_unsigned(text) == value;
    case MetadataType::Boolean:
      return text == (value != 0 ? "true" : "false");
    case MetadataType::Address:
      return canonical_address(text) == value;
    case MetadataType::Send:
    case MetadataType::Receive:
      return canonical_transfer(text, type()) == transfer();
  }
  return false;
}

std::string_view ProfileRowView::operation() const noexcept {
  return table_->texts()[row_->operation];
}

std::string_view ProfileRowView::kernel() const noexcept {
  return table_->texts()[row_->kernel];
}

// A row's cells are contiguous from metadata_begin; i must be below metadata_size().
MetadataView ProfileRowView::metadata(std::size_t i) const noexcept {
  return {*table_, row_->metadata_begin + i};
}

// Builds an owning step, rendering every value back to text through value().
ProfileStep ProfileRowView::step() const {
  ProfileStep step{.local_index = row_->local_index,
                   .phase = row_->phase,
                   .epoch = row_->epoch,
                   .operation = std::string(operation()),
                   .kind = row_->kind,
                   .kernel = std::string(kernel()),
                   .metadata = {}};
  step.metadata.reserve(metadata_size());
  for (std::size_t i = 0; i < metadata_size(); ++i) {
    const auto entry = metadata(i);
    step.metadata.push_back({std::string(entry.name()), entry.value()});
  }
  return step;
}

// Checks the fixed fields and the entry count first, then the entries in order; values are
// compared with value_equals, so no text is rendered.
bool ProfileRowView::holds(const ProfileStep& step) const {
  if (step.local_index != row_->local_index || step.phase != row_->phase ||
      step.epoch != row_->epoch || step.kind != row_->kind || step.operation != operation() ||
      step.kernel != kernel() || step.metadata.size() != metadata_size()) {
    return false;
  }
  for (std::size_t i = 0; i < metadata_size(); ++i) {
    const auto entry = metadata(i);
    if (entry.name() != step.metadata[i].name || !entry.value_equals(step.metadata[i].value)) {
      return false;
    }
  }
  return true;
}

// Counts all metadata first so rows and cells are reserved once; a set of steps too large for
// 32-bit indices throws before any row is added.
ProfileTable::ProfileTable(std::span<const ProfileStep> steps) {
  std::size_t cells = 0;
  for (const auto& step : steps) cells += step.metadata.size();
  reserve_more(steps.size(), cells);
  for (const auto& step : steps) append(step);
}

// Rows come back in order, and each value renders to the text it was added from.
std::vector<ProfileStep> ProfileTable::steps() const {
  std::vector<ProfileStep> steps;
  steps.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) steps.push_back((*this)[i].step());
  return steps;
}

// Both limits are checked before reserving, so an oversized request throws with nothing grown.
// types_ is reserved like cells_ because the two always have the same length.
void ProfileTable::reserve_more(std::size_t rows, std::size_t cells) {
  check_room(rows_.size(), rows, "rows");
  check_room(cells_.size(), cells, "metadata entries");
  rows_.reserve(rows_.size() + rows);
  cells_.reserve(cells_.size() + cells);
  types_.reserve(types_.size() + cells);
}

void ProfileTable::add_row(std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
                           quarn_package::ProfileStepKind kind, std::string_view operation,
                           std::string_view kernel) {
  // Interned in its own statement so the operation gets its id before the kernel; as two arguments
  // of one call, the evaluation order would be unspecified and new texts could be numbered
  // differently.
  const auto operation_id = texts_.intern(operation);
  add_row_ids(local_index, phase, epoch, kind, operation_id, texts_.intern(kernel));
}

// The row starts with an empty range at the current end of cells_, and later cell additions extend
// it, so all of a row's cells must be added before the next row starts.
void ProfileTable::add_row_ids(std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
                               quarn_package::ProfileStepKind kind, std::uint32_t operation,
                               std::uint32_t kernel) {
  check_room(rows_.size(), 1, "rows");
  rows_.push_back({.local_index = local_index,
                   .phase = phase,
                   .epoch = epoch,
                   .operation = operation,
                   .kernel = kernel,
                   .metadata_begin = static_cast<std::uint32_t>(cells_.size()),
                   .metadata_count = 0,
                   .kind = kind});
}

void ProfileTable::add_wide_cell(std::uint32_t name, MetadataType type, std::uint64_t value) {
  check_room(cells_.size(), 1, "metadata entries");
  auto stored = static_cast<std::uint8_t>(type);
  // A value that fits 32 bits lives in the cell; a larger one goes to wide_, and the cell holds
  // its index with the WIDE flag set. For example, address 4294967296 is one past the limit, so it
  // is pushed to wide_ and the cell stores its position.
  if (value > INDEX_LIMIT) {
    stored |= WIDE;
    wide_.push_back(value);
    value = wide_.size() - 1;
  }
  cells_.push_back({.name = name, .value = static_cast<std::uint32_t>(value)});
  types_.push_back(stored);
  // Requires a row to exist: the cell extends the last row's range.
  ++rows_.back().metadata_count;
}

void ProfileTable::add_text(std::string_view name, std::string_view value) {
  const auto name_id = texts_.intern(name);
  add_cell(name_id, MetadataType::Text, texts_.intern(value));
}

void ProfileTable::add_unsigned(std::string_view name, std::uint64_t value) {
  add_cell(texts_.intern(name), MetadataType::Unsigned, value);
}

void ProfileTable::add_boolean(std::string_view name, bool value) {
  add_cell(texts_.intern(name), MetadataType::Boolean, value ? 1U : 0U);
}

void ProfileTable::add_address(std::string_view name, std::uint64_t value) {
  add_cell(texts_.intern(name), MetadataType::Address, value);
}

// A transfer is always wide; the cell holds the index of the first of its two words, packed the
// way transfer() unpacks them.
void ProfileTable::add_transfer(std::uint32_t name, MetadataType type, TransferValue transfer) {
  check_room(cells_.size(), 1, "metadata entries");
  check_room(wide_.size(), 2, "wide numbers");
  cells_.push_back({.name = name, .value = static_cast<std::uint32_t>(wide_.size())});
  types_.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | WIDE));
  wide_.push_back(transfer.tensor);
  wide_.push_back(std::uint64_t{transfer.tile} << 32U | transfer.bytes);
  ++rows_.back().metadata_count;
}

// Tries the typed forms in a fixed order and falls back to text. Each parser accepts only the
// exact rendered form, so "5" becomes Unsigned 5, "true" a Boolean and "0x1f" an Address, while
// "05" and "0X1F" stay text.
void ProfileTable::add_metadata(std::string_view name, std::string_view value) {
  if (const auto number = canonical_unsigned(value)) return add_unsigned(name, *number);
  if (value == "true" || value == "false") return add_boolean(name, value == "true");
  if (const auto address = canonical_address(value)) return add_address(name, *address);
  for (const auto type : {MetadataType::Send, MetadataType::Receive}) {
    if (const auto transfer = canonical_transfer(value, type)) {
      return add_transfer(texts_.intern(name), type, *transfer);
    }
  }
  add_text(name, value);
}

// The copy keeps metadata_begin and metadata_count, so the new row shares the cells of `row` and
// adds none.
void ProfileTable::repeat_row(std::size_t row, std::uint32_t local_index, std::uint32_t epoch) {
  check_room(rows_.size(), 1, "rows");
  ProfileRow copy = rows_[row];
  copy.local_index = local_index;
  copy.epoch = epoch;
  rows_.push_back(copy);
}

// Adds one text entry per row, with values[i] for row i, so `values` needs an entry for every row.
// The cells are rebuilt in row order, and a row sharing the range of the row two before keeps
// sharing it when both get the same value. For example, with rows 2 and 3 repeating rows 0 and 1,
// values r, s, r, s copy only rows 0 and 1, while r, s, t, s give row 2 its own copy.
void ProfileTable::append_to_rows(std::string_view name, std::span<const std::string_view> values) {
  const auto name_id = texts_.intern(name);
  std::vector<std::uint32_t> value_ids;
  value_ids.reserve(values.size());
  for (const auto value : values) value_ids.push_back(texts_.intern(value));
  // A repeated row shares the cells of the row two before it (an exchange pair repeated from the
  // previous epoch); it keeps sharing them when its new entry is the same.
  const auto repeats = [&](const ProfileRow& row, const ProfileRow& before, std::size_t i) {
    return row.metadata_begin == before.metadata_begin &&
           row.metadata_count == before.metadata_count && value_ids[i] == value_ids[i - 2];
  };
  std::size_t added = 0;
  // This pass only counts the size of the rebuilt arrays, against the unchanged rows: each row
  // that does not share contributes its old cells plus one.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i < 2 || !repeats(rows_[i], rows_[i - 2], i)) added += rows_[i].metadata_count + 1;
  }
  // Checked from zero because the arrays are rebuilt from scratch.
  check_room(0, added, "metadata entries");
  std::vector<Cell> cells;
  std::vector<std::uint8_t> types;
  cells.reserve(added);
  types.reserve(added);
  // The cell ranges of the last two rows as they were before this call.
  ProfileRow before[2];
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& row = rows_[i];
    const ProfileRow original = row;
    // rows_[i - 2] has already been rewritten in this pass, so sharing is judged against its
    // original range, saved in before[i % 2], which still holds row i - 2 at this point.
    if (i >= 2 && repeats(row, before[i % 2], i)) {
      // Takes row i - 2's new range, which already ends with the same new entry.
      row.metadata_begin = rows_[i - 2].metadata_begin;
      row.metadata_count = rows_[i - 2].metadata_count;
    } else {
      const auto begin = row.metadata_begin;
      row.metadata_begin = static_cast<std::uint32_t>(cells.size());
      cells.insert(cells.end(), cells_.begin() + begin,
                   cells_.begin() + begin + row.metadata_count);
      types.insert(types.end(), types_.begin() + begin,
                   types_.begin() + begin + row.metadata_count);
      cells.push_back({.name = name_id, .value = value_ids[i]});
      types.push_back(static_cast<std::uint8_t>(MetadataType::Text));
      ++row.metadata_count;
    }
    before[i % 2] = original;
  }
  // Cells that no row points at any more are dropped; wide cells are copied as they were, so their
  // indices into wide_ stay valid.
  cells_ = std::move(cells);
  types_ = std::move(types);
}

void ProfileTable::append(const ProfileStep& step) {
  add_row(step.local_index, step.phase, step.epoch, step.kind, step.operation, step.kernel);
  // Each entry is parsed by add_metadata into its typed form.
  for (const ProfileMetadata& entry : step.metadata) add_metadata(entry.name, entry.value);
}

// Merges another table by remapping. Each of its texts is interned here in id order, so ids[] maps
// its ids to this table's. Row ranges shift by the old cell count, wide cells by the old wide
// count, and text cells map through ids; other narrow values need no change.
void ProfileTable::append_table(const ProfileTable& other) {
  reserve_more(other.rows_.size(), other.cells_.size());
  // The wide limit is checked before any row is appended, like the row and cell limits in
  // reserve_more.
  check_room(wide_.size(), other.wide_.size(), "wide numbers");
  std::vector<std::uint32_t> ids(other.texts_.size());
  for (std::uint32_t id = 0; id < other.texts_.size(); ++id) {
    ids[id] = texts_.intern(other.texts_[id]);
  }
  const auto cell_offset = static_cast<std::uint32_t>(cells_.size());
  const auto wide_offset = static_cast<std::uint32_t>(wide_.size());
  // Every range shifts by the same offset, so rows that shared cells in the other table still
  // share them here.
  for (ProfileRow row : other.rows_) {
    row.operation = ids[row.operation];
    row.kernel = ids[row.kernel];
    row.metadata_begin += cell_offset;
    rows_.push_back(row);
  }
  for (std::size_t i = 0; i < other.cells_.size(); ++i) {
    Cell cell = other.cells_[i];
    const auto type = other.types_[i];
    cell.name = ids[cell.name];
    // Wide cells, transfers included, hold indices into wide_, shifted past the words already
    // here.
    if ((type & WIDE) != 0) {
      cell.value += wide_offset;
    } else if (static_cast<MetadataType>(type) == MetadataType::Text) {
      cell.value = ids[cell.value];
    }
    cells_.push_back(cell);
    types_.push_back(type);
  }
  // Appended last; wide_offset, taken before this, points at the first word copied.
  wide_.insert(wide_.end(), other.wide_.begin(), other.wide_.end());
}

// The text pool is left as it is.
void ProfileTable::shrink_to_fit() {
  rows_.shrink_to_fit();
  cells_.shrink_to_fit();
  types_.shrink_to_fit();
  wide_.shrink_to_fit();
}

std::size_t ProfileTable::memory_bytes() const noexcept {
  return rows_.capacity() * sizeof(ProfileRow) + cells_.capacity() * sizeof(Cell) +
         types_.capacity() + wide_.capacity() * sizeof(std::uint64_t) + texts_.memory_bytes();
}

// Compares by meaning rather than by ids, since the two tables have separate pools. Texts compare
// by their characters; numbers of the same type compare as numbers, however they are stored; cells
// of different types compare by rendered value.
bool operator==(const ProfileTable& left, const ProfileTable& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto a = left[i];
    const auto b = right[i];
    if (a.local_index() != b.local_index() || a.phase() != b.phase() || a.epoch() != b.epoch() ||
        a.kind() != b.kind() || a.operation() != b.operation() || a.kernel() != b.kernel() ||
        a.metadata_size() != b.metadata_size()) {
      return false;
    }
    for (std::size_t k = 0; k < a.metadata_size(); ++k) {
      const auto x = a.metadata(k);
      const auto y = b.metadata(k);
      if (x.name() != y.name()) return false;
      if (x.type() != y.type() || x.type() == MetadataType::Text) {
        if (x.value() != y.value()) return false;
      } else if (x.type() == MetadataType::Send || x.type() == MetadataType::Receive) {
        if (x.transfer() != y.transfer()) return false;
      } else if (x.number() != y.number()) {
        return false;
      }
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const ProfileTable& table) {
  out << "ProfileTable [";
  // Prints each row as its rebuilt step, separated by commas.
  for (std::size_t i = 0; i < table.size(); ++i) out << (i == 0 ? "" : ", ") << table[i].step();
  return out << "]";
}

}  // namespace quarn_runtime
