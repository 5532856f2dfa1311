#pragma once

// The strict JSON reading shared by every file format. Documents are read once, front to back,
// with simdjson's On-Demand parser, so a reader never holds a parsed tree beside the model it
// builds. The reader tracks the JSON pointer of the value being read; the first fault throws a
// `ReadFailure` carrying the file, that pointer and what is wrong, which the public functions turn
// into a `quarn_io::Error`. Nothing below returns a half-read value.

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "io/json/split.hpp"
#include "quarn/compiler/text.hpp"
#include "quarn/io/error.hpp"

namespace quarn_io::json {

using Value = simdjson::ondemand::value;

// The longest text a reader takes, in bytes: names, labels, roles, dtypes, kernel and operation
// names, symbols, metadata names and values, and the keys of free-form maps. Planners copy these
// texts into every step or region they describe, so the limit bounds what one byte of input may
// cost in output.
inline constexpr std::size_t MAX_TEXT_BYTES = 4096;
// The texts quarn composes from several others and writes into its own files (a profile step's
// "sync before exchange for {kernel} ({role})", a memory region named by its bindings) are read
// back with this limit.
inline constexpr std::size_t MAX_COMPOSED_TEXT_BYTES = 4 * MAX_TEXT_BYTES;
// The most dimensions a kernel's shape may have. Profile steps write the shape as text, its
// dimensions joined by "x"; at 20 digits a dimension, such a text stays a composed text.
inline constexpr std::size_t MAX_SHAPE_DIMENSIONS = 512;
static_assert(MAX_SHAPE_DIMENSIONS * 21 - 1 <= MAX_COMPOSED_TEXT_BYTES);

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

// The arrays of a split document (split.hpp) as a reader takes them: each read once, from the
// file, in place of its empty placeholder in the skeleton.
class SplitReading {
 public:
  SplitReading(const SplitDocument& split, const char* skeleton) noexcept
      : split_(split), skeleton_(skeleton), taken_(split.arrays.size(), false) {}

  // The split array whose placeholder `value` is, marked as read; null for any other value.
  const SplitArray* take(Value& value);
  [[nodiscard]] bool all_taken() const noexcept { return taken_count_ == taken_.size(); }
  // Parses batch `batch` of `array` into `document` with the buffers of `lane` (0 or 1, one per
  // thread reading the batches); false when it cannot be read or parsed.
  bool open(const SplitArray& array, std::size_t batch, simdjson::ondemand::document& document,
            simdjson::ondemand::array& elements, std::size_t lane = 0);

 private:
  struct Lane {
    BatchLoader loader;
    simdjson::ondemand::parser parser;
  };

  const SplitDocument& split_;
  const char* skeleton_;
  std::vector<bool> taken_;
  std::size_t taken_count_ = 0;
  std::array<Lane, 2> lanes_;
};

// Calls `done` when it goes out of scope.
template <class Done>
class Finally {
 public:
  explicit Finally(Done done) : done_(std::move(done)) {}
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;
  ~Finally() { done_(); }

 private:
  Done done_;
};

class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // The text being read and, once the parser has taken it, the parser's document over it, so
  // that malformed JSON is reported with its line and column.
  void attach(std::string_view text, simdjson::ondemand::document* document = nullptr) {
    text_ = text;
    document_ = document;
  }

  // Reads the split arrays of `split` from the file when their placeholders are read.
  void read_split(SplitReading* split) noexcept { split_ = split; }

  [[nodiscard]] const std::string& file() const noexcept { return file_; }
  [[nodiscard]] Pointer& pointer() noexcept { return pointer_; }

  [[noreturn]] void fail(std::string what) const;
  [[noreturn]] void fail_at(std::string pointer, std::string what) const;
  // Fails with simdjson's description of `code`, as a malformed document, at the line and column
  // where the parser stopped when it knows it; for invalid UTF-8, at the first byte that starts no
  // well-formed sequence.
  [[noreturn]] void fail(simdjson::error_code code) const;
  // Fails for a document the parser refused as a whole, or whose root object it refused with
  // `code`: says where a string that never closes opens, or where the root object's text ends
  // early or is followed by more than white space.
  [[noreturn]] void fail_document(simdjson::error_code code) const;
  // Fails with "malformed JSON at line L, column C: {what}" for the byte at `offset` of the text.
  [[noreturn]] void fail_at_offset(std::size_t offset, std::string_view what) const;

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
  // The unescaped text, valid until the document is done; longer than `limit` bytes, it fails.
  std::string_view string_view(Value& value, std::size_t limit = MAX_TEXT_BYTES);
  std::string string(Value& value, std::size_t limit = MAX_TEXT_BYTES) {
    return std::string(string_view(value, limit));
  }
  // A string shared with every equal text this reader has read.
  quarn_compiler::Text text(Value& value, std::size_t limit = MAX_TEXT_BYTES) {
    return texts_.intern(string_view(value, limit));
  }
  quarn_compiler::Text text(std::string_view text) { return texts_.intern(text); }
  // Fails when `text` is longer than `limit` bytes, saying the limit.
  void check_length(std::string_view text, std::size_t limit = MAX_TEXT_BYTES) const;
  // Whether `value` is null, consuming it if so.
  bool is_null(Value& value);

  // Calls `each(element)` for every element, with the element's index on the pointer.
  template <class Each>
  void array(Value& value, Each&& each) {
    if (split_ != nullptr) {
      if (const SplitArray* split = split_->take(value)) {
        split_array(value, *split, each);
        return;
      }
    }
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
    const auto push = [&](Value& element) { items.push_back(read(element)); };
    if (split_ != nullptr) {
      if (const SplitArray* split = split_->take(value)) {
        reserve(items, *split);
        split_array(value, *split, push);
        return items;
      }
    }
    if constexpr (std::is_trivially_copyable_v<T>) {
      // The short lists of every command (inputs, arguments, shape) are gathered in a buffer
      // reused from list to list, then allocated once at their size. A long list keeps the
      // buffer itself, so that it is never copied.
      thread_local std::vector<T> gathered;
      thread_local bool gathering = false;
      if (!gathering) {
        gathering = true;
        const Finally done([] { gathering = false; });
        gathered.clear();
        array(value, [&](Value& element) { gathered.push_back(read(element)); });
        if (gathered.capacity() * sizeof(T) > (std::size_t{1} << 16)) {
          items.swap(gathered);
        } else {
          items.assign(gathered.begin(), gathered.end());
        }
        return items;
      }
    }
    array(value, push);
    return items;
  }

  // Reads every element of an array into a vector with `read(reader, element, noun)`, which keeps
  // no state of its own. A long split array is read by two threads, each with a reader of its
  // own, into the elements' places.
  template <class T>
  std::vector<T> list(Value& value, T (*read)(Reader&, Value&, std::string_view),
                      std::string_view noun) {
    if (split_ != nullptr) {
      if (const SplitArray* split = split_->take(value)) {
        return split_list(value, *split, read, noun);
      }
    }
    return vector<T>(value, [&](Value& item) { return read(*this, item, noun); });
  }

  // Reads the object `value` into `target` by `fields`, a table of `Field<Record>` (fields.hpp):
  // each member is read by the field its key names, with the key on the pointer. Fails on an
  // unknown or repeated key, on a missing required field, and, when the table has `Choice` fields,
  // unless exactly one of them is present.
  template <class Record, class Fields>
  void record(Value& value, const Fields& fields, Record& target);

  // The same for the members of `object`. A document root (`format` not empty) also holds
  // "format", which must be `format`, and "version", which must be 1; both are required.
  template <class Record, class Fields>
  void members(simdjson::ondemand::object& object, const Fields& fields, Record& target,
               std::string_view format);

  // Calls `entry(key, value)` for each member of a free-form object, the key on the pointer;
  // `entry` returns false for a repeated key, which fails. The key lives as long as the document.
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
      check_length(key);
      if (!entry(key, item)) {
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
  // "missing key "{key}"", at the object being read; at the key's own pointer for a key of the
  // document root, whose pointer is empty.
  [[noreturn]] void missing_key(std::string_view key) const;

 private:
  template <class T>
  std::vector<T> split_list(Value& value, const SplitArray& split,
                            T (*read)(Reader&, Value&, std::string_view), std::string_view noun) {
    std::vector<T> items;
    if constexpr (std::is_default_constructible_v<T>) {
      // One element more than the commas between them, each of two bytes at least.
      const std::size_t count = split.separators + 1;
      if (split.batches.size() > 1 && std::thread::hardware_concurrency() > 1 &&
          count * sizeof(T) / 4 <= split.end - split.begin) {
        try {
          items.resize(count);
        } catch (const std::exception&) {
          items = {};
        }
        if (items.size() == count) {
          read_in_lanes(value, split, read, noun, items);
          return items;
        }
      }
    }
    reserve(items, split);
    const auto push = [&](Value& item) { items.push_back(read(*this, item, noun)); };
    split_array(value, split, push);
    return items;
  }

  // Reads the elements of `split` into `items`, sized for them, on two threads.
  template <class T>
  void read_in_lanes(Value& value, const SplitArray& split,
                     T (*read)(Reader&, Value&, std::string_view), std::string_view noun,
                     std::vector<T>& items) {
    simdjson::ondemand::array placeholder;
    if (auto code = value.get_array().get(placeholder)) fail(code);
    SplitReading* const reading = std::exchange(split_, nullptr);
    // Lane `lane` reads batches lane, lane + 2, ... into their elements' places.
    const auto read_lane = [&](Reader& reader, std::size_t lane) {
      for (std::size_t batch = lane; batch < split.batches.size(); batch += 2) {
        reader.read_batch(*reading, split, batch, lane, [&](std::size_t index, Value& item) {
          items[index] = read(reader, item, noun);
        });
      }
    };
    Reader helper(file_);
    helper.pointer_ = pointer_;
    std::exception_ptr helper_failure;
    std::optional<std::thread> thread;
    try {
      thread.emplace([&] {
        try {
          read_lane(helper, 1);
        } catch (...) {
          helper_failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      read_lane(helper, 1);  // no thread to be had: one after the other
    }
    try {
      read_lane(*this, 0);
    } catch (...) {
      if (thread) thread->join();
      throw;
    }
    if (thread) thread->join();
    if (helper_failure) std::rethrow_exception(helper_failure);
    split_ = reading;
  }

  // Room for the elements of `split`, when it can be had.
  template <class T>
  static void reserve(std::vector<T>& items, const SplitArray& split) {
    const auto most = (split.end - split.begin + 1) / 2;
    try {
      items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(split.separators + 1, most)));
    } catch (const std::exception&) {
      // Too large to reserve; the vector grows as the elements come.
    }
  }

  // Reads the elements of `split` batch by batch in place of the placeholder `value`. Nothing
  // inside an element is split, so the batches are read with splitting off.
  template <class Each>
  void split_array(Value& value, const SplitArray& split, Each& each) {
    simdjson::ondemand::array placeholder;
    if (auto code = value.get_array().get(placeholder)) fail(code);
    SplitReading* const reading = std::exchange(split_, nullptr);
    for (std::size_t batch = 0; batch < split.batches.size(); ++batch) {
      read_batch(*reading, split, batch, 0, [&](std::size_t, Value& item) { each(item); });
    }
    split_ = reading;
  }

  // Calls `each(index, element)` for the elements of batch `batch` of `split`, read with the
  // buffers of `lane`, each element's index on the pointer. A batch holds exactly the elements
  // between its commas: none is missing, and none is empty (a comma too many), unless the whole
  // array is empty.
  template <class Each>
  void read_batch(SplitReading& reading, const SplitArray& split, std::size_t batch,
                  std::size_t lane, Each&& each) {
    simdjson::ondemand::document document;
    simdjson::ondemand::array elements;
    if (!reading.open(split, batch, document, elements, lane)) {
      fail("a batch of elements is malformed");
    }
    std::size_t index = split.batches[batch].first_index;
    const std::size_t end = batch + 1 < split.batches.size() ? split.batches[batch + 1].first_index
                                                             : split.separators + 1;
    for (auto element : elements) {
      if (index == end) fail("a batch of elements does not hold its elements");
      Value item;
      if (auto code = std::move(element).get(item)) fail(code);
      pointer_.push(index);
      each(index, item);
      pointer_.pop();
      ++index;
    }
    if (index != end && !(split.batches.size() == 1 && index == 0)) {
      fail("a batch of elements does not hold its elements");
    }
    const char* location = nullptr;
    if (document.current_location().get(location) == simdjson::SUCCESS) {
      fail("a batch of elements has trailing content");
    }
  }

  [[noreturn]] void number_failure(Value& value, int bits, bool is_signed, std::string_view noun);
  [[noreturn]] void unknown_key(std::string_view key);
  [[noreturn]] void key_failure(std::string_view key, std::string_view what);
  // "expected exactly one key of "a", "b" or "c"" for `names`, in that order.
  [[noreturn]] void choice_failure(std::span<const std::string_view> names) const;

  std::string file_;
  quarn_compiler::TextInterner texts_;
  Pointer pointer_;
  std::string_view text_;
  simdjson::ondemand::document* document_ = nullptr;
  SplitReading* split_ = nullptr;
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
  reader.fail("expected one of " + list + ", found " + quoted_text(text));
}

// The text of a document, padded as the parser needs.
struct Document {
  simdjson::padded_string text;
  std::string file;
  // For a split file, `text` is its skeleton and this says where the rest lies.
  std::shared_ptr<const SplitDocument> split;
};

// Loads `path`, failing with "{file}: cannot read file".
[[nodiscard]] Result<Document> load(const std::filesystem::path& path);
[[nodiscard]] Document borrow(std::string_view text, std::string_view file);

// "0x" and lower-case hex, as addresses are written.
[[nodiscard]] std::string hex(std::uint64_t value);

}  // namespace quarn_io::json
