#include "quarn/ops/progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "quarn/io/error.hpp"

namespace quarn_ops {
namespace {

std::mutex stage_mutex;
std::string stage_text = "starting";

}  // namespace

std::string current_stage() {
  const std::scoped_lock lock(stage_mutex);
  return stage_text;
}

Progress::Progress(bool shown) : enabled_(shown && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  done();
}

void Progress::stage(std::string_view text) {
  {
    const std::scoped_lock lock(stage_mutex);
    stage_text = text;
  }
  if (!enabled_) return;
  // The stage may name a file: its control bytes are shown escaped, as in every message.
  fmt::print(stderr, "\r\033[Kquarn: {}...", quarn_io::printable_text(text));
  std::fflush(stderr);
  shown_ = true;
}

void Progress::done() {
  if (!shown_) return;
  fmt::print(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace quarn_ops
