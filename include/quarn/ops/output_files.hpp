#pragma once

// The files a subcommand writes, replaced together or not at all. Each output file is written to a
// temporary beside it (same directory, so that a rename replaces it) and renamed over its target
// only when every output of the command has been written and synced. A refusal, a write error, an
// exception or a terminating signal leaves every previous file as it was and no temporary behind.
//
// An output "-" is stdout. Outputs that exist and are no regular file (/dev/null, a FIFO, a
// terminal) are written in place, and, like stdout, only after every file output is ready.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/ops/error.hpp"
#include "quarn/ops/progress.hpp"

namespace quarn_ops {

// A file on the command line, named as its usage names it: "graph", "-o", "--scales". An empty
// path is an input or an optional output left out; an output that is not optional needs a path.
struct FileArgument {
  std::string_view name;
  const std::filesystem::path& path;
  bool optional = false;
  // An output written at offsets (`add_positioned`), which only a regular file can take.
  bool positioned = false;
};

// Lets SIGHUP, SIGINT, SIGPIPE and SIGTERM remove the temporaries of every OutputFiles before they
// end the process as they would have (a signal ignored on entry stays ignored), and ignores
// SIGXFSZ, so that writing past the file size limit fails with EFBIG instead of killing the
// process. Called once, before any OutputFiles.
void install_signal_handlers();

// Whether `left` and `right` name the same file: the same inode when both exist, else the same
// absolute path once "." and ".." and the symbolic links of existing directories are resolved.
[[nodiscard]] bool same_file(const std::filesystem::path& left, const std::filesystem::path& right);

class OutputFiles {
 public:
  using Write = std::function<quarn_io::Result<void>(std::ostream&)>;

  OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  // Removes the temporaries of a command that did not commit.
  ~OutputFiles();

  // Before any work: refuses (a usage error) outputs that name an input or each other and two
  // outputs on stdout, and (an I/O error) an output that cannot be created, such as one in a
  // missing directory; then creates the temporary of each output file.
  [[nodiscard]] Result<void> open(std::span<const FileArgument> inputs,
                                  std::span<const FileArgument> outputs);

  // What output `path` (one of those given to `open`) will hold; `stage` is the progress line
  // while it is written. `write` returns void, or a Result whose error is reported as a file's.
  template <class Writer>
  void add(const std::filesystem::path& path, std::string stage, Writer write) {
    if constexpr (std::is_void_v<std::invoke_result_t<Writer&, std::ostream&>>) {
      add_writer(path, std::move(stage),
                 [write = std::move(write)](std::ostream& out) mutable -> quarn_io::Result<void> {
                   write(out);
                   return {};
                 });
    } else {
      add_writer(path, std::move(stage), Write(std::move(write)));
    }
  }

  // What output `path` (opened as positioned) will hold: `write` gets the temporary's descriptor,
  // already `size` bytes long (all holes), and fills it with positioned writes, from any number of
  // threads; its errors are the command's.
  using PositionedWrite = std::function<Result<void>(int fd)>;
  void add_positioned(const std::filesystem::path& path, std::string stage, std::uint64_t size,
                      PositionedWrite write);

  // Whether an output goes to stdout, which then carries nothing else, such as a summary.
  [[nodiscard]] bool to_stdout() const;

  // Writes every output in the order added, files first and streams (stdout, devices) last, then
  // renames every temporary over its target. On the first failure returns "{file}: cannot write
  // file: {reason}" (or the writer's error), every target file left as it was.
  [[nodiscard]] Result<void> commit(Progress& progress);

 private:
  struct Output;

  void add_writer(const std::filesystem::path& path, std::string stage, Write write);
  [[nodiscard]] Result<void> write(Output& output, int fd, Progress& progress);
  void discard() noexcept;

  std::vector<std::unique_ptr<Output>> outputs_;
};

// One output written as a command writes its outputs: to a temporary renamed over `path` only once
// it is complete and synced, `path` left as it was on any failure.
[[nodiscard]] Result<void> write_file(const std::filesystem::path& path, OutputFiles::Write write);

// Writes all of `bytes` at `offset` of `fd`, resuming short writes: 0, or the errno of the failure.
[[nodiscard]] int write_at(int fd, std::span<const std::byte> bytes, std::uint64_t offset) noexcept;

}  // namespace quarn_ops
