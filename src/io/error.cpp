#include "quarn/io/error.hpp"

#include <ostream>

#include "common/debug_list.hpp"

namespace quarn_io {

std::string Error::message() const {
  if (pointer_.empty()) return file_ + ": " + what_;
  return file_ + ": " + pointer_ + ": " + what_;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return quarn::detail::write_quoted(out << "Error(", error.message()) << ')';
}

}  // namespace quarn_io
