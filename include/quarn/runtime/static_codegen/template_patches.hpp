#pragma once

// Patches that rewrite a template's record block in place between instances, and the storage
// they need. A record is cut into four segments (primary first and second half, secondary first
// and second half); within a segment, a patch stores the 32-slot groups from its first change to
// its last.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"

namespace quarn_runtime::static_codegen {

// A half-open range of record slots.
using SlotRange = quarn::Range<std::uint64_t>;

// Slots per patch group.
inline constexpr std::uint64_t TEMPLATE_PATCH_GROUP_SLOTS = 32;

// The changes that turn `previous` into `next`, slot by slot up to the shorter length: a `Delta`
// when both words are numbers less than 32,768 apart (downwards up to 32,768), else the new word.
// Fails with the narrowing message for a changed slot above 65,535.
[[nodiscard]] Result<StaticTemplatePatch> template_record_patch(
    std::span<const StaticTemplateRecordWord> previous,
    std::span<const StaticTemplateRecordWord> next);

// The four patch segments of a record of `record_words` slots whose first `split` are primary.
// Each part's first half holds half its slots rounded up to whole groups, capped at its length.
// REQUIRES: `split` <= `record_words` (throws std::invalid_argument otherwise).
[[nodiscard]] std::array<SlotRange, TEMPLATE_PATCH_SEGMENTS> template_patch_ranges(
    std::uint64_t record_words, std::uint64_t split);

// The whole groups from the one holding the patch's first change inside `slots` to the one
// holding its last, relative to `slots.start` and clipped to its length; absent without changes.
[[nodiscard]] std::optional<SlotRange> template_patch_group_span(
    SlotRange slots, std::span<const StaticTemplatePatchEntry> patch);

// 32-bit words the patch needs for the changes inside `slots`: one per group of the span, one
// leading word, one per 32 changed slots, one per two deltas and one per full word; 0 without
// changes.
[[nodiscard]] std::uint64_t template_patch_storage_words_range(
    SlotRange slots, std::span<const StaticTemplatePatchEntry> patch);

}  // namespace quarn_runtime::static_codegen
