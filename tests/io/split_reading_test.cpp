// Large files are read split: the skeleton parsed whole, the long arrays below the root in batches
// read from the file. These cases lower the limits so that small files split into batches of a
// few bytes, and compare with reading the same text whole. (The file-read fuzz targets do the same
// for every example file of every format.)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/json/split.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "tests/io/fixtures.hpp"

namespace {

using quarn_io::json::split_limits;

class SplitReading : public testing::Test {
 protected:
  void TearDown() override {
    split_limits() = saved_;
    std::filesystem::remove(file_);
  }

  const std::filesystem::path& write(std::string_view text) {
    std::ofstream(file_, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    return file_;
  }

  static void split_every(std::size_t batch_bytes) {
    split_limits() = {.min_file_bytes = 0, .batch_bytes = batch_bytes};
  }

 private:
  quarn_io::json::SplitLimits saved_ = split_limits();
  // Tests run in processes of their own at the same time: each writes a file of its own.
  std::filesystem::path file_ =
      std::filesystem::path(testing::TempDir()) /
      ("split-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
       std::to_string(::getpid()) + ".json");
};

std::string graph_text(const quarn_runtime::ExecutableGraph& graph) {
  std::ostringstream out;
  quarn_io::write_executable_graph(out, graph);
  return out.str();
}

// Texts that a scan of brackets and commas could take for structure: brackets, commas, escaped
// quotes and backslashes, and multi-byte characters, in names, labels and metadata.
quarn_runtime::ExecutableGraph graph_with_hard_texts() {
  auto graph = quarn_io_test::example_graph();
  auto& command = std::get<quarn_compiler::Phase::Compute>(graph.schedule.phases[0].value);
  command.commands[0].metadata = {{"label", "],[{\"x\": [\"y\\\\\"]}"}, {"\\", "\"\\\""}};
  command.commands[0].specialization.role = ",,]]}}";
  graph.host_inputs[0].name = "t\u00e9nsor \u2603 [0], {1}";
  graph.outputs[0].dtype = "\\[";
  return graph;
}

TEST_F(SplitReading, GivesTheModelAtEveryBatchSize) {
  const auto graph = graph_with_hard_texts();
  const auto text = graph_text(graph);
  for (const std::string_view prefix : {"", "\xef\xbb\xbf"}) {
    const auto& file = write(std::string(prefix) + text);
    for (std::size_t batch = 1; batch <= text.size() + 1; batch += batch < 64 ? 1 : 97) {
      split_every(batch);
      const auto skeleton = quarn_io::json::split_file(file);
      ASSERT_TRUE(skeleton.has_value());
      EXPECT_EQ(skeleton->split.arrays.size(), 9U);
      const auto rereads = quarn_io::json::split_rereads().load();
      const auto read = quarn_io::read_executable_graph(file);
      ASSERT_TRUE(read.has_value()) << read.error() << " at batches of " << batch;
      EXPECT_EQ(quarn_io::json::split_rereads().load(), rereads) << "batches of " << batch;
      EXPECT_EQ(*read, graph) << "batches of " << batch;
    }
  }
}

// Every fault is reported as by the reader of the whole text: same pointer, same words.
TEST_F(SplitReading, ReportsFaultsAsTheWholeText) {
  const auto text = graph_text(quarn_io_test::example_graph());
  const struct {
    std::string_view from;  // replaced by `to` at its first occurrence
    std::string_view to;
  } cases[] = {
      {"\"kind\": \"home\"},", "\"kind\": \"home\"}"},       // a missing comma
      {"\"phase\": 1}\n", "\"phase\": 1},\n"},               // a trailing comma
      {"\"allocations\": [", "\"allocations\": [,"},         // a leading comma
      {"\"kind\": \"home\"},", "\"kind\": \"home\"},,"},     // an empty element
      {"\"size\": 64}\n      ]", "\"size\": 64}\n      }"},  // the wrong bracket
      {"\"live_until\": 2, \"kind\": \"home_alias\"", "\"live_until\": 2, \"kin\": 1"},
      {"\"host_outputs\": []", "\"host_outputs\": [\"unclosed]"},
      {"\"tile_count\": 2", "\"tile_count\": 3, \"tile_count\": 2"},
      {"\"tile\": 1, \"bytes\": 256}", "\"tile\": 1, \"bytes\": 256}, {\"tile\": 0, \"bytes\": 1}"},
      {"\n}", "\n} []"},
  };
  for (const auto& edit : cases) {
    std::string broken = text;
    const auto at = broken.find(edit.from);
    ASSERT_NE(at, std::string::npos) << edit.from;
    broken.replace(at, edit.from.size(), edit.to);
    const auto& file = write(broken);
    const auto whole = quarn_io::parse_executable_graph(broken, file.string());
    ASSERT_FALSE(whole.has_value()) << edit.to;
    for (const std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
      split_every(batch);
      const auto split = quarn_io::read_executable_graph(file);
      ASSERT_FALSE(split.has_value()) << edit.to;
      EXPECT_EQ(split.error(), whole.error()) << edit.to << " at batches of " << batch;
    }
  }
}

// A named pipe is not split, and it is not opened to find that out: an open pairs with the pipe's
// writer, whether the writer waits already or comes later, and the whole-text read that follows
// would then wait for a second writer forever.
TEST(SplitFile, LeavesAPipeUnopened) {
  const auto pipe =
      std::filesystem::path(testing::TempDir()) / ("split-pipe-" + std::to_string(::getpid()));
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // No writer yet: an open that waited would never return.
  auto split = std::async(std::launch::async, [&] { return quarn_io::json::split_file(pipe); });
  const bool waited = split.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  if (waited) {
    // Let the waiting open go on, so that the test ends.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_FALSE(waited);
  EXPECT_FALSE(split.get().has_value());
  // A writer waiting: it must still be waiting afterwards, for the reader that comes next.
  std::atomic<bool> paired{false};
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    paired = true;
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(quarn_io::json::split_file(pipe).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(paired.load());
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  writer.join();
  if (reader >= 0) ::close(reader);
  std::filesystem::remove(pipe);
}

}  // namespace
