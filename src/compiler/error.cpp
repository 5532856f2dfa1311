/*
 * CompileError holds one of three failures: graph, memory or exchange. message gives a readable
 * sentence for each kind. debug gives a constructor-like form with the text quoted, and operator<<
 * streams that form. cause exposes the wrapped exchange error when there is one.
 */
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "common/debug_list.hpp"
#include "common/overloaded.hpp"
#include "quarn/compiler/error.hpp"

namespace quarn_compiler {

using quarn::detail::Overloaded;

std::string CompileError::message() const {
  return std::visit(
      Overloaded{
          [](const Graph& e) { return fmt::format("invalid graph: {}", e.message); },
          [](const Memory& e) { return fmt::format("SRAM allocation failed: {}", e.message); },
          [](const Exchange& e) {
            // The nested exchange error supplies its own message, so the reason it reports appears
            // inside this one.
            return fmt::format("exchange lowering failed: {}", e.error.message());
          },
      },
      value);
}

std::string CompileError::debug() const {
  std::ostringstream out;
  std::visit(Overloaded{
                 [&](const Graph& e) { quarn::detail::write_quoted(out << "Graph(", e.message); },
                 [&](const Memory& e) { quarn::detail::write_quoted(out << "Memory(", e.message); },
                 [&](const Exchange& e) { out << "Exchange(" << e.error.debug(); },
             },
             value);
  // The three branches leave their parenthesis open; this one line closes it for all of them.
  out << ')';
  return out.str();
}

const quarn_exchange::ExchangeError* CompileError::cause() const noexcept {
  // get_if yields null for graph and memory errors, so only exchange errors have a cause. The
  // returned pointer is valid only while this error lives.
  const auto* exchange = std::get_if<Exchange>(&value);
  return exchange != nullptr ? &exchange->error : nullptr;
}

std::ostream& operator<<(std::ostream& out, const CompileError& error) {
  return out << error.debug();
}

}  // namespace quarn_compiler
