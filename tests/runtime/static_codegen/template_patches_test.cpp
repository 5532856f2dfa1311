/*
 * Checks three patch helpers on small hand-built records. template_record_patch compares two
 * records slot by slot, up to the shorter one, and emits one entry for each slot that differs. The
 * entry is a signed 16-bit delta when both words are numbers and the difference fits; otherwise it
 * is the whole new word. A slot index past 16 bits is a narrowing error. template_patch_ranges
 * cuts a record of a given length at a split into TEMPLATE_PATCH_SEGMENTS ranges.
 * template_patch_group_span and template_patch_storage_words_range report which groups of a slot
 * range a patch touches and how many words storing it takes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/runtime/static_codegen/template_patches.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"

namespace quarn_runtime::static_codegen {
namespace {

using quarn_testing::static_codegen::number;
using quarn_testing::static_codegen::symbol;
using Word = StaticTemplateRecordWord;

StaticTemplatePatchValue delta(std::int16_t amount) {
  return StaticTemplatePatchValue{StaticTemplatePatchValue::Delta{amount}};
}
StaticTemplatePatchValue whole(Word word) {
  return StaticTemplatePatchValue{StaticTemplatePatchValue::Word{std::move(word)}};
}

TEST(TemplateRecordPatch, EncodesEachChangedSlotAsDeltaOrWord) {
  // Each case changes only slot 1. For example, 0x54000 to 0x5C000 is +0x8000 = +32768, one past
  // the int16 maximum, so the whole word is stored. The reverse step of -32768 still fits as a
  // delta.
  const struct {
    const char* name;
    Word previous;
    Word next;
    StaticTemplatePatchValue value;
  } cases[] = {
      {"+32768 does not fit", number(0x54000), number(0x5C000), whole(number(0x5C000))},
      {"-32768 fits", number(0x5C000), number(0x54000), delta(-32768)},
      {"+32767 fits", number(0), number(32767), delta(32767)},
      {"-32769 does not fit", number(32769), number(0), whole(number(0))},
      {"symbols", symbol("a"), symbol("b"), whole(symbol("b"))},
      {"number to symbol", number(1), symbol("a"), whole(symbol("a"))},
      {"symbol to number", symbol("a"), number(1), whole(number(1))},
      {"largest numbers", number(0), number(0xFFFFFFFF), whole(number(0xFFFFFFFF))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Equal words sit at slots 0 and 2 around the changed slot, so the expected patch is a single
    // entry at slot 1.
    const std::vector<Word> previous{number(7), c.previous, symbol("x")};
    const std::vector<Word> next{number(7), c.next, symbol("x")};
    EXPECT_EQ(template_record_patch(previous, next),
              (StaticTemplatePatch{{.slot = 1, .value = c.value}}));
  }
}

// Equal records give an empty patch. With lengths 3 and 1 only slot 0 is compared, so 1 to 2
// yields delta(1) and the extra words 2 and 3 produce nothing.
TEST(TemplateRecordPatch, ComparesUpToTheShorterRecord) {
  const std::vector<Word> record{number(1), symbol("a")};
  EXPECT_EQ(template_record_patch(record, record), StaticTemplatePatch{});
  EXPECT_EQ(template_record_patch(std::vector<Word>{number(1), number(2), number(3)},
                                  std::vector<Word>{number(2)}),
            (StaticTemplatePatch{{.slot = 0, .value = delta(1)}}));
}

TEST(TemplateRecordPatch, SlotPastU16Fails) {
  // 65537 words put the last slot at index 65536, one past the uint16 range. Identical records
  // still succeed because no entry needs that slot; only a change there fails.
  std::vector<Word> previous(65537, number(0));
  std::vector<Word> next = previous;
  EXPECT_TRUE(template_record_patch(previous, next));
  next.back() = number(1);
  EXPECT_EQ(template_record_patch(previous, next).error().message(), quarn::NARROWING_ERROR);
}

// The expected values follow one rule: each part is halved at floor(size / 2), rounded up to a
// whole 32-slot group and clipped to the part. For 200 words split at 100, half of 100 is 50,
// which rounds to 64, giving [0, 64) and [64, 100); the part [100, 200) splits at 164. A part of 3
// rounds to 32 and clips to 3, so its second half is empty, while a part of 1 halves to 0.
TEST(TemplatePatchRanges, HalvesEachPartInWholeGroups) {
  using Ranges = std::array<SlotRange, TEMPLATE_PATCH_SEGMENTS>;
  const struct {
    std::uint64_t record_words;
    std::uint64_t split;
    Ranges ranges;
  } cases[] = {
      {6, 3, {{{0, 3}, {3, 3}, {3, 6}, {6, 6}}}},
      {0, 0, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
      {130, 65, {{{0, 32}, {32, 65}, {65, 97}, {97, 130}}}},
      {128, 64, {{{0, 32}, {32, 64}, {64, 96}, {96, 128}}}},
      {200, 100, {{{0, 64}, {64, 100}, {100, 164}, {164, 200}}}},
      {2, 1, {{{0, 0}, {0, 1}, {1, 1}, {1, 2}}}},
      {5, 5, {{{0, 5}, {5, 5}, {5, 5}, {5, 5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.record_words << " words, split " << c.split);
    EXPECT_EQ(template_patch_ranges(c.record_words, c.split), c.ranges);
  }
  // A split past the record's end is a precondition failure reported by exception, not through a
  // result.
  EXPECT_THROW((void)template_patch_ranges(3, 4), std::invalid_argument);
}

// Spans are in slots relative to the range start. Slot 0x83 (131) in range [64, 256) is relative
// slot 67, which lies in group [64, 96). Entries outside the range are ignored, so "no change
// inside" has no span and costs no words.
TEST(TemplatePatchStorage, SpansTheGroupsBetweenFirstAndLastChange) {
  const auto entry = [](std::uint16_t slot, StaticTemplatePatchValue value) {
    return StaticTemplatePatchEntry{.slot = slot, .value = std::move(value)};
  };
  const struct {
    const char* name;
    SlotRange slots;
    StaticTemplatePatch patch;
    std::optional<SlotRange> span;
    std::uint64_t words;
  } cases[] = {
      {"no change inside", {64, 256}, {entry(10, delta(1)), entry(300, delta(1))}, std::nullopt, 0},
      {"empty patch", {0, 32}, {}, std::nullopt, 0},
      {"changes on both sides of a group boundary",
       {0, 96},
       {entry(31, delta(1)), entry(32, delta(2))},
       SlotRange{0, 64},
       2 + 1 + 1 + 1},
      {"clipped to a short range",
       {0, 40},
       {entry(35, delta(-3))},
       SlotRange{32, 40},
       1 + 1 + 1 + 1},
      {"relative to the range start",
       {64, 256},
       {entry(0x83, delta(4)), entry(0x86, whole(number(9)))},
       SlotRange{64, 96},
       5},
      {"three deltas and two words across four groups",
       {0, 128},
       {entry(1, delta(1)), entry(2, delta(1)), entry(3, delta(1)), entry(100, whole(number(0))),
        entry(101, whole(symbol("s")))},
       SlotRange{0, 128},
       4 + 1 + 1 + 2 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(template_patch_group_span(c.slots, c.patch), c.span);
    EXPECT_EQ(template_patch_storage_words_range(c.slots, c.patch), c.words);
  }
}

}  // namespace
}  // namespace quarn_runtime::static_codegen
