/*
 * Turns an allocation into its byte range [address, address + size), failing instead of wrapping
 * when the end overflows.
 */
#include "quarn/runtime/placement/tile_addresses.hpp"

#include "quarn/arithmetic.hpp"

namespace quarn_runtime {

Result<quarn::AddressRange> allocation_range(const quarn_compiler::Allocation& allocation) {
  const auto end = quarn::checked_add(allocation.address, allocation.size);
  if (!end) return fail("allocation address overflow");
  return quarn::AddressRange{allocation.address, *end};
}

}  // namespace quarn_runtime
