/*
 * Buffers JSON text in one string and hands it to the stream in large pieces. Every key and value
 * first calls `element`, which writes the separator and, in a block container, a newline and
 * indentation. `levels_` holds one entry per open container, recording whether it is block and
 * whether anything has been written in it yet. `after_key_` lets the value that follows a key skip
 * that separation. Text reaches the stream only when a container closes past the flush size, on
 * `flush`, or in the destructor.
 */
#include "io/json/writer.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

namespace quarn_io::json {

namespace {

// This size is checked only when a container closes, so a run of scalar values never triggers a
// flush by itself.
constexpr std::size_t FLUSH_SIZE = std::size_t{1} << 16;

template <class T>
void append_decimal(std::string& buffer, T value) {
  // 24 characters hold any 64-bit integer: the longest is 20 characters, e.g.
  // "-9223372036854775808".
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  buffer.append(digits.data(), result.ptr);
}

}  // namespace

Writer::Writer(std::ostream& out) : out_(out) {
  buffer_.reserve(FLUSH_SIZE + 4096);
}

Writer::~Writer() {
  flush();
}

void Writer::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
}

void Writer::indent(std::size_t depth) {
  buffer_ += '\n';
  buffer_.append(2 * depth, ' ');
}

// Separates and places a new element of the innermost container.
void Writer::element() {
  // A value that follows a key was already separated when the key was written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  // A block separator is a bare comma because a newline follows it, while an inline separator is
  // ", ".
  if (!level.empty) buffer_ += level.block ? "," : ", ";
  if (level.block) indent(levels_.size());
  level.empty = false;
}

Writer& Writer::key(std::string_view name) {
  element();
  quoted(name);
  buffer_ += ": ";
  after_key_ = true;
  return *this;
}

void Writer::begin_object(Style style) {
  element();
  buffer_ += '{';
  // Block style is honoured only when every enclosing container is block. For example, a block
  // array opened inside an inline object comes out inline, so an inline record stays on one line.
  const bool block = style == Style::Block && (levels_.empty() || levels_.back().block);
  levels_.push_back({.block = block, .empty = true});
}

void Writer::begin_array(Style style) {
  element();
  buffer_ += '[';
  const bool block = style == Style::Block && (levels_.empty() || levels_.back().block);
  levels_.push_back({.block = block, .empty = true});
}

void Writer::close(char bracket) {
  const Level level = levels_.back();
  levels_.pop_back();
  // A non-empty block closes on its own line at the parent's depth, whereas an empty one closes
  // right after its opener, as "[]".
  if (level.block && !level.empty) indent(levels_.size());
  buffer_ += bracket;
  // Closing the top-level value ends the document with a newline.
  if (levels_.empty()) buffer_ += '\n';
  if (buffer_.size() >= FLUSH_SIZE) flush();
}

void Writer::end_object() {
  close('}');
}
void Writer::end_array() {
  close(']');
}

void Writer::number(std::uint64_t value) {
  element();
  append_decimal(buffer_, value);
}

void Writer::signed_number(std::int64_t value) {
  element();
  append_decimal(buffer_, value);
}

void Writer::decimal(std::string_view text) {
  element();
  buffer_.append(text);
}

void Writer::address(std::uint32_t value) {
  element();
  std::array<char, 8> digits{};
  // Eight hex digits hold any 32-bit value. `to_chars` writes them lower-case with no leading
  // zeros, e.g. 4096 becomes "0x1000".
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
  buffer_ += "\"0x";
  buffer_.append(digits.data(), result.ptr);
  buffer_ += '"';
}

void Writer::boolean(bool value) {
  element();
  buffer_ += value ? "true" : "false";
}

void Writer::null() {
  element();
  buffer_ += "null";
}

void Writer::string(std::string_view value) {
  element();
  quoted(value);
}

void Writer::quoted(std::string_view value) {
  buffer_ += '"';
  constexpr std::string_view HEX = "0123456789abcdef";
  // Runs of bytes that need no escape, nearly every text whole, are appended at once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass through unchanged, so UTF-8 sequences are copied as they are.
    if (byte >= 0x20 && c != '"' && c != '\\') continue;
    buffer_.append(value.data() + run, i - run);
    run = i + 1;
    if (c == '"' || c == '\\') {
      buffer_ += '\\';
      buffer_ += c;
    } else if (c == '\n') {
      buffer_ += "\\n";
    } else if (c == '\t') {
      buffer_ += "\\t";
    } else {
      buffer_ += "\\u00";
      buffer_ += HEX[byte >> 4];
      buffer_ += HEX[byte & 0xF];
    }
  }
  buffer_.append(value.data() + run, value.size() - run);
  buffer_ += '"';
}

}  // namespace quarn_io::json
