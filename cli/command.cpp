#include "command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

namespace quarn_cli {

Progress::Progress(const GlobalOptions& options)
    : enabled_(!options.quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  done();
}

void Progress::stage(std::string_view text) {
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
  fmt::print(stderr, "quarn: {}\n", message);
  return status;
}

int file_error(const quarn_io::Error& error) {
  return report(EXIT_INPUT, error.message());
}

}  // namespace quarn_cli
