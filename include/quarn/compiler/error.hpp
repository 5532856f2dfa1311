#pragma once

#include <iosfwd>
#include <string>
#include <variant>

#include "quarn/exchange.hpp"

namespace quarn_compiler {

// The error of compiler-module operations.
struct CompileError {
  // Displays as "invalid graph: {message}".
  struct Graph {
    std::string message;
    friend bool operator==(const Graph&, const Graph&) = default;
  };
  // Displays as "SRAM allocation failed: {message}".
  struct Memory {
    std::string message;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  // Displays as "exchange lowering failed: {error}"; the wrapped error is the cause.
  struct Exchange {
    quarn_exchange::ExchangeError error;
    friend bool operator==(const Exchange&, const Exchange&) = default;
  };

  std::variant<Graph, Memory, Exchange> value;

  [[nodiscard]] static CompileError graph(std::string message) {
    return CompileError{Graph{std::move(message)}};
  }
  [[nodiscard]] static CompileError memory(std::string message) {
    return CompileError{Memory{std::move(message)}};
  }

  // Display text.
  [[nodiscard]] std::string message() const;
  // Debug form: the variant name and the payload's debug form, such as `Graph("bad")`.
  [[nodiscard]] std::string debug() const;
  // The underlying cause: the wrapped error of `Exchange`, none otherwise.
  [[nodiscard]] const quarn_exchange::ExchangeError* cause() const noexcept;

  friend bool operator==(const CompileError&, const CompileError&) = default;
};

std::ostream& operator<<(std::ostream& out, const CompileError& error);

}  // namespace quarn_compiler
