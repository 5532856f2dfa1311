/*
 * Checks that the numeric and placement helpers reject out-of-domain input instead of wrapping,
 * dividing by zero or returning a wrong value. First it compares rounding near 2^32 across the
 * checked, saturating and placement forms. Then it runs a table of calls that each break a
 * precondition and must throw std::logic_error with an exact message. Finally it shows that a
 * failed relocation leaves its address as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_runtime {
namespace {

using quarn::AddressRange;

// Rounding near 2^32 never lands below its input: it reaches the top (saturating) or reports that
// it does not fit (checked). Only the described placement::align_up keeps its clamped value.
TEST(HostileInputs, RoundingNearTheTop) {
  constexpr std::uint32_t top = 0xFFFFFFFF;
  // Rounding 0xFFFFFF01 to 0x100 needs 2^32, so checked rounding gives nullopt and saturating
  // rounding gives 0xFFFFFFFF. Because 0xFFFFFFFF = 3 × 0x55555555, 0xFFFFFFFD rounds up exactly
  // to the top.
  EXPECT_EQ(quarn::checked_align_up(0xFFFFFF01U, 0x100U), std::nullopt);
  EXPECT_EQ(quarn::checked_align_up(0xFFFFFF00U, 0x100U), 0xFFFFFF00U);
  EXPECT_EQ(quarn::checked_align_up(10U, 3U), 12U);  // any positive alignment
  EXPECT_EQ(quarn::checked_align_up(0xFFFFFFFDU, 3U), top);
  EXPECT_EQ(quarn::saturating_align_up(0xFFFFFF01U, 0x100U), top);
  EXPECT_EQ(quarn::saturating_align_up(0xFFFFFFF0U, 0x4000U), top);
  EXPECT_EQ(placement::align_up(0xFFFFFF01U, 0x100U), 0xFFFFFF00U);
}

// A broken precondition of a public helper throws std::logic_error with its message instead of
// dividing by zero, wrapping or answering with a wrong value.
TEST(HostileInputs, BrokenPreconditionsThrowLogicError) {
  // Tensor 4's range [0x100, 0x200) moves to start at 0xFFFFFF80. Address 0x180 is 0x80 into the
  // range, so it would land on 0xFFFFFF80 + 0x80 = 2^32.
  const std::vector<RelocationRecord> past_top{{.tensor = quarn_compiler::TensorId{4},
                                                .tile = 0,
                                                .old_start = 0x100,
                                                .old_end = 0x200,
                                                .new_start = 0xFFFFFF80}};
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const std::string not_power_of_two = "alignment must be a power of two";
  const Case cases[] = {
      {"div_ceil by 0", [] { (void)quarn::div_ceil(7U, 0U); }, "division by zero"},
      {"F143 blocks of 0 values", [] { (void)blocked_data::f143_block_count(16, 0); },
       "F143 block size must be non-zero"},
      {"checked_align_up to 0", [] { (void)quarn::checked_align_up(5U, 0U); },
       "alignment must be non-zero"},
      {"saturating_align_up to 0", [] { (void)quarn::saturating_align_up(5U, 0U); },
       "alignment must be non-zero"},
      {"align_down_pow2 to 0", [] { (void)quarn::align_down_pow2(5U, 0U); }, not_power_of_two},
      {"align_down_pow2 to 3", [] { (void)quarn::align_down_pow2(5U, 3U); }, not_power_of_two},
      {"placement::align_up to 0", [] { (void)placement::align_up(5, 0); }, not_power_of_two},
      {"placement::align_up to 0x300", [] { (void)placement::align_up(5, 0x300); },
       not_power_of_two},
      {"align_up to 0", [] { (void)align_up(5, 0); }, not_power_of_two},
      {"align_up to 6", [] { (void)align_up(5, 6); }, not_power_of_two},
      {"align_down to 0x3000", [] { (void)align_down(0x5000, 0x3000); }, not_power_of_two},
      {"vx40 logical tile 1472", [] { (void)quarn_exchange::vx40_logical_to_physical(1472); },
       "logical tile 1472 is out of range"},
      {"relocation past 2^32",
       [&] {
         std::uint32_t address = 0x180;
         relocate_literal_address(0, address, past_top);
       },
       "relocation of tensor 4 on tile 0 moves address 0x180 past the 32-bit address space"},
  };
  // A call that returns triggers ADD_FAILURE. An exception not derived from std::logic_error
  // escapes the try and fails the test too.
  for (const auto& [name, call, message] : cases) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  // The address that cannot move stays as it was; the last valid tile still maps.
  std::uint32_t address = 0x180;
  // The failed relocation leaves the caller's address at 0x180, not partly updated.
  EXPECT_THROW(relocate_literal_address(0, address, past_top), std::logic_error);
  EXPECT_EQ(address, 0x180U);
  EXPECT_EQ(quarn_exchange::vx40_logical_to_physical(1471),
            quarn_exchange::Topology::vx40().logical_to_physical.back());
}

}  // namespace
}  // namespace quarn_runtime
