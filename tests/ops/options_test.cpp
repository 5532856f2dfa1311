/*
 * Tests how option texts are parsed and spelled: unsigned numbers in decimal or 0x hexadecimal
 * within each spec's range or power-of-two rule, words from a declared list, exact decimal
 * percentages, command-line flags, and the worker thread count. Every refusal is a usage error
 * whose message repeats the text as given.
 */
#include "quarn/ops/options.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn_ops {
namespace {

using quarn_runtime::Percent;

TEST(Options, UnsignedTextsAreDecimalOrHexadecimalInRange) {
  struct Case {
    const OptionSpec* spec;
    std::string text;
    std::uint64_t value;  // 0 with an error
    std::string error;
  };
  // Signs, exponents and the empty text are refused like out-of-range values; 2^64 exceeds the
  // uint64 range, and RUNTIME_END states its bounds in hexadecimal.
  const Case cases[] = {
      {&option::SIZE, "4096", 4096, ""},
      {&option::SIZE, "0x1000", 4096, ""},
      {&option::SIZE, "0", 0, "0 is not a number from 1 to 4294967295"},
      {&option::SIZE, "-1", 0, "-1 is not a number from 1 to 4294967295"},
      {&option::SIZE, "+1", 0, "+1 is not a number from 1 to 4294967295"},
      {&option::SIZE, "1e3", 0, "1e3 is not a number from 1 to 4294967295"},
      {&option::SIZE, "", 0, " is not a number from 1 to 4294967295"},
      {&option::RUNTIME_END, "0x100", 0, "0x100 is not a number from 0x58000 to 0xe8000"},
      {&option::ALIGNMENT, "3", 0, "3 is not a power of two"},
      {&option::ALIGNMENT, "0x40", 64, ""},
      {&option::CLOCK_HZ, "18446744073709551616", 0,
       "18446744073709551616 is not a number from 0 to 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec->name) + " " + c.text);
    const auto parsed = parse_unsigned(*c.spec, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.value);
    } else {
      ASSERT_FALSE(parsed.has_value());
      // Comparing whole Errors checks the usage kind as well as the message.
      EXPECT_EQ(parsed.error(), Error::usage(c.error));
    }
  }
}

TEST(Options, WordsAreExactlyTheDeclaredOnes) {
  // The value is the word's position in graph|phase|step, so step is 2; matching is
  // case-sensitive.
  EXPECT_EQ(parse_word(option::GRANULARITY, "step"), 2U);
  EXPECT_EQ(parse_word(option::GRANULARITY, "Step").error().message(),
            "\"Step\" is not one of graph|phase|step");
}

TEST(Options, PercentagesArePlainDecimalsKeptExact) {
  constexpr std::string_view REFUSED =
      " is not a percentage in decimal from 0 to 1000000000 with at most 9 decimals";
  struct Case {
    std::string text;
    bool exponent;
    std::optional<Percent> value;
  };
  // Values keep their digits and decimals exactly, dropping trailing zeros (2.5000 is {25, 1}) and
  // accepting leading ones; at most 9 decimals and at most 1,000,000,000 are allowed. Exponents
  // are read only when the flag is set, and the result must still fall in that range.
  const Case cases[] = {
      {"0.3", false, Percent{3, 1}},
      {"2.996", false, Percent{2'996, 3}},
      {"2.5000", false, Percent{25, 1}},
      {"007", false, Percent{7, 0}},
      {"0", false, Percent{0, 0}},
      {"0.000000001", false, Percent{1, 9}},
      {"1000000000", false, Percent{1'000'000'000, 0}},
      {"1000000000.5", false, std::nullopt},
      {"0.0000000001", false, std::nullopt},
      {"1e1", false, std::nullopt},
      {"0x2", false, std::nullopt},
      {"nan", false, std::nullopt},
      {"inf", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"+1", false, std::nullopt},
      {".5", false, std::nullopt},
      {"5.", false, std::nullopt},
      {"", false, std::nullopt},
      // A float's shortest text, as Python hands it over.
      {"1e-05", true, Percent{1, 5}},
      {"2.5e+02", true, Percent{250, 0}},
      {"1e+20", true, std::nullopt},
      {"1e-10", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_percent(option::FAIL_ABOVE, c.text, c.exponent);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), c.text + std::string(REFUSED));
      EXPECT_EQ(parsed.error().kind(), ErrorKind::Usage);
    }
  }
}

TEST(Options, CommandFlagsSpellNamesWithDashes) {
  EXPECT_EQ(command_flag(option::FAIL_ABOVE), "--fail-above");
  EXPECT_EQ(command_flag(option::RUNTIME_END), "--runtime-end");
}

TEST(Options, ThreadsAreCappedAtTheHardware) {
  // Zero asks for the hardware count, which is at least one; larger requests are capped at it.
  const unsigned hardware = worker_threads(0);
  EXPECT_GE(hardware, 1U);
  EXPECT_EQ(worker_threads(1), 1U);
  EXPECT_EQ(worker_threads(1'000'000), hardware);
}

}  // namespace
}  // namespace quarn_ops
