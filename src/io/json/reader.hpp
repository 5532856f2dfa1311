#pragma once

// The strict JSON reading shared by every file format. Documents are read once, front to back,
// with simdjson's On-Demand parser, so a reader never holds a parsed tree beside the model it
// builds. The reader tracks the JSON pointer of the value being read; the first fault throws a
// `ReadFailure` carrying the file, that pointer and what is wrong, which the public functions turn
// into a `quarn_io::Error`. Nothing below returns a half-read value.

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/io/error.hpp"

namespace quarn_io::json {

using Value = simdjson::ondemand::value;

// Thrown inside the io module only; every public reader catches it.
struct ReadFailure {
  Error error;
};

// A JSON pointer kept as segments, rendered only when an error needs it.
class Pointer {
 public:
  void push(std::string_view key) { segments_.emplace_back(key); }
  void push(std::size_t index) { segments_.emplace_back(index); }
  void pop() noexcept { segments_.pop_back(); }
  // "/schedule/phases/12", with '~' and '/' in keys escaped as the pointer syntax asks.
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::size_t depth() const noexcept { return segments_.size(); }

 private:
  std::vector<std::variant<std::string_view, std::size_t>> segments_;
};

// The keys an object may hold and which of them may be left out; bit i of a mask is key i.
template <std::size_t N>
struct Keys {
  std::array<std::string_view, N> names;
  std::uint64_t optional = 0;
};

template <class... Names>
Keys(Names...) -> Keys<sizeof...(Names)>;

class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[nodiscard]] const std::string& file() const noexcept { return file_; }
  [[nodiscard]] Pointer& pointer() noexcept { return pointer_; }

  [[noreturn]] void fail(std::string what) const;
  [[noreturn]] void fail_at(std::string pointer, std::string what) const;
  // Fails with simdjson's description of `code`, as a malformed document.
  [[noreturn]] void fail(simdjson::error_code code) const;

  // Unsigned integers of `T`, never truncated: anything else fails with "{token} does not fit an
  // unsigned {bits}-bit {noun}" or "expected an unsigned {bits}-bit {noun}, found {type}".
  template <class T>
  T unsigned_number(Value& value, std::string_view noun) {
    std::uint64_t number = 0;
    if (value.get_uint64().get(number) == simdjson::SUCCESS &&
        number <= std::numeric_limits<T>::max()) {
      return static_cast<T>(number);
    }
    number_failure(value, std::numeric_limits<T>::digits, false, noun);
  }
  // Signed integers of `T`, with the same messages ("signed").
  template <class T>
  T signed_number(Value& value, std::string_view noun) {
    std::int64_t number = 0;
    if (value.get_int64().get(number) == simdjson::SUCCESS &&
        number >= std::numeric_limits<T>::min() && number <= std::numeric_limits<T>::max()) {
      return static_cast<T>(number);
    }
    number_failure(value, std::numeric_limits<T>::digits + 1, true, noun);
  }
  // A tile address: a number or a "0x..." hexadecimal string.
  std::uint32_t address(Value& value);
  bool boolean(Value& value);
  // The unescaped text, valid until the document is done.
  std::string_view string_view(Value& value);
  std::string string(Value& value) { return std::string(string_view(value)); }
  // Whether `value` is null, consuming it if so.
  bool is_null(Value& value);

  // Calls `each(element)` for every element, with the element's index on the pointer.
  template <class Each>
  void array(Value& value, Each&& each) {
    simdjson::ondemand::array array;
    if (auto code = value.get_array().get(array)) type_failure(value, "an array", code);
    std::size_t index = 0;
    for (auto element : array) {
      Value item;
      if (auto code = std::move(element).get(item)) fail(code);
      pointer_.push(index);
      each(item);
      pointer_.pop();
      ++index;
    }
  }

  // Reads every element of an array into a vector with `read(element)`.
  template <class T, class Read>
  std::vector<T> vector(Value& value, Read&& read) {
    std::vector<T> items;
    array(value, [&](Value& element) { items.push_back(read(element)); });
    return items;
  }

  // Calls `field(i, value)` for each member whose key is `keys.names[i]`, with the key on the
  // pointer. Fails on an unknown key, a repeated key, or a missing key that is not optional.
  // Returns the mask of the keys present.
  template <std::size_t N, class Field>
  std::uint64_t object(Value& value, const Keys<N>& keys, Field&& field) {
    static_assert(N <= 64);
    simdjson::ondemand::object object;
    if (auto code = value.get_object().get(object)) type_failure(value, "an object", code);
    return members(object, keys, field);
  }

  template <std::size_t N, class Field>
  std::uint64_t members(simdjson::ondemand::object& object, const Keys<N>& keys, Field&& field) {
    std::uint64_t seen = 0;
    for (auto member : object) {
      std::string_view key;
      if (auto code = member.unescaped_key().get(key)) fail(code);
      std::size_t index = 0;
      while (index < N && keys.names[index] != key) ++index;
      if (index == N) unknown_key(key);
      const std::uint64_t bit = std::uint64_t{1} << index;
      if ((seen & bit) != 0) key_failure(key, "duplicate key");
      seen |= bit;
      Value item;
      if (auto code = member.value().get(item)) fail(code);
      pointer_.push(keys.names[index]);
      field(index, item);
      pointer_.pop();
    }
    const std::uint64_t required =
        ((N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1)) & ~keys.optional;
    if ((seen & required) != required) {
      std::size_t index = 0;
      while ((seen | ~required) >> index & 1) ++index;
      fail("missing key \"" + std::string(keys.names[index]) + "\"");
    }
    return seen;
  }

  // An object of one member whose key names the variant: calls `field(i, value)` for it.
  template <std::size_t N, class Field>
  void variant(Value& value, const Keys<N>& keys, Field&& field) {
    Keys<N> all{keys.names, (N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1)};
    const std::uint64_t seen = object(value, all, field);
    if (seen == 0 || (seen & (seen - 1)) != 0) {
      std::string names;
      for (std::size_t i = 0; i < N; ++i) {
        names +=
            (i == 0 ? "\"" : (i + 1 == N ? " or \"" : ", \"")) + std::string(keys.names[i]) + "\"";
      }
      fail("expected exactly one key of " + names);
    }
  }

  // Calls `entry(key, value)` for each member of a free-form object, the key on the pointer;
  // `entry` returns false for a repeated key, which fails.
  template <class Entry>
  void map(Value& value, Entry&& entry) {
    simdjson::ondemand::object object;
    if (auto code = value.get_object().get(object)) type_failure(value, "an object", code);
    for (auto member : object) {
      std::string_view key;
      if (auto code = member.unescaped_key().get(key)) fail(code);
      Value item;
      if (auto code = member.value().get(item)) fail(code);
      pointer_.push(key);  // the parser keeps unescaped keys until the document is done
      if (!entry(std::string(key), item)) {
        pointer_.pop();
        key_failure(key, "duplicate key");
      }
      pointer_.pop();
    }
  }

  // Checks "format" and "version" members of a document root.
  void format(Value& value, std::string_view expected);
  void version(Value& value);

  [[noreturn]] void type_failure(Value& value, std::string_view expected,
                                 simdjson::error_code code);

 private:
  [[noreturn]] void number_failure(Value& value, int bits, bool is_signed, std::string_view noun);
  [[noreturn]] void unknown_key(std::string_view key);
  [[noreturn]] void key_failure(std::string_view key, std::string_view what);

  std::string file_;
  Pointer pointer_;
};

// The index of the string `value` among `names`; fails with "expected one of ...".
template <std::size_t N>
std::size_t enumeration(Reader& reader, Value& value,
                        const std::array<std::string_view, N>& names) {
  const auto text = reader.string_view(value);
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  std::string list;
  for (std::size_t i = 0; i < N; ++i)
    list += (i == 0 ? "\"" : ", \"") + std::string(names[i]) + "\"";
  reader.fail("expected one of " + list + ", found \"" + std::string(text) + "\"");
}

// The text of a document, padded as the parser needs.
struct Document {
  simdjson::padded_string text;
  std::string file;
};

// Loads `path`, failing with "{file}: cannot read file".
[[nodiscard]] Result<Document> load(const std::filesystem::path& path);
[[nodiscard]] Document borrow(std::string_view text, std::string_view file);

// Parses `document` as one JSON object with "format" `format` and "version" 1, reading the other
// members with `body(reader, index, value)` for the keys of `keys` (indices into `keys`), then
// `finish(reader)` for checks across the whole document.
template <std::size_t N, class Body, class Finish>
Result<void> read_document(const Document& document, std::string_view format, const Keys<N>& keys,
                           Body&& body, Finish&& finish) {
  Reader reader(document.file);
  try {
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    if (auto code = parser.iterate(document.text).get(doc)) reader.fail(code);
    simdjson::ondemand::object root;
    if (auto code = doc.get_object().get(root)) {
      if (code == simdjson::INCORRECT_TYPE) reader.fail("expected an object at the document root");
      reader.fail(code);
    }
    std::array<std::string_view, N + 2> names;
    names[0] = "format";
    names[1] = "version";
    for (std::size_t i = 0; i < N; ++i) names[i + 2] = keys.names[i];
    const Keys<N + 2> all{names, keys.optional << 2};
    reader.members(root, all, [&](std::size_t index, Value& value) {
      if (index == 0) return reader.format(value, format);
      if (index == 1) return reader.version(value);
      body(reader, index - 2, value);
    });
    // Anything after the root object is malformed; the parser reports it as a location in bounds.
    const char* location = nullptr;
    if (doc.current_location().get(location) == simdjson::SUCCESS) {
      reader.fail("unexpected content after the document's object");
    }
    finish(reader);
  } catch (const ReadFailure& failure) {
    return std::unexpected(failure.error);
  }
  return {};
}

// "0x" and lower-case hex, as addresses are written.
[[nodiscard]] std::string hex(std::uint64_t value);

}  // namespace quarn_io::json
