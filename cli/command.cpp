#include "command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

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

bool is_stdout(const std::filesystem::path& path) {
  return path.empty() || path == "-";
}

int write_output(const std::filesystem::path& path,
                 const std::function<void(std::ostream&)>& write) {
  if (is_stdout(path)) {
    write(std::cout);
    std::cout.flush();
    return std::cout ? EXIT_DONE : report(EXIT_INPUT, "cannot write to standard output");
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) write(out);
  out.close();
  if (!out) return report(EXIT_INPUT, fmt::format("{}: cannot write file", path.string()));
  return EXIT_DONE;
}

int write_picture(const std::filesystem::path& path,
                  const std::function<quarn_io::Result<void>(std::ostream&)>& write) {
  std::optional<quarn_io::Error> refused;
  const int status = write_output(path, [&](std::ostream& out) {
    if (auto written = write(out); !written) refused = written.error();
  });
  if (status != EXIT_DONE) return status;
  return refused ? file_error(*refused) : EXIT_DONE;
}

}  // namespace quarn_cli
