#pragma once

// The error of file readers and writers: the file it concerns, the JSON pointer of the offending
// value inside it (empty when the fault is the file as a whole), and what is wrong. It displays as
// "graph.json: /schedule/phases/12/commands/3/tile: 70000 does not fit an unsigned 16-bit tile
// number", or "graph.json: cannot open file" without a pointer.

#include <expected>
#include <iosfwd>
#include <string>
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

}  // namespace quarn_io
