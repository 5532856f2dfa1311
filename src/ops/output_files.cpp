#include "quarn/ops/output_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <expected>
#include <optional>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <utility>

namespace quarn_ops {

namespace fs = std::filesystem;

namespace {

// The temporaries that exist, for the signal handler: a slot holds the path of one or null. The
// handler may run between any two instructions, so slots are lock-free atomics, changed only with
// the terminating signals blocked, and each path outlives its slot.
std::array<std::atomic<const char*>, 64> temporaries{};
static_assert(std::atomic<const char*>::is_always_lock_free);

// The signals whose default action ends the process and that ask it to stop (SIGKILL cannot be
// caught; faults such as SIGSEGV are left to their default).
constexpr std::array TERMINATING_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,
                                            SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM};

extern "C" void remove_temporaries(int signal) {
  for (auto& slot : temporaries) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  // The action is back to the default (SA_RESETHAND): the signal, pending until the handler
  // returns, then ends the process as it would have without the handler.
  ::raise(signal);
}

// Holds the terminating signals off the calling thread, the only one left when files are created,
// removed or renamed.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (const int signal : TERMINATING_SIGNALS) sigaddset(&block, signal);
    pthread_sigmask(SIG_BLOCK, &block, &previous_);
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

std::size_t take_slot(const char* path) {
  for (std::size_t slot = 0; slot < temporaries.size(); ++slot) {
    const char* empty = nullptr;
    if (temporaries[slot].compare_exchange_strong(empty, path)) return slot;
  }
  throw std::logic_error("more output files than temporary slots");
}

// A stream buffer that writes to a file descriptor and keeps the errno of the first failed write,
// which std::ofstream loses.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + SIZE); }

  // 0 while every write has succeeded.
  [[nodiscard]] int error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count <= epptr() - pptr()) {
      traits_type::copy(pptr(), data, static_cast<std::size_t>(count));
      pbump(static_cast<int>(count));
      return count;
    }
    if (!drain() || !write_all(data, static_cast<std::size_t>(count))) return 0;
    return count;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  static constexpr std::size_t SIZE = std::size_t{1} << 16;

  bool drain() {
    const auto used = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + SIZE);
    return write_all(buffer_.data(), used);
  }

  bool write_all(const char* data, std::size_t count) {
    while (error_ == 0 && count > 0) {
      const ssize_t written = ::write(fd_, data, count);
      if (written < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      data += written;
      count -= static_cast<std::size_t>(written);
    }
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  std::array<char, SIZE> buffer_{};
};

bool is_stdout(const fs::path& path) {
  return path == "-";
}

std::unexpected<Error> cannot_write(const fs::path& path, int error) {
  return std::unexpected(Error::cannot_write(path.string(), error));
}

std::unexpected<Error> refuse(std::string reason) {
  return std::unexpected(Error::usage(std::move(reason)));
}

// Whether `path` is a character device, such as /dev/null, which two outputs may share.
bool is_device(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// Where a file written to `path` lands: `path` itself, or, when it is a symbolic link, the file
// its chain of links ends at, which need not exist yet (a rename over the link would replace the
// link); or the errno of a link that cannot be followed.
std::expected<fs::path, int> link_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path next = fs::read_symlink(path, error);
    if (error) return std::unexpected(error.value());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

// A fresh name beside `target`, hidden from globs: ".{name}.{random}.tmp".
fs::path temporary_name(const fs::path& target) {
  std::random_device random;
  // Keeps the name within the usual 255-byte limit for a target name of any length.
  const std::string name = target.filename().string().substr(0, 200);
  return target.parent_path() / fmt::format(".{}.{:08x}.tmp", name, random());
}

}  // namespace

void install_signal_handlers() {
  for (const int signal : TERMINATING_SIGNALS) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries;
    sigemptyset(&action.sa_mask);
    for (const int other : TERMINATING_SIGNALS) sigaddset(&action.sa_mask, other);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

bool same_file(const fs::path& left, const fs::path& right) {
  std::error_code error;
  if (fs::exists(left, error) && fs::exists(right, error)) {
    const bool same = fs::equivalent(left, right, error);
    if (!error) return same;
  }
  const auto normal = [](const fs::path& path) {
    std::error_code failed;
    fs::path resolved = fs::weakly_canonical(path, failed);
    if (failed) resolved = fs::absolute(path, failed).lexically_normal();
    return resolved;
  };
  return normal(left) == normal(right);
}

struct OutputFiles::Output {
  enum class Kind { File, Stream, Stdout };

  std::string_view name;
  fs::path path;
  Kind kind = Kind::File;
  // A file's temporary, renamed over `target` (its symbolic links resolved) on commit.
  fs::path target;
  std::string temporary;
  int fd = -1;
  std::optional<std::size_t> slot;
  std::string stage;
  Write write;
  bool positioned = false;
  std::uint64_t size = 0;
  PositionedWrite write_at;
};

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() {
  discard();
}

void OutputFiles::discard() noexcept {
  const SignalBlock block;
  for (auto& output : outputs_) {
    if (output->fd >= 0) ::close(output->fd);
    output->fd = -1;
    if (output->slot) {
      ::unlink(output->temporary.c_str());
      temporaries[*output->slot].store(nullptr);
      output->slot.reset();
    }
  }
}

Result<void> OutputFiles::open(std::span<const FileArgument> inputs,
                               std::span<const FileArgument> outputs) {
  if (!outputs_.empty()) throw std::logic_error("output files are opened once");
  // Every pair is checked before anything is created, so a refusal leaves no trace.
  for (auto output = outputs.begin(); output != outputs.end(); ++output) {
    if (output->path.empty()) {
      if (output->optional) continue;
      return refuse(fmt::format("{}: an empty path names no file", output->name));
    }
    const bool to_stdout = is_stdout(output->path);
    for (const auto& input : inputs) {
      if (to_stdout || input.path.empty() || !same_file(output->path, input.path)) continue;
      return refuse(fmt::format("{} {} would overwrite the input {} {}", output->name,
                                output->path.string(), input.name, input.path.string()));
    }
    for (auto other = outputs.begin(); other != output; ++other) {
      if (other->path.empty()) continue;
      if (to_stdout && is_stdout(other->path)) {
        return refuse(
            fmt::format("{} and {} both write to standard output", other->name, output->name));
      }
      if (to_stdout || is_stdout(other->path) || is_device(output->path) ||
          !same_file(output->path, other->path)) {
        continue;
      }
      return refuse(fmt::format("{} {} and {} {} are the same file", other->name,
                                other->path.string(), output->name, output->path.string()));
    }
  }

  struct stat standard_output {};
  const bool stdout_is_file =
      fstat(STDOUT_FILENO, &standard_output) == 0 && S_ISREG(standard_output.st_mode);
  for (const auto& argument : outputs) {
    if (argument.path.empty()) continue;
    auto& output = *outputs_.emplace_back(std::make_unique<Output>());
    output.name = argument.name;
    output.path = argument.path;
    struct stat status {};
    bool exists = false;
    if (is_stdout(argument.path)) {
      output.kind = Output::Kind::Stdout;
    } else if (stat(argument.path.c_str(), &status) == 0) {
      exists = true;
      if (S_ISDIR(status.st_mode)) return cannot_write(argument.path, EISDIR);
      // `-o /dev/stdout` with stdout redirected to a file: a rename would leave the shell's
      // descriptor on the replaced file and the output nowhere.
      if (stdout_is_file && status.st_dev == standard_output.st_dev &&
          status.st_ino == standard_output.st_ino) {
        output.kind = Output::Kind::Stdout;
      } else if (!S_ISREG(status.st_mode)) {
        output.kind = Output::Kind::Stream;
      }
    } else if (errno != ENOENT) {
      return cannot_write(argument.path, errno);
    }
    output.positioned = argument.positioned;
    if (output.positioned && output.kind != Output::Kind::File) {
      return refuse(
          fmt::format("{} {}: this output is written at offsets and must be a regular file",
                      output.name, argument.path.string()));
    }
    if (output.kind == Output::Kind::Stdout) {
      for (const auto& other : outputs_) {
        if (other.get() != &output && other->kind == Output::Kind::Stdout) {
          return refuse(
              fmt::format("{} and {} both write to standard output", other->name, output.name));
        }
      }
    }
    if (output.kind != Output::Kind::File) continue;

    // Renaming over a file the user may not write would defeat its permissions.
    if (exists && access(argument.path.c_str(), W_OK) != 0) {
      return cannot_write(argument.path, errno);
    }
    std::error_code error;
    // The rename replaces the file a symbolic link points to, not the link, even when that file
    // does not exist yet.
    if (exists) {
      output.target = fs::canonical(argument.path, error);
      if (error) return cannot_write(argument.path, error.value());
    } else {
      auto target = link_target(argument.path);
      if (!target) return cannot_write(argument.path, target.error());
      output.target = std::move(*target);
    }
    for (int attempt = 0; output.fd < 0; ++attempt) {
      const SignalBlock block;
      // The slot is taken first, so that no file exists that the handler does not know.
      output.temporary = temporary_name(output.target).string();
      output.slot = take_slot(output.temporary.c_str());
      output.fd = ::open(output.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (output.fd >= 0) break;
      const int failure = errno;
      temporaries[*output.slot].store(nullptr);
      output.slot.reset();
      if (failure != EEXIST || attempt == 100) return cannot_write(argument.path, failure);
    }
    if (exists) {
      // A replaced file keeps its owner where the user may keep it, and its permissions.
      if (fchown(output.fd, status.st_uid, status.st_gid) != 0) {
        // Giving a file away needs privileges: it stays the user's.
      }
      if (fchmod(output.fd, status.st_mode & 07777) != 0) return cannot_write(argument.path, errno);
    }
  }
  return {};
}

bool OutputFiles::to_stdout() const {
  return std::ranges::any_of(
      outputs_, [](const auto& output) { return output->kind == Output::Kind::Stdout; });
}

void OutputFiles::add_positioned(const fs::path& path, std::string stage, std::uint64_t size,
                                 PositionedWrite write) {
  for (auto& output : outputs_) {
    if (output->path != path || !output->positioned || output->write_at) continue;
    output->stage = std::move(stage);
    output->size = size;
    output->write_at = std::move(write);
    return;
  }
  throw std::logic_error(
      fmt::format("{}: not an output opened for positioned writes", path.string()));
}

void OutputFiles::add_writer(const fs::path& path, std::string stage, Write write) {
  for (auto& output : outputs_) {
    if (output->path != path || output->positioned || output->write) continue;
    output->stage = std::move(stage);
    output->write = std::move(write);
    return;
  }
  throw std::logic_error(fmt::format("{}: not an output opened for writing", path.string()));
}

Result<void> OutputFiles::write(Output& output, int fd, Progress& progress) {
  if (output.positioned) {
    if (!output.write_at) throw std::logic_error(fmt::format("{}: nothing to write", output.name));
    progress.stage(output.stage);
    if (::ftruncate(fd, static_cast<off_t>(output.size)) != 0)
      return cannot_write(output.path, errno);
    return output.write_at(fd);
  }
  if (!output.write) throw std::logic_error(fmt::format("{}: nothing to write", output.name));
  progress.stage(output.stage);
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  const auto written = output.write(out);
  out.flush();
  const int error = buffer.error() != 0 ? buffer.error() : (out ? 0 : EIO);
  if (error != 0) {
    return cannot_write(output.kind == Output::Kind::Stdout ? fs::path("-") : output.path, error);
  }
  if (!written) return std::unexpected(Error::from(written.error()));
  return {};
}

Result<void> OutputFiles::commit(Progress& progress) {
  for (const auto kind : {Output::Kind::File, Output::Kind::Stream, Output::Kind::Stdout}) {
    for (auto& output : outputs_) {
      if (output->kind != kind) continue;
      switch (kind) {
        case Output::Kind::File: {
          if (auto written = write(*output, output->fd, progress); !written) return written;
          // Synced before the rename, so that the replaced file is never one the disk lost.
          const int fd = std::exchange(output->fd, -1);
          int error = fsync(fd) == 0 ? 0 : errno;
          if (::close(fd) != 0 && error == 0) error = errno;
          if (error != 0) return cannot_write(output->path, error);
          break;
        }
        case Output::Kind::Stream: {
          const int fd = ::open(output->path.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return cannot_write(output->path, errno);
          auto written = write(*output, fd, progress);
          if (::close(fd) != 0 && written) return cannot_write(output->path, errno);
          if (!written) return written;
          break;
        }
        case Output::Kind::Stdout:
          std::fflush(stdout);
          if (auto written = write(*output, STDOUT_FILENO, progress); !written) return written;
          break;
      }
    }
  }
  // Every output is complete: the renames replace all targets together, out of a signal's reach.
  const SignalBlock block;
  for (auto& output : outputs_) {
    if (output->kind != Output::Kind::File) continue;
    if (::rename(output->temporary.c_str(), output->target.c_str()) != 0) {
      return cannot_write(output->path, errno);
    }
    temporaries[*output->slot].store(nullptr);
    output->slot.reset();
  }
  return {};
}

int write_at(int fd, std::span<const std::byte> bytes, std::uint64_t offset) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

Result<void> write_file(const fs::path& path, OutputFiles::Write write) {
  OutputFiles outputs;
  const FileArgument written[] = {{.name = "path", .path = path}};
  if (auto opened = outputs.open({}, written); !opened) return opened;
  outputs.add(path, "writing " + path.string(), std::move(write));
  Progress progress;
  return outputs.commit(progress);
}

}  // namespace quarn_ops
