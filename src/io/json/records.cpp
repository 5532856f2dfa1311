#include "io/json/records.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace quarn_io::json {

std::vector<std::uint32_t> words(Reader& reader, Value& value) {
  return reader.vector<std::uint32_t>(value,
                                      [&](Value& word) { return u32(reader, word, "word"); });
}

void write_words(Writer& writer, const std::vector<std::uint32_t>& words) {
  writer.begin_array();
  for (const auto word : words) writer.number(word);
  writer.end_array();
}

std::vector<std::uint32_t> addresses(Reader& reader, Value& value) {
  return reader.vector<std::uint32_t>(value, [&](Value& item) { return reader.address(item); });
}

void write_addresses(Writer& writer, const std::vector<std::uint32_t>& addresses) {
  writer.begin_array();
  for (const auto address : addresses) writer.address(address);
  writer.end_array();
}

namespace {

template <class T, class Read>
quarn::Range<T> pair(Reader& reader, Value& value, Read&& read) {
  std::array<T, 2> bounds{};
  std::size_t count = 0;
  reader.array(value, [&](Value& bound) {
    if (count == 2) reader.fail("a range has two bounds, [start, end)");
    bounds[count++] = read(bound);
  });
  if (count != 2) reader.fail("a range has two bounds, [start, end)");
  if (bounds[1] < bounds[0]) reader.fail("a range's end lies before its start");
  return {bounds[0], bounds[1]};
}

}  // namespace

quarn::AddressRange address_range(Reader& reader, Value& value) {
  return pair<std::uint32_t>(reader, value, [&](Value& bound) { return reader.address(bound); });
}

quarn::Range<std::uint64_t> index_range(Reader& reader, Value& value, std::string_view noun) {
  return pair<std::uint64_t>(reader, value, [&](Value& bound) { return u64(reader, bound, noun); });
}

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

std::map<std::string, std::string> string_map(Reader& reader, Value& value) {
  std::map<std::string, std::string> map;
  reader.map(value, [&](std::string key, Value& text) {
    return map.emplace(std::move(key), reader.string(text)).second;
  });
  return map;
}

void write_string_map(Writer& writer, const std::map<std::string, std::string>& map) {
  writer.begin_object();
  for (const auto& [key, text] : map) {
    writer.key(key).string(text);
  }
  writer.end_object();
}

std::uint64_t live_until(Reader& reader, Value& value) {
  return reader.is_null(value) ? quarn_compiler::LIVE_TO_END : u64(reader, value, "phase number");
}

void write_live_until(Writer& writer, const std::uint64_t& phase) {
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
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::RegionSlice;

constexpr Field<RegionSlice> SLICE_FIELDS[] = {
    number<&RegionSlice::tile>("tile", "physical tile number"),
    address<&RegionSlice::tile_address>("tile_address"),
    number<&RegionSlice::file_offset>("file_offset", "file offset"),
    number<&RegionSlice::size>("size", "size"),
};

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
  write_object(writer, BINDING_FIELDS, binding, Style::Block);
}

namespace {

constexpr Field<SpecializationKey> SPECIALIZATION_FIELDS[] = {
    string<&SpecializationKey::operation>("operation"),
    numbers<&SpecializationKey::shape>("shape", "dimension"),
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

constexpr std::array<std::string_view, 4> STEP_KINDS{"exchange", "compute", "synchronization",
                                                     "idle"};

// A metadata entry is a [name, value] pair.
ProfileMetadata metadata_entry(Reader& reader, Value& value) {
  ProfileMetadata entry;
  std::size_t count = 0;
  reader.array(value, [&](Value& text) {
    if (count == 2) reader.fail("a metadata entry is a [name, value] pair");
    (count++ == 0 ? entry.name : entry.value) = reader.string(text);
  });
  if (count != 2) reader.fail("a metadata entry is a [name, value] pair");
  return entry;
}

void write_metadata_entry(Writer& writer, const ProfileMetadata& entry) {
  writer.begin_array();
  writer.string(entry.name);
  writer.string(entry.value);
  writer.end_array();
}

constexpr Field<ProfileStep> PROFILE_STEP_FIELDS[] = {
    number<&ProfileStep::local_index>("local_index", "step index"),
    number<&ProfileStep::phase>("phase", "phase number"),
    number<&ProfileStep::epoch>("epoch", "epoch number"),
    string<&ProfileStep::operation>("operation"),
    enumeration<&ProfileStep::kind, STEP_KINDS>("kind"),
    string<&ProfileStep::kernel>("kernel"),
    list<&ProfileStep::metadata, metadata_entry, write_metadata_entry>("metadata", Style::Inline),
};

}  // namespace

ProfileStep profile_step(Reader& reader, Value& value) {
  ProfileStep result;
  reader.record(value, PROFILE_STEP_FIELDS, result);
  return result;
}

void write_profile_step(Writer& writer, const ProfileStep& step) {
  write_object(writer, PROFILE_STEP_FIELDS, step);
}

}  // namespace quarn_io::json
