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

quarn_package::Binding binding(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("name"), std::string_view("dtype"),
                             std::string_view("shape"), std::string_view("slices")};
  static constexpr Keys slice_keys{std::string_view("tile"), std::string_view("tile_address"),
                                   std::string_view("file_offset"), std::string_view("size")};
  quarn_package::Binding result;
  reader.object(value, keys, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.name = reader.string(field);
        break;
      case 1:
        result.dtype = reader.string(field);
        break;
      case 2:
        result.shape = reader.vector<std::uint32_t>(
            field, [&](Value& dimension) { return u32(reader, dimension, "dimension"); });
        break;
      default:
        result.slices = reader.vector<quarn_package::RegionSlice>(field, [&](Value& item) {
          quarn_package::RegionSlice slice;
          reader.object(item, slice_keys, [&](std::size_t member, Value& part) {
            switch (member) {
              case 0:
                slice.tile = u32(reader, part, "physical tile number");
                break;
              case 1:
                slice.tile_address = reader.address(part);
                break;
              case 2:
                slice.file_offset = u64(reader, part, "file offset");
                break;
              default:
                slice.size = u64(reader, part, "size");
            }
          });
          return slice;
        });
    }
  });
  return result;
}

void write_binding(Writer& writer, const quarn_package::Binding& binding) {
  writer.begin_object(Style::Block);
  writer.key("name").string(binding.name);
  writer.key("dtype").string(binding.dtype);
  writer.key("shape");
  writer.begin_array();
  for (const auto dimension : binding.shape) writer.number(dimension);
  writer.end_array();
  writer.key("slices");
  writer.begin_array(Style::Block);
  for (const auto& slice : binding.slices) {
    writer.begin_object();
    writer.key("tile").number(slice.tile);
    writer.key("tile_address").address(slice.tile_address);
    writer.key("file_offset").number(slice.file_offset);
    writer.key("size").number(slice.size);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
}

quarn_compiler::SpecializationKey specialization(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("operation"), std::string_view("shape"),
                             std::string_view("worker_count"), std::string_view("role"),
                             std::string_view("alignment")};
  quarn_compiler::SpecializationKey result;
  reader.object(value, keys, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.operation = reader.string(field);
        break;
      case 1:
        result.shape = reader.vector<std::uint64_t>(
            field, [&](Value& dimension) { return u64(reader, dimension, "dimension"); });
        break;
      case 2:
        result.worker_count = reader.unsigned_number<std::uint8_t>(field, "worker count");
        break;
      case 3:
        result.role = reader.string(field);
        break;
      default:
        result.alignment = u32(reader, field, "alignment");
    }
  });
  return result;
}

void write_specialization(Writer& writer, const quarn_compiler::SpecializationKey& key) {
  writer.begin_object();
  writer.key("operation").string(key.operation);
  writer.key("shape");
  writer.begin_array();
  for (const auto dimension : key.shape) writer.number(dimension);
  writer.end_array();
  writer.key("worker_count").number(key.worker_count);
  writer.key("role").string(key.role);
  writer.key("alignment").number(key.alignment);
  writer.end_object();
}

namespace {

std::vector<quarn_compiler::TensorId> tensors(Reader& reader, Value& value) {
  return reader.vector<quarn_compiler::TensorId>(
      value, [&](Value& id) { return quarn_compiler::TensorId{u64(reader, id, "tensor id")}; });
}

void write_tensors(Writer& writer, const std::vector<quarn_compiler::TensorId>& tensors) {
  writer.begin_array();
  for (const auto tensor : tensors) writer.number(tensor.index);
  writer.end_array();
}

}  // namespace

quarn_compiler::LoweredComputeCommand lowered_command(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("op"),
                             std::string_view("phase"),
                             std::string_view("output"),
                             std::string_view("inputs"),
                             std::string_view("output_address"),
                             std::string_view("input_addresses"),
                             std::string_view("arguments"),
                             std::string_view("specialization"),
                             std::string_view("metadata")};
  quarn_compiler::LoweredComputeCommand result;
  reader.object(value, keys, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.op = quarn_compiler::OpId{u64(reader, field, "op id")};
        break;
      case 1:
        result.phase = u64(reader, field, "phase number");
        break;
      case 2:
        result.output = quarn_compiler::TensorId{u64(reader, field, "tensor id")};
        break;
      case 3:
        result.inputs = tensors(reader, field);
        break;
      case 4:
        result.output_address = reader.address(field);
        break;
      case 5:
        result.input_addresses = reader.vector<std::uint32_t>(
            field, [&](Value& address) { return reader.address(address); });
        break;
      case 6:
        result.arguments = words(reader, field);
        break;
      case 7:
        result.specialization = specialization(reader, field);
        break;
      default:
        result.metadata = string_map(reader, field);
    }
  });
  if (result.input_addresses.size() != result.inputs.size()) {
    reader.fail(fmt::format("{} input addresses for {} inputs", result.input_addresses.size(),
                            result.inputs.size()));
  }
  return result;
}

void write_lowered_command(Writer& writer, const quarn_compiler::LoweredComputeCommand& command) {
  writer.begin_object();
  writer.key("op").number(command.op.index);
  writer.key("phase").number(command.phase);
  writer.key("output").number(command.output.index);
  writer.key("inputs");
  write_tensors(writer, command.inputs);
  writer.key("output_address").address(command.output_address);
  writer.key("input_addresses");
  writer.begin_array();
  for (const auto address : command.input_addresses) writer.address(address);
  writer.end_array();
  writer.key("arguments");
  write_words(writer, command.arguments);
  writer.key("specialization");
  write_specialization(writer, command.specialization);
  writer.key("metadata");
  write_string_map(writer, command.metadata);
  writer.end_object();
}

namespace {

constexpr std::array<std::string_view, 4> STEP_KINDS{"exchange", "compute", "synchronization",
                                                     "idle"};

}  // namespace

quarn_package::ProfileStep profile_step(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("local_index"), std::string_view("phase"),
                             std::string_view("epoch"),       std::string_view("operation"),
                             std::string_view("kind"),        std::string_view("kernel"),
                             std::string_view("metadata")};
  quarn_package::ProfileStep result;
  reader.object(value, keys, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.local_index = u32(reader, field, "step index");
        break;
      case 1:
        result.phase = u32(reader, field, "phase number");
        break;
      case 2:
        result.epoch = u32(reader, field, "epoch number");
        break;
      case 3:
        result.operation = reader.string(field);
        break;
      case 4:
        result.kind =
            static_cast<quarn_package::ProfileStepKind>(enumeration(reader, field, STEP_KINDS));
        break;
      case 5:
        result.kernel = reader.string(field);
        break;
      default:
        reader.array(field, [&](Value& item) {
          quarn_package::ProfileMetadata entry;
          std::size_t count = 0;
          reader.array(item, [&](Value& text) {
            if (count == 2) reader.fail("a metadata entry is a [name, value] pair");
            (count++ == 0 ? entry.name : entry.value) = reader.string(text);
          });
          if (count != 2) reader.fail("a metadata entry is a [name, value] pair");
          result.metadata.push_back(std::move(entry));
        });
    }
  });
  return result;
}

void write_profile_step(Writer& writer, const quarn_package::ProfileStep& step) {
  writer.begin_object();
  writer.key("local_index").number(step.local_index);
  writer.key("phase").number(step.phase);
  writer.key("epoch").number(step.epoch);
  writer.key("operation").string(step.operation);
  writer.key("kind").string(STEP_KINDS.at(static_cast<std::size_t>(step.kind)));
  writer.key("kernel").string(step.kernel);
  writer.key("metadata");
  writer.begin_array();
  for (const auto& entry : step.metadata) {
    writer.begin_array();
    writer.string(entry.name);
    writer.string(entry.value);
    writer.end_array();
  }
  writer.end_array();
  writer.end_object();
}

}  // namespace quarn_io::json
