#pragma once

// A buffered text sink for the streaming writers, with the escapes JSON and XML need. Text from
// records is meant to be UTF-8 but may come from any file: every invalid byte sequence is written
// as U+FFFD, so the output is always valid UTF-8, and so valid JSON or XML.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

namespace quarn_io::detail {

class TextOutput {
 public:
  explicit TextOutput(std::ostream& out);
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  ~TextOutput();

  void write(std::string_view text) {
    if (text.size() > CAPACITY - used_) {
      write_long(text);
      return;
    }
    std::memcpy(data_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void put(char c) {
    if (used_ == CAPACITY) flush();
    data_[used_++] = c;
  }
  void write_uint(std::uint64_t value);
  // `value` / 10^decimals in decimal, without trailing zeros in the fraction: 12345 with 3
  // decimals is "12.345", 12000 is "12".
  void write_scaled(std::uint64_t value, int decimals);
  // `value` rounded to two decimals, trailing zeros dropped ("12.5", "-3", "0.25").
  void write_fixed2(double value);

  // A JSON string literal of `text`, quotes included.
  void write_json_string(std::string_view text);
  // `text` with &, <, > and " escaped, for element content and double-quoted attributes. Control
  // characters that XML 1.0 forbids become U+FFFD.
  void write_xml_text(std::string_view text);

  // Hands the buffered text to the stream. Called by the destructor too.
  void flush();
  // Whether every flush so far reached the stream.
  [[nodiscard]] bool good() const { return out_.good(); }

 private:
  static constexpr std::size_t CAPACITY = std::size_t{1} << 16;

  // Flushes, then buffers `text` or hands it to the stream directly when it would fill the buffer.
  void write_long(std::string_view text);

  std::ostream& out_;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
};

// Length of the well-formed UTF-8 sequence starting at `text[0]` (overlong forms, surrogates and
// code points above U+10FFFF are ill-formed), or 0 when the sequence there is ill-formed.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text) noexcept;

}  // namespace quarn_io::detail
