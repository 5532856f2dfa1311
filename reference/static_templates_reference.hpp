/*
 * Builds static templates: for each region of repeated phase instances, it finds each instance's
 * contiguous tile steps and walks the phases of all instances side by side. Each exchange epoch or
 * compute call across instances becomes one template step. A value that differs between instances
 * becomes a record column, and a value that is the same everywhere becomes a constant or a shared
 * word. The per-instance record rows are then encoded as row-to-row patches. A running cursor
 * gives aligned addresses to the two record halves and to four segments of each patch. Exchange
 * plan inputs are first spread onto the exchange steps, and regions must come in increasing step
 * order.
 */
#pragma once

// Template planning written step by step as the system describes it, without regard for speed:
// columns are interned under copies of their full content, every instance's steps are found by
// counting the leading steps of the whole program, and every lookup of exchange data walks a
// per-step table filled beforehand. Used to check and time the real planner.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace quarn_reference {

namespace static_templates_detail {

using namespace quarn_runtime::static_codegen;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_runtime::fail;
using quarn_runtime::Result;
using Word = StaticTemplateRecordWord;

// Polynomial base-31 hash over the word hashes, used to intern columns by their full content.
struct WordsHash {
  std::size_t operator()(const std::vector<Word>& words) const {
    std::size_t hash = 0;
    for (const auto& word : words) hash = hash * 31 + std::hash<Word>{}(word);
    return hash;
  }
};

// Same base-31 scheme over a column's offsets from its first value, keying `affine_columns`.
struct ShapeHash {
  std::size_t operator()(const std::vector<std::int64_t>& shape) const {
    std::size_t hash = 0;
    for (const auto value : shape) hash = hash * 31 + std::hash<std::int64_t>{}(value);
    return hash;
  }
};

// `pattern` with each "{}" replaced by the next argument.
template <class... Args>
std::string text(std::string_view pattern, const Args&... args) {
  // Each argument is turned into a string up front: string-like values are copied and everything
  // else goes through `std::to_string`.
  std::vector<std::string> values;
  (values.push_back([](const auto& value) {
    if constexpr (std::is_convertible_v<decltype(value), std::string_view>) {
      return std::string(value);
    } else {
      return std::to_string(value);
    }
  }(args)),
   ...);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Each "{}" takes the next converted argument, so text("t{} p{}", "a", 2) gives "ta p2"; extra
    // arguments are ignored and missing ones make `values.at` throw.
    if (pattern.substr(i, 2) == "{}") {
      out += values.at(next++);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Ceiling of the offset's magnitude over 32767 when positive and over 32768 when negative: 32767
// gives 1, 32768 gives 2, -32768 gives 1, -32769 gives 2, and 0 gives 0.
inline std::uint32_t steps_for(std::int32_t offset) {
  const std::int64_t wide = offset;
  return wide >= 0 ? static_cast<std::uint32_t>((wide + 32766) / 32767)
                   : static_cast<std::uint32_t>((-wide + 32767) / 32768);
}

// Row i is instance i's record. A column is one slot index across all rows. `columns` interns
// column contents to slots. `affine_columns` maps a column's shape, its values minus the first, to
// the slot and first value of the column that registered it. `shared` holds words that are equal
// across instances.
struct Records {
  std::vector<std::vector<Word>> rows;
  std::unordered_map<std::vector<Word>, std::uint16_t, WordsHash> columns;
  std::unordered_map<std::vector<std::int64_t>, std::pair<std::uint16_t, std::uint32_t>, ShapeHash>
      affine_columns;
  std::vector<Word> shared;
  std::unordered_map<Word, std::uint16_t> shared_values;

  // Every push appends one word to each row, so all rows stay the same length and that length is
  // the new slot; past 65535 slots narrowing fails.
  Result<std::uint16_t> push_column(const std::vector<Word>& words) {
    const auto slot = quarn::narrow<std::uint16_t>(rows.empty() ? 0 : rows[0].size());
    if (!slot) return fail(std::string(quarn::NARROWING_ERROR));
    for (std::size_t i = 0; i < rows.size() && i < words.size(); ++i) rows[i].push_back(words[i]);
    return *slot;
  }
  // Equal words are stored once and reused by index.
  Result<TemplateValue> share(const Word& word) {
    if (auto found = shared_values.find(word); found != shared_values.end()) {
      return TemplateValue{TemplateValue::Shared{found->second}};
    }
    const auto index = quarn::narrow<std::uint16_t>(shared.size());
    if (!index) return fail(std::string(quarn::NARROWING_ERROR));
    shared.push_back(word);
    shared_values[word] = *index;
    return TemplateValue{TemplateValue::Shared{*index}};
  }
  Result<TemplateValue> words(const std::vector<Word>& list) {
    // When no neighbours differ, every instance holds the same word and it is shared; `list[0]` is
    // read, so the list has one entry per instance.
    if (std::adjacent_find(list.begin(), list.end(), std::not_equal_to<>{}) == list.end()) {
      return share(list[0]);
    }
    if (auto found = columns.find(list); found != columns.end()) {
      return TemplateValue{TemplateValue::Record{found->second}};
    }
    auto slot = push_column(list);
    if (!slot) return std::unexpected(slot.error());
    columns[list] = *slot;
    return TemplateValue{TemplateValue::Record{*slot}};
  }
  Result<TemplateValue> values(const std::vector<std::uint32_t>& list) {
    if (std::adjacent_find(list.begin(), list.end(), std::not_equal_to<>{}) == list.end()) {
      // Uniform values below 0x100000 are encoded inline as constants, and larger uniform values
      // become shared words.
      if (list[0] < 0x100000) return TemplateValue{TemplateValue::Constant{list[0]}};
      return share(Word{Word::Value{list[0]}});
    }
    std::vector<Word> as_words;
    for (const auto value : list) as_words.push_back(Word{Word::Value{value}});
    if (auto found = columns.find(as_words); found != columns.end()) {
      return TemplateValue{TemplateValue::Record{found->second}};
    }
    // A column with the same shape as an earlier one is reused at an offset. For example, stored
    // [100, 104, 108] and new [200, 204, 208] share key [0, 4, 8] and give offset 100.
    // steps_for(100) is 1, so with three instances it becomes RecordOffset{slot, 100}.
    const std::uint32_t first = list[0];
    std::vector<std::int64_t> key;
    for (const auto value : list) key.push_back(std::int64_t{value} - first);
    if (auto found = affine_columns.find(key); found != affine_columns.end()) {
      const std::int64_t offset = std::int64_t{first} - found->second.second;
      if (std::in_range<std::int32_t>(offset) &&
          steps_for(static_cast<std::int32_t>(offset)) < rows.size()) {
        return TemplateValue{
            TemplateValue::RecordOffset{found->second.first, static_cast<std::int32_t>(offset)}};
      }
    }
    auto slot = push_column(as_words);
    if (!slot) return std::unexpected(slot.error());
    columns[as_words] = *slot;
    // A new column registers its shape, replacing any earlier slot stored under the same key.
    affine_columns[key] = {*slot, first};
    return TemplateValue{TemplateValue::Record{*slot}};
  }
};

// Builds the template step for the index-th compute call of the phase across all instances;
// instances with fewer calls than that are treated as not running it.
inline Result<StaticTemplateStep> compute(
    const std::vector<std::vector<const LoweredComputeCommand*>>& commands, std::size_t index,
    Records& records, const std::string& name, std::uint64_t phase) {
  std::vector<const LoweredComputeCommand*> actives;
  for (const auto& list : commands) {
    if (index < list.size()) actives.push_back(list[index]);
  }
  // The caller only asks for indexes below the longest list, so at least one instance is active.
  const LoweredComputeCommand& first = *actives[0];
  for (const auto* command : actives) {
    // All active calls must have the same input and argument counts, since they share one operand
    // layout.
    if (command->input_addresses.size() != first.input_addresses.size() ||
        command->arguments.size() != first.arguments.size()) {
      return fail(text("template {} changes compute ABI in phase {} call {}", name, phase, index));
    }
  }
  const std::size_t registers = first.input_addresses.size() + first.arguments.size();
  // The output plus the inputs and arguments form the operand list; at least one input is required
  // and inputs plus arguments may not exceed 7.
  if (first.input_addresses.empty() || registers > 7) {
    return fail(
        text("template {} has unsupported compute ABI in phase {} call {}", name, phase, index));
  }
  const auto operands_of = [](const LoweredComputeCommand& command) {
    std::vector<std::uint32_t> operands{command.output_address};
    operands.insert(operands.end(), command.input_addresses.begin(), command.input_addresses.end());
    operands.insert(operands.end(), command.arguments.begin(), command.arguments.end());
    return operands;
  };
  StaticTemplateStep::Compute step{.operation = first.specialization.operation.str()};
  // A 1/0 condition column is emitted only when some instance lacks this call.
  if (actives.size() != commands.size()) {
    std::vector<std::uint32_t> condition;
    for (const auto& list : commands) condition.push_back(index < list.size() ? 1 : 0);
    auto value = records.values(condition);
    if (!value) return std::unexpected(value.error());
    step.condition = *value;
  }
  const bool dynamic = std::any_of(actives.begin(), actives.end(), [&](const auto* command) {
    return command->specialization.operation != first.specialization.operation;
  });
  // A kernel column is emitted only when the operation names differ; instances without the call
  // get word value 0.
  if (dynamic) {
    std::vector<Word> kernels;
    for (const auto& list : commands) {
      kernels.push_back(
          index < list.size()
              ? Word{Word::Symbol{text("quarn_stack_{}", list[index]->specialization.operation)}}
              : Word{Word::Value{0}});
    }
    auto value = records.words(kernels);
    if (!value) return std::unexpected(value.error());
    step.kernel = *value;
  }
  // For each operand position an instance without the call repeats the first call's operand, so a
  // column that agrees among the active calls stays uniform.
  const auto first_operands = operands_of(first);
  for (std::size_t j = 0; j < first_operands.size(); ++j) {
    std::vector<std::uint32_t> column;
    for (const auto& list : commands) {
      column.push_back(index < list.size() ? operands_of(*list[index])[j] : first_operands[j]);
    }
    auto value = records.values(column);
    if (!value) return std::unexpected(value.error());
    step.operands.push_back(*value);
  }
  return StaticTemplateStep{step};
}

// Compares the common prefix of two rows slot by slot. Each differing slot becomes an int16 delta
// when both words are plain values and the difference fits, and the full next word otherwise. For
// example, 0x1000 to 0x1010 gives Delta 16, while 0 to 0x10000 gives the word. The 1 << 20 value
// forces the word path for non-value words.
inline StaticTemplatePatch patch(const std::vector<Word>& previous, const std::vector<Word>& next) {
  StaticTemplatePatch result;
  for (std::size_t slot = 0; slot < std::min(previous.size(), next.size()); ++slot) {
    if (previous[slot] == next[slot]) continue;
    const auto* a = std::get_if<Word::Value>(&previous[slot].value);
    const auto* b = std::get_if<Word::Value>(&next[slot].value);
    const std::int64_t difference = a && b ? std::int64_t{b->value} - a->value : 1 << 20;
    if (difference >= -32768 && difference <= 32767) {
      result.push_back({static_cast<std::uint16_t>(slot),
                        {StaticTemplatePatchValue::Delta{static_cast<std::int16_t>(difference)}}});
    } else {
      result.push_back(
          {static_cast<std::uint16_t>(slot), {StaticTemplatePatchValue::Word{next[slot]}}});
    }
  }
  return result;
}

// Counts the storage words for the patch entries whose slots fall in [start, end); an empty result
// costs nothing.
inline std::uint64_t storage_words(std::uint64_t start, std::uint64_t end,
                                   const StaticTemplatePatch& changes) {
  std::vector<std::uint64_t> positions;
  std::uint64_t narrow = 0;
  std::uint64_t wide = 0;
  for (const auto& entry : changes) {
    if (entry.slot < start || entry.slot >= end) continue;
    positions.push_back(entry.slot - start);
    (std::holds_alternative<StaticTemplatePatchValue::Delta>(entry.value.value) ? narrow : wide) +=
        1;
  }
  if (positions.empty()) return 0;
  const std::uint64_t first = *std::min_element(positions.begin(), positions.end());
  const std::uint64_t last = *std::max_element(positions.begin(), positions.end());
  // The span runs from the first position rounded down to 32 to the last position plus one rounded
  // up to 32, capped at the segment length.
  const std::uint64_t span = std::min((last + 1 + 31) / 32 * 32, end - start) - first / 32 * 32;
  // The cost is one word per 32 slots of span, one word, one per 32 entries, deltas packed two per
  // word, and one word per full-word entry. Entries at 3 (delta) and 40 (word) in a 64-slot
  // segment give span 64 and 2 + 1 + 1 + 1 + 1 = 6.
  return (span + 31) / 32 + 1 + (narrow + wide + 31) / 32 + (narrow + 1) / 2 + wide;
}

}  // namespace static_templates_detail

// The reference planner; same contract as `plan_static_templates`.
inline quarn_runtime::Result<quarn_runtime::static_codegen::StaticTemplatePlans>
plan_static_templates(
    const quarn_compiler::LoweredTileProgram& program,
    std::span<const std::uint32_t> plan_addresses,
    std::span<const std::vector<std::uint32_t>> plan_rows,
    std::span<const std::optional<quarn_runtime::static_codegen::StaticPlanPatch>> plan_patches,
    std::span<const quarn_runtime::StaticTemplateRegion> regions, std::uint32_t cursor,
    bool cyclic) {
  using namespace static_templates_detail;
  const auto& steps = program.steps;
  // The n-th exchange step in program order receives the n-th plan address, row and patch; shorter
  // inputs leave later exchanges empty, and leftover inputs fail below.
  std::vector<std::optional<std::uint32_t>> plan_by_step(steps.size());
  std::vector<std::optional<std::vector<std::uint32_t>>> row_by_step(steps.size());
  std::vector<std::optional<StaticPlanPatch>> patch_by_step(steps.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!std::holds_alternative<LoweredTileStep::Exchange>(steps[i].value)) continue;
    if (next < plan_addresses.size()) plan_by_step[i] = plan_addresses[next];
    if (next < plan_rows.size()) row_by_step[i] = plan_rows[next];
    if (next < plan_patches.size()) patch_by_step[i] = plan_patches[next];
    ++next;
  }
  if (plan_addresses.size() > next)
    return fail("unused exchange plan while planning static templates");
  if (plan_rows.size() > next)
    return fail("unused exchange plan row while planning static templates");
  if (plan_patches.size() > next)
    return fail("unused exchange plan patch while planning static templates");

  StaticTemplatePlans result;
  std::uint64_t previous_end = 0;
  // Rounds up to a multiple of 4; values above 0xFFFFFFFC would wrap, so they fail instead.
  const auto align = [](std::uint32_t& value, const char* message) -> Result<void> {
    if (value > 0xFFFFFFFC) return fail(message);
    value = (value + 3) / 4 * 4;
    return {};
  };
  for (const auto& region : regions) {
    const std::string& name = region.name;
    const std::size_t instances = region.phase_instances.size();
    if (instances < 2) return fail(text("template {} requires at least two instances", name));
    std::vector<quarn::StepRange> instance_steps;
    for (const auto phases : region.phase_instances) {
      if (phases.start >= phases.end) return fail("static template phase range is empty");
      // Counting the steps with a phase below each bound yields step indexes when steps are sorted
      // by phase; the loop below confirms every step in [start, end) lies in the range. Phases [0,
      // 0, 1, 2, 2, 3] with range [1, 3) give [2, 5).
      std::uint64_t start = 0;
      std::uint64_t end = 0;
      for (const auto& step : steps) {
        start += quarn_compiler::step_phase(step) < phases.start ? 1U : 0U;
        end += quarn_compiler::step_phase(step) < phases.end ? 1U : 0U;
      }
      bool ok = start < end;
      for (std::uint64_t i = start; ok && i < end; ++i)
        ok = phases.contains(quarn_compiler::step_phase(steps[i]));
      if (!ok) return fail("static template phase range does not map to contiguous tile steps");
      instance_steps.push_back({start, end});
    }
    // The first instance may not reach back into the previous region, and each instance must end
    // exactly where the next begins.
    bool ordered = instance_steps[0].start >= previous_end;
    for (std::size_t i = 0; i + 1 < instances; ++i) {
      ordered = ordered && instance_steps[i].end == instance_steps[i + 1].start;
    }
    if (!ordered) {
      return fail(
          text("template {} instances must be ordered, contiguous, and non-overlapping", name));
    }
    const std::uint64_t phase_count = region.phase_instances[0].size();
    for (const auto phases : region.phase_instances) {
      if (phases.size() != phase_count) {
        return fail(text("template {} instances have different phase counts", name));
      }
    }
    std::vector<std::vector<quarn::StepRange>> phase_steps(instances);
    for (std::size_t i = 0; i < instances; ++i) {
      if (region.phase_instances[i].size() > 0xFFFF)
        return fail(std::string(quarn::NARROWING_ERROR));
      // Walks each instance forward, giving every phase the run of steps with that phase; a phase
      // with no steps gets an empty range, and leftover steps mean the steps are out of phase
      // order.
      std::uint64_t at = instance_steps[i].start;
      for (std::uint64_t p = region.phase_instances[i].start; p < region.phase_instances[i].end;
           ++p) {
        const std::uint64_t start = at;
        while (at < instance_steps[i].end && quarn_compiler::step_phase(steps[at]) == p) ++at;
        phase_steps[i].push_back({start, at});
      }
      if (at != instance_steps[i].end)
        return fail("static template steps are not ordered by phase");
    }

    Records records;
    records.rows.resize(instances);
    std::vector<StaticTemplateStep> body;
    // Phase r is handled across all instances at once. It is an exchange phase only if every
    // instance has a non-empty, all-exchange range, and a compute phase if no instance has an
    // exchange. Anything mixed fails.
    for (std::uint64_t r = 0; r < phase_count; ++r) {
      bool all_exchange = true;
      bool any_exchange = false;
      for (std::size_t i = 0; i < instances; ++i) {
        const auto range = phase_steps[i][r];
        if (range.empty()) all_exchange = false;
        for (auto s = range.start; s < range.end; ++s) {
          const bool exchange = std::holds_alternative<LoweredTileStep::Exchange>(steps[s].value);
          all_exchange = all_exchange && exchange;
          any_exchange = any_exchange || exchange;
        }
      }
      if (all_exchange) {
        const std::uint64_t epochs = phase_steps[0][r].size();
        for (std::size_t i = 0; i < instances; ++i) {
          if (phase_steps[i][r].size() != epochs) {
            return fail(text("template {} changes exchange epoch count in phase {}", name, r));
          }
        }
        for (std::uint64_t e = 0; e < epochs; ++e) {
          std::vector<std::size_t> at;
          for (std::size_t i = 0; i < instances; ++i) at.push_back(phase_steps[i][r].start + e);
          StaticTemplateStep::Exchange step;
          for (const auto s : at) {
            // The sender word offset comes from the first instance with a patch. It counts as
            // dynamic when another patched instance uses a different offset, and then sender
            // addresses become a column, with 0 for unpatched instances.
            if (patch_by_step[s] && !step.sender_word_offset)
              step.sender_word_offset = patch_by_step[s]->word_offset;
          }
          bool dynamic = false;
          for (const auto s : at) {
            dynamic = dynamic || (patch_by_step[s] &&
                                  patch_by_step[s]->word_offset != *step.sender_word_offset);
          }
          if (dynamic) {
            std::vector<std::uint32_t> column;
            for (const auto s : at)
              column.push_back(patch_by_step[s] ? patch_by_step[s]->word_address : 0);
            auto value = records.values(column);
            if (!value) return std::unexpected(value.error());
            step.sender_address = *value;
          }
          if (step.sender_word_offset) {
            std::vector<std::uint32_t> column;
            for (const auto s : at)
              column.push_back(patch_by_step[s] ? patch_by_step[s]->instruction : 0);
            auto value = records.values(column);
            if (!value) return std::unexpected(value.error());
            step.sender_instruction = *value;
          }
          std::size_t longest = 0;
          for (const auto s : at) {
            if (!row_by_step[s]) return fail("template exchange has no normalized row");
            longest = std::max(longest, row_by_step[s]->size());
          }
          // Rows are padded with 0 to the longest. Positions where all instances agree are left
          // out, so `plan_words` lists only the positions that differ.
          for (std::size_t w = 0; w < longest; ++w) {
            std::vector<std::uint32_t> column;
            for (const auto s : at)
              column.push_back(w < row_by_step[s]->size() ? (*row_by_step[s])[w] : 0);
            if (std::adjacent_find(column.begin(), column.end(), std::not_equal_to<>{}) ==
                column.end())
              continue;
            if (w > 0xFFFF) return fail(std::string(quarn::NARROWING_ERROR));
            auto value = records.values(column);
            if (!value) return std::unexpected(value.error());
            step.plan_words.push_back({static_cast<std::uint16_t>(w), *value});
          }
          // Each instance's plan address and its 1/0 activity flag are folded into values like any
          // other column.
          std::vector<std::uint32_t> addresses;
          std::vector<std::uint32_t> actives;
          for (const auto s : at) {
            if (!plan_by_step[s]) return fail("template exchange has no plan address");
            addresses.push_back(*plan_by_step[s]);
            actives.push_back(quarn_compiler::exchange_is_active(
                                  std::get<LoweredTileStep::Exchange>(steps[s].value))
                                  ? 1
                                  : 0);
          }
          auto address = records.values(addresses);
          if (!address) return std::unexpected(address.error());
          step.plan_address = *address;
          auto activity = records.values(actives);
          if (!activity) return std::unexpected(activity.error());
          step.active = *activity;
          body.push_back({step});
        }
      } else if (!any_exchange) {
        std::vector<std::vector<const LoweredComputeCommand*>> commands(instances);
        std::size_t count = 0;
        for (std::size_t i = 0; i < instances; ++i) {
          for (auto s = phase_steps[i][r].start; s < phase_steps[i][r].end; ++s) {
            if (const auto* c = std::get_if<LoweredTileStep::Compute>(&steps[s].value))
              commands[i].push_back(&c->command);
          }
          count = std::max(count, commands[i].size());
        }
        // A compute phase in which no instance has a compute command still emits one Idle step, so
        // the body keeps a step for that phase.
        if (count == 0) body.push_back({StaticTemplateStep::Idle{}});
        for (std::size_t k = 0; k < count; ++k) {
          auto step = static_templates_detail::compute(commands, k, records, name, r);
          if (!step) return std::unexpected(step.error());
          body.push_back(*step);
        }
      } else {
        return fail(text("template {} changes phase kind in phase {}", name, r));
      }
    }
    previous_end = instance_steps.back().end;
    // The record words are split in half with the primary half taking the extra word, so 5 words
    // give 3 primary and 2 secondary.
    const std::uint64_t record_words = records.rows[0].size();
    const std::uint64_t split = (record_words + 1) / 2;
    // Instance 0 has an empty patch and patch k turns row k-1 into row k; a cyclic plan adds a
    // patch from the last row back to the first.
    std::vector<StaticTemplatePatch> patches{{}};
    for (std::size_t k = 1; k < instances; ++k)
      patches.push_back(patch(records.rows[k - 1], records.rows[k]));
    if (cyclic) patches.push_back(patch(records.rows.back(), records.rows.front()));

    const char* record_overflow = "static template record address overflow";
    if (auto aligned = align(cursor, record_overflow); !aligned)
      return std::unexpected(aligned.error());
    // Both halves are placed at aligned cursor positions, 4 bytes per word, with the secondary
    // half following the primary.
    const std::uint32_t primary = cursor;
    if (std::uint64_t{cursor} + 4 * split > 0xFFFFFFFF) return fail(record_overflow);
    cursor += static_cast<std::uint32_t>(4 * split);
    if (auto aligned = align(cursor, record_overflow); !aligned)
      return std::unexpected(aligned.error());
    const std::uint32_t secondary = cursor;
    if (std::uint64_t{cursor} + 4 * (record_words - split) > 0xFFFFFFFF)
      return fail(record_overflow);
    cursor += static_cast<std::uint32_t>(4 * (record_words - split));

    // Splits [start, end) at half its length rounded up to 32, capped at the end: [0, 100) splits
    // at 64 and [100, 200) splits at 164.
    const auto halves = [](std::uint64_t start, std::uint64_t end) {
      const std::uint64_t length = end - start;
      const std::uint64_t local = (length / 2 + 31) / 32 * 32;
      const std::uint64_t mid = start + std::min(local, length);
      return std::array<std::uint64_t, 3>{start, mid, end};
    };
    const auto primary_halves = halves(0, split);
    const auto secondary_halves = halves(split, record_words);
    const std::array<std::pair<std::uint64_t, std::uint64_t>, 4> segments{{
        {primary_halves[0], primary_halves[1]},
        {primary_halves[1], primary_halves[2]},
        {secondary_halves[0], secondary_halves[1]},
        {secondary_halves[1], secondary_halves[2]},
    }};
    // Each patch gets four aligned addresses, one per segment, sized by storage_words; a segment
    // with no entries still gets an address but takes no bytes.
    std::vector<std::array<std::uint32_t, 4>> patch_addresses;
    for (const auto& changes : patches) {
      std::array<std::uint32_t, 4> addresses{};
      for (std::size_t s = 0; s < 4; ++s) {
        if (auto aligned = align(cursor, "static template patch address overflow"); !aligned) {
          return std::unexpected(aligned.error());
        }
        addresses[s] = cursor;
        const std::uint64_t bytes =
            4 * storage_words(segments[s].first, segments[s].second, changes);
        if (bytes > 0xFFFFFFFF) return fail("static template patch size overflow");
        // `bytes` is 64-bit, so this sum cannot wrap before the comparison.
        if (cursor + bytes > 0xFFFFFFFF) return fail("static template patch address overflow");
        cursor += static_cast<std::uint32_t>(bytes);
      }
      patch_addresses.push_back(addresses);
    }
    // Every instance points at the same primary and secondary record addresses.
    result.plans.push_back(StaticTemplatePlan{
        .name = name,
        .instance_steps = instance_steps,
        .record_addresses = std::vector<std::uint32_t>(instances, primary),
        .record_secondary_addresses = std::vector<std::uint32_t>(instances, secondary),
        .record_split = static_cast<std::uint16_t>(split),
        .records = records.rows,
        .patch_addresses = patch_addresses,
        .patches = patches,
        .shared_address = 0,
        .shared = records.shared,
        .steps = body,
    });
  }
  // The advanced cursor is handed back so that later placements start after these records and
  // patches.
  result.end_cursor = cursor;
  return result;
}

}  // namespace quarn_reference
