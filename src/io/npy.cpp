/*
 * Reads and writes NumPy .npy arrays of float32, uint8 and int8. read_preamble checks the magic
 * and version and finds the header's length, HeaderParser turns the header dictionary into a shape
 * while checking dtype and order, parse_header derives the element count and where the data
 * starts, and check_data_size requires the data to be exactly that long. parse_npy works on bytes
 * already in memory, while read_npy reads the header first and then the data straight into the
 * array. write_npy writes the same layout back, padding the header for alignment.
 */
#include "quarn/io/npy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "quarn/arithmetic.hpp"

namespace quarn_io {
namespace {

constexpr std::array<char, 6> MAGIC{'\x93', 'N', 'U', 'M', 'P', 'Y'};
// Magic, two version bytes and a 2-byte (version 1) or 4-byte (versions 2 and 3) header length.
constexpr std::size_t PREAMBLE_V1 = 10;
constexpr std::size_t PREAMBLE_V2 = 12;
// NumPy pads the preamble and header to a multiple of this.
constexpr std::size_t HEADER_ALIGNMENT = 64;
// NumPy's own limit on the number of dimensions.
constexpr std::size_t MAX_DIMENSIONS = 64;

// '<' marks little-endian float32; '|' marks one-byte types, where byte order does not apply.
template <NpyElement T>
constexpr std::string_view descriptor() {
  if constexpr (std::same_as<T, float>) return "<f4";
  if constexpr (std::same_as<T, std::uint8_t>) return "|u1";
  if constexpr (std::same_as<T, std::int8_t>) return "|i1";
}

template <NpyElement T>
constexpr std::string_view type_name() {
  if constexpr (std::same_as<T, float>) return "float32";
  if constexpr (std::same_as<T, std::uint8_t>) return "uint8";
  if constexpr (std::same_as<T, std::int8_t>) return "int8";
}

// Descriptors of the same one-byte type that NumPy may also write.
template <NpyElement T>
bool accepts(std::string_view descr) {
  if (descr == descriptor<T>()) return true;
  if constexpr (sizeof(T) == 1)
    return !descr.empty() && descr.substr(1) == descriptor<T>().substr(1) && descr[0] != '>';
  return false;
}

std::unexpected<Error> failure(std::string_view file, std::string what) {
  return std::unexpected(Error(std::string(file), "", std::move(what)));
}

// Where the header text lies, as read from the preamble.
struct Preamble {
  std::size_t header_start{};
  std::uint64_t header_length{};
};

// Accepts only versions 1.0, 2.0 and 3.0.
Result<Preamble> read_preamble(std::span<const std::byte> bytes, std::string_view file) {
  if (bytes.size() < MAGIC.size() + 2 ||
      std::memcmp(bytes.data(), MAGIC.data(), MAGIC.size()) != 0) {
    return failure(file, "not a .npy file: wrong magic");
  }
  const auto major = std::to_integer<unsigned>(bytes[6]);
  const auto minor = std::to_integer<unsigned>(bytes[7]);
  if (major < 1 || major > 3 || minor != 0) {
    return failure(file, fmt::format("unsupported .npy format version {}.{}", major, minor));
  }
  const std::size_t start = major == 1 ? PREAMBLE_V1 : PREAMBLE_V2;
  if (bytes.size() < start) return failure(file, "truncated .npy header");
  std::uint64_t length = 0;
  // Reads the length little-endian from byte 8 up to start: version 1 bytes 0x76 0x00 give 118.
  for (std::size_t i = start; i-- > 8;)
    length = length << 8 | std::to_integer<std::uint64_t>(bytes[i]);
  return Preamble{.header_start = start, .header_length = length};
}

// The header is a Python dictionary literal with exactly the keys 'descr', 'fortran_order' and
// 'shape', as NumPy writes it.
class HeaderParser {
 public:
  // text_ is a view, so the views that parse returns point into the caller's bytes and live only
  // as long as they do.
  HeaderParser(std::string_view text, std::string_view file) : text_(text), file_(file) {}

  Result<std::vector<std::uint64_t>> parse(std::string_view expected_descr, auto accepts_descr,
                                           std::string_view type) {
    std::optional<std::string_view> descr;
    std::optional<bool> fortran_order;
    std::optional<std::vector<std::uint64_t>> shape;
    skip_space();
    if (!consume('{')) return malformed("expected '{'");
    for (;;) {
      skip_space();
      if (consume('}')) break;
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_space();
      if (!consume(':')) return malformed("expected ':'");
      skip_space();
      if (*key == "descr") {
        if (descr) return malformed("key 'descr' repeats");
        auto value = string();
        if (!value) return std::unexpected(value.error());
        descr = *value;
      } else if (*key == "fortran_order") {
        if (fortran_order) return malformed("key 'fortran_order' repeats");
        if (consume_word("True")) {
          fortran_order = true;
        } else if (consume_word("False")) {
          fortran_order = false;
        } else {
          return malformed("'fortran_order' is not True or False");
        }
      } else if (*key == "shape") {
        if (shape) return malformed("key 'shape' repeats");
        auto value = tuple();
        if (!value) return std::unexpected(value.error());
        shape = std::move(*value);
      } else {
        return malformed(fmt::format("unknown key '{}'", printable_text(*key, true)));
      }
      skip_space();
      if (consume(',')) continue;
      if (consume('}')) break;
      return malformed("expected ',' or '}'");
    }
    skip_space();
    // NumPy's padding spaces and final newline were consumed by skip_space, so only real extra
    // text fails here.
    if (position_ != text_.size()) return malformed("text after the dictionary");
    if (!descr) return failure(file_, "malformed .npy header: no key 'descr'");
    if (!fortran_order) return failure(file_, "malformed .npy header: no key 'fortran_order'");
    if (!shape) return failure(file_, "malformed .npy header: no key 'shape'");
    // The dtype is checked after the whole dictionary is parsed, so structural errors are reported
    // first.
    if (!accepts_descr(*descr)) {
      return failure(file_, fmt::format("unsupported dtype '{}': expected '{}' ({})",
                                        printable_text(*descr, true), expected_descr, type));
    }
    if (*fortran_order) return failure(file_, "unsupported order: Fortran order");
    if (shape->size() > MAX_DIMENSIONS) {
      return failure(file_, fmt::format("unsupported shape: {} dimensions", shape->size()));
    }
    return std::move(*shape);
  }

 private:
  // The offset counts from the start of the header text, not from the start of the file.
  std::unexpected<Error> malformed(std::string what) const {
    return failure(file_, fmt::format("malformed .npy header at offset {}: {}", position_, what));
  }

  void skip_space() {
    while (position_ < text_.size() &&
           (text_[position_] == ' ' || text_[position_] == '\n' || text_[position_] == '\t')) {
      ++position_;
    }
  }
  bool consume(char c) {
    if (position_ >= text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  bool consume_word(std::string_view word) {
    // substr clamps at the end of the text, so a short remainder simply fails to match.
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
  }

  Result<std::string_view> string() {
    if (position_ >= text_.size() || (text_[position_] != '\'' && text_[position_] != '"')) {
      return malformed("expected a quoted string");
    }
    const char quote = text_[position_++];
    const std::size_t end = text_.find(quote, position_);
    if (end == std::string_view::npos) return malformed("unterminated string");
    const std::string_view value = text_.substr(position_, end - position_);
    // Escapes are refused, so the raw text between the quotes is the value.
    if (value.find('\\') != std::string_view::npos) return malformed("escape in string");
    position_ = end + 1;
    return value;
  }

  Result<std::uint64_t> integer() {
    if (position_ >= text_.size() || text_[position_] < '0' || text_[position_] > '9') {
      if (position_ < text_.size() && text_[position_] == '-') {
        return failure(file_, "unsupported shape: negative dimension");
      }
      return malformed("expected a dimension");
    }
    std::uint64_t value = 0;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[position_++] - '0');
      // Every step is overflow-checked: a dimension of 18446744073709551616 fails instead of
      // wrapping.
      const auto scaled = quarn::checked_mul(value, std::uint64_t{10});
      const auto next = scaled ? quarn::checked_add(*scaled, digit) : std::nullopt;
      if (!next) return failure(file_, "unsupported shape: dimension does not fit 64 bits");
      value = *next;
    }
    return value;
  }

  // "()", "(n,)" or "(n, m, ...)" with an optional trailing comma; "(n)" is no tuple.
  Result<std::vector<std::uint64_t>> tuple() {
    if (!consume('(')) return malformed("'shape' is not a tuple");
    std::vector<std::uint64_t> shape;
    bool comma = false;
    for (;;) {
      skip_space();
      if (consume(')')) break;
      if (!shape.empty() && !comma) return malformed("expected ',' or ')' in 'shape'");
      auto dimension = integer();
      if (!dimension) return std::unexpected(dimension.error());
      shape.push_back(*dimension);
      skip_space();
      comma = consume(',');
    }
    // "(5)" ends with one dimension and no comma, so it is rejected; "(2, 3,)" and "()" pass.
    if (shape.size() == 1 && !comma) return malformed("'shape' is not a tuple");
    return shape;
  }

  std::string_view text_;
  std::string_view file_;
  std::size_t position_ = 0;
};

// The validated header of an array: its shape, element count and where its data starts.
struct Header {
  std::vector<std::uint64_t> shape;
  std::uint64_t count{};
  std::uint64_t data_start{};
};

template <NpyElement T>
Result<Header> parse_header(std::span<const std::byte> bytes, const Preamble& preamble,
                            std::string_view file) {
  // read_preamble's caller has already checked that header_length bytes follow header_start.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + preamble.header_start,
                              static_cast<std::size_t>(preamble.header_length));
  auto shape = HeaderParser(text, file).parse(descriptor<T>(), accepts<T>, type_name<T>());
  if (!shape) return std::unexpected(shape.error());
  // NumPy's limit, which a zero dimension does not lift: the bytes of the non-zero dimensions
  // fit its signed 64-bit size, else NumPy cannot load the array, nor what quarn writes for it.
  std::uint64_t count = 1;
  std::uint64_t size = sizeof(T);
  // A zero dimension zeroes count, but the loop still checks the other dimensions: float32 with
  // shape (0, 2^62) fails because 4 times 2^62 does not fit. count cannot overflow, because it
  // never exceeds size.
  for (const std::uint64_t dimension : *shape) {
    if (dimension == 0) {
      count = 0;
      continue;
    }
    const auto product = quarn::checked_mul(size, dimension);
    if (!product ||
        *product > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return failure(file, "unsupported shape: its size in bytes does not fit 63 bits");
    }
    size = *product;
    count *= dimension;
  }
  return Header{.shape = std::move(*shape),
                .count = count,
                .data_start = preamble.header_start + preamble.header_length};
}

template <NpyElement T>
Result<void> check_data_size(std::uint64_t present, std::uint64_t count, std::string_view file) {
  // parse_header bounds count times sizeof(T) below 2^63, so this product cannot wrap.
  const std::uint64_t expected = count * sizeof(T);
  if (present < expected) {
    return failure(file, fmt::format("truncated data: {} bytes for {} {} values of {} bytes",
                                     present, count, type_name<T>(), sizeof(T)));
  }
  // Trailing bytes are rejected as well as missing ones; the data must match exactly.
  if (present > expected) {
    return failure(file, fmt::format("{} bytes after the array data", present - expected));
  }
  return {};
}

// Copies little-endian elements into `values`.
template <NpyElement T>
void load(std::span<const std::byte> data, std::span<T> values) {
  // An empty span may have no data pointer, so memcpy is skipped then. Only float has more than
  // one byte here, so byteswapping through uint32 covers every multi-byte type.
  if (!values.empty()) std::memcpy(values.data(), data.data(), values.size_bytes());
  if constexpr (sizeof(T) > 1 && std::endian::native == std::endian::big) {
    for (T& value : values) {
      value = std::bit_cast<T>(std::byteswap(std::bit_cast<std::uint32_t>(value)));
    }
  }
}

// A one-dimensional shape gets a trailing comma so Python reads it as a tuple: {2, 3} gives "(2,
// 3)", {5} gives "(5,)", and {} gives "()".
std::string header_text(std::string_view descr, std::span<const std::uint64_t> shape) {
  std::string shape_text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) shape_text += ", ";
    shape_text += std::to_string(shape[i]);
  }
  if (shape.size() == 1) shape_text += ',';
  shape_text += ')';
  return fmt::format("{{'descr': '{}', 'fortran_order': False, 'shape': {}, }}", descr, shape_text);
}

// An empty shape gives 1, a scalar; a product that overflows gives nullopt.
std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape) {
  std::uint64_t count = 1;
  for (const std::uint64_t dimension : shape) {
    const auto product = quarn::checked_mul(count, dimension);
    if (!product) return std::nullopt;
    count = *product;
  }
  return count;
}

}  // namespace

template <NpyElement T>
Result<NpyArray<T>> parse_npy(std::span<const std::byte> bytes, std::string_view file_name) {
  auto preamble = read_preamble(bytes, file_name);
  if (!preamble) return std::unexpected(preamble.error());
  // read_preamble ensured that bytes holds header_start bytes, so the subtraction cannot wrap.
  if (bytes.size() - preamble->header_start < preamble->header_length) {
    return failure(file_name, "truncated .npy header");
  }
  auto header = parse_header<T>(bytes, *preamble, file_name);
  if (!header) return std::unexpected(header.error());
  if (auto size = check_data_size<T>(bytes.size() - header->data_start, header->count, file_name);
      !size) {
    return std::unexpected(size.error());
  }
  NpyArray<T> array{.shape = std::move(header->shape),
                    .values = std::vector<T>(static_cast<std::size_t>(header->count))};
  load(bytes.subspan(static_cast<std::size_t>(header->data_start)), std::span<T>(array.values));
  return array;
}

// Reads the preamble and header first, so that the data goes straight into the array after its
// size is known to match the file.
template <NpyElement T>
Result<NpyArray<T>> read_npy(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(file, error);
  if (!in || error) return failure(name, "cannot open file");

  // The first read takes at most 12 bytes, which for a version 1 file already includes two bytes
  // of header text.
  std::vector<std::byte> head(std::min<std::uint64_t>(file_size, PREAMBLE_V2));
  if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) {
    return failure(name, "cannot read file");
  }
  auto preamble = read_preamble(head, name);
  if (!preamble) return std::unexpected(preamble.error());
  if (file_size - preamble->header_start < preamble->header_length) {
    return failure(name, "truncated .npy header");
  }
  head.resize(preamble->header_start + preamble->header_length);
  // Example: version 1 with header_length 118 resizes head to 128 bytes, and with 12 already read,
  // 116 more follow.
  const std::size_t have = std::min<std::size_t>(PREAMBLE_V2, static_cast<std::size_t>(file_size));
  if (head.size() > have && !in.read(reinterpret_cast<char*>(head.data() + have),
                                     static_cast<std::streamsize>(head.size() - have))) {
    return failure(name, "cannot read file");
  }
  auto header = parse_header<T>(head, *preamble, name);
  if (!header) return std::unexpected(header.error());
  if (auto size = check_data_size<T>(file_size - header->data_start, header->count, name); !size) {
    return std::unexpected(size.error());
  }
  NpyArray<T> array{.shape = std::move(header->shape),
                    .values = std::vector<T>(static_cast<std::size_t>(header->count))};
  // Data goes straight into the array's storage, after the size check has made the count safe to
  // allocate.
  in.seekg(static_cast<std::streamoff>(header->data_start));
  if (!in.read(reinterpret_cast<char*>(array.values.data()),
               static_cast<std::streamsize>(array.values.size() * sizeof(T)))) {
    return failure(name, "cannot read file");
  }
  // On big-endian hosts the raw file bytes are copied aside so that load can swap them back into
  // the array.
  if constexpr (sizeof(T) > 1 && std::endian::native == std::endian::big) {
    std::vector<std::byte> copy(array.values.size() * sizeof(T));
    std::memcpy(copy.data(), array.values.data(), copy.size());
    load(std::span<const std::byte>(copy), std::span<T>(array.values));
  }
  return array;
}

template <NpyElement T>
void write_npy(std::ostream& out, std::span<const std::uint64_t> shape, std::span<const T> values) {
  // Throws instead of returning an error; the file overload checks the same thing first and
  // reports it as an error.
  const auto count = element_count(shape);
  if (!count || *count != values.size()) {
    throw std::invalid_argument("array shape does not describe its values");
  }
  std::string header = header_text(descriptor<T>(), shape);
  // Uses version 2 with a 4-byte length once the header no longer fits the 2-byte field.
  const bool wide = header.size() + 1 + PREAMBLE_V1 > std::numeric_limits<std::uint16_t>::max();
  const std::size_t preamble = wide ? PREAMBLE_V2 : PREAMBLE_V1;
  const std::size_t unpadded = preamble + header.size() + 1;
  // Pads with spaces so that the preamble, header and newline total a multiple of 64: a 10-byte
  // preamble with a 50-byte header leaves 61, so 3 spaces are added.
  header.append((HEADER_ALIGNMENT - unpadded % HEADER_ALIGNMENT) % HEADER_ALIGNMENT, ' ');
  header += '\n';
  out.write(MAGIC.data(), MAGIC.size());
  out.put(static_cast<char>(wide ? 2 : 1));
  out.put(0);
  // Writes the padded header's length little-endian in 2 or 4 bytes, matching what read_preamble
  // expects.
  const std::size_t length_bytes = preamble - 8;
  for (std::size_t i = 0; i < length_bytes; ++i) {
    out.put(static_cast<char>((header.size() >> (8 * i)) & 0xFF));
  }
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  if constexpr (sizeof(T) > 1 && std::endian::native == std::endian::big) {
    for (const T value : values) {
      const auto word = std::byteswap(std::bit_cast<std::uint32_t>(value));
      out.write(reinterpret_cast<const char*>(&word), sizeof word);
    }
  } else {
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size_bytes()));
  }
}

template <NpyElement T>
Result<void> write_npy(const std::filesystem::path& file, std::span<const std::uint64_t> shape,
                       std::span<const T> values) {
  const std::string name = file.string();
  const auto count = element_count(shape);
  // Checked before the file is opened, so a bad shape leaves any existing file untouched.
  if (!count || *count != values.size()) {
    return failure(name, fmt::format("shape holds {} elements for {} values",
                                     count ? fmt::to_string(*count) : "too many", values.size()));
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return failure(name, "cannot open file for writing");
  write_npy(out, shape, values);
  // Closing flushes, so checking the stream after close also catches write errors that surface
  // only on flush.
  out.close();
  if (!out) return failure(name, "cannot write file");
  return {};
}

// Explicit instantiations for the three element types that descriptor and type_name know.
#define QUARN_NPY_INSTANTIATE(T)                                                                   \
  template Result<NpyArray<T>> read_npy<T>(const std::filesystem::path&);                          \
  template Result<NpyArray<T>> parse_npy<T>(std::span<const std::byte>, std::string_view);         \
  template Result<void> write_npy<T>(const std::filesystem::path&, std::span<const std::uint64_t>, \
                                     std::span<const T>);                                          \
  template void write_npy<T>(std::ostream&, std::span<const std::uint64_t>, std::span<const T>);

QUARN_NPY_INSTANTIATE(float)
QUARN_NPY_INSTANTIATE(std::uint8_t)
QUARN_NPY_INSTANTIATE(std::int8_t)

#undef QUARN_NPY_INSTANTIATE

}  // namespace quarn_io
