/*
 * Checks that Text compares, orders and reports its size by its bytes like a std::string, while
 * copies share one buffer that lives as long as any holder, even when copies come and go on
 * several threads. It also checks that TextInterner gives equal contents one buffer. Last, it runs
 * Metadata and a std::map through the same inserts, overwrites, erases and lookups and requires
 * them to agree entry for entry.
 */
#include "quarn/compiler/text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quarn/compiler/metadata.hpp"

namespace quarn_compiler {
namespace {

// The set holds an embedded NUL, built with an explicit length of 3 so it is not cut short, two
// bytes above 0x7f, and a 100-byte string. Each pair must therefore compare by every byte and the
// full size, not as a C string.
TEST(Text, ComparesAndOrdersByItsBytesLikeAString) {
  const std::vector<std::string> texts{
      "", "a", "ab", "b", std::string("a\0b", 3), "\xc3\xa9", std::string(100, 'x')};
  for (const auto& left : texts) {
    for (const auto& right : texts) {
      EXPECT_EQ(Text(left) == Text(right), left == right) << left << " " << right;
      EXPECT_EQ(Text(left) < Text(right), left < right) << left << " " << right;
      // Comparing against a plain std::string on the right must give the same answer as comparing
      // two Texts.
      EXPECT_EQ(Text(left) == right, left == right);
    }
    const Text text(left);
    EXPECT_EQ(text.size(), left.size());
    EXPECT_EQ(text.str(), left);
    // The terminator sits right after size() bytes even when the content holds a NUL: "a\0b" has
    // size 3 and byte 3 is the terminator.
    EXPECT_EQ(text.c_str()[text.size()], '\0');
    EXPECT_EQ(text.empty(), left.empty());
  }
}

// Equal data() pointers show the copy holds the same buffer. After reset destroys the original,
// the copy still reads "gemm_f16", so the buffer lives while any holder remains.
TEST(Text, CopiesShareOneBufferThatOutlivesTheOriginal) {
  auto original = std::make_unique<Text>("gemm_f16");
  const Text copy = *original;
  EXPECT_EQ(copy.data(), original->data());
  original.reset();
  EXPECT_EQ(copy, "gemm_f16");

  Text moved = copy;
  Text target("old");
  // Move assignment must drop "old" and take over the moved buffer.
  target = std::move(moved);
  EXPECT_EQ(target, "gemm_f16");
  const Text& same = target;
  target = same;  // assigning a text to itself keeps it
  EXPECT_EQ(target, "gemm_f16");
}

// Four threads each make and drop 10,000 copies of one text at once, so its holder count rises and
// falls concurrently. Reading shared afterwards checks that the buffer was neither freed early nor
// damaged.
TEST(Text, CopiesMadeAndDroppedOnSeveralThreadsFreeTheBufferOnce) {
  const Text shared("layer 7");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<Text> copies(10'000, shared);
      copies.clear();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared, "layer 7");
}

// Equal content interned twice must yield the same data() pointer, and a different content
// ("token") a different one.
TEST(TextInterner, HandsOutOneBufferForEqualTexts) {
  TextInterner interner;
  std::string first = "token embedding";
  const Text a = interner.intern(first);
  // Overwriting the source string after interning must not change the interned text.
  first = "overwritten";  // the interned text is a copy
  const Text b = interner.intern("token embedding");
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(b, "token embedding");
  EXPECT_NE(interner.intern("token").data(), a.data());
  EXPECT_TRUE(interner.intern("").empty());
}

TEST(Metadata, KeepsKeysDistinctAndInByteOrderLikeAMap) {
  // Built the same ways, the flat map and std::map agree entry for entry.
  Metadata metadata{{"layer", "3"}, {"label", "attention"}, {"layer", "4"}, {"B", "upper"}};
  std::map<std::string, std::string> reference{
      {"layer", "3"}, {"label", "attention"}, {"layer", "4"}, {"B", "upper"}};
  // agree compares sizes, walks both containers in order pairing each Metadata entry with the
  // std::map entry, then compares against a Metadata built from the map. The ASSERT inside returns
  // only from the lambda.
  const auto agree = [&] {
    ASSERT_EQ(metadata.size(), reference.size());
    auto entry = metadata.begin();
    for (const auto& [key, value] : reference) {
      EXPECT_EQ(entry->first, key);
      EXPECT_EQ(entry->second, value);
      ++entry;
    }
    EXPECT_EQ(metadata, Metadata(reference));
  };
  agree();

  // "label" already exists, so emplace returns false and keeps "attention", as std::map does.
  // Construction also keeps the first duplicate, so "layer" was "3" until insert_or_assign sets
  // "5".
  EXPECT_FALSE(metadata.emplace("label", "other").second);
  reference.emplace("label", "other");
  EXPECT_TRUE(metadata.emplace("a", "first").second);
  reference.emplace("a", "first");
  metadata.insert_or_assign("layer", "5");
  reference.insert_or_assign("layer", "5");
  metadata["new"] = "value";
  reference["new"] = "value";
  // erase returns how many entries it removed: 1 for a present key, 0 for a missing one.
  EXPECT_EQ(metadata.erase("B"), 1U);
  EXPECT_EQ(metadata.erase("missing"), 0U);
  reference.erase("B");
  agree();

  EXPECT_EQ(metadata.at("layer"), "5");
  EXPECT_TRUE(metadata.contains("a"));
  EXPECT_EQ(metadata.find("missing"), metadata.end());
  // at on a missing key throws std::out_of_range like std::map, while find returns end().
  EXPECT_THROW((void)metadata.at("missing"), std::out_of_range);
}

}  // namespace
}  // namespace quarn_compiler
