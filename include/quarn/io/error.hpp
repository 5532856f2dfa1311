#pragma once

// The error of file readers and writers: the file it concerns, the JSON pointer of the offending
// value inside it (empty when the fault is the file as a whole), and what is wrong. It displays as
// "graph.json: /schedule/phases/12/commands/3/tile: 70000 does not fit an unsigned 16-bit tile
// number", or "graph.json: cannot open file" without a pointer.

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace quarn_io {

class Error {
 public:
  Error(std::string file, std::string pointer, std::string what)
      : file_(std::move(file)), pointer_(std::move(pointer)), what_(std::move(what)) {}

  [[nodiscard]] const std::string& file() const noexcept { return file_; }
  [[nodiscard]] const std::string& pointer() const noexcept { return pointer_; }
  [[nodiscard]] const std::string& what() const noexcept { return what_; }
  // "{file}: {pointer}: {what}", or "{file}: {what}" when the pointer is empty.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string file_;
  std::string pointer_;
  std::string what_;
};

template <class T>
using Result = std::expected<T, Error>;

std::ostream& operator<<(std::ostream& out, const Error& error);

// How much of a text from a file a message quotes, in bytes; the rest is counted, not shown.
inline constexpr std::size_t QUOTED_TEXT_BYTES = 64;

// `text` from a file as a message quotes it: in double quotes, with '"', '\' and control
// characters escaped as JSON escapes them ("\u001b"), and cut after QUOTED_TEXT_BYTES bytes as
// `"abc..." (900000 more bytes)`. Every message that shows text from a file shows it this way.
[[nodiscard]] std::string quoted_text(std::string_view text);

// `text` with its control characters escaped as `quoted_text` escapes them and nothing else, and
// with `cut` cut as it cuts, ending in "...": what may reach a terminal of a message that names
// texts from files without quoting them.
[[nodiscard]] std::string printable_text(std::string_view text, bool cut = false);

}  // namespace quarn_io
