#include "io/json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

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
  return "an unknown value";
}

void escape_segment(std::string& out, std::string_view key) {
  for (const char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string Pointer::text() const {
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    if (const auto* key = std::get_if<std::string_view>(&segment)) {
      escape_segment(out, *key);
    } else {
      out += std::to_string(std::get<std::size_t>(segment));
    }
  }
  return out;
}

void Reader::fail(std::string what) const {
  fail_at(pointer_.text(), std::move(what));
}

void Reader::fail_at(std::string pointer, std::string what) const {
  throw ReadFailure{Error(file_, std::move(pointer), std::move(what))};
}

void Reader::fail(simdjson::error_code code) const {
  fail(fmt::format("malformed JSON: {}", simdjson::error_message(code)));
}

void Reader::type_failure(Value& value, std::string_view expected, simdjson::error_code code) {
  simdjson::ondemand::json_type type{};
  if (code != simdjson::INCORRECT_TYPE || value.type().get(type) != simdjson::SUCCESS) fail(code);
  fail(fmt::format("expected {}, found {}", expected, type_name(type)));
}

void Reader::number_failure(Value& value, int bits, bool is_signed, std::string_view noun) {
  simdjson::ondemand::json_type type{};
  if (auto code = value.type().get(type)) fail(code);
  const auto kind = is_signed ? "signed" : "unsigned";
  if (type != simdjson::ondemand::json_type::number) {
    fail(fmt::format("expected {} {} {}-bit {}, found {}", is_signed ? "a" : "an", kind, bits, noun,
                     type_name(type)));
  }
  fail(fmt::format("{} does not fit {} {} {}-bit {}", value.raw_json_token(),
                   is_signed ? "a" : "an", kind, bits, noun));
}

std::uint32_t Reader::address(Value& value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return unsigned_number<std::uint32_t>(value, "address");
  }
  const auto digits = text.substr(std::min<std::size_t>(2, text.size()));
  std::uint64_t number = 0;
  const auto* end = digits.data() + digits.size();
  const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
  auto [stop, error] = std::from_chars(digits.data(), end, number, 16);
  if (!prefixed || digits.empty() || stop != end ||
      (error != std::errc{} && error != std::errc::result_out_of_range) ||
      digits.find_first_of("+-") != std::string_view::npos) {
    fail(fmt::format("\"{}\" is not an address (a number or \"0x\" and hexadecimal digits)", text));
  }
  if (error == std::errc::result_out_of_range || number > UINT32_MAX) {
    fail(fmt::format("\"{}\" does not fit an unsigned 32-bit address", text));
  }
  return static_cast<std::uint32_t>(number);
}

bool Reader::boolean(Value& value) {
  bool result = false;
  if (auto code = value.get_bool().get(result)) type_failure(value, "a boolean", code);
  return result;
}

std::string_view Reader::string_view(Value& value) {
  std::string_view result;
  if (auto code = value.get_string().get(result)) type_failure(value, "a string", code);
  return result;
}

bool Reader::is_null(Value& value) {
  // `is_null` consumes the value only when it is null.
  bool null = false;
  if (auto code = value.is_null().get(null)) fail(code);
  return null;
}

void Reader::format(Value& value, std::string_view expected) {
  const auto found = string_view(value);
  if (found != expected) fail(fmt::format("expected \"{}\", found \"{}\"", expected, found));
}

void Reader::version(Value& value) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number) != simdjson::SUCCESS || number != 1) {
    simdjson::ondemand::json_type type{};
    if (value.type().get(type) == simdjson::SUCCESS &&
        type == simdjson::ondemand::json_type::number) {
      fail(fmt::format("unsupported version {} (this reader reads version 1)",
                       value.raw_json_token()));
    }
    type_failure(value, "a version number", simdjson::INCORRECT_TYPE);
  }
}

void Reader::unknown_key(std::string_view key) {
  key_failure(key, "unknown key");
}

void Reader::key_failure(std::string_view key, std::string_view what) {
  pointer_.push(key);
  fail(fmt::format("{} \"{}\"", what, key));
}

void Reader::missing_key(std::string_view key) const {
  fail(fmt::format("missing key \"{}\"", key));
}

void Reader::choice_failure(std::span<const std::string_view> names) const {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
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
    const bool exists = std::filesystem::exists(path, exists_error);
    return std::unexpected(Error(document.file, "", exists ? "cannot read file" : "no such file"));
  }
  return document;
}

Document borrow(std::string_view text, std::string_view file) {
  return Document{.text = simdjson::padded_string(text), .file = std::string(file)};
}

std::string hex(std::uint64_t value) {
  return fmt::format("0x{:x}", value);
}

}  // namespace quarn_io::json
