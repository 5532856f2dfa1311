#pragma once

namespace quarn::detail {

// A visitor built from lambdas, one per variant alternative.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace quarn::detail
