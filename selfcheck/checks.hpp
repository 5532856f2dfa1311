#pragma once

// The checks of the catalogue, declared from checks.def, and the macro that defines one. A check
// file includes this header and defines each of its checks in the namespace checks.def names:
//
//   QUARN_SELFCHECK_DEFINE(name_of_check) {
//     ...
//   }
//
// A check defined but missing from checks.def has no previous declaration, which the catalogue's
// build reports (-Wmissing-declarations); one listed but not defined fails to link.

#include <source_location>

#include "harness.hpp"

namespace quarn_selfcheck {

#define QUARN_CHECK(scope, function)                     \
  namespace scope {                                      \
  void function();                                       \
  extern const std::source_location function##_location; \
  }
#include "checks.def"
#undef QUARN_CHECK

}  // namespace quarn_selfcheck

// Defines the check `function`: a function of no arguments that passes by returning normally,
// and, beside it, the place of its definition, which the catalogue keeps with the check.
#define QUARN_SELFCHECK_DEFINE(function)                                                      \
  constinit const std::source_location function##_location = std::source_location::current(); \
  void function()
