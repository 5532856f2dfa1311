// Allocation validation against the plain reference (the same verdict and message) and against a
// brute-force model: a schedule validates exactly when no allocation has a bad tile or end, every
// live alias is backed through a chain that reaches a `Home` without going through itself, and no
// two live checked allocations share a byte and a phase; an overlap reported is one of the pairs
// that really conflict.
//
// Input: tile count, then allocations (tensor, tile, address, size, live range, kind).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "fuzz/fuzz_input.hpp"
#include "quarn/compiler/schedule.hpp"
#include "reference/validate_allocations_reference.hpp"

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::TensorId;

constexpr std::uint64_t TOP = std::uint64_t{1} << 32;

std::uint64_t end_of(const Allocation& a) {
  return std::uint64_t{a.address} + a.size;
}

bool live(const Allocation& a) {
  return a.size != 0 && a.live_from < a.live_until;
}

const AllocationKind::HomeAlias* alias_of(const Allocation& a) {
  return std::get_if<AllocationKind::HomeAlias>(&a.kind.value);
}

// Whether a chain of covering allocations, each of the previous one's source on its tile, leads
// from alias `i` to a `Home`: plain reachability, so an alias never backs itself.
bool backed(const std::vector<Allocation>& all, std::size_t i) {
  std::vector<bool> seen(all.size(), false);
  std::vector<std::size_t> todo{i};
  seen[i] = true;
  while (!todo.empty()) {
    const auto& alias = all[todo.back()];
    todo.pop_back();
    for (std::size_t c = 0; c < all.size(); ++c) {
      const auto& home = all[c];
      if (seen[c] || home.tensor != alias_of(alias)->source || home.tile != alias.tile ||
          !home.kind.has_home_address() || home.address > alias.address ||
          std::min(end_of(home), TOP - 1) < end_of(alias) || home.live_from > alias.live_from ||
          home.live_until < alias.live_until) {
        continue;
      }
      if (home.kind.is_home()) return true;
      seen[c] = true;
      todo.push_back(c);
    }
  }
  return false;
}

std::string overlap(const Allocation& a, const Allocation& b) {
  return fmt::format(
      "SRAM allocation failed: live tensors {} ({}; ) and {} ({}; ) overlap on tile {}: "
      "0x{:x}..0x{:x} at phases {}..{} and 0x{:x}..0x{:x} at phases {}..{}",
      a.tensor.index, fmt::streamed(a.kind), b.tensor.index, fmt::streamed(b.kind), a.tile,
      a.address, end_of(a), a.live_from, a.live_until, b.address, end_of(b), b.live_from,
      b.live_until);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  quarn_compiler::Schedule schedule;
  schedule.tile_count = static_cast<std::uint16_t>(1 + in.below(2));
  for (unsigned i = in.below(10); i > 0; --i) {
    Allocation a{.tensor = TensorId{in.below(5)},
                 .tile = static_cast<std::uint16_t>(in.below(schedule.tile_count + 1U)),
                 .address = in.address({0x100, 0xFFFFFF00}, 16),
                 .size = in.below(4) == 0 ? in.size() : in.below(5) * 0x10,
                 .live_from = in.below(5),
                 .live_until = in.phase(6)};
    switch (in.below(4)) {
      case 0:
      case 1:
        a.kind = {AllocationKind::HomeAlias{.source = TensorId{in.below(5)}}};
        break;
      case 2:
        a.kind = {AllocationKind::ExchangeStaging{.phase = in.below(5)}};
        break;
      default:
        break;
    }
    schedule.allocations.push_back(a);
  }

  const auto valid = schedule.validate_allocations();
  const auto expected = quarn_reference::validate_allocations(schedule);
  if (valid.has_value() != expected.has_value()) std::abort();
  if (!valid && valid.error().message() != expected.error().message()) std::abort();

  const auto& all = schedule.allocations;
  bool bad_input = false;
  bool unbacked = false;
  std::vector<std::string> conflicts;
  for (std::size_t i = 0; i < all.size(); ++i) {
    bad_input = bad_input || all[i].tile >= schedule.tile_count || end_of(all[i]) >= TOP;
    if (!live(all[i])) continue;
    if (alias_of(all[i]) != nullptr) {
      unbacked = unbacked || !backed(all, i);
      continue;
    }
    for (std::size_t j = 0; j < all.size(); ++j) {
      const auto& b = all[j];
      if (j == i || !live(b) || alias_of(b) != nullptr || b.tile != all[i].tile) continue;
      if (all[i].address < end_of(b) && b.address < end_of(all[i]) &&
          all[i].live_from < b.live_until && b.live_from < all[i].live_until) {
        conflicts.push_back(overlap(all[i], b));
      }
    }
  }
  const bool model_valid = !bad_input && !unbacked && conflicts.empty();
  if (valid.has_value() != model_valid) std::abort();
  if (!valid && valid.error().message().starts_with("SRAM allocation failed: live tensors") &&
      std::ranges::find(conflicts, valid.error().message()) == conflicts.end()) {
    std::abort();
  }
  return 0;
}
