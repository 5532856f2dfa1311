/*
 * Reads and writes the JSON records that several file formats share: word and address lists,
 * bounded ranges, string maps, bindings, specialization keys, lowered compute commands and profile
 * steps. Most records are described once by a constexpr table of fields, and the same table serves
 * both directions: `Reader::record` reads through it and `write_object` writes through it, so
 * readers and writers keep the same keys. Readers stop at the first fault through the `Reader`,
 * which reports the pointer of the value being read. Profile steps are first read into a reused
 * `ProfileStepText` and then appended as rows of a `ProfileTable`. They are written back from row
 * views of such a table.
 */
#include "io/json/records.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace quarn_io::json {

// `std::uint32_t` is trivially copyable, so these lists go through the reader's reused gathering
// buffer. Each element must be an unsigned 32-bit "word".
std::vector<std::uint32_t> words(Reader& reader, Value& value) {
  return reader.vector<std::uint32_t>(value,
                                      [&](Value& word) { return u32(reader, word, "word"); });
}

void write_words(Writer& writer, const std::vector<std::uint32_t>& words) {
  writer.begin_array();
  for (const auto word : words) writer.number(word);
  writer.end_array();
}

// Each element may be a number or a "0x..." string, as `Reader::address` accepts.
std::vector<std::uint32_t> addresses(Reader& reader, Value& value) {
  return reader.vector<std::uint32_t>(value, [&](Value& item) { return reader.address(item); });
}

void write_addresses(Writer& writer, const std::vector<std::uint32_t>& addresses) {
  writer.begin_array();
  for (const auto address : addresses) writer.address(address);
  writer.end_array();
}

namespace {

// Reads a two-element array into a half-open range. Elements are counted as they arrive, so a
// third element fails before it is read. Equal bounds are allowed: [4, 4] is an empty range, while
// [5, 4] fails.
template <class T, class Read>
quarn::Range<T> pair(Reader& reader, Value& value, Read&& read) {
  std::array<T, 2> bounds{};
  std::size_t count = 0;
  reader.array(value, [&](Value& bound) {
    // Checked before storing, so `bounds` is never indexed past 1.
    if (count == 2) reader.fail("a range has two bounds, [start, end)");
    bounds[count++] = read(bound);
  });
  // Covers arrays of zero or one element, which the loop cannot catch.
  if (count != 2) reader.fail("a range has two bounds, [start, end)");
  if (bounds[1] < bounds[0]) reader.fail("a range's end lies before its start");
  return {bounds[0], bounds[1]};
}

}  // namespace

// Both bounds are tile addresses, so ["0x100", 512] reads as start 256 and end 512.
quarn::AddressRange address_range(Reader& reader, Value& value) {
  return pair<std::uint32_t>(reader, value, [&](Value& bound) { return reader.address(bound); });
}

quarn::Range<std::uint64_t> index_range(Reader& reader, Value& value, std::string_view noun) {
  return pair<std::uint64_t>(reader, value, [&](Value& bound) { return u64(reader, bound, noun); });
}

// Bounds are written through `Writer::address`, so `address_range` can read them back.
void write_range(Writer& writer, const quarn::AddressRange& range) {
  writer.begin_array();
  writer.address(range.start);
  writer.address(range.end);
  writer.end_array();
}

void write_range(Writer& writer, const quarn::Range<std::uint64_t>& range) {
  writer.begin_array();
  writer.number(range.start);
  writer.number(range.end);
  writer.end_array();
}

// Interns each key and value into the reader's text pool. While keys arrive in strictly increasing
// order they are only compared with the previous one, and no set is built. The first key out of
// order fills the set with every earlier key, and from then on each key is checked against the
// set. Returning false makes `Reader::map` fail with "duplicate key".
quarn_compiler::Metadata string_map(Reader& reader, Value& value) {
  using Entry = quarn_compiler::Metadata::value_type;
  // Entries are gathered in a buffer reused from map to map, so that each map is allocated once,
  // at its size. Files list keys in order; keys out of order are checked for repeats by a set.
  thread_local std::vector<Entry> entries;
  entries.clear();
  std::unordered_set<std::string_view> keys;
  reader.map(value, [&](std::string_view key, Value& text) {
    Entry entry{reader.text(key), reader.text(text)};
    // An empty `keys` means every key so far was in order. For keys "a", "c", "b", the first two
    // are appended here; "b" is not greater than "c" and falls through.
    if (keys.empty() && (entries.empty() || entries.back().first < entry.first)) {
      entries.push_back(std::move(entry));
      return true;
    }
    // The set stays non-empty from here on, because `entries` held at least one key when this
    // branch was reached. Every later key therefore takes the set path. A repeat in order, such as
    // "a", "a", fails the strict `<` test and is caught below.
    if (keys.empty()) {
      for (const auto& [earlier, ignored] : entries) keys.insert(earlier.view());
    }
    if (!keys.insert(entry.first.view()).second) return false;
    entries.push_back(std::move(entry));
    return true;
  });
  // The metadata is built from a vector of exactly the gathered size, moving the entries out of
  // the reused buffer.
  quarn_compiler::Metadata map(std::vector<Entry>(std::make_move_iterator(entries.begin()),
                                                  std::make_move_iterator(entries.end())));
  // Drops the buffer after a map of more than 1024 entries, so that one large map does not hold
  // that memory for the rest of the thread.
  if (entries.capacity() > 1024) entries = {};
  return map;
}

void write_string_map(Writer& writer, const quarn_compiler::Metadata& map) {
  writer.begin_object();
  for (const auto& [key, text] : map) {
    writer.key(key).string(text);
  }
  writer.end_object();
}

std::uint64_t live_until(Reader& reader, Value& value) {
  // A JSON null stands for `LIVE_TO_END`; any other value must be an unsigned 64-bit phase number.
  return reader.is_null(value) ? quarn_compiler::LIVE_TO_END : u64(reader, value, "phase number");
}

void write_live_until(Writer& writer, const std::uint64_t& phase) {
  // `LIVE_TO_END` is written as null, never as a number, so it reads back through `live_until`
  // unchanged.
  if (phase == quarn_compiler::LIVE_TO_END) {
    writer.null();
  } else {
    writer.number(phase);
  }
}

namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::SpecializationKey;
using quarn_package::Binding;
using quarn_package::ProfileStepKind;
using quarn_package::RegionSlice;

// A region slice written as an object, with its tile address in hex.
constexpr Field<RegionSlice> SLICE_FIELDS[] = {
    number<&RegionSlice::tile>("tile", "physical tile number"),
    address<&RegionSlice::tile_address>("tile_address"),
    number<&RegionSlice::file_offset>("file_offset", "file offset"),
    number<&RegionSlice::size>("size", "size"),
};

// Slices are nested inline in a binding.
constexpr Field<Binding> BINDING_FIELDS[] = {
    string<&Binding::name>("name"),
    string<&Binding::dtype>("dtype"),
    numbers<&Binding::shape>("shape", "dimension"),
    objects<&Binding::slices, SLICE_FIELDS>("slices", Style::Inline),
};

}  // namespace

Binding binding(Reader& reader, Value& value) {
  Binding result;
  reader.record(value, BINDING_FIELDS, result);
  return result;
}

void write_binding(Writer& writer, const Binding& binding) {
  // A binding is written in block style, while the slices inside it stay inline.
  write_object(writer, BINDING_FIELDS, binding, Style::Block);
}

namespace {

// The shape is bounded by `MAX_SHAPE_DIMENSIONS`, so the shape text that profile steps compose
// from it stays within `MAX_COMPOSED_TEXT_BYTES`.
constexpr Field<SpecializationKey> SPECIALIZATION_FIELDS[] = {
    string<&SpecializationKey::operation>("operation"),
    bounded_numbers<&SpecializationKey::shape, MAX_SHAPE_DIMENSIONS>("shape", "dimension"),
    number<&SpecializationKey::worker_count>("worker_count", "worker count"),
    string<&SpecializationKey::role>("role"),
    number<&SpecializationKey::alignment>("alignment", "alignment"),
};

}  // namespace

SpecializationKey specialization(Reader& reader, Value& value) {
  SpecializationKey result;
  reader.record(value, SPECIALIZATION_FIELDS, result);
  return result;
}

void write_specialization(Writer& writer, const SpecializationKey& key) {
  write_object(writer, SPECIALIZATION_FIELDS, key);
}

namespace {

// Address and argument lists use the custom readers and writers above, through `via`. The
// specialization is nested by its own table.
constexpr Field<LoweredComputeCommand> LOWERED_COMMAND_FIELDS[] = {
    number<&LoweredComputeCommand::op>("op", "op id"),
    number<&LoweredComputeCommand::phase>("phase", "phase number"),
    number<&LoweredComputeCommand::output>("output", "tensor id"),
    numbers<&LoweredComputeCommand::inputs>("inputs", "tensor id"),
    address<&LoweredComputeCommand::output_address>("output_address"),
    via<&LoweredComputeCommand::input_addresses, addresses, write_addresses>("input_addresses"),
    via<&LoweredComputeCommand::arguments, words, write_words>("arguments"),
    object<&LoweredComputeCommand::specialization, SPECIALIZATION_FIELDS>("specialization",
                                                                          Style::Inline),
    via<&LoweredComputeCommand::metadata, string_map, write_string_map>("metadata"),
};

}  // namespace

LoweredComputeCommand lowered_command(Reader& reader, Value& value) {
  LoweredComputeCommand result;
  reader.record(value, LOWERED_COMMAND_FIELDS, result);
  // A field table cannot relate two fields, so the counts are compared after the whole record is
  // read. For example, three inputs with two addresses fail with "2 input addresses for 3 inputs".
  if (result.input_addresses.size() != result.inputs.size()) {
    reader.fail(fmt::format("{} input addresses for {} inputs", result.input_addresses.size(),
                            result.inputs.size()));
  }
  return result;
}

void write_lowered_command(Writer& writer, const LoweredComputeCommand& command) {
  write_object(writer, LOWERED_COMMAND_FIELDS, command);
}

namespace {

// The reader casts an index in this list to `ProfileStepKind`, and the writer casts the kind back
// to an index. The order of the list therefore has to follow the enumeration.
constexpr std::array<std::string_view, 4> STEP_KINDS{"exchange", "compute", "synchronization",
                                                     "idle"};

// What a step object is written from: a row, and the buffer its metadata values are rendered in.
struct RowOut {
  quarn_runtime::ProfileRowView row;
  std::string& value;
};

using StepField = Field<ProfileStepText, RowOut>;

template <std::uint32_t ProfileStepText::*Member>
void read_index(Reader& reader, Value& value, ProfileStepText& step, const StepField& field) {
  // The field's own noun names the value in error messages, for example "step index".
  step.*Member = u32(reader, value, field.noun);
}

template <std::string_view ProfileStepText::*Member>
void read_text(Reader& reader, Value& value, ProfileStepText& step, const StepField&) {
  // Keeps a view into the document with the composed-text limit. The view stays valid only until
  // the document is done, which is why `read` copies the step into the table at once.
  step.*Member = reader.string_view(value, MAX_COMPOSED_TEXT_BYTES);
}

// A metadata entry is a [name, value] pair.
void read_metadata(Reader& reader, Value& value, ProfileStepText& step, const StepField&) {
  // Each entry must be an array of exactly two strings. Entries are appended to `step.metadata`,
  // so the list must be cleared before every step.
  reader.array(value, [&](Value& entry) {
    std::array<std::string_view, 2> texts;
    std::size_t count = 0;
    reader.array(entry, [&](Value& text) {
      if (count == 2) reader.fail("a metadata entry is a [name, value] pair");
      texts[count++] = reader.string_view(text, MAX_COMPOSED_TEXT_BYTES);
    });
    if (count != 2) reader.fail("a metadata entry is a [name, value] pair");
    step.metadata.emplace_back(texts[0], texts[1]);
  });
}

void write_metadata(Writer& writer, const RowOut& out, const StepField&) {
  writer.begin_array();
  for (std::size_t i = 0; i < out.row.metadata_size(); ++i) {
    const auto entry = out.row.metadata(i);
    writer.begin_array();
    writer.string(entry.name());
    // Cleared first because `append_value` appends to what the buffer already holds.
    out.value.clear();
    entry.append_value(out.value);
    writer.string(out.value);
    writer.end_array();
  }
  writer.end_array();
}

constexpr StepField PROFILE_STEP_FIELDS[] = {
    {.name = "local_index",
     .noun = "step index",
     .read = read_index<&ProfileStepText::local_index>,
     .write = [](Writer& writer, const RowOut& out,
                 const StepField&) { writer.number(out.row.local_index()); }},
    {.name = "phase",
     .noun = "phase number",
     .read = read_index<&ProfileStepText::phase>,
     .write = [](Writer& writer, const RowOut& out,
                 const StepField&) { writer.number(out.row.phase()); }},
    {.name = "epoch",
     .noun = "epoch number",
     .read = read_index<&ProfileStepText::epoch>,
     .write = [](Writer& writer, const RowOut& out,
                 const StepField&) { writer.number(out.row.epoch()); }},
    {.name = "operation",
     .read = read_text<&ProfileStepText::operation>,
     .write = [](Writer& writer, const RowOut& out,
                 const StepField&) { writer.string(out.row.operation()); }},
    {.name = "kind",
     .read =
         [](Reader& reader, Value& value, ProfileStepText& step, const StepField&) {
           step.kind = static_cast<ProfileStepKind>(enumeration(reader, value, STEP_KINDS));
         },
     .write =
         [](Writer& writer, const RowOut& out, const StepField&) {
           // `at` throws `std::out_of_range` for a kind outside the four names, instead of reading
           // past the list.
           writer.string(STEP_KINDS.at(static_cast<std::size_t>(out.row.kind())));
         }},
    {.name = "kernel",
     .read = read_text<&ProfileStepText::kernel>,
     .write = [](Writer& writer, const RowOut& out,
                 const StepField&) { writer.string(out.row.kernel()); }},
    {.name = "metadata", .read = read_metadata, .write = write_metadata},
};

}  // namespace

void ProfileStepReader::read(Reader& reader, Value& value, quarn_runtime::ProfileTable& table) {
  // Scalar fields are overwritten by the next record, but metadata is appended, so it is cleared
  // here.
  step_.metadata.clear();
  reader.record(value, PROFILE_STEP_FIELDS, step_);
  try {
    table.add_row(step_.local_index, step_.phase, step_.epoch, step_.kind, step_.operation,
                  step_.kernel);
    for (const auto& [name, text] : step_.metadata) table.add_metadata(name, text);
  } catch (const std::length_error& error) {
    reader.fail(error.what());
  }
}

void ProfileStepReader::read_list(Reader& reader, Value& value,
                                  quarn_runtime::ProfileTable& table) {
  reader.array(value, [&](Value& step) { read(reader, step, table); });
  // Trims the table's spare capacity once, after every row has been added.
  table.shrink_to_fit();
}

void ProfileStepWriter::write(Writer& writer, quarn_runtime::ProfileRowView row) {
  // `value_` belongs to the writer and is reused for every step it writes.
  write_object(writer, PROFILE_STEP_FIELDS, RowOut{.row = row, .value = value_});
}

void ProfileStepWriter::write_list(Writer& writer, const quarn_runtime::ProfileTable& table,
                                   Style style) {
  writer.begin_array(style);
  // Each row is written through `write`, sharing that buffer from step to step.
  for (std::size_t i = 0; i < table.size(); ++i) write(writer, table[i]);
  writer.end_array();
}

}  // namespace quarn_io::json
