#pragma once

// Readers and writers of the values and records that several file formats share: ranges,
// bindings, kernel specializations, lowered compute commands and profile steps.

#include <cstdint>
#include <map>
#include <string>

#include "io/json/fields.hpp"
#include "io/json/reader.hpp"
#include "io/json/writer.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"
#include "quarn/range.hpp"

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
std::map<std::string, std::string> string_map(Reader& reader, Value& value);
void write_string_map(Writer& writer, const std::map<std::string, std::string>& map);

quarn_package::Binding binding(Reader& reader, Value& value);
void write_binding(Writer& writer, const quarn_package::Binding& binding);

quarn_compiler::SpecializationKey specialization(Reader& reader, Value& value);
void write_specialization(Writer& writer, const quarn_compiler::SpecializationKey& key);

quarn_compiler::LoweredComputeCommand lowered_command(Reader& reader, Value& value);
void write_lowered_command(Writer& writer, const quarn_compiler::LoweredComputeCommand& command);

quarn_package::ProfileStep profile_step(Reader& reader, Value& value);
void write_profile_step(Writer& writer, const quarn_package::ProfileStep& step);

}  // namespace quarn_io::json
