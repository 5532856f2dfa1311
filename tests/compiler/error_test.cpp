/*
 * Checks the three forms of CompileError. Memory and graph errors built from a string carry a
 * prefixed message, a Name("text") debug form and a null cause. An exchange error wraps an
 * ExchangeError, shows its text and returns it through cause().
 */
#include <gtest/gtest.h>

#include "quarn/compiler/error.hpp"

namespace quarn_compiler {
namespace {

using quarn_exchange::ExchangeError;

TEST(CompileError, DisplaysDebugsAndReportsItsCause) {
  const auto memory = CompileError::memory("no 64-byte region in SRAM arena");
  EXPECT_EQ(memory.message(), "SRAM allocation failed: no 64-byte region in SRAM arena");
  EXPECT_EQ(memory.debug(), "Memory(\"no 64-byte region in SRAM arena\")");
  EXPECT_EQ(memory.cause(), nullptr);

  const auto graph = CompileError::graph("tensor 3 has no layout");
  EXPECT_EQ(graph.message(), "invalid graph: tensor 3 has no layout");
  EXPECT_EQ(graph.debug(), "Graph(\"tensor 3 has no layout\")");
  EXPECT_EQ(graph.cause(), nullptr);

  const CompileError exchange{CompileError::Exchange{ExchangeError{ExchangeError::Tile{1472}}}};
  EXPECT_EQ(exchange.message(), "exchange lowering failed: logical tile 1472 is out of range");
  EXPECT_EQ(exchange.debug(), "Exchange(Tile(1472))");
  // ASSERT ends the test before a null cause could be dereferenced.
  ASSERT_NE(exchange.cause(), nullptr);
  EXPECT_EQ(*exchange.cause(), ExchangeError{ExchangeError::Tile{1472}});
}

}  // namespace
}  // namespace quarn_compiler
