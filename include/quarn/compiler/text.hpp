#pragma once

// Texts that a model holds many times over (kernel names, roles, metadata keys and values): one
// immutable copy shared by every holder, so that a record pays a pointer for each text rather than
// a string of its own.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn_compiler {

// An immutable text with value semantics. Copies share one reference-counted buffer (safe to copy
// and destroy from several threads); the empty text holds none. Compares, orders and hashes by its
// bytes, like the `std::string` it stands for, and reads as a `std::string_view`.
class Text {
 public:
  Text() noexcept = default;
  // Copies `text`.
  Text(std::string_view text);  // NOLINT(google-explicit-constructor): a text is a string
  Text(const char* text) : Text(std::string_view(text)) {}         // NOLINT
  Text(const std::string& text) : Text(std::string_view(text)) {}  // NOLINT

  Text(const Text& other) noexcept : buffer_(other.buffer_) { retain(); }
  Text(Text&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
  Text& operator=(const Text& other) noexcept {
    Text copy(other);
    swap(copy);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    Text moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Text() { release(); }

  void swap(Text& other) noexcept { std::swap(buffer_, other.buffer_); }

  [[nodiscard]] std::string_view view() const noexcept {
    return buffer_ == nullptr ? std::string_view() : std::string_view(bytes(), buffer_->size);
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  [[nodiscard]] std::string str() const { return std::string(view()); }

  [[nodiscard]] bool empty() const noexcept { return buffer_ == nullptr; }
  [[nodiscard]] std::size_t size() const noexcept { return buffer_ == nullptr ? 0 : buffer_->size; }
  // The bytes, followed by a NUL.
  [[nodiscard]] const char* c_str() const noexcept { return buffer_ == nullptr ? "" : bytes(); }
  [[nodiscard]] const char* data() const noexcept { return c_str(); }
  [[nodiscard]] bool starts_with(std::string_view prefix) const noexcept {
    return view().starts_with(prefix);
  }
  [[nodiscard]] auto begin() const noexcept { return view().begin(); }
  [[nodiscard]] auto end() const noexcept { return view().end(); }

  friend bool operator==(const Text& left, const Text& right) noexcept {
    return left.buffer_ == right.buffer_ || left.view() == right.view();
  }
  friend bool operator==(const Text& left, std::string_view right) noexcept {
    return left.view() == right;
  }
  friend bool operator==(const Text& left, const std::string& right) noexcept {
    return left.view() == right;
  }
  friend bool operator==(const Text& left, const char* right) noexcept {
    return left.view() == right;
  }
  friend std::strong_ordering operator<=>(const Text& left, const Text& right) noexcept {
    return left.view() <=> right.view();
  }
  friend std::strong_ordering operator<=>(const Text& left, std::string_view right) noexcept {
    return left.view() <=> right;
  }
  friend std::strong_ordering operator<=>(const Text& left, const std::string& right) noexcept {
    return left.view() <=> std::string_view(right);
  }
  friend std::strong_ordering operator<=>(const Text& left, const char* right) noexcept {
    return left.view() <=> std::string_view(right);
  }

 private:
  struct Buffer {
    std::atomic<std::size_t> references;
    std::size_t size;
  };

  [[nodiscard]] const char* bytes() const noexcept {
    return reinterpret_cast<const char*>(buffer_ + 1);
  }
  void retain() const noexcept {
    if (buffer_ != nullptr) buffer_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  Buffer* buffer_ = nullptr;
};

std::string operator+(std::string left, const Text& right);
std::string operator+(const char* left, const Text& right);
std::string operator+(const Text& left, std::string_view right);

// Prints the bytes, as a string would.
std::ostream& operator<<(std::ostream& out, const Text& text);

// Hands out one shared `Text` for each distinct text it is given: a reader interns the texts of a
// file through one pool, so that a name repeated on every tile is held once. Not thread-safe; the
// texts it hands out are.
class TextInterner {
 public:
  [[nodiscard]] Text intern(std::string_view text);

 private:
  // Keys view the bytes of the text they map to.
  std::unordered_map<std::string_view, Text> texts_;
};

}  // namespace quarn_compiler

template <>
struct std::hash<quarn_compiler::Text> {
  std::size_t operator()(const quarn_compiler::Text& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
