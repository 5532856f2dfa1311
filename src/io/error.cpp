#include "quarn/io/error.hpp"

#include <fmt/format.h>

#include <ostream>

#include "common/debug_list.hpp"

namespace quarn_io {

std::string Error::message() const {
  if (pointer_.empty()) return file_ + ": " + what_;
  return file_ + ": " + pointer_ + ": " + what_;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return quarn::detail::write_quoted(out << "Error(", error.message()) << ')';
}

namespace {

// Appends `text` with C0 and C1 control characters and DEL as "\u00XX", and with `quotes` also
// '"' and '\' escaped. C1 controls are the UTF-8 pairs C2 80 to C2 9F: terminals obey them too.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
    if (byte < 0x20U || byte == 0x7fU) {
      out += fmt::format("\\u{:04x}", byte);
    } else if (byte == 0xc2U && next >= 0x80U && next <= 0x9fU) {
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else if (quotes && (byte == '"' || byte == '\\')) {
      out += '\\';
      out += text[i];
    } else {
      out += text[i];
    }
  }
}

// The length of the head of `text` a message shows: at most QUOTED_TEXT_BYTES, never cut
// inside a UTF-8 sequence.
std::size_t shown_length(std::string_view text) {
  if (text.size() <= QUOTED_TEXT_BYTES) return text.size();
  std::size_t shown = QUOTED_TEXT_BYTES;
  while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xc0U) == 0x80U) --shown;
  return shown;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  const std::size_t shown = shown_length(text);
  std::string out = "\"";
  append_escaped(out, text.substr(0, shown), true);
  out += '"';
  if (shown < text.size()) out += fmt::format("... ({} more bytes)", text.size() - shown);
  return out;
}

std::string printable_text(std::string_view text, bool cut) {
  const std::size_t shown = cut ? shown_length(text) : text.size();
  std::string out;
  append_escaped(out, text.substr(0, shown), false);
  if (shown < text.size()) out += "...";
  return out;
}

}  // namespace quarn_io
