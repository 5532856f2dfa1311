/*
 * Turns regions of repeated phases into static template plans. For each region in turn, the
 * instances' step ranges are checked and then walked one relative phase at a time across all
 * instances. An exchange-only phase gives one body step per exchange epoch and a compute-only
 * phase one per call index, with per-instance values interned by TemplateRecords as rows. The
 * records are then diffed from each instance to the next into patches, and the record halves and
 * patch segments are laid out from a running address cursor. ExchangeTable supplies the caller's
 * per-exchange data by step index, and previous_end and the cursor carry across regions.
 */
#include "quarn/runtime/static_codegen/template_planning.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "quarn/arithmetic.hpp"
#include "quarn/device.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/static_codegen/template_compute.hpp"
#include "quarn/runtime/static_codegen/template_patches.hpp"
#include "quarn/runtime/static_codegen/template_records.hpp"

namespace quarn_runtime::static_codegen {

namespace {

using quarn::PhaseRange;
using quarn::StepRange;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;

// Marks non-exchange steps. Being the largest size_t, it is never below a list size, so lookups
// for those steps return null.
constexpr std::size_t NO_EXCHANGE = std::numeric_limits<std::size_t>::max();

// The caller's per-exchange data, looked up by step index.
class ExchangeTable {
 public:
  // The i-th exchange step in program order owns entry i of each list; a list shorter than the
  // exchange count leaves later exchanges without an entry. Spans do not own their data, so the
  // caller's lists must outlive the table.
  ExchangeTable(const LoweredTileProgram& program, std::span<const std::uint32_t> addresses,
                std::span<const std::vector<std::uint32_t>> rows,
                std::span<const std::optional<StaticPlanPatch>> patches)
      : ordinal_by_step_(program.steps.size(), NO_EXCHANGE),
        addresses_(addresses),
        rows_(rows),
        patches_(patches) {
    for (std::size_t step = 0; step < program.steps.size(); ++step) {
      if (std::holds_alternative<LoweredTileStep::Exchange>(program.steps[step].value)) {
        ordinal_by_step_[step] = exchanges_++;
      }
    }
  }

  [[nodiscard]] std::size_t exchanges() const noexcept { return exchanges_; }

  // step must index the program, because ordinal_by_step_ is read with operator[].
  [[nodiscard]] const std::uint32_t* address(std::size_t step) const {
    return entry(addresses_, step);
  }
  [[nodiscard]] const std::vector<std::uint32_t>* row(std::size_t step) const {
    return entry(rows_, step);
  }
  // Returns null both when the exchange has no entry and when its entry is an empty optional.
  [[nodiscard]] const StaticPlanPatch* patch(std::size_t step) const {
    const auto* patch = entry(patches_, step);
    return patch != nullptr && patch->has_value() ? &**patch : nullptr;
  }

 private:
  template <class T>
  [[nodiscard]] const T* entry(std::span<const T> list, std::size_t step) const {
    const std::size_t ordinal = ordinal_by_step_[step];
    return ordinal < list.size() ? &list[ordinal] : nullptr;
  }

  std::vector<std::size_t> ordinal_by_step_;
  std::size_t exchanges_ = 0;
  std::span<const std::uint32_t> addresses_;
  std::span<const std::vector<std::uint32_t>> rows_;
  std::span<const std::optional<StaticPlanPatch>> patches_;
};

// Whole-template context: the program, its exchange data, and the template's records.
struct TemplateContext {
  // The struct holds only references, so everything it names must outlive the planning of one
  // region.
  const LoweredTileProgram& program;
  const ExchangeTable& exchanges;
  const std::string& name;
  TemplateRecords& records;
};

// Interns the optional sender fields of one exchange epoch into `step`.
Result<void> plan_sender(TemplateContext& context, std::span<const std::size_t> steps,
                         StaticTemplateStep::Exchange& step) {
  std::vector<const StaticPlanPatch*> patches;
  patches.reserve(steps.size());
  for (const std::size_t index : steps) {
    const StaticPlanPatch* patch = context.exchanges.patch(index);
    // The first instance with a sender patch fixes the word offset; instances without a patch are
    // null in patches.
    if (patch != nullptr && !step.sender_word_offset) step.sender_word_offset = patch->word_offset;
    patches.push_back(patch);
  }
  // When no instance has a sender patch, every sender field stays empty.
  if (!step.sender_word_offset) return {};
  // Sender addresses are interned only when the patched instances disagree on the word offset;
  // otherwise sender_address stays empty.
  const bool dynamic_offset = std::ranges::any_of(patches, [&](const StaticPlanPatch* patch) {
    return patch != nullptr && patch->word_offset != *step.sender_word_offset;
  });
  const auto intern = [&](auto field) -> Result<TemplateValue> {
    std::vector<std::uint32_t> values;
    values.reserve(patches.size());
    // An instance without a patch contributes 0, so each row has one value per instance.
    for (const StaticPlanPatch* patch : patches)
      values.push_back(patch != nullptr ? field(*patch) : 0);
    return context.records.values(std::move(values));
  };
  if (dynamic_offset) {
    auto address = intern([](const StaticPlanPatch& patch) { return patch.word_address; });
    if (!address) return std::unexpected(address.error());
    step.sender_address = *address;
  }
  // The instruction is interned whenever at least one instance has a sender patch.
  auto instruction = intern([](const StaticPlanPatch& patch) { return patch.instruction; });
  if (!instruction) return std::unexpected(instruction.error());
  step.sender_instruction = *instruction;
  return {};
}

// One `Exchange` body step for the exchange at `steps[i]` of every instance i.
Result<StaticTemplateStep> plan_exchange_epoch(TemplateContext& context,
                                               std::span<const std::size_t> steps) {
  // steps holds this epoch's step index in each instance, in instance order.
  StaticTemplateStep::Exchange step;
  if (auto sender = plan_sender(context, steps, step); !sender) {
    return std::unexpected(sender.error());
  }

  std::vector<const std::vector<std::uint32_t>*> rows;
  rows.reserve(steps.size());
  std::size_t word_count = 0;
  for (const std::size_t index : steps) {
    const auto* row = context.exchanges.row(index);
    // Every exchange used by a template needs a row; a missing row fails the whole region.
    if (row == nullptr) return fail("template exchange has no normalized row");
    // Shorter rows are padded with 0 up to the length of the longest row.
    word_count = std::max(word_count, row->size());
    rows.push_back(row);
  }
  std::vector<std::uint32_t> words(rows.size());
  for (std::size_t word = 0; word < word_count; ++word) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      words[i] = word < rows[i]->size() ? (*rows[i])[word] : 0;
    }
    // A word that is equal in every instance gets no plan word; only positions that differ are
    // interned. Rows {5, 7} and {5, 8, 1} give plan words at index 1 with (7, 8) and at index 2
    // with (0, 1).
    if (std::ranges::adjacent_find(words, std::ranges::not_equal_to{}) == words.end()) continue;
    // Word indexes are 16-bit, so a differing word past 65535 fails.
    const auto index = quarn::narrow<std::uint16_t>(word);
    if (!index) return fail(std::string(quarn::NARROWING_ERROR));
    auto value = context.records.values(words);
    if (!value) return std::unexpected(value.error());
    step.plan_words.push_back({.index = *index, .value = *value});
  }

  std::vector<std::uint32_t> addresses;
  std::vector<std::uint32_t> actives;
  addresses.reserve(steps.size());
  actives.reserve(steps.size());
  // Plan addresses and active flags always go through records.values, even when every instance has
  // the same one.
  for (const std::size_t index : steps) {
    const std::uint32_t* address = context.exchanges.address(index);
    if (address == nullptr) return fail("template exchange has no plan address");
    addresses.push_back(*address);
    const auto& exchange = std::get<LoweredTileStep::Exchange>(context.program.steps[index].value);
    // The active flag is stored as 1 or 0 per instance.
    actives.push_back(quarn_compiler::exchange_is_active(exchange) ? 1U : 0U);
  }
  auto address = context.records.values(std::move(addresses));
  if (!address) return std::unexpected(address.error());
  step.plan_address = *address;
  auto active = context.records.values(std::move(actives));
  if (!active) return std::unexpected(active.error());
  step.active = *active;
  return StaticTemplateStep{std::move(step)};
}

enum class PhaseKind { Exchange, Compute, Mixed };

// Returns Exchange only when every instance's range is non-empty and all its steps are exchanges.
// Returns Compute when no step is an exchange, including when every range is empty. Anything else
// is Mixed, so one empty instance beside exchange-only ones makes the phase Mixed.
PhaseKind phase_kind(const LoweredTileProgram& program, std::span<const StepRange> phase_steps) {
  bool all_exchange = true;
  bool any_exchange = false;
  for (const StepRange range : phase_steps) {
    all_exchange = all_exchange && !range.empty();
    for (std::uint64_t step = range.start; step < range.end; ++step) {
      const bool exchange =
          std::holds_alternative<LoweredTileStep::Exchange>(program.steps[step].value);
      any_exchange = any_exchange || exchange;
      all_exchange = all_exchange && exchange;
    }
  }
  if (all_exchange) return PhaseKind::Exchange;
  return any_exchange ? PhaseKind::Mixed : PhaseKind::Compute;
}

Result<void> plan_relative_phase(TemplateContext& context, std::span<const StepRange> phase_steps,
                                 std::uint64_t relative_phase,
                                 std::vector<StaticTemplateStep>& body) {
  const auto& steps = context.program.steps;
  switch (phase_kind(context.program, phase_steps)) {
    case PhaseKind::Exchange: {
      // Each exchange step is one epoch, so every instance must have the same number of them.
      const std::uint64_t epoch_count = phase_steps.front().size();
      for (const StepRange range : phase_steps) {
        if (range.size() != epoch_count) {
          return fail(fmt::format("template {} changes exchange epoch count in phase {}",
                                  context.name, relative_phase));
        }
      }
      std::vector<std::size_t> epoch_steps(phase_steps.size());
      for (std::uint64_t epoch = 0; epoch < epoch_count; ++epoch) {
        for (std::size_t i = 0; i < phase_steps.size(); ++i) {
          // Epoch e pairs the e-th exchange of every instance. With instances starting at steps 10
          // and 20, epoch 1 plans steps 11 and 21.
          epoch_steps[i] = phase_steps[i].start + epoch;
        }
        auto step = plan_exchange_epoch(context, epoch_steps);
        if (!step) return std::unexpected(step.error());
        body.push_back(std::move(*step));
      }
      return {};
    }
    case PhaseKind::Compute: {
      std::vector<TemplateInstanceCommands> commands(phase_steps.size());
      std::size_t command_count = 0;
      for (std::size_t i = 0; i < phase_steps.size(); ++i) {
        for (std::uint64_t step = phase_steps[i].start; step < phase_steps[i].end; ++step) {
          if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&steps[step].value)) {
            // Only compute steps are collected, and instances may end up with different call
            // counts.
            commands[i].emplace_back(compute->command);
          }
        }
        // The body gets one step per call index, up to the longest instance; shorter instances are
        // covered by the condition built for that call.
        command_count = std::max(command_count, commands[i].size());
      }
      // A phase with no calls in any instance still gets one Idle step.
      if (command_count == 0) body.push_back(StaticTemplateStep{StaticTemplateStep::Idle{}});
      for (std::size_t call = 0; call < command_count; ++call) {
        auto step = plan_template_compute_step(commands, call, context.records, context.name,
                                               relative_phase);
        if (!step) return std::unexpected(step.error());
        body.push_back(std::move(*step));
      }
      return {};
    }
    // A Mixed phase falls through to the failure below the switch.
    case PhaseKind::Mixed:
      break;
  }
  return fail(
      fmt::format("template {} changes phase kind in phase {}", context.name, relative_phase));
}

// Word-aligns `cursor`, returns it and advances it past `words` words. `overflow` is the message
// for passing the top of the address space, `size_overflow` for a byte size past 32 bits.
Result<std::uint32_t> take_words(std::uint32_t& cursor, std::uint64_t words,
                                 std::string_view overflow, std::string_view size_overflow) {
  // If a word were 4 bytes, a cursor of 5 would align to 8, three words would take 12 bytes, the
  // cursor would move to 20, and 8 would be returned. Zero words only align the cursor.
  const auto start = quarn::checked_align_up(cursor, quarn::device::WORD_BYTES);
  if (!start) return fail(std::string(overflow));
  const auto narrow_words = quarn::narrow<std::uint32_t>(words);
  if (!narrow_words) return fail(std::string(quarn::NARROWING_ERROR));
  const auto bytes =
      quarn::narrow<std::uint32_t>(std::uint64_t{*narrow_words} * quarn::device::WORD_BYTES);
  if (!bytes) return fail(std::string(size_overflow));
  const auto end = quarn::checked_add(*start, *bytes);
  if (!end) return fail(std::string(overflow));
  // The cursor moves only after every check has passed, so a failure leaves it untouched.
  cursor = *end;
  return *start;
}

// The step range of each instance of `region`, checked to be at least two, ordered after
// `previous_end`, contiguous and of one phase count.
Result<std::vector<StepRange>> instance_step_ranges(const LoweredTileProgram& program,
                                                    const StaticTemplateRegion& region,
                                                    std::uint64_t previous_end) {
  const std::string& name = region.name;
  const auto& phases = region.phase_instances;
  // A template needs at least two instances.
  if (phases.size() < 2) {
    return fail(fmt::format("template {} requires at least two instances", name));
  }
  std::vector<StepRange> instance_steps;
  instance_steps.reserve(phases.size());
  for (const PhaseRange range : phases) {
    auto steps = phase_range_to_step_range(program, range);
    if (!steps) return std::unexpected(steps.error());
    instance_steps.push_back(*steps);
  }
  // The first instance must start at or after the previous region's end, and each later one
  // exactly where the one before it ends.
  bool ordered = instance_steps.front().start >= previous_end;
  for (std::size_t i = 1; ordered && i < instance_steps.size(); ++i) {
    ordered = instance_steps[i - 1].end == instance_steps[i].start;
  }
  if (!ordered) {
    return fail(fmt::format(
        "template {} instances must be ordered, contiguous, and non-overlapping", name));
  }
  // Equal phase counts are what let plan_body index every instance's phase ranges by the same
  // relative number. An empty phase range has already failed in phase_range_to_step_range.
  const std::uint64_t phase_count = phases.front().size();
  if (std::ranges::any_of(phases, [&](PhaseRange range) { return range.size() != phase_count; })) {
    return fail(fmt::format("template {} instances have different phase counts", name));
  }
  return instance_steps;
}

// The template's body: one relative phase after the other, each planned over the steps of that
// phase in every instance.
Result<std::vector<StaticTemplateStep>> plan_body(TemplateContext& context,
                                                  std::span<const StepRange> instance_steps,
                                                  std::span<const PhaseRange> phases) {
  const std::size_t instances = phases.size();
  std::vector<std::vector<StepRange>> instance_phase_steps;
  instance_phase_steps.reserve(instances);
  for (std::size_t i = 0; i < instances; ++i) {
    // Splits each instance into one step range per phase, starting at that instance's first step.
    auto ranges = phase_step_ranges(context.program, instance_steps[i], phases[i]);
    if (!ranges) return std::unexpected(ranges.error());
    instance_phase_steps.push_back(std::move(*ranges));
  }
  std::vector<StaticTemplateStep> body;
  std::vector<StepRange> phase_steps(instances);
  for (std::uint64_t relative = 0; relative < phases.front().size(); ++relative) {
    // Relative phase r takes the r-th phase range of every instance.
    for (std::size_t i = 0; i < instances; ++i) phase_steps[i] = instance_phase_steps[i][relative];
    // Body steps are appended in relative-phase order; the first phase that fails ends the region
    // with that error.
    if (auto planned = plan_relative_phase(context, phase_steps, relative, body); !planned) {
      return std::unexpected(planned.error());
    }
  }
  return body;
}

// The patches from each instance's record to the next: an empty first patch, then one per
// instance boundary, and the wrap from the last instance back to the first when `cyclic`.
Result<std::vector<StaticTemplatePatch>> record_patches(
    const std::vector<std::vector<StaticTemplateRecordWord>>& rows, bool cyclic) {
  const std::size_t instances = rows.size();
  // patches[0] is empty, so patch k turns the record of instance k-1 into the record of instance
  // k.
  std::vector<StaticTemplatePatch> patches(1);
  patches.reserve(instances + 1);
  // For three instances this gives {empty, 0 to 1, 1 to 2}; with cyclic set, k % instances adds 2
  // to 0.
  for (std::size_t k = 1; k <= instances; ++k) {
    if (k == instances && !cyclic) break;
    auto patch = template_record_patch(rows[k - 1], rows[k % instances]);
    if (!patch) return std::unexpected(patch.error());
    patches.push_back(std::move(*patch));
  }
  return patches;
}

// Where the record's two halves and every patch segment go, taken in that order from `cursor`.
struct TemplateStorage {
  // Start address of the record's first split words.
  std::uint32_t primary{};
  // Start address of the record's remaining words.
  std::uint32_t secondary{};
  // One array per patch, holding one start address per segment.
  std::vector<std::array<std::uint32_t, TEMPLATE_PATCH_SEGMENTS>> patch_addresses;
};

Result<TemplateStorage> assign_storage(std::uint32_t& cursor, std::uint64_t record_words,
                                       std::uint64_t split,
                                       std::span<const StaticTemplatePatch> patches) {
  constexpr std::string_view record_overflow = "static template record address overflow";
  // The order of these calls fixes the layout: primary, then secondary, then the segments of each
  // patch in turn.
  const auto primary = take_words(cursor, split, record_overflow, record_overflow);
  if (!primary) return std::unexpected(primary.error());
  // split is at most record_words, so this count cannot go negative.
  const auto secondary = take_words(cursor, record_words - split, record_overflow, record_overflow);
  if (!secondary) return std::unexpected(secondary.error());

  TemplateStorage storage{.primary = *primary, .secondary = *secondary, .patch_addresses = {}};
  const auto ranges = template_patch_ranges(record_words, split);
  storage.patch_addresses.reserve(patches.size());
  for (const auto& patch : patches) {
    auto& addresses = storage.patch_addresses.emplace_back();
    for (std::size_t segment = 0; segment < TEMPLATE_PATCH_SEGMENTS; ++segment) {
      // A segment with no changed slots takes zero words, so its address is simply the aligned
      // cursor.
      const auto address = take_words(
          cursor, template_patch_storage_words_range(ranges[segment], patch),
          "static template patch address overflow", "static template patch size overflow");
      if (!address) return std::unexpected(address.error());
      addresses[segment] = *address;
    }
  }
  return storage;
}

Result<StaticTemplatePlan> plan_region(const LoweredTileProgram& program,
                                       const ExchangeTable& exchanges,
                                       const StaticTemplateRegion& region,
                                       std::uint64_t& previous_end, std::uint32_t& cursor,
                                       bool cyclic) {
  // Ordering is checked against previous_end before any body is planned.
  auto instance_steps = instance_step_ranges(program, region, previous_end);
  if (!instance_steps) return std::unexpected(instance_steps.error());
  const std::size_t instances = instance_steps->size();
  // The records are sized for the region's instance count; planning the body fills them.
  TemplateRecords records(instances);
  TemplateContext context{program, exchanges, region.name, records};
  auto body = plan_body(context, *instance_steps, region.phase_instances);
  if (!body) return std::unexpected(body.error());
  // previous_end advances only after the body has been planned, and the next region is checked
  // against this end.
  previous_end = instance_steps->back().end;

  const auto& rows = records.rows();
  // The length of the first instance's row is taken as the record length.
  const std::uint64_t record_words = rows.front().size();
  // When the length is odd, the primary half is the larger one: 5 words split into 3 and 2.
  const std::uint64_t split = (record_words + 1) / 2;
  auto patches = record_patches(rows, cyclic);
  if (!patches) return std::unexpected(patches.error());
  auto storage = assign_storage(cursor, record_words, split, *patches);
  if (!storage) return std::unexpected(storage.error());

  // All instances share the same primary and secondary addresses, and shared_address is left at 0.
  return StaticTemplatePlan{
      .name = region.name,
      .instance_steps = std::move(*instance_steps),
      .record_addresses = std::vector<std::uint32_t>(instances, storage->primary),
      .record_secondary_addresses = std::vector<std::uint32_t>(instances, storage->secondary),
      .record_split = static_cast<std::uint16_t>(split),  // at most 32,768: slots are u16
      .records = rows,
      .patch_addresses = std::move(storage->patch_addresses),
      .patches = std::move(*patches),
      .shared_address = 0,
      .shared = records.shared(),
      .steps = std::move(*body),
  };
}

}  // namespace

Result<StepRange> phase_range_to_step_range(const LoweredTileProgram& program, PhaseRange phases) {
  if (phases.empty()) return fail("static template phase range is empty");
  const auto& steps = program.steps;
  // partition_point is a binary search, so steps must be in non-decreasing phase order for start
  // and end to be correct.
  const auto below = [](std::uint64_t bound) {
    return [bound](const LoweredTileStep& step) { return step_phase(step) < bound; };
  };
  // start is the first step whose phase is at least phases.start, and end the first whose phase is
  // at least phases.end. Step phases 0, 0, 1, 2, 2, 3 with phases [1, 3) give steps [2, 5).
  const auto start = static_cast<std::uint64_t>(
      std::ranges::partition_point(steps, below(phases.start)) - steps.begin());
  const auto end = static_cast<std::uint64_t>(
      std::ranges::partition_point(steps, below(phases.end)) - steps.begin());
  // An empty step range fails, and so does any step in the range whose phase lies outside it.
  bool contiguous = start < end;
  for (std::uint64_t step = start; contiguous && step < end; ++step) {
    contiguous = phases.contains(step_phase(steps[step]));
  }
  if (!contiguous) return fail("static template phase range does not map to contiguous tile steps");
  return StepRange{start, end};
}

Result<std::vector<StepRange>> phase_step_ranges(const LoweredTileProgram& program, StepRange steps,
                                                 PhaseRange phases) {
  // A range that passes the program's end is a caller error and throws.
  if (steps.end > program.steps.size()) {
    throw std::out_of_range(
        fmt::format("step range [{}, {}) passes the end of a program of {} steps", steps.start,
                    steps.end, program.steps.size()));
  }
  // One range per phase, and later one body step or more per phase: a relative phase is numbered
  // like a record slot, so a range past 65,535 phases fails before anything is allocated.
  if (!quarn::narrow<std::uint16_t>(phases.size()))
    return fail(std::string(quarn::NARROWING_ERROR));
  std::vector<StepRange> ranges;
  ranges.reserve(phases.size());
  std::uint64_t cursor = steps.start;
  // Each phase takes the consecutive steps with its number, and a phase with none gets an empty
  // range. Step phases 1, 1, 3 over phases [1, 4) give [s, s+2), [s+2, s+2) and [s+2, s+3).
  for (std::uint64_t phase = phases.start; phase < phases.end; ++phase) {
    const std::uint64_t start = cursor;
    while (cursor < steps.end && step_phase(program.steps[cursor]) == phase) ++cursor;
    ranges.push_back(StepRange{start, cursor});
  }
  // Steps left over mean that a phase appeared out of order or outside the range.
  if (cursor != steps.end) return fail("static template steps are not ordered by phase");
  return ranges;
}

Result<StaticTemplatePlans> plan_static_templates(
    const LoweredTileProgram& program, std::span<const std::uint32_t> plan_addresses,
    std::span<const std::vector<std::uint32_t>> plan_rows,
    std::span<const std::optional<StaticPlanPatch>> plan_patches,
    std::span<const StaticTemplateRegion> regions, std::uint32_t cursor, bool cyclic) {
  const ExchangeTable exchanges(program, plan_addresses, plan_rows, plan_patches);
  // Each list may be shorter than the exchange count but never longer, because entries are matched
  // to exchanges by position.
  if (plan_addresses.size() > exchanges.exchanges()) {
    return fail("unused exchange plan while planning static templates");
  }
  if (plan_rows.size() > exchanges.exchanges()) {
    return fail("unused exchange plan row while planning static templates");
  }
  if (plan_patches.size() > exchanges.exchanges()) {
    return fail("unused exchange plan patch while planning static templates");
  }

  StaticTemplatePlans result;
  result.plans.reserve(regions.size());
  // Regions are planned in the order given; each must start after the previous one, and its
  // storage follows the previous one's storage.
  std::uint64_t previous_end = 0;
  for (const auto& region : regions) {
    // The first failing region ends planning, and the plans already made are dropped.
    auto plan = plan_region(program, exchanges, region, previous_end, cursor, cyclic);
    if (!plan) return std::unexpected(plan.error());
    result.plans.push_back(std::move(*plan));
  }
  // end_cursor is the first address past all record and patch storage.
  result.end_cursor = cursor;
  return result;
}

}  // namespace quarn_runtime::static_codegen
