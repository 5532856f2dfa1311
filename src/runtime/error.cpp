/*
 * Writes an Error as "Error(", then its quoted message, then a closing parenthesis.
 */
#include "quarn/runtime/error.hpp"

#include <ostream>

#include "common/debug_list.hpp"

namespace quarn_runtime {

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return quarn::detail::write_quoted(out << "Error(", error.message()) << ')';
}

}  // namespace quarn_runtime
