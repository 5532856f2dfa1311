// The fixed catalogue, generated from checks.def: each entry pairs a check's registered name,
// "scope::function", with the function that checks/ defines and the place of its definition.

#include "catalogue.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "checks.hpp"

// The registered name of the check `function` in `scope`.
#define QUARN_CHECK_NAME(scope, function) #scope "::" #function

namespace quarn_selfcheck {
namespace {

constexpr std::array NAMES{
#define QUARN_CHECK(scope, function) std::string_view(QUARN_CHECK_NAME(scope, function)),
#include "checks.def"
#undef QUARN_CHECK
};

// Strictly increasing, so also free of duplicates.
static_assert(std::ranges::adjacent_find(NAMES, std::greater_equal<>()) == NAMES.end(),
              "checks.def must list the checks in byte order of their registered names");

}  // namespace

std::span<const Check* const> catalogue() noexcept {
  // Built on first use: the places of definition are constants of other files.
  static const std::array<Check, NAMES.size()> checks{
#define QUARN_CHECK(scope, function) \
  Check(QUARN_CHECK_NAME(scope, function), &scope::function, scope::function##_location),
#include "checks.def"
#undef QUARN_CHECK
  };
  static const std::array<const Check*, NAMES.size()> entries = [] {
    std::array<const Check*, NAMES.size()> pointers{};
    for (std::size_t i = 0; i < checks.size(); ++i) pointers[i] = &checks[i];
    return pointers;
  }();
  return entries;
}

}  // namespace quarn_selfcheck
