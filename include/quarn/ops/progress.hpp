#pragma once

// What a long operation is doing, as stage lines on stderr: shown only when asked and stderr is a
// terminal, each stage overwriting the previous one, `done` clearing the line.

#include <string_view>

namespace quarn_ops {

class Progress {
 public:
  // `shown`: whether stages may be printed at all (the command's faces pass !--quiet; Python
  // passes false). Even then only a terminal sees them.
  explicit Progress(bool shown = false);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // Also remembered, shown or not, as what the process is doing (see `current_stage`).
  void stage(std::string_view text);
  void done();

 private:
  bool enabled_;
  bool shown_ = false;
};

// What the running command is doing, as its last progress stage named it: "decoding",
// "reading graph.json"; "starting" before the first stage. One command runs per process; in a
// process running several operations at once, it is one of theirs.
[[nodiscard]] std::string current_stage();

}  // namespace quarn_ops
