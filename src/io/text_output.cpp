/*
 * Implements a buffered text writer. Small writes are copied into a fixed heap buffer that goes to
 * the stream in one write when it fills, on flush, or on destruction. The escaping routines scan a
 * run of bytes that need no change using a per-format lookup table, copy that run whole, then
 * handle the one byte that ended it. Quoting characters and control bytes get escapes; non-ASCII
 * bytes are checked with utf8_sequence_length, and each ill-formed byte is replaced by
 * REPLACEMENT_CHARACTER.
 */
#include "io/text_output.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quarn_io::detail {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Bytes that both escapes copy unchanged: printable ASCII other than the quoting characters.
constexpr std::array<bool, 256> plain_bytes(std::string_view quoting) {
  std::array<bool, 256> plain{};
  for (unsigned byte = 0x20; byte < 0x80; ++byte) plain[byte] = true;
  for (const char c : quoting) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}

constexpr auto JSON_PLAIN = plain_bytes("\"\\");
constexpr auto XML_PLAIN = plain_bytes("&<>\"");

// The length of the run of plain bytes at the start of `text`.
std::size_t plain_run(std::string_view text, const std::array<bool, 256>& plain) {
  std::size_t n = 0;
  while (n < text.size() && plain[static_cast<unsigned char>(text[n])]) ++n;
  return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;  // the range of the second byte, narrowed to exclude ill-formed forms
  // 0xC0 and 0xC1 are missing because they could only start overlong two-byte forms, and leads
  // from 0xF5 up are missing because they exceed U+10FFFF; both fall to the else and give 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of text gives 0, the same as a bad continuation byte; for E0 80
  // 80 the second byte 0x80 is below low 0xA0, so the result is 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The buffer is allocated once, CAPACITY bytes, and reused for the writer's lifetime.
TextOutput::TextOutput(std::ostream& out) : out_(out), data_(new char[CAPACITY]) {}

// Stream failures during this last flush are not reported; callers that need to know flush
// explicitly and check good().
TextOutput::~TextOutput() {
  flush();
}

void TextOutput::flush() {
  if (used_ == 0) return;
  out_.write(data_.get(), static_cast<std::streamsize>(used_));
  used_ = 0;
}

// After the flush the buffer is empty, so text shorter than CAPACITY fits and is buffered, while
// text of CAPACITY bytes or more is sent straight to the stream.
void TextOutput::write_long(std::string_view text) {
  flush();
  if (text.size() >= CAPACITY) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  std::memcpy(data_.get(), text.data(), text.size());
  used_ = text.size();
}

void TextOutput::write_uint(std::uint64_t value) {
  // 20 bytes hold the largest uint64_t, which has 20 decimal digits, so to_chars cannot run short
  // of room once this check passes.
  if (CAPACITY - used_ < 20) flush();
  char* const begin = data_.get() + used_;
  used_ += static_cast<std::size_t>(std::to_chars(begin, begin + 20, value).ptr - begin);
}

// For 12340 with 3 decimals: unit 1000, integer part 12, fraction 340, trimmed to 34 with 2
// digits, giving "12.34".
void TextOutput::write_scaled(std::uint64_t value, int decimals) {
  std::uint64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  write_uint(value / unit);
  std::uint64_t fraction = value % unit;
  if (fraction == 0) return;
  int digits = decimals;
  // The fraction is nonzero here, so the loop stops before digits reaches 0.
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  char text[24];
  // Digits are filled from the right, which restores leading zeros in the fraction: 12005 with 3
  // decimals gives fraction 5 and 3 digits, written as "005", so "12.005".
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  put('.');
  write({text, static_cast<std::size_t>(digits)});
}

void TextOutput::write_fixed2(double value) {
  // A value that rounds to -0.0 does not compare below 0, so -0.004 prints "0" with no sign, while
  // -3.004 gives -300 hundredths and prints "-3".
  const double hundredths = std::round(value * 100.0);
  if (hundredths < 0) put('-');
  write_scaled(static_cast<std::uint64_t>(std::fabs(hundredths)), 2);
}

void TextOutput::write_json_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  put('"');
  while (!text.empty()) {
    const std::size_t run = plain_run(text, JSON_PLAIN);
    write(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    const auto c = static_cast<unsigned char>(text.front());
    if (c == '"' || c == '\\') {
      put('\\');
      put(static_cast<char>(c));
    } else if (c == '\n') {
      write("\\n");
    } else if (c == '\t') {
      write("\\t");
    } else if (c == '\r') {
      write("\\r");
    } else if (c == '\b') {
      write("\\b");
    } else if (c == '\f') {
      write("\\f");
    } else if (c < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
      write({escape, sizeof escape});
    } else {
      const std::size_t length = utf8_sequence_length(text);
      // Only the first byte is replaced, so the following byte is examined afresh and may start a
      // valid sequence.
      if (length == 0) {
        write(REPLACEMENT_CHARACTER);
        text.remove_prefix(1);
        continue;
      }
      write(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    // The single-byte escapes consume one byte here; the UTF-8 branches consume their own length
    // and continue.
    text.remove_prefix(1);
  }
  put('"');
}

// No quotes are added, so the caller supplies any attribute quotes around this text.
void TextOutput::write_xml_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t run = plain_run(text, XML_PLAIN);
    write(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    const auto c = static_cast<unsigned char>(text.front());
    std::size_t consumed = 1;
    switch (c) {
      case '&':
        write("&amp;");
        break;
      case '<':
        write("&lt;");
        break;
      case '>':
        write("&gt;");
        break;
      case '"':
        write("&quot;");
        break;
      // Tab, newline and carriage return are the only control bytes XML 1.0 allows, so they pass
      // through unchanged.
      case '\t':
      case '\n':
      case '\r':
        put(static_cast<char>(c));
        break;
      default:
        if (c < 0x20) {
          write(REPLACEMENT_CHARACTER);
        } else {
          consumed = utf8_sequence_length(text);
          // U+FFFE and U+FFFF are not XML characters either.
          const bool noncharacter = consumed == 3 && c == 0xEF && text[1] == '\xBF' &&
                                    (text[2] == '\xBE' || text[2] == '\xBF');
          if (consumed == 0 || noncharacter) {
            write(REPLACEMENT_CHARACTER);
            // A well-formed noncharacter is dropped whole; an ill-formed byte consumes only
            // itself, as in the JSON escape.
            consumed = consumed == 0 ? 1 : consumed;
          } else {
            write(text.substr(0, consumed));
          }
        }
    }
    text.remove_prefix(consumed);
  }
}

}  // namespace quarn_io::detail
