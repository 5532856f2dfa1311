/*
 * Text is a reference-counted immutable string. One heap block holds a Buffer header followed by
 * the bytes and a closing NUL, and an empty text keeps no buffer at all. release drops one
 * reference and frees the block when the last one goes. TextInterner hands out copies of a single
 * Text for each distinct string, so equal strings share one buffer.
 */
#include "quarn/compiler/text.hpp"

#include <cstring>
#include <new>
#include <ostream>

namespace quarn_compiler {

Text::Text(std::string_view text) {
  if (text.empty()) return;
  // The block holds the header, the characters and a NUL. For "abc" that is sizeof(Buffer) + 4
  // bytes.
  void* memory = ::operator new(sizeof(Buffer) + text.size() + 1);
  buffer_ = new (memory) Buffer{.references{1}, .size = text.size()};
  // The characters start right after the header, in the same block.
  char* bytes = reinterpret_cast<char*>(buffer_ + 1);
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
}

void Text::release() noexcept {
  if (buffer_ == nullptr) return;
  // fetch_sub returns the previous count, so a value of 1 means this was the last reference.
  // acq_rel makes the other holders' earlier accesses happen before the free.
  if (buffer_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    buffer_->~Buffer();
    ::operator delete(buffer_);
  }
  // This handle is always cleared, even when other holders keep the buffer alive.
  buffer_ = nullptr;
}

std::string operator+(std::string left, const Text& right) {
  left += right.view();
  return left;
}

std::string operator+(const char* left, const Text& right) {
  return std::string(left) + right;
}

std::string operator+(const Text& left, std::string_view right) {
  std::string text(left.view());
  text += right;
  return text;
}

std::ostream& operator<<(std::ostream& out, const Text& text) {
  return out << text.view();
}

Text TextInterner::intern(std::string_view text) {
  // Empty strings get a default Text and never enter the map.
  if (text.empty()) return {};
  if (const auto found = texts_.find(text); found != texts_.end()) return found->second;
  Text interned(text);
  // The map key views the bytes of the stored Text, whose reference keeps those bytes alive for as
  // long as the entry exists.
  texts_.emplace(interned.view(), interned);
  return interned;
}

}  // namespace quarn_compiler
