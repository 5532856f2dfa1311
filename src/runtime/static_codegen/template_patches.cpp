/*
 * Diffs consecutive template records slot by slot and sizes the storage the result needs. A
 * changed numeric slot is kept as a 16-bit delta when the difference fits, and otherwise as the
 * full new word. A record is cut at the split into a primary and a secondary part, and each part
 * is halved again at a group-aligned midpoint, which gives the patch segments. Each segment's
 * storage is sized from the group-aligned span of its changed slots and from its counts of narrow
 * and wide entries.
 */
#include "quarn/runtime/static_codegen/template_patches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "quarn/arithmetic.hpp"

namespace quarn_runtime::static_codegen {

namespace {

// The midpoint is half the length rounded up to whole patch groups, capped at the length. With a
// group of 4 slots, a 10-slot range splits into 8 and 2, and a 1-slot range gets an empty first
// half.
std::array<SlotRange, 2> halves(SlotRange range) {
  const std::uint64_t length = range.size();
  const std::uint64_t local_midpoint =
      quarn::div_ceil<std::uint64_t>(length / 2, TEMPLATE_PATCH_GROUP_SLOTS) *
      TEMPLATE_PATCH_GROUP_SLOTS;
  const std::uint64_t midpoint = range.start + std::min(local_midpoint, length);
  return {SlotRange{range.start, midpoint}, SlotRange{midpoint, range.end}};
}

StaticTemplatePatchValue patch_value(const StaticTemplateRecordWord& previous,
                                     const StaticTemplateRecordWord& next) {
  using Value = StaticTemplateRecordWord::Value;
  const auto* old_number = std::get_if<Value>(&previous.value);
  const auto* new_number = std::get_if<Value>(&next.value);
  // Only two numbers can give a delta; a symbol on either side keeps the whole new word.
  if (old_number != nullptr && new_number != nullptr) {
    // The difference is taken in 64 bits so it cannot wrap. A change from 100 to 90 gives
    // Delta(-10); 0 to 40000 does not fit 16 bits and gives Word.
    const std::int64_t difference =
        static_cast<std::int64_t>(new_number->value) - static_cast<std::int64_t>(old_number->value);
    if (const auto delta = quarn::narrow<std::int16_t>(difference)) {
      return StaticTemplatePatchValue{StaticTemplatePatchValue::Delta{*delta}};
    }
  }
  return StaticTemplatePatchValue{StaticTemplatePatchValue::Word{next}};
}

}  // namespace

Result<StaticTemplatePatch> template_record_patch(
    std::span<const StaticTemplateRecordWord> previous,
    std::span<const StaticTemplateRecordWord> next) {
  StaticTemplatePatch patch;
  // Slots past the end of the shorter record get no entry.
  const std::size_t length = std::min(previous.size(), next.size());
  for (std::size_t slot = 0; slot < length; ++slot) {
    if (previous[slot] == next[slot]) continue;
    // Patch slots are 16-bit, so a changed slot past 65535 fails the whole patch.
    const auto narrow_slot = quarn::narrow<std::uint16_t>(slot);
    if (!narrow_slot) return fail(std::string(quarn::NARROWING_ERROR));
    patch.push_back({.slot = *narrow_slot, .value = patch_value(previous[slot], next[slot])});
  }
  return patch;
}

std::array<SlotRange, TEMPLATE_PATCH_SEGMENTS> template_patch_ranges(std::uint64_t record_words,
                                                                     std::uint64_t split) {
  // A split past the end of the record is a caller error and throws.
  if (split > record_words) {
    throw std::invalid_argument(
        fmt::format("record split {} passes the record length {}", split, record_words));
  }
  const auto [primary_first, primary_second] = halves(SlotRange{0, split});
  const auto [secondary_first, secondary_second] = halves(SlotRange{split, record_words});
  return {primary_first, primary_second, secondary_first, secondary_second};
}

std::optional<SlotRange> template_patch_group_span(
    SlotRange slots, std::span<const StaticTemplatePatchEntry> patch) {
  std::optional<std::uint64_t> first;
  std::uint64_t last = 0;
  for (const auto& entry : patch) {
    if (!slots.contains(entry.slot)) continue;
    const std::uint64_t position = entry.slot - slots.start;
    if (!first || position < *first) first = position;
    last = std::max(last, position);
  }
  if (!first) return std::nullopt;
  const std::uint64_t group = TEMPLATE_PATCH_GROUP_SLOTS;
  // The span is relative to slots.start: the first change is rounded down and the last rounded up
  // to group boundaries, then capped at the range size. With a group of 4, changes at positions 3
  // and 9 of a 30-slot range give [0, 12).
  return SlotRange{*first / group * group,
                   std::min(quarn::div_ceil<std::uint64_t>(last + 1, group) * group, slots.size())};
}

std::uint64_t template_patch_storage_words_range(SlotRange slots,
                                                 std::span<const StaticTemplatePatchEntry> patch) {
  const auto span = template_patch_group_span(slots, patch);
  if (!span) return 0;
  std::uint64_t narrow = 0;
  std::uint64_t wide = 0;
  for (const auto& entry : patch) {
    if (!slots.contains(entry.slot)) continue;
    if (std::holds_alternative<StaticTemplatePatchValue::Delta>(entry.value.value)) {
      ++narrow;
    } else {
      ++wide;
    }
  }
  const std::uint64_t changed = narrow + wide;
  // The word count is one per group in the span, plus one, plus one per group of changed entries,
  // plus one per two deltas, plus one per full word. With a group of 4, a 12-slot span holding two
  // deltas and one word needs 3 + 1 + 1 + 1 + 1 = 7.
  return quarn::div_ceil<std::uint64_t>(span->size(), TEMPLATE_PATCH_GROUP_SLOTS) + 1 +
         quarn::div_ceil<std::uint64_t>(changed, TEMPLATE_PATCH_GROUP_SLOTS) +
         quarn::div_ceil<std::uint64_t>(narrow, 2) + wide;
}

}  // namespace quarn_runtime::static_codegen
