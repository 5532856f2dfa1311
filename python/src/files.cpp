// The command's file formats as Python calls: `read_<format>(path)` and `write_<format>(model,
// path)` for each reader and writer of the library, and `read(path)` and `write(model, path)`,
// which pick the format from the file's "format" member or from the model's type. One table,
// filled in register_files, drives all of them.

#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model_checks.hpp"
#include "module.hpp"
#include "quarn/io/document_format.hpp"
#include "quarn/io/error.hpp"
#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/memory_profile_file.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/profile_diff_file.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/profile_report_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/io/profile_summary_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/io/reservations_file.hpp"
#include "quarn/io/semantic_regions_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "quarn/ops/output_files.hpp"

namespace quarn_python {
namespace {

namespace fs = std::filesystem;
namespace io = quarn_io;

template <class Model>
using Reader = io::Result<Model> (*)(const fs::path&);
template <class Model>
using Writer = void (*)(std::ostream&, const Model&);

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

// Whether `object` holds a `Model`. A list model (lowered programs, reservations, semantic
// regions) is told apart by its first element, so an empty list is the model of none.
template <class Model>
bool holds(py::handle object) {
  if constexpr (is_vector<Model>::value || is_array<Model>::value) {
    if (!py::isinstance<py::list>(object) && !py::isinstance<py::tuple>(object)) return false;
    const auto items = py::reinterpret_borrow<py::sequence>(object);
    if (items.size() == 0) return false;
    const py::object first = items[0];
    return holds<typename Model::value_type>(first);
  } else {
    return py::isinstance<Model>(object);
  }
}

// Raises the OSError subclass of `code` (FileNotFoundError, IsADirectoryError) naming `path`.
[[noreturn]] void raise_os_error(int code, const fs::path& path) {
  errno = code;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

// Python's own errors for a path that names no file to read; anything else is left to the reader.
void check_readable(const fs::path& path) {
  std::error_code error;
  const auto type = fs::status(path, error).type();
  if (type == fs::file_type::not_found) raise_os_error(ENOENT, path);
  if (type == fs::file_type::directory) raise_os_error(EISDIR, path);
}

// The model in `path`, which check_readable has passed.
template <class Model>
Model read_checked(Reader<Model> read, const fs::path& path) {
  std::optional<io::Result<Model>> result;
  {
    py::gil_scoped_release release;
    result.emplace(read(path));
  }
  return read_or_raise(std::move(*result));
}

// Writes as the command writes its outputs: to a temporary renamed over `path` once complete, the
// previous file left as it was on any failure. With the GIL held: the model is the caller's Python
// object, which another thread could change while it is written.
// A model that its format's reader would refuse raises InputError naming the `model` argument,
// and nothing is written: quarn writes no file that it cannot read.
template <class Model>
void write_model(Writer<Model> write, ModelParser<Model> parse, const Model& model,
                 const fs::path& path) {
  std::optional<std::string> text;
  if (parse != nullptr) text = done(text_as_read<Model>(model, write, parse, "model"), "write");
  auto written = quarn_ops::write_file(path, [&](std::ostream& out) -> io::Result<void> {
    if (text) {
      out << *text;
    } else {
      write(out, model);
    }
    return {};
  });
  if (!written) throw OperationError(written.error(), true);
}

[[noreturn]] void format_failure(const fs::path& path, std::string what) {
  throw FileFormatError(io::Error(path.string(), "/format", std::move(what)));
}

// The "format" value of a document that starts as every writer starts one: `{ "format": "..."`,
// after an optional byte order mark; nullopt for any other start.
std::optional<std::string> leading_format(std::string_view text) {
  constexpr std::string_view MARK = "\xef\xbb\xbf";
  if (text.starts_with(MARK)) text.remove_prefix(MARK.size());
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) {
      ++at;
    }
  };
  const auto take = [&](std::string_view expected) {
    skip_space();
    if (text.substr(at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
  };
  if (!take("{") || !take("\"format\"") || !take(":") || !take("\"")) return std::nullopt;
  const std::size_t end = text.find_first_of("\"\\", at);
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  return std::string(text.substr(at, end - at));
}

// The "format" member of the document in `path`, found with the GIL released (the file may be a
// pipe that another Python thread writes): from the first bytes of a regular file that starts as
// the writers start a document, otherwise by the readers' own parser, with their limits, so that
// nothing is parsed twice by Python and a device or a deep nesting is refused as the command
// refuses it.
std::string file_format(const fs::path& path) {
  constexpr std::size_t HEAD_BYTES = 4096;
  std::optional<std::string> format;
  bool numpy = false;
  std::optional<io::Result<std::string>> found;
  {
    const py::gil_scoped_release unlocked;
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
      std::string head(HEAD_BYTES, '\0');
      std::ifstream in(path, std::ios::binary);
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<std::size_t>(in.gcount()));
      format = leading_format(head);
      numpy = head.starts_with("\x93NUMPY");
    }
    if (!format && !numpy) found.emplace(io::read_document_format(path));
  }
  if (format) return *std::move(format);
  if (numpy) {
    throw FileFormatError(
        io::Error(path.string(), "", "a NumPy array file (read it with numpy.load)"));
  }
  return read_or_raise(std::move(*found));
}

// One model type of a file format: its reader (absent for a format the library only writes),
// its writer, and whether `read` returns it for its format.
struct Codec {
  std::string format;
  bool read_by_default = false;
  std::function<py::object(const fs::path&)> read;
  std::function<bool(py::handle)> holds;
  std::function<void(py::handle, const fs::path&)> write;
  bool is_list = false;
  std::string writer_name;
};

class Formats {
 public:
  explicit Formats(py::module_ module) : module_(std::move(module)) {}

  // A format's model with its reader and writer, as `read_<reader>` and `write_<writer>`. `read`
  // returns `Default` models for the format (the columnar ones of profiles; records elsewhere).
  enum Use { Default, Named };

  template <class Model>
  void add(const char* format, const char* reader, const char* writer, Reader<Model> load,
           Writer<Model> store, ModelParser<Model> parse, const char* model_name,
           Use use = Default) {
    const std::string read_doc =
        std::string("Reads a \"") + format + "\" file as " + model_name + ".";
    const std::string write_doc =
        std::string("Writes ") + model_name + " as a \"" + format + "\" file.";
    if (load != nullptr) {
      module_.def((std::string("read_") + reader).c_str(),
                  [load](const fs::path& path) {
                    check_readable(path);
                    return read_checked(load, path);
                  },
                  py::arg("path"), read_doc.c_str());
    }
    module_.def((std::string("write_") + writer).c_str(),
                [store, parse](const Model& model, const fs::path& path) {
                  write_model(store, parse, model, path);
                },
                py::arg("model"), py::arg("path"), write_doc.c_str());
    Codec codec{
        .format = format,
        .read_by_default = use == Default,
        .read = nullptr,
        .holds = &holds<Model>,
        .write =
            [store, parse, what = std::string(model_name)](py::handle object,
                                                           const fs::path& path) {
              if constexpr (is_vector<Model>::value) {
                Model model;
                try {
                  model = py::cast<Model>(object);
                } catch (const py::cast_error&) {
                  throw py::type_error("not " + what + ": an element is of another type or shape");
                }
                write_model(store, parse, model, path);
              } else {
                write_model(store, parse, py::cast<const Model&>(object), path);
              }
            },
        .is_list = is_vector<Model>::value,
        .writer_name = std::string("write_") + writer,
    };
    if (load != nullptr) {
      codec.read = [load](const fs::path& path) {
        py::object model = py::cast(read_checked(load, path));
        passed_checks(model);
        return model;
      };
    }
    codecs_.push_back(std::move(codec));
  }

  py::object read(const fs::path& path) const {
    check_readable(path);
    const std::string format = file_format(path);
    bool known = false;
    for (const Codec& codec : codecs_) {
      if (codec.format != format) continue;
      known = true;
      if (codec.read_by_default && codec.read) return codec.read(path);
    }
    if (known) format_failure(path, "\"" + format + "\" files are written, not read");
    format_failure(path, "unknown format " + io::quoted_text(format));
  }

  void write(py::handle model, const fs::path& path) const {
    for (const Codec& codec : codecs_) {
      if (codec.holds(model)) return codec.write(model, path);
    }
    const bool sequence = py::isinstance<py::list>(model) || py::isinstance<py::tuple>(model);
    if (sequence && py::len(model) == 0) {
      std::string writers;
      for (const Codec& codec : codecs_) {
        if (codec.is_list) writers += (writers.empty() ? "" : ", ") + codec.writer_name;
      }
      throw py::type_error("an empty list is the model of several formats: write it with one of " +
                           writers);
    }
    throw py::type_error("write takes the model of a file format, not " +
                         std::string(py::str(model.get_type().attr("__name__"))));
  }

 private:
  py::module_ module_;
  std::vector<Codec> codecs_;
};

}  // namespace

void register_files(py::module_& module) {
  using namespace quarn_runtime;
  using namespace quarn_runtime::static_codegen;
  using quarn_compiler::LoweredTileProgram;
  using quarn_package::ProfileReport;
  using quarn_package::memory_profile::MemoryProfile;

  const auto formats = std::make_shared<Formats>(module);
  auto& f = *formats;
  f.add<ExecutableGraph>("quarn.executable-graph", "executable_graph", "executable_graph",
                         &io::read_executable_graph, &io::write_executable_graph,
                         &io::parse_executable_graph, "ExecutableGraph");
  f.add<std::vector<LoweredTileProgram>>(
      "quarn.lowered-programs", "lowered_programs", "lowered_programs", &io::read_lowered_programs,
      &io::write_lowered_programs, &io::parse_lowered_programs, "a list of LoweredTileProgram");
  f.add<std::vector<ExecutableReservation>>("quarn.reservations", "reservations", "reservations",
                                            &io::read_reservations, &io::write_reservations,
                                            &io::parse_reservations,
                                            "a list of reservations, each a pair of AddressRange");
  f.add<io::Relocation>("quarn.relocation", "relocation", "relocation", &io::read_relocation,
                        &io::write_relocation, &io::parse_relocation, "Relocation");
  f.add<io::ExecutablePlacement>("quarn.executable-placement", "executable_placement",
                                 "executable_placement", &io::read_executable_placement,
                                 &io::write_executable_placement, &io::parse_executable_placement,
                                 "ExecutablePlacement");
  f.add<io::DataPlacement>("quarn.data-placement", "data_placement", "data_placement",
                           &io::read_data_placement, &io::write_data_placement,
                           &io::parse_data_placement, "DataPlacement");
  f.add<MemoryProfile>("quarn.memory-profile", "memory_profile", "memory_profile",
                       &io::read_memory_profile, &io::write_memory_profile,
                       &io::parse_memory_profile, "MemoryProfile");
  f.add<ColumnarProfileLayout>("quarn.profile-layout", "columnar_profile_layout", "profile_layout",
                               &io::read_columnar_profile_layout, &io::write_profile_layout,
                               nullptr, "ColumnarProfileLayout");
  f.add<ProfileLayout>("quarn.profile-layout", "profile_layout", "profile_layout",
                       &io::read_profile_layout, &io::write_profile_layout,
                       &io::parse_profile_layout, "ProfileLayout", Formats::Named);
  f.add<ColumnarProfileReport>("quarn.profile-report", "columnar_profile_report", "profile_report",
                               &io::read_columnar_profile_report, &io::write_profile_report,
                               nullptr, "ColumnarProfileReport");
  f.add<ProfileReport>("quarn.profile-report", "profile_report", "profile_report",
                       &io::read_profile_report, &io::write_profile_report,
                       &io::parse_profile_report, "ProfileReport", Formats::Named);
  f.add<io::ColumnarProfileStepsFile>("quarn.profile-steps", "columnar_profile_steps",
                                      "profile_steps", &io::read_columnar_profile_steps,
                                      &io::write_profile_steps, nullptr,
                                      "ColumnarProfileStepsFile");
  f.add<io::ProfileStepsFile>("quarn.profile-steps", "profile_steps", "profile_steps",
                              &io::read_profile_steps, &io::write_profile_steps,
                              &io::parse_profile_steps, "ProfileStepsFile", Formats::Named);
  f.add<ProfileSummary>("quarn.profile-summary", "profile_summary", "profile_summary",
                        &io::read_profile_summary, &io::write_profile_summary,
                        &io::parse_profile_summary, "ProfileSummary");
  f.add<ProfileDiff>("quarn.profile-diff", "profile_diff", "profile_diff", nullptr,
                     &io::write_profile_diff, nullptr, "ProfileDiff");
  f.add<std::vector<StaticProfileRegion>>(
      "quarn.semantic-regions", "semantic_regions", "semantic_regions", &io::read_semantic_regions,
      &io::write_semantic_regions, &io::parse_semantic_regions, "a list of StaticProfileRegion");
  f.add<io::TemplateRequest>("quarn.template-request", "template_request", "template_request",
                             &io::read_template_request, &io::write_template_request,
                             &io::parse_template_request, "TemplateRequest");
  f.add<StaticTemplatePlans>("quarn.template-plans", "template_plans", "template_plans",
                             &io::read_template_plans, &io::write_template_plans,
                             &io::parse_template_plans, "StaticTemplatePlans");
  f.add<io::ExchangeComputeRunsRequest>(
      "quarn.exchange-compute-runs-request", "exchange_compute_runs_request",
      "exchange_compute_runs_request", &io::read_exchange_compute_runs_request,
      &io::write_exchange_compute_runs_request, &io::parse_exchange_compute_runs_request,
      "ExchangeComputeRunsRequest");
  f.add<ExchangeComputeRuns>("quarn.exchange-compute-runs", "exchange_compute_runs",
                             "exchange_compute_runs", &io::read_exchange_compute_runs,
                             &io::write_exchange_compute_runs, &io::parse_exchange_compute_runs,
                             "ExchangeComputeRuns");

  module.def(
      "read", [formats](const fs::path& path) { return formats->read(path); }, py::arg("path"),
      "Reads any of the command's files, choosing the reader by the file's \"format\" member. "
      "Profile steps, reports and layouts come back as their columnar models.");
  module.def(
      "write",
      [formats](const py::object& model, const fs::path& path) { formats->write(model, path); },
      py::arg("model"), py::arg("path"),
      "Writes a file model in the format its type belongs to, byte for byte as the command "
      "writes it.");
}

}  // namespace quarn_python
