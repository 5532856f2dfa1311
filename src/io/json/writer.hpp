#pragma once

// The streaming JSON writer shared by every file format. Output is deterministic: members in the
// order the writer is called, addresses as "0x" and lower-case hex, integers in decimal. A block
// container puts each element on its own line, indented by two spaces per level; an inline
// container (and everything inside it) stays on one line, so that each record of a large list is
// one line. Text is buffered and handed to the stream in large pieces.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_io::json {

enum class Style : std::uint8_t { Block, Inline };

class Writer {
 public:
  explicit Writer(std::ostream& out);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Flushes what is left; a complete document ends with a newline.
  ~Writer();

  void begin_object(Style style = Style::Inline);
  void end_object();
  void begin_array(Style style = Style::Inline);
  void end_array();
  // A member key, escaped like a string value.
  Writer& key(std::string_view name);

  void number(std::uint64_t value);
  void signed_number(std::int64_t value);
  // A number already in JSON's decimal notation ("-12.35"), written as it is.
  void decimal(std::string_view text);
  void address(std::uint32_t value);
  void boolean(bool value);
  void string(std::string_view value);
  void null();

  // Hands the buffered text to the stream.
  void flush();

 private:
  void element();
  void close(char bracket);
  void indent(std::size_t depth);
  void quoted(std::string_view text);

  struct Level {
    bool block;
    bool empty;
  };

  std::ostream& out_;
  std::string buffer_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace quarn_io::json
