/*
 * Implements the reporting side of Reader: every failure becomes an Error naming the file, a JSON
 * pointer and a message, thrown as ReadFailure so that the parse functions can unwind from any
 * depth. Malformed-JSON errors from the parser are turned into line and column positions, found by
 * scanning the raw text with matching helpers for brackets, strings and UTF-8. Typed accessors
 * such as address, boolean and string_view either return a value or throw a message that states
 * the expected and the found type. SplitReading hands out each array of a split document at most
 * once, keyed by its offset in the skeleton text.
 */
#include "io/json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "io/text_output.hpp"

namespace quarn_io::json {

namespace {

std::string_view type_name(simdjson::ondemand::json_type type) {
  using simdjson::ondemand::json_type;
  switch (type) {
    case json_type::array:
      return "an array";
    case json_type::object:
      return "an object";
    case json_type::number:
      return "a number";
    case json_type::string:
      return "a string";
    case json_type::boolean:
      return "a boolean";
    case json_type::null:
      return "null";
  }
  // Reached only if the parser returns a json_type value outside the six handled above.
  return "an unknown value";
}

// A key as a pointer segment: '~' and '/' escaped as the pointer syntax asks, then shown as
// messages show texts from files.
void append_segment(std::string& out, std::string_view key) {
  // '~' is escaped before '/', so a key "a/b" becomes the segment "a~1b" and a key "~1" becomes
  // "~01", which stays distinct.
  std::string segment;
  for (const char c : key) {
    if (c == '~') {
      segment += "~0";
    } else if (c == '/') {
      segment += "~1";
    } else {
      segment += c;
    }
  }
  out += printable_text(segment, true);
}

// Line and column, both from 1, of the byte at `offset` of `text`; columns count bytes.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  const auto before = text.substr(0, std::min(offset, text.size()));
  const auto line_start = before.rfind('\n');
  const auto column =
      line_start == std::string_view::npos ? before.size() + 1 : before.size() - line_start;
  return {static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1, column};
}

// Where the root value of `text` ends, found by matching brackets outside strings: the offset
// just past its closing bracket, or npos when the text ends first; then `open_string` is where a
// string that never closes opens, if one does.
struct RootEnd {
  std::size_t end = std::string_view::npos;
  std::size_t open_string = std::string_view::npos;
};

// Brackets inside strings are skipped, and a backslash skips the byte after it, so an escaped
// quote does not end a string. Example: `{"a":[1]} x` gives end 9. A root that is a bare scalar
// never opens a bracket and gives npos.
RootEnd root_end(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      const std::size_t open = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      // The text ended inside a string, so there is no root end; only the string's opening quote
      // is reported.
      if (i >= text.size()) return {.open_string = open};
    } else if (text[i] == '{' || text[i] == '[') {
      ++depth;
    } else if ((text[i] == '}' || text[i] == ']') && depth > 0 && --depth == 0) {
      return {.end = i + 1};
    }
  }
  return {};
}

// The offset of the first byte of `text` that starts no well-formed UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    // ASCII needs no decoding, and most of a document is ASCII.
    if (static_cast<unsigned char>(text[offset]) < 0x80) {
      ++offset;
      continue;
    }
    // A returned length of 0 marks the byte at `offset` as the start of no valid sequence.
    const std::size_t length = detail::utf8_sequence_length(text.substr(offset));
    if (length == 0) return offset;
    offset += length;
  }
  return std::string_view::npos;
}

}  // namespace

std::string Pointer::text() const {
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    if (const auto* key = std::get_if<std::string_view>(&segment)) {
      append_segment(out, *key);
    } else {
      out += std::to_string(std::get<std::size_t>(segment));
    }
  }
  return out;
}

const SplitArray* SplitReading::take(Value& value) {
  // The value's token points into the skeleton text, so its distance from `skeleton_` is the key
  // that split arrays are stored under.
  const auto offset = static_cast<std::size_t>(value.raw_json_token().data() - skeleton_);
  const auto& arrays = split_.arrays;
  // lower_bound assumes the arrays are sorted by skeleton_offset; an offset with no exact match
  // means the value is not a split array.
  const auto found = std::ranges::lower_bound(arrays, offset, {}, &SplitArray::skeleton_offset);
  if (found == arrays.end() || found->skeleton_offset != offset) return nullptr;
  const auto index = static_cast<std::size_t>(found - arrays.begin());
  // A second take of the same array returns nullptr, so each split array is read at most once.
  if (taken_[index]) return nullptr;
  taken_[index] = true;
  ++taken_count_;
  return &*found;
}

bool SplitReading::open(const SplitArray& array, std::size_t batch,
                        simdjson::ondemand::document& document, simdjson::ondemand::array& elements,
                        std::size_t lane) {
  // Each lane owns its own loader and parser, so separate lanes can open batches without sharing
  // parse state.
  auto& [loader, parser] = lanes_.at(lane);
  const auto text = loader.load(split_.file.get(), array, batch);
  // Returns false on any failure, whether loading the batch, parsing it, or finding no array at
  // its root.
  return text && parser.iterate(*text).get(document) == simdjson::SUCCESS &&
         document.get_array().get(elements) == simdjson::SUCCESS;
}

void Reader::fail(std::string what) const {
  // Every failure throws, so no call to fail or fail_at returns to its caller.
  fail_at(pointer_.text(), std::move(what));
}

void Reader::fail_at(std::string pointer, std::string what) const {
  throw ReadFailure{Error(file_, std::move(pointer), std::move(what))};
}

void Reader::fail(simdjson::error_code code) const {
  // The order of checks matters: a UTF-8 error is placed by scanning, then any other error by the
  // document's current location, and only then as a plain message at the current pointer.
  if (code == simdjson::UTF8_ERROR) {
    // The parser validates the whole text before it reads any of it, so it cannot say where.
    if (const auto offset = first_invalid_utf8(text_); offset != std::string_view::npos) {
      fail_at_offset(offset, simdjson::error_message(code));
    }
  }
  const char* location = nullptr;
  if (document_ != nullptr && document_->current_location().get(location) == simdjson::SUCCESS) {
    fail_at_offset(static_cast<std::size_t>(location - text_.data()),
                   simdjson::error_message(code));
  }
  fail(fmt::format("malformed JSON: {}", simdjson::error_message(code)));
}

void Reader::fail_document(simdjson::error_code code) const {
  const auto [end, open_string] = root_end(text_);
  // Only an unclosed string that root_end also finds is placed at its opening quote; any other
  // error code except an incomplete root goes to fail(code).
  if (code == simdjson::UNCLOSED_STRING && open_string != std::string_view::npos) {
    fail_at_offset(open_string, "a string that never closes");
  }
  if (code != simdjson::INCOMPLETE_ARRAY_OR_OBJECT) fail(code);
  // The brackets never closed, so the fault is placed at the very end of the text.
  if (end == std::string_view::npos) fail_at_offset(text_.size(), "the document ends early");
  // When only whitespace follows the root, find_first_not_of returns npos, which line_and_column
  // clamps to the end of the text.
  fail_at_offset(text_.find_first_not_of(" \t\n\r", end), "trailing content after the document");
}

void Reader::fail_at_offset(std::size_t offset, std::string_view what) const {
  const auto [line, column] = line_and_column(text_, offset);
  fail(fmt::format("malformed JSON at line {}, column {}: {}", line, column, what));
}

void Reader::type_failure(Value& value, std::string_view expected, simdjson::error_code code) {
  simdjson::ondemand::json_type type{};
  // Only an INCORRECT_TYPE code whose value still reports a type gets the expected-versus-found
  // message; any other code is reported as malformed JSON.
  if (code != simdjson::INCORRECT_TYPE || value.type().get(type) != simdjson::SUCCESS) fail(code);
  fail(fmt::format("expected {}, found {}", expected, type_name(type)));
}

void Reader::number_failure(Value& value, int bits, bool is_signed, std::string_view noun) {
  simdjson::ondemand::json_type type{};
  if (auto code = value.type().get(type)) fail(code);
  const auto kind = is_signed ? "signed" : "unsigned";
  // A value that is not a number gets a type message, e.g. "expected an unsigned 32-bit address,
  // found a string"; a number gets a range message instead.
  if (type != simdjson::ondemand::json_type::number) {
    fail(fmt::format("expected {} {} {}-bit {}, found {}", is_signed ? "a" : "an", kind, bits, noun,
                     type_name(type)));
  }
  fail(fmt::format("{} does not fit {} {} {}-bit {}", printable_text(value.raw_json_token(), true),
                   is_signed ? "a" : "an", kind, bits, noun));
}

std::uint32_t Reader::address(Value& value) {
  std::string_view text;
  // A value that is not a string is read as a plain unsigned 32-bit number, so both 31 and "0x1F"
  // yield 31.
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return unsigned_number<std::uint32_t>(value, "address");
  }
  // Skips the two prefix bytes before checking that they are "0x" or "0X"; "0x" alone leaves no
  // digits and fails.
  const auto digits = text.substr(std::min<std::size_t>(2, text.size()));
  std::uint64_t number = 0;
  const auto* end = digits.data() + digits.size();
  const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
  auto [stop, error] = std::from_chars(digits.data(), end, number, 16);
  if (!prefixed || digits.empty() || stop != end ||
      (error != std::errc{} && error != std::errc::result_out_of_range) ||
      digits.find_first_of("+-") != std::string_view::npos) {
    fail(fmt::format("{} is not an address (a number or \"0x\" and hexadecimal digits)",
                     quoted_text(text)));
  }
  // from_chars reports out of range only after consuming every hex digit, so an overlong but
  // well-formed hex string gets the "does not fit" message rather than "not an address".
  if (error == std::errc::result_out_of_range || number > UINT32_MAX) {
    fail(fmt::format("{} does not fit an unsigned 32-bit address", quoted_text(text)));
  }
  return static_cast<std::uint32_t>(number);
}

bool Reader::boolean(Value& value) {
  bool result = false;
  if (auto code = value.get_bool().get(result)) type_failure(value, "a boolean", code);
  return result;
}

std::string_view Reader::string_view(Value& value, std::size_t limit) {
  std::string_view result;
  if (auto code = value.get_string().get(result)) type_failure(value, "a string", code);
  check_length(result, limit);
  return result;
}

void Reader::check_length(std::string_view text, std::size_t limit) const {
  if (text.size() > limit) {
    fail(fmt::format("a text of {} bytes is longer than the {} bytes a text may have", text.size(),
                     limit));
  }
}

bool Reader::is_null(Value& value) {
  // `is_null` consumes the value only when it is null.
  bool null = false;
  if (auto code = value.is_null().get(null)) fail(code);
  return null;
}

void Reader::format(Value& value, std::string_view expected) {
  const auto found = string_view(value);
  if (found != expected) {
    fail(fmt::format("expected \"{}\", found {}", expected, quoted_text(found)));
  }
}

void Reader::version(Value& value) {
  std::uint64_t number = 0;
  // Any value other than the unsigned integer 1 fails; a number such as 2 is reported as an
  // unsupported version, and anything else as a type mismatch.
  if (value.get_uint64().get(number) != simdjson::SUCCESS || number != 1) {
    simdjson::ondemand::json_type type{};
    if (value.type().get(type) == simdjson::SUCCESS &&
        type == simdjson::ondemand::json_type::number) {
      fail(fmt::format("unsupported version {} (this reader reads version 1)",
                       printable_text(value.raw_json_token(), true)));
    }
    type_failure(value, "a version number", simdjson::INCORRECT_TYPE);
  }
}

void Reader::unknown_key(std::string_view key) {
  key_failure(key, "unknown key");
}

void Reader::key_failure(std::string_view key, std::string_view what) {
  // The key is pushed so that the thrown error's pointer names the key itself and not its
  // enclosing object.
  pointer_.push(key);
  fail(fmt::format("{} {}", what, quoted_text(key)));
}

void Reader::missing_key(std::string_view key) const {
  const auto what = fmt::format("missing key \"{}\"", key);
  // At the root the pointer is empty, so the missing member is named as "/key" instead; deeper
  // down the error points at the enclosing object.
  if (pointer_.depth() == 0) fail_at(fmt::format("/{}", key), what);
  fail(what);
}

void Reader::choice_failure(std::span<const std::string_view> names) const {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Example: names a, b, c give "a", "b" or "c", each in quotes; two names give "a" or "b".
    list += i == 0 ? "\"" : (i + 1 == names.size() ? " or \"" : ", \"");
    list += names[i];
    list += '"';
  }
  fail("expected exactly one key of " + list);
}

Result<Document> load(const std::filesystem::path& path) {
  Document document{.text = simdjson::padded_string(), .file = path.string()};
  if (simdjson::padded_string::load(document.file).get(document.text) != simdjson::SUCCESS) {
    std::error_code exists_error;
    // The existence check only chooses between the two messages; if the check itself fails, the
    // file is reported as missing.
    const bool exists = std::filesystem::exists(path, exists_error);
    return std::unexpected(Error(document.file, "", exists ? "cannot read file" : "no such file"));
  }
  return document;
}

Document borrow(std::string_view text, std::string_view file) {
  // padded_string copies the text into its own padded buffer, so the Document does not depend on
  // `text` staying alive.
  return Document{.text = simdjson::padded_string(text), .file = std::string(file)};
}

std::string hex(std::uint64_t value) {
  // Lowercase digits with a "0x" prefix, e.g. 31 gives "0x1f", a form that Reader::address reads
  // back.
  return fmt::format("0x{:x}", value);
}

}  // namespace quarn_io::json
