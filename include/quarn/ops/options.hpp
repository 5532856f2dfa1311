#pragma once

// The options of the operations, declared once: name, kind, range, default and help text. The
// command builds its CLI11 options from these declarations and Python checks its keyword
// arguments against the same ones, so both faces take the same values, refuse the same values and
// word the refusal the same way (the reason; each face names the option in its own spelling:
// "--fail-above" or "profile_diff: fail_above").

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "quarn/device.hpp"
#include "quarn/ops/error.hpp"
#include "quarn/runtime/profile/percent.hpp"

namespace quarn_ops {

enum class OptionKind {
  // An unsigned integer from `min` to `max`: decimal, or 0x and hexadecimal digits on the command
  // line; an int (never a bool) in Python.
  Unsigned,
  // One of `words`, case and all.
  Word,
  // A percentage in plain decimal notation ("2", "0.3"), at most Percent::MAX_DECIMALS decimals and
  // at most Percent::MAX_WHOLE; no sign, exponent, hexadecimal, infinity or NaN. Python also takes
  // an int or a finite float, read as the shortest decimal that round-trips it (0.3 is "0.3").
  Percent,
  // Logical tiles such as "0-7,100".
  TileList,
  // A switch without a value.
  Flag,
  // Any text.
  Text,
};

struct OptionSpec {
  // As Python spells it; the command's long option is "--" and the name with '-' for '_'.
  std::string_view name;
  OptionKind kind = OptionKind::Unsigned;
  std::string_view help;
  // The range of an Unsigned option; `hex` shows it in hexadecimal, as addresses are written.
  std::uint64_t min = 0;
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  bool hex = false;
  // An Unsigned option that must be a power of two.
  bool power_of_two = false;
  // The words of a Word option, in the order help lists them.
  std::span<const std::string_view> words = {};
  // The default as help shows it; empty for a required option or one without a value.
  std::string_view default_text = {};
};

// "--fail-above" for "fail_above".
[[nodiscard]] std::string command_flag(const OptionSpec& spec);

// "1 to 4294967295", or "0x58000 to 0xe8000" for a hexadecimal range.
[[nodiscard]] std::string range_text(const OptionSpec& spec);

// An Unsigned option's value from its text on the command line. Fails with "{text} is not a
// number from {range}" or "{value} is not a power of two".
[[nodiscard]] Result<std::uint64_t> parse_unsigned(const OptionSpec& spec, std::string_view text);

// An Unsigned option's value given as a number. `shown` is the value as the caller wrote it, for
// the message: a Python int may be negative or wider than 64 bits (then `in_range` is false).
[[nodiscard]] Result<std::uint64_t> check_unsigned(const OptionSpec& spec, std::uint64_t value,
                                                   std::string_view shown, bool in_range = true);

// The index in `spec.words` of `text`. Fails with "\"{text}\" is not one of {a}|{b}|{c}".
[[nodiscard]] Result<std::size_t> parse_word(const OptionSpec& spec, std::string_view text);

// A Percent option's value. Fails with "{text} is not a percentage in decimal from 0 to
// 1000000000 with at most 9 decimals". With `exponent`, also takes the "1e-05" form that a
// float's shortest text may have (Python's floats), and nothing else more.
[[nodiscard]] Result<quarn_runtime::Percent> parse_percent(const OptionSpec& spec,
                                                           std::string_view text,
                                                           bool exponent = false);

// The options every face shares, by name.
namespace option {

inline constexpr std::string_view GRANULARITIES[] = {"graph", "phase", "step"};
inline constexpr std::string_view SUMMARY_VIEWS[] = {"region", "kernel", "phase", "tile"};

inline constexpr OptionSpec SIZE{.name = "size",
                                 .help = "Bytes to place, at least 1; 0x... or decimal",
                                 .min = 1,
                                 .max = std::numeric_limits<std::uint32_t>::max()};
inline constexpr OptionSpec RUNTIME_END{
    .name = "runtime_end",
    .help = "End of the runtime image, at most the end of tile memory; 0x... or decimal",
    .min = quarn::device::RUNTIME_IMAGE_BASE,
    .max = quarn::device::TILE_MEMORY_END,
    .hex = true,
    .default_text = "0x58000"};
inline constexpr OptionSpec TILE{.name = "tile",
                                 .help = "Plan for this logical tile only",
                                 .max = quarn::device::VX40_TILE_COUNT - 1};
inline constexpr OptionSpec ALIGNMENT{.name = "alignment",
                                      .help = "Power-of-two alignment",
                                      .min = 1,
                                      .max = std::uint64_t{1} << 31,
                                      .power_of_two = true,
                                      .default_text = "8"};
inline constexpr OptionSpec GRANULARITY{.name = "granularity",
                                        .kind = OptionKind::Word,
                                        .help = "graph, phase or step",
                                        .words = GRANULARITIES};
inline constexpr OptionSpec CLOCK_HZ{.name = "clock_hz", .help = "Tile clock frequency"};
inline constexpr OptionSpec TOP{
    .name = "top", .help = "Rows in the printed table", .default_text = "10"};
inline constexpr OptionSpec TILES{.name = "tiles",
                                  .kind = OptionKind::TileList,
                                  .help = "Logical tiles, such as 0-7,100 (default: every tile)"};
inline constexpr OptionSpec SUMMARY_VIEW{
    .name = "by",
    .kind = OptionKind::Word,
    .help = "The printed table: region, kernel, phase (critical tiles) or tile (default: region)",
    .words = SUMMARY_VIEWS,
    .default_text = "region"};
inline constexpr OptionSpec JSON{.name = "json", .kind = OptionKind::Flag};
inline constexpr OptionSpec FAIL_ABOVE{
    .name = "fail_above",
    .kind = OptionKind::Percent,
    .help =
        "Exit with 1 when the total cycles grew by more than PERCENT (decimal, such as 2.5); "
        "any growth from 0 cycles does"};
inline constexpr OptionSpec BLOCK_SIZE{
    .name = "block_size", .help = "Values per scale block", .min = 1};
// A checkpoint is quantized window by window, each a whole number of blocks: a block of at most
// 2^20 values keeps every window within a few MiB whatever the tensors' sizes.
inline constexpr OptionSpec CHECKPOINT_BLOCK_SIZE{.name = "block_size",
                                                  .help = "Values per scale block",
                                                  .min = 1,
                                                  .max = std::uint64_t{1} << 20,
                                                  .default_text = "32"};
inline constexpr OptionSpec INCLUDE{
    .name = "include",
    .kind = OptionKind::Text,
    .help =
        "Quantize the float32, float16 and bfloat16 tensors whose names match this shell "
        "pattern (repeatable; default: those of two or more dimensions)"};
inline constexpr OptionSpec EXCLUDE{
    .name = "exclude",
    .kind = OptionKind::Text,
    .help = "Copy the tensors whose names match this shell pattern unchanged (repeatable)"};
inline constexpr std::string_view CHECKPOINT_DTYPES[] = {"F32", "F16", "BF16"};
inline constexpr OptionSpec CHECKPOINT_DTYPE{
    .name = "dtype",
    .kind = OptionKind::Word,
    .help =
        "The dtype of the decoded tensors: F32, F16 or BF16 (default: each tensor's dtype "
        "before quantization)",
    .words = CHECKPOINT_DTYPES};
inline constexpr OptionSpec EXAMPLE_TILES{.name = "tiles",
                                          .help = "Tiles of the vx40 device to use",
                                          .min = 1,
                                          .max = quarn::device::VX40_TILE_COUNT,
                                          .default_text = "1472"};
// The example is built whole before it is written, at about 6 MB of memory and 4 MB of files per
// layer on the full chip: 100 layers stay within a gigabyte.
inline constexpr OptionSpec EXAMPLE_LAYERS{
    .name = "layers", .help = "Encoder layers", .min = 1, .max = 100, .default_text = "24"};
// The command's --threads and Python's `threads`: 0 for every hardware thread; more than the
// hardware has run as many as it has.
inline constexpr OptionSpec THREADS{.name = "threads",
                                    .help =
                                        "Worker threads: 0 for every hardware thread; more than "
                                        "the hardware has run as many as it has",
                                    .max = std::numeric_limits<std::uint32_t>::max(),
                                    .default_text = "0"};

}  // namespace option

// The worker threads a call runs on: every hardware thread for 0, else `requested` capped at the
// hardware's count.
[[nodiscard]] unsigned worker_threads(std::uint64_t requested) noexcept;

}  // namespace quarn_ops
