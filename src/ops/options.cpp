/*
 * Parses and checks command-line option values against an OptionSpec. It handles unsigned numbers
 * in decimal or 0x hex with range and power-of-two checks, words from a fixed list returned as
 * their index, and exact decimal percentages. decimal_digits splits text into a digit string and a
 * power of ten without floating point. parse_percent normalises that pair into a Percent of units
 * at a number of decimals. Every refusal is a Usage error that shows the input through
 * printable_text.
 */
#include "quarn/ops/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <string>

#include "quarn/io/error.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_ops {
namespace {

using quarn_runtime::Percent;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "{digits}[.{digits}]" with an optional "e[+-]{digits}" when `exponent` is set, as the digits of
// the value and the power of ten that scales them; nothing when the text is not of that form.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;  // value = digits * 10^exponent
};

// Example: with exponent set, "12.50e1" gives digits "1250" and exponent -2+1 = -1, that is 125.0;
// ".5", "5.", "1e" and a leading sign are all rejected.
std::optional<DecimalDigits> decimal_digits(std::string_view text, bool exponent) {
  DecimalDigits out;
  std::size_t i = 0;
  // Appends the longest run of digits starting at i to `into`, advances i past it, and reports
  // whether at least one digit was read.
  const auto run = [&](std::string& into) {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) into += text[i++];
    return i > start;
  };
  if (!run(out.digits)) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t before = out.digits.size();
    if (!run(out.digits)) return std::nullopt;
    // Each fraction digit lowers the exponent by one, so "3.25" becomes "325" with exponent -2.
    out.exponent -= static_cast<int>(out.digits.size() - before);
  }
  if (exponent && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::string power;
    // Capping the power at four digits keeps stoi within int, so it cannot throw.
    if (!run(power) || power.size() > 4) return std::nullopt;
    const int value = std::stoi(power);
    out.exponent += negative ? -value : value;
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

}  // namespace

std::string command_flag(const OptionSpec& spec) {
  std::string flag = "--" + std::string(spec.name);
  // Option names use underscores and flags use dashes, so "max_rows" becomes "--max-rows".
  std::ranges::replace(flag, '_', '-');
  return flag;
}

std::string range_text(const OptionSpec& spec) {
  return spec.hex ? fmt::format("0x{:x} to 0x{:x}", spec.min, spec.max)
                  : fmt::format("{} to {}", spec.min, spec.max);
}

Result<std::uint64_t> check_unsigned(const OptionSpec& spec, std::uint64_t value,
                                     std::string_view shown, bool in_range) {
  // in_range false covers text that did not parse, so unparsable and out-of-range values share one
  // message.
  if (!in_range || value < spec.min || value > spec.max) {
    return std::unexpected(Error::usage(fmt::format(
        "{} is not a number from {}", quarn_io::printable_text(shown, true), range_text(spec))));
  }
  if (spec.power_of_two && !std::has_single_bit(value)) {
    return std::unexpected(Error::usage(fmt::format("{} is not a power of two", value)));
  }
  return value;
}

Result<std::uint64_t> parse_unsigned(const OptionSpec& spec, std::string_view text) {
  // At least one character must follow the prefix: a bare "0x" is read as decimal and then fails
  // at the 'x'.
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* const first = text.data() + (prefixed ? 2 : 0);
  const char* const last = text.data() + text.size();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, prefixed ? 16 : 10);
  // from_chars takes no sign, so "-1" and "+1" fail here too.
  const bool read = first != last && error == std::errc() && end == last;
  return check_unsigned(spec, value, text, read);
}

Result<std::size_t> parse_word(const OptionSpec& spec, std::string_view text) {
  const auto found = std::ranges::find(spec.words, text);
  if (found != spec.words.end()) {
    // The result is the word's position in spec.words; with duplicate words the first match wins.
    return static_cast<std::size_t>(found - spec.words.begin());
  }
  return std::unexpected(
      Error::usage(fmt::format("\"{}\" is not one of {}", quarn_io::printable_text(text, true),
                               fmt::join(spec.words, "|"))));
}

Result<Percent> parse_percent(const OptionSpec&, std::string_view text, bool exponent) {
  const auto refuse = [&] {
    return std::unexpected(Error::usage(fmt::format(
        "{} is not a percentage in decimal from 0 to {} with at most {} decimals",
        quarn_io::printable_text(text, true), Percent::MAX_WHOLE, Percent::MAX_DECIMALS)));
  };
  auto digits = decimal_digits(text, exponent);
  if (!digits) return refuse();
  // Trailing zeros of the fraction and leading zeros change nothing.
  while (digits->exponent < 0 && digits->digits.size() > 1 && digits->digits.back() == '0') {
    digits->digits.pop_back();
    ++digits->exponent;
  }
  const auto leading = digits->digits.find_first_not_of('0');
  digits->digits.erase(0, leading == std::string::npos ? digits->digits.size() : leading);
  // Any all-zero text, such as "0.000", becomes the zero Percent whatever its decimals.
  if (digits->digits.empty()) return Percent{};
  // value = digits * 10^exponent: as units at max(0, -exponent) decimals.
  const int decimals = std::max(0, -digits->exponent);
  if (decimals > Percent::MAX_DECIMALS) return refuse();
  // A positive exponent appends zeros, so "1.5e2" (digits "15", exponent 1) becomes units "150" at
  // 0 decimals.
  std::string units =
      digits->digits + std::string(static_cast<std::size_t>(std::max(0, digits->exponent)), '0');
  // At most MAX_WHOLE (10 digits) before the point and MAX_DECIMALS after it: 19 digits fit.
  if (units.size() > 19) return refuse();
  std::uint64_t value = 0;
  // The digit count is bounded above, so this parse cannot overflow and its result needs no check.
  std::from_chars(units.data(), units.data() + units.size(), value);
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // The whole part value/scale must not exceed MAX_WHOLE, and at exactly MAX_WHOLE no fraction may
  // follow; for example, units 125 at 1 decimal is 12.5.
  if (value / scale > Percent::MAX_WHOLE ||
      (value / scale == Percent::MAX_WHOLE && value % scale != 0)) {
    return refuse();
  }
  return Percent{.units = value, .decimals = static_cast<std::uint8_t>(decimals)};
}

unsigned worker_threads(std::uint64_t requested) noexcept {
  const unsigned hardware = quarn_runtime::hardware_threads();
  // Zero asks for every hardware thread, and a larger request is lowered to the hardware count, so
  // the result never exceeds hardware_threads().
  return requested == 0 || requested > hardware ? hardware : static_cast<unsigned>(requested);
}

}  // namespace quarn_ops
