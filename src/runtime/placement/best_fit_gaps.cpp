#include "best_fit_gaps.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "quarn/arithmetic.hpp"

namespace quarn_runtime {

namespace detail {

namespace {

// Index entries order by usable length, then by gap position: the key packs both in one word.
constexpr std::uint64_t entry(std::uint32_t length, std::uint32_t position) noexcept {
  return (std::uint64_t{length} << 32U) | position;
}

}  // namespace

BestFitGaps::BestFitGaps(std::vector<quarn::AddressRange> gaps, std::uint32_t alignment)
    : gaps_(std::move(gaps)), alignment_(alignment) {
  by_length_.reserve(gaps_.size());
  for (std::uint32_t position = 0; position < gaps_.size(); ++position) {
    const auto& gap = gaps_[position];
    if (gap.start > gap.end || (position > 0 && gaps_[position - 1].end > gap.start)) {
      ascending_ = false;
    }
    if (const auto length = usable_length(gap)) by_length_.push_back(entry(*length, position));
  }
  std::ranges::sort(by_length_);
}

std::optional<std::uint32_t> BestFitGaps::usable_length(const quarn::AddressRange& gap) const {
  // A gap whose start cannot be aligned inside it holds nothing, not even an empty object.
  const auto aligned = quarn::checked_align_up(gap.start, alignment_);
  if (!aligned || *aligned > gap.end) return std::nullopt;
  return gap.end - *aligned;
}

std::optional<BestFitGaps::Placement> BestFitGaps::take(std::uint32_t size) {
  const auto tightest = std::ranges::lower_bound(by_length_, entry(size, 0));
  if (tightest == by_length_.end()) return std::nullopt;
  const auto position = static_cast<std::uint32_t>(*tightest & 0xFFFFFFFFU);
  auto& gap = gaps_[position];
  // The index holds only gaps whose aligned start exists and leaves at least `size` bytes.
  const std::uint32_t address = *quarn::checked_align_up(gap.start, alignment_);
  gap.start = address + size;
  const auto length = usable_length(gap);
  if (!length) {
    by_length_.erase(tightest);
    return Placement{.address = address, .gap = position};
  }
  // The gap only shrinks, so its entry moves towards the front: shift the entries between its
  // new place and its old one up by one.
  const std::uint64_t moved = entry(*length, position);
  const auto destination = std::lower_bound(by_length_.begin(), tightest, moved);
  std::move_backward(destination, tightest, std::next(tightest));
  *destination = moved;
  return Placement{.address = address, .gap = position};
}

std::uint64_t BestFitGaps::free_bytes() const noexcept {
  return std::accumulate(
      gaps_.begin(), gaps_.end(), std::uint64_t{0},
      [](std::uint64_t sum, const quarn::AddressRange& gap) { return sum + gap.size(); });
}

std::uint32_t BestFitGaps::largest_gap() const noexcept {
  std::uint32_t largest = 0;
  for (const auto& gap : gaps_) largest = std::max(largest, gap.size());
  return largest;
}

}  // namespace detail

}  // namespace quarn_runtime
