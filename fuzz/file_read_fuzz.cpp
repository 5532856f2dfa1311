// Reads the fuzz input as one file format, chosen at build time by QUARN_FUZZ_FORMAT (the name in
// parse_<name>). A reader must return a model or an error and never crash or hang; a model it
// returns must write to text that reads back as the same model and rewrites to the same bytes.
// The input is also read as a file split into batches of a few bytes (the way large files are
// read), which must give the same model or the same error as the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "io/json/split.hpp"
#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/memory_profile_file.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/profile_report_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/io/profile_summary_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/io/reservations_file.hpp"
#include "quarn/io/semantic_regions_file.hpp"
#include "quarn/io/template_plans_file.hpp"

#define QUARN_FUZZ_JOIN(prefix, name) prefix##name
#define QUARN_FUZZ_CALL(prefix, name) QUARN_FUZZ_JOIN(prefix, name)

namespace {

template <class Model>
std::string written(const Model& model) {
  std::ostringstream out;
  quarn_io::QUARN_FUZZ_CALL(write_, QUARN_FUZZ_FORMAT)(out, model);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto model = quarn_io::QUARN_FUZZ_CALL(parse_, QUARN_FUZZ_FORMAT)(text, "fuzz.json");

  static const auto file = std::filesystem::temp_directory_path() /
                           ("quarn-split-fuzz-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(size));
  auto& limits = quarn_io::json::split_limits();
  const auto saved = limits;
  limits = {.min_file_bytes = 0,
            .batch_bytes = std::size_t{1} + (size == 0 ? 0U : data[size / 2] % 64U)};
  const auto rereads = quarn_io::json::split_rereads().load();
  const auto split = quarn_io::QUARN_FUZZ_CALL(read_, QUARN_FUZZ_FORMAT)(file);
  limits = saved;
  std::filesystem::remove(file);
  if (model.has_value() != split.has_value()) std::abort();
  // A sound file is read split, never again whole.
  if (model && quarn_io::json::split_rereads().load() != rereads) std::abort();
  if (model && !(*split == *model)) std::abort();
  if (!model && (split.error().pointer() != model.error().pointer() ||
                 split.error().what() != model.error().what())) {
    std::abort();
  }

  if (!model) {
    if (model.error().file() != "fuzz.json" || model.error().what().empty()) std::abort();
    return 0;
  }
  const auto first = written(*model);
  const auto again = quarn_io::QUARN_FUZZ_CALL(parse_, QUARN_FUZZ_FORMAT)(first, "fuzz.json");
  if (!again || !(*again == *model) || written(*again) != first) std::abort();
  return 0;
}
