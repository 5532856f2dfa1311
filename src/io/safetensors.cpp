#include "quarn/io/safetensors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "common/debug_list.hpp"
#include "io/json/file.hpp"
#include "quarn/arithmetic.hpp"

namespace quarn_io {
namespace {

constexpr std::array<std::string_view, 15> DTYPE_NAMES = {
    "BOOL", "U8",  "I8",  "F8_E5M2", "F8_E4M3", "I16", "U16", "F16",
    "BF16", "I32", "U32", "F32",     "F64",     "I64", "U64"};

// The 8-byte little-endian header length in front of the JSON text.
constexpr std::uint64_t LENGTH_BYTES = 8;
// Writers pad the header with spaces so that the data starts at a multiple of this.
constexpr std::uint64_t DATA_ALIGNMENT = 8;
constexpr std::string_view METADATA_KEY = "__metadata__";

std::unexpected<Error> failure(std::string_view file, std::string pointer, std::string what) {
  return std::unexpected(Error(std::string(file), std::move(pointer), std::move(what)));
}

// The JSON pointer of a tensor's entry, or of `key` inside it.
std::string entry_pointer(std::string_view name, std::string_view key = {}) {
  json::Pointer pointer;
  pointer.push(name);
  if (!key.empty()) pointer.push(key);
  return pointer.text();
}

std::string range_text(std::uint64_t begin, std::uint64_t end) {
  return fmt::format("[{}, {})", begin, end);
}

// "data_offsets": exactly [begin, end] with begin <= end.
void read_offsets(json::Reader& reader, json::Value& value, SafetensorsTensor& tensor,
                  const json::Field<SafetensorsTensor>&) {
  std::size_t count = 0;
  reader.array(value, [&](json::Value& item) {
    // Anything past the second offset is only counted, for the message below.
    if (count < 2) {
      (count == 0 ? tensor.begin : tensor.end) =
          reader.unsigned_number<std::uint64_t>(item, "offset");
    }
    ++count;
  });
  if (count != 2) reader.fail(fmt::format("expected two offsets [begin, end], found {}", count));
  if (tensor.begin > tensor.end) {
    reader.fail(fmt::format("begin {} is past end {}", tensor.begin, tensor.end));
  }
}

void write_offsets(json::Writer& writer, const SafetensorsTensor& tensor,
                   const json::Field<SafetensorsTensor>&) {
  writer.begin_array();
  writer.number(tensor.begin);
  writer.number(tensor.end);
  writer.end_array();
}

// A tensor's entry, which the reader and the writer share.
constexpr std::array<json::Field<SafetensorsTensor>, 3> TENSOR_FIELDS = {
    json::enumeration<&SafetensorsTensor::dtype, DTYPE_NAMES>("dtype"),
    json::numbers<&SafetensorsTensor::shape>("shape", "dimension"),
    json::Field<SafetensorsTensor>{
        .name = "data_offsets", .read = &read_offsets, .write = &write_offsets}};

std::string shape_text(std::span<const std::uint64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Fails unless the tensor's range holds exactly its shape's bytes, with the message a reader
// gives at its entry.
Result<void> check_size(const SafetensorsTensor& tensor, std::string_view file) {
  if (element_bytes(tensor.dtype) == 0) {
    return failure(file, entry_pointer(tensor.name, "dtype"),
                   fmt::format("{} is no dtype", static_cast<int>(tensor.dtype)));
  }
  if (tensor.begin > tensor.end) {
    return failure(file, entry_pointer(tensor.name, "data_offsets"),
                   fmt::format("begin {} is past end {}", tensor.begin, tensor.end));
  }
  const auto bytes = tensor_bytes(tensor.dtype, tensor.shape);
  if (!bytes) {
    return failure(file, entry_pointer(tensor.name, "shape"),
                   "its size in bytes does not fit 64 bits");
  }
  if (*bytes != tensor.end - tensor.begin) {
    return failure(file, entry_pointer(tensor.name, "data_offsets"),
                   fmt::format("{} holds {} bytes, but {} of shape {} takes {}",
                               range_text(tensor.begin, tensor.end), tensor.end - tensor.begin,
                               dtype_name(tensor.dtype), shape_text(tensor.shape), *bytes));
  }
  return {};
}

// Data order: by `begin`, then by `end`, so that a zero-byte tensor at the offset where another
// starts comes first, then by name, so that the order never depends on the order of the entries.
bool in_data_order(const SafetensorsTensor& left, const SafetensorsTensor& right) {
  return std::tie(left.begin, left.end, left.name) < std::tie(right.begin, right.end, right.name);
}

// Fails unless the ranges of `tensors`, in data order, cover [0, data_size) exactly once. The
// first fault in data order is reported, at the entry of the tensor where it shows.
Result<void> check_coverage(std::span<const SafetensorsTensor> tensors, std::uint64_t data_size,
                            std::string_view file) {
  std::uint64_t covered = 0;
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    const SafetensorsTensor& tensor = tensors[i];
    const auto at = [&](std::string what) {
      return failure(file, entry_pointer(tensor.name, "data_offsets"), std::move(what));
    };
    const std::string range = range_text(tensor.begin, tensor.end);
    if (tensor.end > data_size) {
      return at(fmt::format("{} passes the end of the data, {} bytes long", range, data_size));
    }
    if (tensor.begin < covered) {
      // Everything before is contiguous, so the tensor before holds `begin`.
      const SafetensorsTensor& before = tensors[i - 1];
      return at(fmt::format("{} starts inside {} of {}", range,
                            range_text(before.begin, before.end), quoted_text(before.name)));
    }
    if (tensor.begin > covered) {
      return at(fmt::format("no tensor holds the bytes {} before {}",
                            range_text(covered, tensor.begin), range));
    }
    covered = tensor.end;
  }
  if (covered == data_size) return {};
  if (tensors.empty()) {
    return failure(file, "", fmt::format("no tensor holds the {} bytes of data", data_size));
  }
  return failure(file, entry_pointer(tensors.back().name, "data_offsets"),
                 fmt::format("no tensor holds the bytes {} after {}, up to the end of the data",
                             range_text(covered, data_size),
                             range_text(tensors.back().begin, tensors.back().end)));
}

// The header length N that the first 8 bytes of a file of `file_size` bytes announce, once it is
// known to fit the file and the limit.
Result<std::uint64_t> header_length(std::span<const std::byte> prefix, std::uint64_t file_size,
                                    std::string_view file) {
  if (file_size < LENGTH_BYTES) {
    return failure(file, "",
                   fmt::format("a file of {} bytes is shorter than the {}-byte header length",
                               file_size, LENGTH_BYTES));
  }
  if (prefix.size() < LENGTH_BYTES) {
    throw std::logic_error("the prefix of a safetensors file holds fewer than its first 8 bytes");
  }
  std::uint64_t length = 0;
  for (std::size_t i = LENGTH_BYTES; i-- > 0;) {
    length = length << 8 | std::to_integer<std::uint64_t>(prefix[i]);
  }
  if (length > file_size - LENGTH_BYTES) {
    return failure(file, "",
                   fmt::format("the header length {} passes the end of the file, {} bytes long",
                               length, file_size));
  }
  if (length > SAFETENSORS_MAX_HEADER_BYTES) {
    return failure(file, "",
                   fmt::format("the header length {} is more than the {} bytes a header may have",
                               length, SAFETENSORS_MAX_HEADER_BYTES));
  }
  return length;
}

// Reads the members of "__metadata__", all strings, into `metadata`.
void read_metadata(json::Reader& reader, json::Value& value,
                   std::map<std::string, std::string>& metadata) {
  simdjson::ondemand::object object;
  if (auto code = value.get_object().get(object)) reader.type_failure(value, "an object", code);
  for (auto member : object) {
    std::string_view key;
    if (auto code = member.unescaped_key().get(key)) reader.fail(code);
    json::Value item;
    if (auto code = member.value().get(item)) reader.fail(code);
    reader.pointer().push(key);
    // The header's own limit bounds the texts: a writer may store a whole configuration here.
    auto text = reader.string(item, SAFETENSORS_MAX_HEADER_BYTES);
    if (!metadata.emplace(key, std::move(text)).second) {
      reader.fail(fmt::format("duplicate key {}", quoted_text(key)));
    }
    reader.pointer().pop();
  }
}

// Reads the JSON object of the header: the entries of the tensors, each checked against its own
// shape, in the order of the file, and the metadata.
void read_header_object(json::Reader& reader, simdjson::padded_string_view text,
                        SafetensorsHeader& header) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  simdjson::ondemand::object root = json::root_object(reader, parser, document, text);
  // The parser keeps the unescaped keys until the document is done.
  std::set<std::string_view> keys;
  for (auto member : root) {
    std::string_view key;
    if (auto code = member.unescaped_key().get(key)) reader.fail(code);
    json::Value value;
    if (auto code = member.value().get(value)) reader.fail(code);
    reader.pointer().push(key);
    if (!keys.insert(key).second) reader.fail(fmt::format("duplicate key {}", quoted_text(key)));
    if (key == METADATA_KEY) {
      read_metadata(reader, value, header.metadata);
    } else {
      SafetensorsTensor tensor{.name = std::string(key)};
      reader.record(value, TENSOR_FIELDS, tensor);
      if (auto size = check_size(tensor, reader.file()); !size) {
        throw json::ReadFailure{size.error()};
      }
      header.tensors.push_back(std::move(tensor));
    }
    reader.pointer().pop();
  }
  // Space padding, or any other white space, may follow the object; nothing else may.
  const char* location = nullptr;
  if (document.current_location().get(location) == simdjson::SUCCESS) {
    reader.fail_at_offset(static_cast<std::size_t>(location - text.data()),
                          "trailing content after the document");
  }
}

// The first name, metadata key or metadata value that is not valid UTF-8, as a message.
std::optional<std::string> invalid_utf8(std::span<const SafetensorsTensor> tensors,
                                        const std::map<std::string, std::string>& metadata) {
  const auto valid = [](std::string_view text) {
    return simdjson::validate_utf8(text.data(), text.size());
  };
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    if (!valid(tensors[i].name)) {
      return fmt::format("the name of tensor {} (counted from 0) is not valid UTF-8", i);
    }
  }
  for (const auto& [key, value] : metadata) {
    if (!valid(key)) return "a metadata key is not valid UTF-8";
    if (!valid(value)) {
      return fmt::format("the metadata value of {} is not valid UTF-8", quoted_text(key));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view dtype_name(SafetensorsDtype dtype) noexcept {
  const auto index = static_cast<std::size_t>(dtype);
  return index < DTYPE_NAMES.size() ? DTYPE_NAMES[index] : std::string_view{};
}

std::optional<SafetensorsDtype> parse_dtype(std::string_view name) noexcept {
  const auto* found = std::ranges::find(DTYPE_NAMES, name);
  if (found == DTYPE_NAMES.end()) return std::nullopt;
  return static_cast<SafetensorsDtype>(found - DTYPE_NAMES.begin());
}

std::size_t element_bytes(SafetensorsDtype dtype) noexcept {
  switch (dtype) {
    case SafetensorsDtype::BOOL:
    case SafetensorsDtype::U8:
    case SafetensorsDtype::I8:
    case SafetensorsDtype::F8_E5M2:
    case SafetensorsDtype::F8_E4M3:
      return 1;
    case SafetensorsDtype::I16:
    case SafetensorsDtype::U16:
    case SafetensorsDtype::F16:
    case SafetensorsDtype::BF16:
      return 2;
    case SafetensorsDtype::I32:
    case SafetensorsDtype::U32:
    case SafetensorsDtype::F32:
      return 4;
    case SafetensorsDtype::F64:
    case SafetensorsDtype::I64:
    case SafetensorsDtype::U64:
      return 8;
  }
  return 0;
}

std::ostream& operator<<(std::ostream& out, SafetensorsDtype dtype) {
  const auto name = dtype_name(dtype);
  if (name.empty()) return out << "SafetensorsDtype(" << static_cast<int>(dtype) << ')';
  return out << name;
}

std::ostream& operator<<(std::ostream& out, const SafetensorsTensor& tensor) {
  quarn::detail::write_quoted(out << "SafetensorsTensor { name: ", tensor.name);
  quarn::detail::write_list(out << ", dtype: " << tensor.dtype << ", shape: ", tensor.shape);
  return out << ", data: [" << tensor.begin << ", " << tensor.end << ") }";
}

std::ostream& operator<<(std::ostream& out, const SafetensorsHeader& header) {
  quarn::detail::write_list(out << "SafetensorsHeader { tensors: ", header.tensors);
  quarn::detail::write_string_map(out << ", metadata: ", header.metadata);
  return out << ", data_start: " << header.data_start << ", data_size: " << header.data_size
             << " }";
}

std::optional<std::uint64_t> tensor_bytes(SafetensorsDtype dtype,
                                          std::span<const std::uint64_t> shape) {
  // A zero dimension makes an empty tensor, however large the others are.
  if (std::ranges::find(shape, std::uint64_t{0}) != shape.end()) return 0;
  std::optional<std::uint64_t> bytes = element_bytes(dtype);
  for (const std::uint64_t dimension : shape) {
    bytes = quarn::checked_mul(*bytes, dimension);
    if (!bytes) return std::nullopt;
  }
  return bytes;
}

Result<SafetensorsHeader> parse_safetensors_header(std::span<const std::byte> prefix,
                                                   std::uint64_t file_size,
                                                   std::string_view file_name) {
  const auto length = header_length(prefix, file_size, file_name);
  if (!length) return std::unexpected(length.error());
  if (prefix.size() - LENGTH_BYTES < *length) {
    throw std::logic_error(fmt::format(
        "the prefix of a safetensors file holds {} of the {} bytes of its header length and "
        "header",
        prefix.size(), LENGTH_BYTES + *length));
  }
  SafetensorsHeader header{.data_start = LENGTH_BYTES + *length,
                           .data_size = file_size - LENGTH_BYTES - *length};
  const simdjson::padded_string text(reinterpret_cast<const char*>(prefix.data()) + LENGTH_BYTES,
                                     static_cast<std::size_t>(*length));
  json::Reader reader{std::string(file_name)};
  try {
    read_header_object(reader, text, header);
  } catch (const json::ReadFailure& failure) {
    return std::unexpected(failure.error);
  }
  std::ranges::sort(header.tensors, in_data_order);
  if (auto covered = check_coverage(header.tensors, header.data_size, file_name); !covered) {
    return std::unexpected(covered.error());
  }
  return header;
}

// Reads the length first, so that only the header it announces is read, and only once it is
// known to fit the file.
Result<SafetensorsHeader> read_safetensors_header(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(file, error);
  if (!in || error) return failure(name, "", "cannot open file");
  std::vector<std::byte> prefix(static_cast<std::size_t>(std::min(file_size, LENGTH_BYTES)));
  if (!in.read(reinterpret_cast<char*>(prefix.data()),
               static_cast<std::streamsize>(prefix.size()))) {
    return failure(name, "", "cannot read file");
  }
  const auto length = header_length(prefix, file_size, name);
  if (!length) return std::unexpected(length.error());
  prefix.resize(static_cast<std::size_t>(LENGTH_BYTES + *length));
  if (!in.read(reinterpret_cast<char*>(prefix.data() + LENGTH_BYTES),
               static_cast<std::streamsize>(*length))) {
    return failure(name, "", "cannot read file");
  }
  return parse_safetensors_header(prefix, file_size, name);
}

Result<void> lay_out_safetensors(std::span<SafetensorsTensor> tensors, std::string_view file_name) {
  // Every range is found before any is assigned, so that a failure leaves `tensors` as it was.
  std::vector<std::uint64_t> ends;
  ends.reserve(tensors.size());
  std::uint64_t offset = 0;
  for (const SafetensorsTensor& tensor : tensors) {
    const auto bytes = tensor_bytes(tensor.dtype, tensor.shape);
    const auto end = bytes ? quarn::checked_add(offset, *bytes) : std::nullopt;
    if (!end) {
      return failure(file_name, entry_pointer(tensor.name),
                     "its size in bytes does not fit 64 bits");
    }
    ends.push_back(*end);
    offset = *end;
  }
  offset = 0;
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    tensors[i].begin = offset;
    tensors[i].end = ends[i];
    offset = ends[i];
  }
  return {};
}

Result<std::string> format_safetensors_header(std::span<const SafetensorsTensor> tensors,
                                              const std::map<std::string, std::string>& metadata,
                                              std::string_view file_name) {
  // The checks of the reader, in an order that names a fault by a valid name where it can.
  if (auto what = invalid_utf8(tensors, metadata)) return failure(file_name, "", std::move(*what));
  std::set<std::string_view> names;
  for (const SafetensorsTensor& tensor : tensors) {
    if (tensor.name == METADATA_KEY) {
      return failure(file_name, entry_pointer(tensor.name),
                     "a tensor may not have the name of the metadata");
    }
    if (!names.insert(tensor.name).second) {
      return failure(file_name, entry_pointer(tensor.name),
                     fmt::format("duplicate key {}", quoted_text(tensor.name)));
    }
    if (auto size = check_size(tensor, file_name); !size) return std::unexpected(size.error());
  }
  std::vector<SafetensorsTensor> ordered(tensors.begin(), tensors.end());
  std::ranges::sort(ordered, in_data_order);
  const std::uint64_t data_size =
      ordered.empty() ? 0 : std::ranges::max(ordered, {}, &SafetensorsTensor::end).end;
  if (auto covered = check_coverage(ordered, data_size, file_name); !covered) {
    return std::unexpected(covered.error());
  }

  std::ostringstream out;
  {
    json::Writer writer(out);
    writer.begin_object();
    if (!metadata.empty()) {
      writer.key(METADATA_KEY);
      writer.begin_object();
      for (const auto& [key, value] : metadata) writer.key(key).string(value);
      writer.end_object();
    }
    for (const SafetensorsTensor& tensor : ordered) {
      writer.key(tensor.name);
      json::write_object(writer, TENSOR_FIELDS, tensor);
    }
    writer.end_object();
  }
  std::string text = std::move(out).str();
  // The writer ends a document with a line break; the padding takes its place.
  if (text.ends_with('\n')) text.pop_back();
  text.append((DATA_ALIGNMENT - (LENGTH_BYTES + text.size()) % DATA_ALIGNMENT) % DATA_ALIGNMENT,
              ' ');
  if (text.size() > SAFETENSORS_MAX_HEADER_BYTES) {
    return failure(file_name, "",
                   fmt::format("the header of {} bytes is more than the {} bytes a header may have",
                               text.size(), SAFETENSORS_MAX_HEADER_BYTES));
  }
  std::string file(LENGTH_BYTES, '\0');
  for (std::size_t i = 0; i < LENGTH_BYTES; ++i) {
    file[i] = static_cast<char>((text.size() >> (8 * i)) & 0xFFU);
  }
  return file + text;
}

std::string safetensors_pointer(std::string_view name) {
  json::Pointer pointer;
  pointer.push(name);
  return pointer.text();
}

}  // namespace quarn_io
