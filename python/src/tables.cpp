// The columnar profile models as Python classes, and their columns as NumPy arrays.
//
// The columnar models are read-only from Python: they come from a reader, a planner or
// `from_records`, and their tiles are views into the model (which they keep alive), so that a
// whole chip's profile is never copied into Python objects. `columns()` builds one NumPy array per
// field straight from the tables' rows; a text column is int32 codes into a list of its distinct
// texts (`kernel` and `kernel_names`), -1 where a row has no such text.

#include <pybind11/numpy.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model_checks.hpp"
#include "module.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/profile_table.hpp"

namespace quarn_python {
namespace {

using quarn_runtime::ProfileTable;
using MemoryProfile = quarn_package::memory_profile::MemoryProfile;

// The metadata entries `columns()` turns into columns unless asked for others.
const std::vector<std::string> DEFAULT_METADATA = {"semantic_region"};

// A new one-dimensional array of `size` items and where to write them.
template <class T>
struct Column {
  // Owns the buffer; data points into it and stays valid for as long as this array is alive.
  py::array_t<T> array;
  T* data;

  // Allocates an uninitialized array of size items and takes its data pointer once, with the GIL
  // held. Later writes through data need no GIL, but every slot must be written before the array
  // reaches Python.
  explicit Column(std::size_t size)
      : array(static_cast<py::ssize_t>(size)), data(array.mutable_data()) {}
};

// The distinct texts of one column, coded in order of first appearance.
class Dictionary {
 public:
  // Looks the text up and, if new, gives it the next code. Coding "a", "b", "a" gives 0, 1, 0 with
  // names ["a", "b"].
  std::int32_t code(std::string_view text) {
    auto [found, added] =
        codes_.try_emplace(std::string(text), static_cast<std::int32_t>(names_.size()));
    // found->first is the map's own key, so names_ stores the same text that the code maps from.
    if (added) names_.push_back(found->first);
    return found->second;
  }
  // A new list in code order, so names()[code] is the text that code stands for.
  [[nodiscard]] py::list names() const {
    py::list list;
    for (const auto& name : names_) list.append(py::str(name));
    return list;
  }

 private:
  std::unordered_map<std::string, std::int32_t> codes_;
  std::vector<std::string> names_;
};

// A dictionary's codes of one table's text ids, looked up once per id.
class TableCodes {
 public:
  // One slot per text id of the current table, each -1 for "not looked up yet". Ids are local to a
  // table, so this must run again before each table's rows.
  void reset(std::uint32_t texts) { codes_.assign(texts, -1); }
  // The first call for an id codes pool[id] through the shared dictionary and caches the result.
  // Later calls for that id in this table return the cache, so a text is hashed at most once per
  // table while codes stay shared across tables.
  std::int32_t code(Dictionary& dictionary, const quarn_runtime::TextPool& pool, std::uint32_t id) {
    std::int32_t& code = codes_[id];
    if (code < 0) code = dictionary.code(pool[id]);
    return code;
  }

 private:
  std::vector<std::int32_t> codes_;
};

// The columns of profile steps: the fixed fields of each row, and the first entry of each asked-
// for metadata name. Arrays are made with the GIL held; `put` runs without it.
class StepColumns {
 public:
  // Every column is allocated here with `rows` entries, so the caller must know the total row
  // count before the GIL is released.
  StepColumns(std::size_t rows, std::vector<std::string> metadata)
      : local_index_(rows),
        phase_(rows),
        epoch_(rows),
        kind_(rows),
        operation_(rows),
        kernel_(rows),
        metadata_count_(rows),
        metadata_names_(std::move(metadata)),
        metadata_dictionaries_(metadata_names_.size()),
        metadata_codes_(metadata_names_.size()),
        metadata_ids_(metadata_names_.size()) {
    // Built one by one, because each Column must own its own array; copying one Column would share
    // one NumPy array among all metadata columns.
    for (std::size_t i = 0; i < metadata_names_.size(); ++i) metadata_.emplace_back(rows);
  }

  // Before the rows of `table`.
  void begin_table(const ProfileTable& table) {
    // A non-owning pointer; the table must outlive every put() of its rows.
    table_ = &table;
    const auto texts = table.texts().size();
    // Cached codes of the previous table index a different text pool, so both caches start over
    // here.
    operation_codes_.reset(texts);
    kernel_codes_.reset(texts);
    for (std::size_t k = 0; k < metadata_names_.size(); ++k) {
      metadata_codes_[k].reset(texts);
      // The metadata name's id in this table's pool, or empty if the table never mentions it. Then
      // every row of this table gets -1 in that column.
      metadata_ids_[k] = table.texts().find(metadata_names_[k]);
    }
  }

  // Runs with the GIL released, so it only writes through the columns' raw pointers and into C++
  // dictionaries. out must lie below the row count given at construction.
  void put(std::size_t out, const quarn_runtime::ProfileRow& row) {
    const auto& texts = table_->texts();
    local_index_.data[out] = row.local_index;
    phase_.data[out] = row.phase;
    epoch_.data[out] = row.epoch;
    // Stored as the enum's value narrowed to int8.
    kind_.data[out] = static_cast<std::int8_t>(row.kind);
    operation_.data[out] = operation_codes_.code(operations_, texts, row.operation);
    kernel_.data[out] = kernel_codes_.code(kernels_, texts, row.kernel);
    metadata_count_.data[out] = row.metadata_count;
    for (std::size_t k = 0; k < metadata_names_.size(); ++k) {
      std::int32_t code = -1;
      // Skips the scan when this table lacks the name.
      if (metadata_ids_[k]) {
        for (std::uint32_t j = 0; j < row.metadata_count; ++j) {
          const quarn_runtime::MetadataView entry(*table_, row.metadata_begin + std::size_t{j});
          // The first entry with the requested name wins. A row with semantic_region="attn" then
          // semantic_region="mlp" is coded as "attn".
          if (entry.name_id() != *metadata_ids_[k]) continue;
          // A text-typed entry's number is a text id in this pool and goes through the per-table
          // cache. Any other type is coded by its value's text, uncached.
          code = entry.type() == quarn_runtime::MetadataType::Text
                     ? metadata_codes_[k].code(metadata_dictionaries_[k], texts,
                                               static_cast<std::uint32_t>(entry.number()))
                     : metadata_dictionaries_[k].code(entry.value());
          break;
        }
      }
      // Stays -1 when the row has no entry of that name.
      metadata_[k].data[out] = code;
    }
  }

  // Called with the GIL held, after all rows are in. It inserts the arrays themselves, not copies.
  void add_to(py::dict& columns) const {
    columns["local_index"] = local_index_.array;
    columns["phase"] = phase_.array;
    columns["epoch"] = epoch_.array;
    columns["kind"] = kind_.array;
    py::list kinds;
    // kind_names lists all four kinds in this fixed order, whether or not a row uses them.
    for (const auto kind :
         {quarn_package::ProfileStepKind::Exchange, quarn_package::ProfileStepKind::Compute,
          quarn_package::ProfileStepKind::Synchronization, quarn_package::ProfileStepKind::Idle}) {
      kinds.append(py::str(std::string(quarn_package::debug_name(kind))));
    }
    columns["kind_names"] = kinds;
    columns["operation"] = operation_.array;
    columns["operation_names"] = operations_.names();
    columns["kernel"] = kernel_.array;
    columns["kernel_names"] = kernels_.names();
    columns["metadata_count"] = metadata_count_.array;
    for (std::size_t k = 0; k < metadata_names_.size(); ++k) {
      // Each metadata column takes its own name plus a <name>_names list, which is why
      // metadata_argument rejects fixed column names and "_names" suffixes.
      columns[py::str(metadata_names_[k])] = metadata_[k].array;
      columns[py::str(metadata_names_[k] + "_names")] = metadata_dictionaries_[k].names();
    }
  }

 private:
  Column<std::uint32_t> local_index_;
  Column<std::uint32_t> phase_;
  Column<std::uint32_t> epoch_;
  Column<std::int8_t> kind_;
  Column<std::int32_t> operation_;
  Column<std::int32_t> kernel_;
  Column<std::uint32_t> metadata_count_;
  std::vector<std::string> metadata_names_;
  std::vector<Column<std::int32_t>> metadata_;
  Dictionary operations_;
  Dictionary kernels_;
  std::vector<Dictionary> metadata_dictionaries_;
  // Set only by begin_table; put() must not run before the first begin_table.
  const ProfileTable* table_ = nullptr;
  TableCodes operation_codes_;
  TableCodes kernel_codes_;
  std::vector<TableCodes> metadata_codes_;
  // One entry per requested metadata name, refreshed per table.
  std::vector<std::optional<std::uint32_t>> metadata_ids_;
};

// The metadata names asked for, none of which may take the name of another column.
std::vector<std::string> metadata_argument(const std::optional<std::vector<std::string>>& names) {
  // No argument gives the default list. An explicit empty list gives no metadata columns.
  if (!names) return DEFAULT_METADATA;
  // Every fixed column name of ProfileTable.columns(), the report columns and the layout and
  // steps-file columns, so no metadata column can overwrite one.
  static constexpr std::array<std::string_view, 12> RESERVED = {
      "local_index",    "phase",         "epoch", "kind",        "operation", "kernel",
      "metadata_count", "physical_tile", "tile",  "start_cycle", "end_cycle", "cycles"};
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    // Compares each name with the names before it, so ["x", "x"] fails on the second "x".
    const bool repeated = std::find(names->begin(), names->begin() + static_cast<std::ptrdiff_t>(i),
                                    name) != names->begin() + static_cast<std::ptrdiff_t>(i);
    // Any "_names" suffix is refused, since it could replace a list such as kernel_names or
    // another metadata column's list. "region_names" fails even without "region".
    if (repeated || name.ends_with("_names") ||
        std::find(RESERVED.begin(), RESERVED.end(), name) != RESERVED.end()) {
      throw py::value_error(
          fmt::format("columns: metadata \"{}\" would replace another column", name));
    }
  }
  // Returns a copy, which StepColumns then moves into itself.
  return *names;
}

// Appended to each columns() docstring that takes metadata.
const char* const METADATA_DOC =
    "`metadata` names the metadata entries that become columns of their own (the first entry of "
    "that name in each row; default: semantic_region).";

// The columns of the steps of several tables, one row per step in table order; `label` fills a
// leading per-table column (the tile) when given.
template <class Label, class Tables>
py::dict table_columns(const Tables& tables, const char* label_name,
                       const std::vector<std::string>& metadata) {
  // First pass: counts rows so that every array can be allocated with the GIL held before the fill
  // pass releases it. tables is walked twice and must yield the same pairs both times.
  std::size_t rows = 0;
  for (const auto& [label, table] : tables) rows += table->size();
  // Allocated even when label_name is null, in which case it is filled but never returned.
  Column<Label> labels(rows);
  StepColumns steps(rows, metadata);
  {
    // The fill loop touches no Python object; it writes through pointers taken at allocation and
    // codes texts in C++ dictionaries.
    py::gil_scoped_release release;
    std::size_t out = 0;
    for (const auto& [label, table] : tables) {
      // Must precede this table's rows, since put() reads this table's text pool and codes.
      steps.begin_table(*table);
      for (const auto& row : table->rows()) {
        // A label is cast to the column type, so labels wider than Label are truncated.
        labels.data[out] = static_cast<Label>(label);
        steps.put(out++, row);
      }
    }
  }
  py::dict columns;
  // ProfileTable.columns() passes null and gets no label column.
  if (label_name != nullptr) columns[label_name] = labels.array;
  steps.add_to(columns);
  return columns;
}

// These checks guard report_columns, which indexes the step table by rows[i] and the cycle arrays
// by i without bounds checks. Three rows with two end cycles raises PlanError naming all three
// counts.
void check_profile_columns(const quarn_runtime::ColumnarTileProfile& tile) {
  if (!tile.steps)
    throw PlanError(fmt::format("physical tile {} has no step table", tile.physical_tile));
  if (tile.start_cycles.size() != tile.rows.size() || tile.end_cycles.size() != tile.rows.size()) {
    throw PlanError(fmt::format("physical tile {} has {} rows, {} start cycles and {} end cycles",
                                tile.physical_tile, tile.rows.size(), tile.start_cycles.size(),
                                tile.end_cycles.size()));
  }
  for (std::size_t i = 0; i < tile.rows.size(); ++i) {
    if (tile.rows[i] >= tile.steps->size()) {
      // For example, row 7 in a table of 5 rows fails here, reported with the sample index.
      throw PlanError(
          fmt::format("physical tile {}, sample {}: row {} is past the {} rows of its "
                      "table",
                      tile.physical_tile, i, tile.rows[i], tile.steps->size()));
    }
  }
}

// One row per sample of `tiles`: the tile, its step's columns and its cycles.
py::dict report_columns(std::span<const quarn_runtime::ColumnarTileProfile* const> tiles,
                        const std::vector<std::string>& metadata) {
  // Every tile is checked before any array is allocated, so a bad tile raises before any work is
  // done.
  std::size_t rows = 0;
  for (const auto* tile : tiles) {
    check_profile_columns(*tile);
    rows += tile->size();
  }
  // Four fixed columns around the step columns; their order in the dict is set later, not here.
  Column<std::uint32_t> physical_tile(rows);
  Column<std::uint32_t> start(rows);
  Column<std::uint32_t> end(rows);
  Column<std::int64_t> cycles(rows);  // wide enough for sums over a whole chip
  StepColumns steps(rows, metadata);
  {
    py::gil_scoped_release release;
    std::size_t out = 0;
    for (const auto* tile : tiles) {
      // Each tile's table may differ, so the per-table caches are reset per tile.
      steps.begin_table(*tile->steps);
      const auto table_rows = tile->steps->rows();
      // i walks the tile's samples and out the global row. The cycle difference is taken in 32-bit
      // unsigned arithmetic before widening, so start 4294967290 and end 5 give 11, not a negative
      // count.
      for (std::size_t i = 0; i < tile->size(); ++i, ++out) {
        physical_tile.data[out] = tile->physical_tile;
        // A step measured by several samples appears once per sample, with the same step columns.
        steps.put(out, table_rows[tile->rows[i]]);
        start.data[out] = tile->start_cycles[i];
        end.data[out] = tile->end_cycles[i];
        // The counters are 32 bits wide and wrap.
        cycles.data[out] = tile->end_cycles[i] - tile->start_cycles[i];
      }
    }
  }
  py::dict columns;
  // physical_tile comes first, then the step columns, then the cycle columns.
  columns["physical_tile"] = physical_tile.array;
  steps.add_to(columns);
  columns["start_cycle"] = start.array;
  columns["end_cycle"] = end.array;
  columns["cycles"] = cycles.array;
  return columns;
}

// One row per region of every tile.
py::dict memory_columns(const MemoryProfile& profile) {
  // Two passes again: count regions, allocate, then fill without the GIL.
  std::size_t rows = 0;
  for (const auto& tile : profile.tiles) rows += tile.regions.size();
  Column<std::uint16_t> logical_tile(rows);
  Column<std::uint16_t> physical_tile(rows);
  Column<std::uint32_t> address(rows);
  Column<std::uint32_t> size(rows);
  Column<std::int32_t> category(rows);
  Column<std::int32_t> name(rows);
  // tensor is 0 where a region has none; only has_tensor tells that apart from a real tensor id of
  // 0.
  Column<std::uint64_t> tensor(rows);
  Column<bool> has_tensor(rows);
  Column<std::uint64_t> live_from(rows);
  Column<std::uint64_t> live_until(rows);
  // Categories and names get separate code spaces, so the same text may have different codes in
  // the two columns.
  Dictionary categories;
  Dictionary names;
  {
    // The loop reads only the C++ model and writes raw array memory.
    py::gil_scoped_release release;
    std::size_t out = 0;
    for (const auto& tile : profile.tiles) {
      for (const auto& region : tile.regions) {
        logical_tile.data[out] = tile.logical_tile;
        physical_tile.data[out] = tile.physical_tile;
        address.data[out] = region.address;
        size.data[out] = region.size;
        category.data[out] = categories.code(region.category);
        name.data[out] = names.code(region.name);
        // value_or(0) fills the gap that has_tensor marks.
        tensor.data[out] = region.tensor.value_or(0);
        has_tensor.data[out] = region.tensor.has_value();
        live_from.data[out] = region.live_from;
        live_until.data[out] = region.live_until;
        ++out;
      }
    }
  }
  py::dict columns;
  columns["logical_tile"] = logical_tile.array;
  columns["physical_tile"] = physical_tile.array;
  columns["address"] = address.array;
  columns["size"] = size.array;
  columns["category"] = category.array;
  columns["category_names"] = categories.names();
  columns["name"] = name.array;
  columns["name_names"] = names.names();
  columns["tensor"] = tensor.array;
  columns["has_tensor"] = has_tensor.array;
  columns["live_from"] = live_from.array;
  columns["live_until"] = live_until.array;
  return columns;
}

// A read-only array over `values`, which `owner` keeps alive.
py::array_t<std::uint32_t> view_of(const std::vector<std::uint32_t>& values, py::handle owner) {
  // Passing owner as the array's base makes NumPy borrow values' memory instead of copying it, and
  // keeps owner alive while the array lives.
  py::array_t<std::uint32_t> array(static_cast<py::ssize_t>(values.size()), values.data(), owner);
  // Clears the writeable flag, so a[0] = 1 raises in NumPy instead of changing the model's vector.
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

// The elements of a vector member as views into the model, each keeping the model alive.
template <class Element>
py::list element_views(const std::vector<Element>& elements, py::handle model) {
  py::list list;
  for (const auto& element : elements) {
    // reference_internal with model as parent ties each element object's lifetime to the model.
    // The list is rebuilt on every access, and each entry points at the vector's own element.
    list.append(py::cast(&element, py::return_value_policy::reference_internal, model));
  }
  return list;
}

// The class is held by shared_ptr<ProfileTable>, so the const table is cast to that holder. The
// Python object shares ownership with the model and keeps the table alive after the model is gone.
std::shared_ptr<ProfileTable> shared_table(const std::shared_ptr<const ProfileTable>& table) {
  // Python sees tables read-only: no method of the class changes one.
  return std::const_pointer_cast<ProfileTable>(table);
}

template <class T, class... Options>
void def_equality(py::class_<T, Options...>& cls) {
  // Comparison uses the C++ operator==, so two separately built models with equal contents compare
  // equal.
  cls.def(
      "__eq__", [](const T& left, const T& right) { return left == right; }, py::is_operator());
  cls.def(
      "__ne__", [](const T& left, const T& right) { return !(left == right); }, py::is_operator());
}

// `records` as columns, once they pass the checks their file's reader makes.
template <class T, class Records>
T checked_from_records(const Records& records, std::string_view input, std::string_view function) {
  // Runs the same checks the file's reader runs, naming input and function in its error, before
  // any columnar conversion.
  check_model(records, input, function);
  return T::from_records(records);
}

// `from_records(argument)`, which refuses records the file's reader would refuse.
template <class T, class Records>
void def_from_records(py::class_<T>& cls, const char* argument, const char* doc) {
  // The error name is built from the class's Python name, giving for example
  // "ColumnarProfileReport.from_records".
  const std::string function = std::string(py::str(cls.attr("__name__"))) + ".from_records";
  cls.def_static(
      "from_records",
      [argument, function](const Records& records) {
        // argument is captured as a pointer, so it must point at a string that outlives the class;
        // the callers pass literals.
        return checked_from_records<T>(records, argument, function);
      },
      py::arg(argument), doc);
}

// A model pickles as its records.
template <class T, class Records>
void def_pickle_by_records(py::class_<T>& cls) {
  // The state is a one-tuple of the model's records. Unpickling runs the reader's checks again, so
  // a state the reader would refuse fails the same way.
  cls.def(py::pickle([](const T& model) { return py::make_tuple(model.records()); },
                     [](const py::tuple& state) {
                       // Refuses a state of any other length before converting it.
                       if (state.size() != 1)
                         throw py::value_error("pickled model of another shape");
                       return checked_from_records<T>(state[0].cast<Records>(), "state",
                                                      "unpickling");
                     }));
}

void register_profile_table(py::module_& module) {
  using namespace pybind11::literals;
  // Held by shared_ptr so that one table can be shared by layouts, profiles and Python objects
  // without copying.
  py::class_<ProfileTable, std::shared_ptr<ProfileTable>> table_class(
      module, "ProfileTable",
      "Profile steps as a read-only table: len(), [i] and steps() give ProfileStep records; "
      "columns() gives the rows as NumPy arrays.");
  table_class.def("__len__", &ProfileTable::size);
  table_class.def(
      "__getitem__",
      [](const ProfileTable& self, py::ssize_t index) {
        // Python-style indexing: with 5 rows, -1 reads row 4, while -6 becomes -1 and raises
        // IndexError.
        const auto size = static_cast<py::ssize_t>(self.size());
        if (index < 0) index += size;
        if (index < 0 || index >= size) throw py::index_error("profile table index out of range");
        // Builds a new ProfileStep record from the row, not a view into the table.
        return self[static_cast<std::size_t>(index)].step();
      },
      "index"_a, "The step of row `index` (negative counts from the end) as a ProfileStep.");
  table_class.def("steps", &ProfileTable::steps, "Every row as a ProfileStep, in order.");
  table_class.def_static(
      "from_steps",
      [](const std::vector<quarn_package::ProfileStep>& steps) {
        // A new table owned by Python, built from the steps in order.
        return std::make_shared<ProfileTable>(steps);
      },
      "steps"_a, "The table of `steps`, in their order.");
  table_class.def(
      "columns",
      [](const ProfileTable& self, const std::optional<std::vector<std::string>>& metadata) {
        // A single table with a dummy label of 0; the label column is dropped because label_name
        // is null.
        const std::array<std::pair<int, const ProfileTable*>, 1> tables{{{0, &self}}};
        return table_columns<std::uint32_t>(tables, nullptr, metadata_argument(metadata));
      },
      py::kw_only(), "metadata"_a = py::none(),
      (std::string("One NumPy array per field, one row per step: local_index, phase, epoch, "
                   "kind (int8 codes into kind_names), operation and kernel (int32 codes into "
                   "operation_names and kernel_names), metadata_count. ") +
       METADATA_DOC)
          .c_str());
  // Rows may share cells, so cell_count can be below the sum of the rows' metadata counts.
  table_class.def_property_readonly("cell_count", &ProfileTable::cell_count,
                                    "Metadata cells held; rows may share them.");
  table_class.def("memory_bytes", &ProfileTable::memory_bytes, "Heap bytes held.");
  table_class.def("__repr__", [](const ProfileTable& self) {
    return fmt::format("<ProfileTable of {} steps>", self.size());
  });
  def_equality(table_class);
  // Pickles as the full list of ProfileStep records and rebuilds the table from them.
  table_class.def(py::pickle([](const ProfileTable& self) { return py::make_tuple(self.steps()); },
                             [](const py::tuple& state) {
                               if (state.size() != 1)
                                 throw py::value_error("pickled table of another shape");
                               return std::make_shared<ProfileTable>(
                                   state[0].cast<std::vector<quarn_package::ProfileStep>>());
                             }));
}

void register_decoded_profile(py::module_& module) {
  using namespace pybind11::literals;
  using quarn_runtime::ColumnarProfileReport;
  using quarn_runtime::ColumnarTileProfile;

  // Uses the default holder; Python mostly meets these as views handed out by
  // ColumnarProfileReport.tiles.
  py::class_<ColumnarTileProfile> tile_class(
      module, "ColumnarTileProfile",
      "The decoded samples of one tile as columns: sample i measures row rows[i] of `steps` from "
      "start_cycles[i] to end_cycles[i]. The arrays are read-only views into the profile.");
  tile_class.def_readonly("physical_tile", &ColumnarTileProfile::physical_tile);
  // Returns the same table the tile holds, not a copy.
  tile_class.def_property_readonly(
      "steps", [](const ColumnarTileProfile& self) { return shared_table(self.steps); },
      "The tile's ProfileTable, shared with the layout it was decoded from.");
  // self is taken as a Python object so it can become the array's base; each access makes a new
  // read-only view.
  tile_class.def_property_readonly("rows", [](py::object self) {
    return view_of(self.cast<const ColumnarTileProfile&>().rows, self);
  });
  tile_class.def_property_readonly("start_cycles", [](py::object self) {
    return view_of(self.cast<const ColumnarTileProfile&>().start_cycles, self);
  });
  tile_class.def_property_readonly("end_cycles", [](py::object self) {
    return view_of(self.cast<const ColumnarTileProfile&>().end_cycles, self);
  });
  tile_class.def("__len__", &ColumnarTileProfile::size);
  tile_class.def(
      "sample",
      [](const ColumnarTileProfile& self, py::ssize_t index) {
        // sample() reads rows[i] and the cycle arrays, so the tile is checked first; a tile with
        // mismatched arrays raises PlanError rather than reading past them.
        check_profile_columns(self);
        const auto size = static_cast<py::ssize_t>(self.size());
        if (index < 0) index += size;
        if (index < 0 || index >= size) throw py::index_error("sample index out of range");
        return self.sample(static_cast<std::size_t>(index));
      },
      "index"_a, "Sample `index` (negative counts from the end) as a CycleSample record.");
  tile_class.def(
      "columns",
      [](const ColumnarTileProfile& self, const std::optional<std::vector<std::string>>& metadata) {
        // A single-tile report, so the columns match those of a report holding only this tile.
        const std::array<const ColumnarTileProfile*, 1> tiles{&self};
        return report_columns(tiles, metadata_argument(metadata));
      },
      py::kw_only(), "metadata"_a = py::none(),
      "The tile's samples as columns, as ColumnarProfileReport.columns() gives them.");
  tile_class.def("__repr__", [](const ColumnarTileProfile& self) {
    return fmt::format("<ColumnarTileProfile of physical tile {}: {} samples>", self.physical_tile,
                       self.size());
  });
  def_equality(tile_class);

  // The report owns its tiles; tiles, rows and cycle views all point into it.
  py::class_<ColumnarProfileReport> report_class(
      module, "ColumnarProfileReport",
      "A decoded profile as columns, as quarn.read gives a quarn.profile-report file and "
      "decode_profile returns it. records() converts it to a ProfileReport; from_records back.");
  report_class.def_readonly("clock_hz", &ColumnarProfileReport::clock_hz);
  report_class.def_property_readonly(
      "tiles",
      [](py::object self) {
        // A new list on each access, with one view per tile.
        return element_views(self.cast<const ColumnarProfileReport&>().tiles, self);
      },
      "The tiles, in the report's order: views that keep the report alive.");
  report_class.def("records", &ColumnarProfileReport::records,
                   "The same report as a ProfileReport.");
  // Goes through check_model first, so a ProfileReport the file reader would refuse raises there,
  // not later during conversion.
  def_from_records<ColumnarProfileReport, quarn_package::ProfileReport>(
      report_class, "report", "A ProfileReport as columns; InputError for one no file could hold.");
  report_class.def(
      "columns",
      [](const ColumnarProfileReport& self,
         const std::optional<std::vector<std::string>>& metadata) {
        // Pointers into the report's own vector, valid while self is alive during the call.
        std::vector<const ColumnarTileProfile*> tiles;
        for (const auto& tile : self.tiles) tiles.push_back(&tile);
        return report_columns(tiles, metadata_argument(metadata));
      },
      py::kw_only(), "metadata"_a = py::none(),
      (std::string("One NumPy array per field, one row per sample of every tile in order: "
                   "physical_tile, the step's local_index, phase, epoch, kind, operation, kernel "
                   "and metadata_count (texts as int32 codes into *_names lists), start_cycle, "
                   "end_cycle and cycles (end - start modulo 2**32, as int64 so that sums over a "
                   "chip cannot wrap). ") +
       METADATA_DOC)
          .c_str());
  report_class.def("__repr__", [](const ColumnarProfileReport& self) {
    // Sums samples over tiles only to show the total in the repr.
    std::size_t samples = 0;
    for (const auto& tile : self.tiles) samples += tile.size();
    return fmt::format("<ColumnarProfileReport at {} Hz: {} tiles, {} samples>", self.clock_hz,
                       self.tiles.size(), samples);
  });
  def_equality(report_class);
  // Pickles via records(), so a pickle holds ProfileReport records, not the columnar form.
  def_pickle_by_records<ColumnarProfileReport, quarn_package::ProfileReport>(report_class);
}

void register_layout(py::module_& module) {
  using namespace pybind11::literals;
  using quarn_runtime::ColumnarProfileLayout;
  using quarn_runtime::ColumnarTileLayout;

  // Uses the default holder; instances reach Python as views from ColumnarProfileLayout.tiles.
  py::class_<ColumnarTileLayout> tile_class(
      module, "ColumnarTileLayout",
      "Where one profiled tile's cycle words lie in the host result, and its steps as a table.");
  tile_class.def_readonly("physical_tile", &ColumnarTileLayout::physical_tile);
  tile_class.def_readonly("file_offset", &ColumnarTileLayout::file_offset);
  tile_class.def_readonly("steps", &ColumnarTileLayout::steps);
  tile_class.def_readonly("boundary_samples", &ColumnarTileLayout::boundary_samples);
  tile_class.def("__repr__", [](const ColumnarTileLayout& self) {
    // Prints 0 steps when the tile has no table instead of dereferencing it.
    return fmt::format("<ColumnarTileLayout of physical tile {} at offset {}: {} steps>",
                       self.physical_tile, self.file_offset, self.steps ? self.steps->size() : 0);
  });
  def_equality(tile_class);

  py::class_<ColumnarProfileLayout> layout_class(
      module, "ColumnarProfileLayout",
      "A profile layout whose tiles hold their steps as tables, as quarn.read gives a "
      "quarn.profile-layout file. records() converts it to a ProfileLayout; from_records back.");
  // Read-only; a layout is changed only by converting to records and back.
  layout_class.def_readonly("output_offset", &ColumnarProfileLayout::output_offset);
  layout_class.def_property_readonly(
      "tiles",
      [](py::object self) {
        return element_views(self.cast<const ColumnarProfileLayout&>().tiles, self);
      },
      "The tiles, in the report's order: views that keep the layout alive.");
  layout_class.def("records", &ColumnarProfileLayout::records,
                   "The same layout as a ProfileLayout.");
  def_from_records<ColumnarProfileLayout, quarn_runtime::ProfileLayout>(
      layout_class, "layout", "A ProfileLayout as columns; InputError for one no file could hold.");
  layout_class.def(
      "columns",
      [](const ColumnarProfileLayout& self,
         const std::optional<std::vector<std::string>>& metadata) {
        std::vector<std::pair<std::uint32_t, const ProfileTable*>> tables;
        for (const auto& tile : self.tiles) {
          // A missing table stops the call before any array is allocated.
          if (!tile.steps) throw PlanError("a tile of the layout has no step table");
          tables.emplace_back(tile.physical_tile, tile.steps.get());
        }
        // Rows are labelled by physical tile.
        return table_columns<std::uint32_t>(tables, "physical_tile", metadata_argument(metadata));
      },
      py::kw_only(), "metadata"_a = py::none(),
      (std::string("One NumPy array per field, one row per step of every tile in order: "
                   "physical_tile and the columns of ProfileTable.columns(). ") +
       METADATA_DOC)
          .c_str());
  layout_class.def("__repr__", [](const ColumnarProfileLayout& self) {
    return fmt::format("<ColumnarProfileLayout at offset {}: {} tiles>", self.output_offset,
                       self.tiles.size());
  });
  def_equality(layout_class);
  // Unpickling checks the records as the layout file's reader would.
  def_pickle_by_records<ColumnarProfileLayout, quarn_runtime::ProfileLayout>(layout_class);
}

void register_profile_steps(py::module_& module) {
  using namespace pybind11::literals;
  using quarn_io::ColumnarProfileStepsFile;
  using quarn_io::ColumnarTileProfileSteps;
  using quarn_runtime::ProfileStepsTable;

  py::class_<ProfileStepsTable> table_class(
      module, "ProfileStepsTable",
      "A tile's profile with its steps as a table, and one ProfileBoundary per lowered step.");
  table_class.def_property_readonly(
      "steps",
      [](py::object self) {
        // A view of the member table that keeps this ProfileStepsTable alive; no copy of the steps
        // is made.
        return py::cast(&self.cast<const ProfileStepsTable&>().steps,
                        py::return_value_policy::reference_internal, self);
      },
      "The ProfileTable of the steps.");
  // def_readonly hands out the member under pybind11's read-only field rule, with no setter.
  table_class.def_readonly("boundaries", &ProfileStepsTable::boundaries);
  table_class.def("records", &ProfileStepsTable::records, "The same profile as ProfileSteps.");
  table_class.def("__repr__", [](const ProfileStepsTable& self) {
    return fmt::format("<ProfileStepsTable of {} steps, {} boundaries>", self.steps.size(),
                       self.boundaries.size());
  });
  def_equality(table_class);

  py::class_<ColumnarTileProfileSteps> tile_class(module, "ColumnarTileProfileSteps",
                                                  "The profile of one tile program, as a table.");
  tile_class.def_readonly("tile", &ColumnarTileProfileSteps::tile);
  // A read-only view of the tile's ProfileStepsTable, tied to this object's lifetime.
  tile_class.def_readonly("profile", &ColumnarTileProfileSteps::profile);
  tile_class.def("__repr__", [](const ColumnarTileProfileSteps& self) {
    return fmt::format("<ColumnarTileProfileSteps of tile {}: {} steps>", self.tile,
                       self.profile.steps.size());
  });
  def_equality(tile_class);

  py::class_<ColumnarProfileStepsFile> file_class(
      module, "ColumnarProfileStepsFile",
      "The profiles of every tile program, as quarn.read gives a quarn.profile-steps file and "
      "profile_steps returns them. records() converts it to a ProfileStepsFile; from_records "
      "back.");
  file_class.def_readonly("granularity", &ColumnarProfileStepsFile::granularity);
  // One view per tile program, each keeping the file alive.
  file_class.def_property_readonly(
      "tiles",
      [](py::object self) {
        return element_views(self.cast<const ColumnarProfileStepsFile&>().tiles, self);
      },
      "One per tile program, in the programs' order: views that keep the file alive.");
  file_class.def("records", &ColumnarProfileStepsFile::records,
                 "The same file as a ProfileStepsFile.");
  // Refuses a ProfileStepsFile the file's reader would refuse.
  def_from_records<ColumnarProfileStepsFile, quarn_io::ProfileStepsFile>(
      file_class, "file", "A ProfileStepsFile as columns; InputError for one no file could hold.");
  file_class.def(
      "columns",
      [](const ColumnarProfileStepsFile& self,
         const std::optional<std::vector<std::string>>& metadata) {
        // Unlike the layout, each tile's table is a member, so it cannot be missing and needs no
        // null check.
        std::vector<std::pair<std::uint16_t, const ProfileTable*>> tables;
        for (const auto& tile : self.tiles) tables.emplace_back(tile.tile, &tile.profile.steps);
        // Labelled by logical tile as uint16; other tables use the physical tile as uint32.
        return table_columns<std::uint16_t>(tables, "tile", metadata_argument(metadata));
      },
      py::kw_only(), "metadata"_a = py::none(),
      (std::string("One NumPy array per field, one row per step of every tile program in order: "
                   "tile (logical) and the columns of ProfileTable.columns(). ") +
       METADATA_DOC)
          .c_str());
  file_class.def("__repr__", [](const ColumnarProfileStepsFile& self) {
    // Counts steps over all programs for the repr.
    std::size_t steps = 0;
    for (const auto& tile : self.tiles) steps += tile.profile.steps.size();
    return fmt::format("<ColumnarProfileStepsFile: {} tiles, {} steps>", self.tiles.size(), steps);
  });
  def_equality(file_class);
  // Pickles as ProfileStepsFile records and checks them again when unpickled.
  def_pickle_by_records<ColumnarProfileStepsFile, quarn_io::ProfileStepsFile>(file_class);
}

}  // namespace

// The four groups add classes of their own; only the block below changes a class registered
// elsewhere.
void register_tables(py::module_& module) {
  register_profile_table(module);
  register_decoded_profile(module);
  register_layout(module);
  register_profile_steps(module);
  // MemoryProfile is a record class of its own; its columns are added to it here once it is
  // registered.
  if (auto* type = py::detail::get_type_info(typeid(MemoryProfile))) {
    // The Python type object that pybind11 made for MemoryProfile.
    py::handle cls(reinterpret_cast<PyObject*>(type->type));
    // is_method(cls) makes the function bind as a method, so profile.columns() passes the profile
    // as the const MemoryProfile& argument.
    cls.attr("columns") = py::cpp_function(
        &memory_columns, py::name("columns"), py::is_method(cls),
        "One NumPy array per field, one row per region of every tile in order: logical_tile, "
        "physical_tile, address, size, category and name (int32 codes into category_names and "
        "name_names), tensor with has_tensor (False where the region has none), live_from, "
        "live_until.");
  }
}

}  // namespace quarn_python
