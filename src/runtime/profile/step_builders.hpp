#pragma once

// The step builders shared by the scanning functions, `ProfileScheduleIndex` and the table path:
// each takes the facts its step describes already looked up and writes the step into a sink, so
// every path builds identical steps. A sink is a `ProfileTable` (texts interned, numbers kept as
// numbers) or a `StepList` (a vector of `ProfileStep`s, numbers rendered as they come).
//
// A builder only writes: every lookup that can throw happens before it is called, so a sink never
// holds half a step after a refused program.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_table.hpp"

namespace quarn_runtime::detail {

// Steps keep the low 32 bits of machine-word indices and phases.
[[nodiscard]] constexpr std::uint32_t low_bits(std::uint64_t value) noexcept {
  return static_cast<std::uint32_t>(value);
}

// The "label" entry of command metadata, or null.
[[nodiscard]] inline const quarn_compiler::Text* find_label(
    const quarn_compiler::Metadata& metadata) {
  const auto label = metadata.find("label");
  return label == metadata.end() ? nullptr : &label->second;
}

// The fault of a lowered program that names phase `phase` of a schedule of `phases` phases.
[[nodiscard]] std::string missing_phase_message(std::uint64_t phase, std::size_t phases);

// `schedule.phases[phase]`; throws std::logic_error when the lowered program names a phase past
// the end of its schedule.
[[nodiscard]] const quarn_compiler::Phase& phase_at(const quarn_compiler::Schedule& schedule,
                                                    std::uint64_t phase);

// The fault of a compute run, or an idle step, in an exchange phase.
inline constexpr const char* NOT_A_COMPUTE_PHASE = "expected a compute phase";

// The compute phase `phase`; throws std::logic_error (`NOT_A_COMPUTE_PHASE`) for an exchange
// phase.
[[nodiscard]] const quarn_compiler::Phase::Compute& compute_phase_at(
    const quarn_compiler::Schedule& schedule, std::uint64_t phase);

// Entries of the first command's metadata, "label" excepted, whose value every command shares.
[[nodiscard]] std::vector<quarn_package::ProfileMetadata> common_entries(
    std::span<const quarn_compiler::KernelCommand> commands);

// A text whose characters stay where they are, unchanged, while a profile is built: a text of the
// schedule or program being profiled, which a table sink interns by its characters. String
// literals are stable too, and a table sink remembers their ids by address; any other text (a
// scratch buffer) is looked up by its characters.
struct StableText {
  std::string_view text;
};

[[nodiscard]] inline std::string_view text_of(std::string_view text) noexcept {
  return text;
}
[[nodiscard]] inline std::string_view text_of(StableText text) noexcept {
  return text.text;
}

// A text of static storage, such as an entry of a table of names.
struct StaticText {
  std::string_view text;
};

// A text derived from a few others (and numbers): `make()` writes it into a scratch buffer, the
// same text whenever `kind`, `first`, `second` and `numbers` are the same. A table sink makes it
// only when these differ from the last text of this kind, which in a program is rare.
template <class Make>
struct DerivedText {
  std::uint8_t kind;
  std::string_view first;
  std::string_view second;
  std::span<const std::uint64_t> numbers;
  Make make;
};

template <class Make>
DerivedText(std::uint8_t, std::string_view, std::string_view, std::span<const std::uint64_t>, Make)
    -> DerivedText<Make>;

// Kinds of derived text.
enum DerivedKind : std::uint8_t {
  SHAPE = 0,
  NEXT_NAME,
  EXCHANGE_OPERATION,
  SYNCHRONIZATION_OPERATION,
  IDLE_OPERATION,
  COMPUTE_OPERATION,
  DERIVED_KINDS,
};

[[nodiscard]] inline std::string_view text_of(StaticText text) noexcept {
  return text.text;
}
template <class Make>
[[nodiscard]] std::string_view text_of(const DerivedText<Make>& text) {
  return text.make();
}

// A sink that appends `ProfileStep`s to a vector, rendering numbers as `profile_metadata` does.
class StepList {
 public:
  explicit StepList(std::vector<quarn_package::ProfileStep>& steps) : steps_(&steps) {}

  [[nodiscard]] std::size_t size() const noexcept { return steps_->size(); }
  template <class Operation, class Kernel>
  void add_row(std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
               quarn_package::ProfileStepKind kind, const Operation& operation,
               const Kernel& kernel) {
    steps_->push_back({.local_index = local_index,
                       .phase = phase,
                       .epoch = epoch,
                       .operation = std::string(text_of(operation)),
                       .kind = kind,
                       .kernel = std::string(text_of(kernel)),
                       .metadata = {}});
  }
  template <class Name, class Value>
  void add_text(const Name& name, const Value& value) {
    steps_->back().metadata.push_back({std::string(text_of(name)), std::string(text_of(value))});
  }
  template <class Name>
  void add_unsigned(const Name& name, std::uint64_t value) {
    add_text(name, std::to_string(value));
  }
  template <class Name>
  void add_boolean(const Name& name, bool value) {
    add_text(name, value ? "true" : "false");
  }
  template <class Name>
  void add_address(const Name& name, std::uint64_t value) {
    add_text(name, fmt::format("0x{:x}", value));
  }
  template <class Name>
  void add_transfer(const Name& name, MetadataType type, TransferValue transfer) {
    add_text(name, fmt::format("tensor={},{}={},bytes={}", transfer.tensor,
                               type == MetadataType::Send ? "destination_tile" : "source_tile",
                               transfer.tile, transfer.bytes));
  }
  // Appends a copy of the two steps from `first` with new positions and epoch.
  void repeat_pair(std::size_t first, std::uint32_t local_index, std::uint32_t epoch) {
    steps_->reserve(steps_->size() + 2);
    for (std::size_t i = 0; i < 2; ++i) {
      auto step = (*steps_)[first + i];
      step.local_index = local_index + static_cast<std::uint32_t>(i);
      step.epoch = epoch;
      steps_->push_back(std::move(step));
    }
  }

 private:
  std::vector<quarn_package::ProfileStep>* steps_;
};

// A sink that appends rows to a table; repeated pairs share their metadata cells. Literal texts
// are found by address, derived texts and the values of text entries by comparing them with the
// last of their kind or name, and only other texts are hashed.
class TableRows {
 public:
  explicit TableRows(ProfileTable& table) : table_(&table) {}

  [[nodiscard]] std::size_t size() const noexcept { return table_->size(); }
  template <class Operation, class Kernel>
  void add_row(std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
               quarn_package::ProfileStepKind kind, const Operation& operation,
               const Kernel& kernel) {
    const auto operation_id = id(operation);
    table_->add_row_ids(local_index, phase, epoch, kind, operation_id, id(kernel));
  }
  template <class Name, class Value>
  void add_text(const Name& name, const Value& value) {
    const auto name_id = id(name);
    table_->add_cell(name_id, MetadataType::Text, value_id(name_id, value));
  }
  template <class Name>
  void add_unsigned(const Name& name, std::uint64_t value) {
    table_->add_cell(id(name), MetadataType::Unsigned, value);
  }
  template <class Name>
  void add_boolean(const Name& name, bool value) {
    table_->add_cell(id(name), MetadataType::Boolean, value ? 1U : 0U);
  }
  template <class Name>
  void add_address(const Name& name, std::uint64_t value) {
    table_->add_cell(id(name), MetadataType::Address, value);
  }
  template <class Name>
  void add_transfer(const Name& name, MetadataType type, TransferValue transfer) {
    table_->add_transfer(id(name), type, transfer);
  }
  void repeat_pair(std::size_t first, std::uint32_t local_index, std::uint32_t epoch) {
    table_->repeat_row(first, local_index, epoch);
    table_->repeat_row(first + 1, local_index + 1, epoch);
  }

 private:
  struct Remembered {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t id = 0;
  };

  std::uint32_t id(std::string_view text) { return table_->intern(text); }
  std::uint32_t id(StableText text) { return table_->intern(text.text); }
  std::uint32_t id(StaticText text) { return literal(text.text.data(), text.text.size()); }
  template <std::size_t N>
  std::uint32_t id(const char (&text)[N]) {
    return literal(text, N - 1);
  }
  template <class Make>
  std::uint32_t id(const DerivedText<Make>& text) {
    auto& last = derived_[text.kind];
    if (!last.valid || last.first != text.first || last.second != text.second ||
        !std::ranges::equal(last.numbers, text.numbers)) {
      last.first.assign(text.first);
      last.second.assign(text.second);
      last.numbers.assign(text.numbers.begin(), text.numbers.end());
      last.id = table_->intern(text.make());
      last.valid = true;
    }
    return last.id;
  }
  // A text of static storage, remembered by address.
  std::uint32_t literal(const char* data, std::size_t size) {
    auto& entry = literals_[(reinterpret_cast<std::uintptr_t>(data) >> 3U) % literals_.size()];
    if (entry.data != data || entry.size != size) {
      entry = {.data = data, .size = size, .id = table_->intern(std::string_view(data, size))};
    }
    return entry.id;
  }
  // The value of a text entry: the last value of the same name when the text is the same, which
  // it mostly is from one step to the next.
  template <class Value>
  std::uint32_t value_id(std::uint32_t name, const Value& value) {
    auto& last = last_values_[name % last_values_.size()];
    const auto text = text_of(value);
    if (last.name != name || table_->texts()[last.value] != text) {
      last = {.name = name, .value = id(value)};
    }
    return last.value;
  }

  // Derived values are compared with the last of their kind instead.
  template <class Make>
  std::uint32_t value_id(std::uint32_t, const DerivedText<Make>& value) {
    return id(value);
  }

  struct Derived {
    bool valid = false;
    std::string first;
    std::string second;
    std::vector<std::uint64_t> numbers;
    std::uint32_t id = 0;
  };
  struct LastValue {
    std::uint32_t name = ~std::uint32_t{0};
    std::uint32_t value = 0;
  };

  ProfileTable* table_;
  std::array<Remembered, 256> literals_{};
  std::array<Derived, DERIVED_KINDS> derived_{};
  std::array<LastValue, 64> last_values_{};
};

// Text formatted into a reused buffer, valid until the buffer's next use.
template <class... Args>
std::string_view format_into(fmt::memory_buffer& out, fmt::format_string<Args...> format,
                             Args&&... args) {
  out.clear();
  fmt::format_to(fmt::appender(out), format, std::forward<Args>(args)...);
  return {out.data(), out.size()};
}

// Scratch texts of one builder call; kept by the caller to build many steps without allocating.
struct BuilderScratch {
  fmt::memory_buffer name;
  fmt::memory_buffer value;
  fmt::memory_buffer operation;
};

// "{prefix}{i}{suffix}" for entry i of a list: from a table of static names for the first
// entries, formatted into `scratch` beyond them.
template <class Add>
void with_indexed_name(std::span<const std::string_view> names, fmt::memory_buffer& scratch,
                       std::string_view prefix, std::size_t i, std::string_view suffix, Add&& add) {
  if (i < names.size()) return add(StaticText{names[i]});
  add(format_into(scratch, "{}{}{}", prefix, i, suffix));
}

inline constexpr std::string_view INPUT_TENSOR_NAMES[] = {
    "input_0_tensor", "input_1_tensor", "input_2_tensor", "input_3_tensor",
    "input_4_tensor", "input_5_tensor", "input_6_tensor", "input_7_tensor"};
inline constexpr std::string_view INPUT_ADDRESS_NAMES[] = {
    "input_0_address", "input_1_address", "input_2_address", "input_3_address",
    "input_4_address", "input_5_address", "input_6_address", "input_7_address"};
inline constexpr std::string_view ARGUMENT_NAMES[] = {"argument_0", "argument_1", "argument_2",
                                                      "argument_3", "argument_4", "argument_5",
                                                      "argument_6", "argument_7"};
inline constexpr std::string_view SEND_NAMES[] = {"send_0", "send_1", "send_2", "send_3",
                                                  "send_4", "send_5", "send_6", "send_7"};
inline constexpr std::string_view RECEIVE_NAMES[] = {"receive_0", "receive_1", "receive_2",
                                                     "receive_3", "receive_4", "receive_5",
                                                     "receive_6", "receive_7"};

// Dimensions joined by 'x' ("64x64x64"), made once per shape.
inline auto shape_of(fmt::memory_buffer& scratch, const std::vector<std::uint64_t>& shape) {
  return DerivedText{SHAPE, {}, {}, shape, [&scratch, &shape] {
                       return format_into(scratch, "{}", fmt::join(shape, "x"));
                     }};
}

// The `Compute` step of one lowered command.
template <class Sink>
void build_compute_step(Sink& sink, BuilderScratch& scratch, std::uint64_t local_index,
                        const quarn_compiler::LoweredComputeCommand& command) {
  const auto& key = command.specialization;
  const auto row = [&](const auto& operation) {
    sink.add_row(low_bits(local_index), low_bits(command.phase), 0,
                 quarn_package::ProfileStepKind::Compute, operation, StableText{key.operation});
  };
  if (const auto* label = find_label(command.metadata)) {
    row(StableText{*label});
  } else if (key.role.empty()) {
    row(StableText{key.operation});
  } else {
    row(DerivedText{COMPUTE_OPERATION, key.operation, key.role, {}, [&] {
                      return format_into(scratch.operation, "{} ({})", key.operation, key.role);
                    }});
  }
  sink.add_text("role", StableText{key.role});
  sink.add_text("shape", shape_of(scratch.value, key.shape));
  sink.add_unsigned("worker_count", key.worker_count);
  sink.add_unsigned("alignment", key.alignment);
  sink.add_unsigned("output_tensor", command.output.index);
  sink.add_address("output_address", command.output_address);
  const auto pairs = std::min(command.inputs.size(), command.input_addresses.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    with_indexed_name(INPUT_TENSOR_NAMES, scratch.name, "input_", i, "_tensor",
                      [&](const auto& name) { sink.add_unsigned(name, command.inputs[i].index); });
    with_indexed_name(
        INPUT_ADDRESS_NAMES, scratch.name, "input_", i, "_address",
        [&](const auto& name) { sink.add_address(name, command.input_addresses[i]); });
  }
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    with_indexed_name(ARGUMENT_NAMES, scratch.name, "argument_", i, "",
                      [&](const auto& name) { sink.add_unsigned(name, command.arguments[i]); });
  }
  for (const auto& [name, value] : command.metadata) {
    sink.add_text(StableText{name}, StableText{value});
  }
}

// The `Compute` step of a tile whose first command in `phase` is `first`, of `active` commands.
template <class Sink>
void build_phase_compute_step(Sink& sink, BuilderScratch& scratch, std::uint64_t local_index,
                              std::uint64_t phase, const quarn_compiler::KernelCommand& first,
                              std::size_t active) {
  const auto& key = first.specialization;
  const auto* label = find_label(first.metadata);
  sink.add_row(low_bits(local_index), low_bits(phase), 0, quarn_package::ProfileStepKind::Compute,
               StableText{label != nullptr ? *label : key.operation}, StableText{key.operation});
  sink.add_text("role", StableText{key.role});
  sink.add_text("shape", shape_of(scratch.value, key.shape));
  sink.add_unsigned("worker_count", key.worker_count);
  sink.add_unsigned("active_commands", std::uint64_t{active});
  for (const auto& [name, value] : first.metadata) {
    if (name != "label") sink.add_text(StableText{name}, StableText{value});
  }
}

// The `Idle` step of a phase whose first command is `first` (none for an exchange phase or a
// compute phase without commands) and whose shared entries are `common`.
template <class Sink>
void build_idle_step(Sink& sink, BuilderScratch& scratch, std::uint64_t local_index,
                     quarn_compiler::OpId op, std::uint64_t phase,
                     const quarn_compiler::KernelCommand* first,
                     std::span<const quarn_package::ProfileMetadata> common) {
  using quarn_package::ProfileStepKind;
  if (first == nullptr) {
    sink.add_row(low_bits(local_index), low_bits(phase), 0, ProfileStepKind::Idle,
                 format_into(scratch.operation, "idle compute op {}", op.index), "");
    sink.add_boolean("active", false);
    return;
  }
  const auto& key = first->specialization;
  sink.add_row(low_bits(local_index), low_bits(phase), 0, ProfileStepKind::Idle,
               DerivedText{IDLE_OPERATION,
                           key.operation,
                           key.role,
                           {},
                           [&] {
                             return format_into(scratch.operation, "idle during {} ({})",
                                                key.operation, key.role);
                           }},
               "");
  sink.add_boolean("active", false);
  sink.add_text("scheduled_kernel", StableText{key.operation});
  sink.add_text("scheduled_role", StableText{key.role});
  sink.add_text("scheduled_shape", shape_of(scratch.value, key.shape));
  // Looked up by their characters: a scan builds them afresh for every step.
  for (const auto& entry : common) {
    sink.add_text(std::string_view(entry.name), std::string_view(entry.value));
  }
}

// What an exchange step of one tile describes: its sends and receives in transfer order, and the
// command that follows the exchange, if any.
struct ExchangeFacts {
  std::vector<const quarn_compiler::Transfer*> sends;
  std::vector<const quarn_compiler::Transfer*> receives;
  const quarn_compiler::KernelCommand* next = nullptr;
};

// Whether the synchronization step keeps the exchange entry "next_{name}" of the next command's
// metadata: "next_kernel", "next_role" and "next_layer..." are kept.
[[nodiscard]] inline bool synchronization_keeps_next(std::string_view name) {
  return name == "kernel" || name == "role" || name.starts_with("layer");
}

// The exchange step's operation, or with `prefix` "sync before " its synchronization step's.
template <class Add>
void with_exchange_operation(BuilderScratch& scratch, std::uint64_t phase,
                             const ExchangeFacts& facts, bool synchronization, Add&& add) {
  const std::string_view prefix = synchronization ? "sync before " : "";
  if (facts.next == nullptr) {
    return add(format_into(scratch.operation, "{}exchange phase {}", prefix, phase));
  }
  const auto& key = facts.next->specialization;
  add(DerivedText{
      static_cast<std::uint8_t>(synchronization ? SYNCHRONIZATION_OPERATION : EXCHANGE_OPERATION),
      key.operation,
      key.role,
      {},
      [&] {
        return format_into(scratch.operation, "{}exchange for {} ({})", prefix, key.operation,
                           key.role);
      }});
}

// The "next_" entries of an exchange step, or with `synchronization` the ones its
// synchronization step keeps.
template <class Sink>
void add_next_entries(Sink& sink, BuilderScratch& scratch, const ExchangeFacts& facts,
                      bool synchronization) {
  if (facts.next == nullptr) return;
  sink.add_text("next_kernel", StableText{facts.next->specialization.operation});
  sink.add_text("next_role", StableText{facts.next->specialization.role});
  for (const auto& [name, value] : facts.next->metadata) {
    if (name == "label" || (synchronization && !synchronization_keeps_next(name))) continue;
    sink.add_text(
        DerivedText{
            NEXT_NAME, name, {}, {}, [&] { return format_into(scratch.name, "next_{}", name); }},
        StableText{value});
  }
}

// The `Exchange` step of a tile. Without `list_transfers`, the "send_{i}" and "receive_{i}"
// entries are left out: the step `compact_exchange_profile` leaves.
template <class Sink>
void build_exchange_step(Sink& sink, BuilderScratch& scratch, std::uint64_t local_index,
                         std::uint64_t phase, std::uint64_t epoch, bool active,
                         const ExchangeFacts& facts, bool list_transfers) {
  with_exchange_operation(scratch, phase, facts, false, [&](const auto& operation) {
    sink.add_row(static_cast<std::uint32_t>(local_index), static_cast<std::uint32_t>(phase),
                 static_cast<std::uint32_t>(epoch), quarn_package::ProfileStepKind::Exchange,
                 operation, "");
  });
  // Byte sums of at most 2^64 / 2^32 transfers cannot overflow 64 bits.
  const auto byte_sum = [](std::span<const quarn_compiler::Transfer* const> transfers) {
    std::uint64_t sum = 0;
    for (const auto* transfer : transfers) sum += transfer->bytes;
    return sum;
  };
  sink.add_boolean("active", active);
  sink.add_unsigned("send_count", std::uint64_t{facts.sends.size()});
  sink.add_unsigned("receive_count", std::uint64_t{facts.receives.size()});
  sink.add_unsigned("send_bytes", byte_sum(facts.sends));
  sink.add_unsigned("receive_bytes", byte_sum(facts.receives));
  for (std::size_t i = 0; list_transfers && i < facts.sends.size(); ++i) {
    const auto& send = *facts.sends[i];
    with_indexed_name(SEND_NAMES, scratch.name, "send_", i, "", [&](const auto& name) {
      sink.add_transfer(
          name, MetadataType::Send,
          TransferValue{
              .tensor = send.tensor.index, .tile = send.destination_tile, .bytes = send.bytes});
    });
  }
  for (std::size_t i = 0; list_transfers && i < facts.receives.size(); ++i) {
    const auto& receive = *facts.receives[i];
    with_indexed_name(RECEIVE_NAMES, scratch.name, "receive_", i, "", [&](const auto& name) {
      sink.add_transfer(
          name, MetadataType::Receive,
          TransferValue{
              .tensor = receive.tensor.index, .tile = receive.source_tile, .bytes = receive.bytes});
    });
  }
  add_next_entries(sink, scratch, facts, false);
}

// The `Synchronization` step before the exchange step of the same arguments: "sync before" its
// operation, keeping only "active", "next_kernel", "next_role" and "next_layer..." entries.
template <class Sink>
void build_synchronization_step(Sink& sink, BuilderScratch& scratch, std::uint64_t local_index,
                                std::uint64_t phase, std::uint64_t epoch, bool active,
                                const ExchangeFacts& facts) {
  with_exchange_operation(scratch, phase, facts, true, [&](const auto& operation) {
    sink.add_row(static_cast<std::uint32_t>(local_index), static_cast<std::uint32_t>(phase),
                 static_cast<std::uint32_t>(epoch), quarn_package::ProfileStepKind::Synchronization,
                 operation, "");
  });
  sink.add_boolean("active", active);
  add_next_entries(sink, scratch, facts, true);
}

}  // namespace quarn_runtime::detail
