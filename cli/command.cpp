#include "command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "quarn/device.hpp"
#include "quarn/io/executable_graph_file.hpp"

namespace quarn_cli {
namespace {

// One command runs per process, so one stage is current.
std::string& stage_text() {
  static std::string text = "starting";
  return text;
}

}  // namespace

std::string_view current_stage() noexcept {
  return stage_text();
}

Progress::Progress(const GlobalOptions& options)
    : enabled_(!options.quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  done();
}

void Progress::stage(std::string_view text) {
  stage_text() = text;
  if (!enabled_) return;
  fmt::print(stderr, "\r\033[Kquarn: {}...", text);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::done() {
  if (!shown_) return;
  fmt::print(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

int report(ExitStatus status, std::string_view message) {
  // Planners name texts from files (bindings, templates) without quoting them.
  fmt::print(stderr, "quarn: {}\n", quarn_io::printable_text(message));
  return status;
}

int file_error(const quarn_io::Error& error) {
  return report(EXIT_INPUT, error.message());
}

int refuse(const std::filesystem::path& file, std::string_view message) {
  return report(EXIT_PLANNING_FAILED, fmt::format("{}: {}", file.string(), message));
}

int does_not_fit(const std::filesystem::path& input, std::string_view companion,
                 std::string_view detail) {
  return report(EXIT_INPUT,
                fmt::format("{} does not fit {}: {}", input.string(), companion, detail));
}

quarn_io::Result<quarn_runtime::ExecutableGraph> read_graph(const std::filesystem::path& file) {
  auto graph = quarn_io::read_executable_graph(file);
  if (graph && graph->schedule.tile_count > quarn::device::VX40_TILE_COUNT) {
    return std::unexpected(
        quarn_io::Error(file.string(), "/schedule/tile_count",
                        fmt::format("{} is more than the {} tiles of the device",
                                    graph->schedule.tile_count, quarn::device::VX40_TILE_COUNT)));
  }
  return graph;
}

CLI::Validator existing_file() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (status.type() == std::filesystem::file_type::not_found) {
          return "File does not exist: " + path;
        }
        if (error) return fmt::format("{}: {}", path, error.message());
        if (std::filesystem::is_directory(status)) return "File is actually a directory: " + path;
        return {};
      },
      "FILE");
}

CLI::Validator unsigned_number(std::uint64_t min, std::uint64_t max, bool hex) {
  const std::string range =
      hex ? fmt::format("0x{:x} to 0x{:x}", min, max) : fmt::format("{} to {}", min, max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        const bool prefixed =
            text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* const first = text.data() + (prefixed ? 2 : 0);
        const char* const last = text.data() + text.size();
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value, prefixed ? 16 : 10);
        // from_chars takes no sign, so "-1" and "+1" fail here too.
        if (first == last || error != std::errc() || end != last || value < min || value > max) {
          return fmt::format("{} is not a number from {}", text, range);
        }
        text = std::to_string(value);
        return {};
      },
      range);
}

CLI::Validator power_of_two() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        std::uint64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return std::has_single_bit(value) ? "" : text + " is not a power of two";
      },
      "power of two");
}

}  // namespace quarn_cli
