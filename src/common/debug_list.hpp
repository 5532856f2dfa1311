#pragma once

#include <ostream>
#include <string_view>

namespace quarn::detail {

// Writes `items` as "[a, b, c]" using each item's own stream operator.
template <class Items>
std::ostream& write_list(std::ostream& out, const Items& items) {
  out << '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out << ", ";
    first = false;
    out << item;
  }
  return out << ']';
}

// Writes `text` in double quotes, escaping quotes and backslashes.
inline std::ostream& write_quoted(std::ostream& out, std::string_view text) {
  out << '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out << '\\';
    out << c;
  }
  return out << '"';
}

// Writes a string-to-string map as {"key": "value", ...} in its iteration order.
template <class Map>
std::ostream& write_string_map(std::ostream& out, const Map& map) {
  out << '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out << ", ";
    first = false;
    write_quoted(out, key) << ": ";
    write_quoted(out, value);
  }
  return out << '}';
}

}  // namespace quarn::detail
