#pragma once

// Readers and writers of the values and records that several file formats share: ranges,
// bindings, kernel specializations, lowered compute commands and profile steps.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/json/fields.hpp"
#include "io/json/reader.hpp"
#include "io/json/writer.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/metadata.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/profile/profile_table.hpp"

namespace quarn_io::json {

inline std::uint64_t u64(Reader& reader, Value& value, std::string_view noun) {
  return reader.unsigned_number<std::uint64_t>(value, noun);
}
inline std::uint32_t u32(Reader& reader, Value& value, std::string_view noun) {
  return reader.unsigned_number<std::uint32_t>(value, noun);
}
std::vector<std::uint32_t> words(Reader& reader, Value& value);
void write_words(Writer& writer, const std::vector<std::uint32_t>& words);
// A list of addresses, written as "0x..." strings.
std::vector<std::uint32_t> addresses(Reader& reader, Value& value);
void write_addresses(Writer& writer, const std::vector<std::uint32_t>& addresses);

// [start, end) as a two-element array: addresses as "0x..." strings, phases and steps as numbers.
quarn::AddressRange address_range(Reader& reader, Value& value);
quarn::Range<std::uint64_t> index_range(Reader& reader, Value& value, std::string_view noun);
inline quarn::PhaseRange phase_range(Reader& reader, Value& value) {
  return index_range(reader, value, "phase number");
}
inline quarn::StepRange step_range(Reader& reader, Value& value) {
  return index_range(reader, value, "step index");
}
void write_range(Writer& writer, const quarn::AddressRange& range);
void write_range(Writer& writer, const quarn::Range<std::uint64_t>& range);

// The phase until which something lives, or null for `quarn_compiler::LIVE_TO_END`.
std::uint64_t live_until(Reader& reader, Value& value);
void write_live_until(Writer& writer, const std::uint64_t& phase);

// A string-to-string object, keys in byte order.
quarn_compiler::Metadata string_map(Reader& reader, Value& value);
void write_string_map(Writer& writer, const quarn_compiler::Metadata& map);

quarn_package::Binding binding(Reader& reader, Value& value);
void write_binding(Writer& writer, const quarn_package::Binding& binding);

quarn_compiler::SpecializationKey specialization(Reader& reader, Value& value);
void write_specialization(Writer& writer, const quarn_compiler::SpecializationKey& key);

quarn_compiler::LoweredComputeCommand lowered_command(Reader& reader, Value& value);
void write_lowered_command(Writer& writer, const quarn_compiler::LoweredComputeCommand& command);

// One profile step object as read, its texts borrowed from the document.
struct ProfileStepText {
  std::uint32_t local_index{};
  std::uint32_t phase{};
  std::uint32_t epoch{};
  std::string_view operation;
  quarn_package::ProfileStepKind kind{};
  std::string_view kernel;
  std::vector<std::pair<std::string_view, std::string_view>> metadata;
};

// Reads profile step objects straight into the rows of a table, without building a
// `ProfileStep`. The reader keeps its scratch space from one step to the next, so a step allocates
// nothing beyond what the table grows by.
class ProfileStepReader {
 public:
  // Appends the step object `value` to `table` as its last row. A table that cannot index another
  // row, entry or text fails the read with its own message.
  void read(Reader& reader, Value& value, quarn_runtime::ProfileTable& table);
  // Appends every step object of the array `value`, in order, then gives back the table's spare
  // capacity.
  void read_list(Reader& reader, Value& value, quarn_runtime::ProfileTable& table);

 private:
  ProfileStepText step_;
};

// Writes rows as profile step objects, each value rendered into one reused buffer.
class ProfileStepWriter {
 public:
  void write(Writer& writer, quarn_runtime::ProfileRowView row);
  // Every row of `table`, in order, as an array laid out in `style`, one step per line.
  void write_list(Writer& writer, const quarn_runtime::ProfileTable& table, Style style);

 private:
  std::string value_;
};

// The tiles a writer streams: a columnar model's as they are, or a record model's converted to
// columns one at a time by `to_columns`, so that writing records holds a second copy of one tile
// at most.
template <class Columns, class Records>
struct TilesOut {
  std::span<const Columns> columns;
  std::span<const Records> records;
  Columns (*to_columns)(const Records&) = nullptr;

  // A block array of every tile, each an object of `fields` laid out in `style`.
  template <class Fields>
  void write(Writer& writer, const Fields& fields, Style style) const {
    writer.begin_array(Style::Block);
    for (const auto& tile : columns) write_object(writer, fields, tile, style);
    for (const auto& tile : records) write_object(writer, fields, to_columns(tile), style);
    writer.end_array();
  }
};

}  // namespace quarn_io::json
