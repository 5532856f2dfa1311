/*
 * Writes profile samples as a JSON trace in the Chrome trace event format. Metadata events name
 * and order one track per tile, and each sample becomes a complete "X" event. Each run of
 * consecutive samples tagged with the same semantic region also gets an enclosing region event.
 * Per-tile cycle counters are 32-bit and may wrap, so unwrap rebuilds a 64-bit timeline from the
 * gaps between samples before cycles become nanoseconds. write_tiles drives TraceWriter in a fixed
 * order: header, then track and samples for each selected tile, then finish, whose flush makes
 * good() reflect every write.
 */
#include "quarn/io/trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "io/profile_columns.hpp"
#include "io/text_output.hpp"
#include "quarn/device.hpp"
#include "quarn/exchange.hpp"

namespace quarn_io {
namespace {

using quarn_runtime::ColumnarTileProfile;
using quarn_runtime::MetadataView;
using quarn_runtime::ProfileRowView;

constexpr std::string_view REGION_KEY = "semantic_region";
constexpr std::int32_t NO_LOGICAL_TILE = -1;

// Where one sample lies on its tile's unwrapped timeline, in cycles.
struct SampleTime {
  std::uint64_t start{};
  std::uint64_t end{};
  // Cycles by which the sample starts before its predecessor's end; 0 when consistent.
  std::uint32_t early_by{};
};

// The vx40 logical tile of every physical identifier, or NO_LOGICAL_TILE.
std::vector<std::int32_t> logical_tiles_by_physical() {
  std::vector<std::int32_t> logical;
  for (std::uint16_t tile = 0; tile < quarn::device::VX40_TILE_COUNT; ++tile) {
    const auto physical = quarn_exchange::vx40_logical_to_physical(tile);
    if (physical >= logical.size()) logical.resize(physical + std::size_t{1}, NO_LOGICAL_TILE);
    logical[physical] = tile;
  }
  return logical;
}

void unwrap(std::span<const std::uint32_t> start_cycles, std::span<const std::uint32_t> end_cycles,
            std::vector<SampleTime>& times) {
  times.clear();
  times.reserve(start_cycles.size());
  for (std::size_t i = 0; i < start_cycles.size(); ++i) {
    // Unsigned subtraction keeps a sample's length right across a wrap: start 0xFFFFFFF0 and end
    // 0x10 give 32 cycles.
    const auto duration = static_cast<std::uint32_t>(end_cycles[i] - start_cycles[i]);
    SampleTime time{.start = start_cycles[i]};
    if (i > 0) {
      const auto gap = static_cast<std::uint32_t>(start_cycles[i] - end_cycles[i - 1]);
      // A gap below 2^31 counts as forward time, even across a wrap; a larger gap means the sample
      // starts before the previous end, so it is placed at that end and the overlap goes to
      // early_by. Previous end 100 and start 90 give a gap of 2^32 - 10 and early_by 10.
      if (gap < 0x8000'0000U) {
        time.start = times.back().end + gap;
      } else {
        time.start = times.back().end;
        time.early_by = static_cast<std::uint32_t>(0U - gap);
      }
    }
    time.end = time.start + duration;
    times.push_back(time);
  }
}

// The step sample `i` measures. REQUIRES: the tile's columns passed `check_columns`.
ProfileRowView step_of(const ColumnarTileProfile& tile, std::size_t i) {
  // rows maps each sample index to its step in the shared step table.
  return (*tile.steps)[tile.rows[i]];
}

std::optional<MetadataView> region_of(const ProfileRowView& step) {
  for (std::size_t i = 0; i < step.metadata_size(); ++i) {
    const auto entry = step.metadata(i);
    if (entry.name() == REGION_KEY) return entry;
  }
  return std::nullopt;
}

class TraceWriter {
 public:
  TraceWriter(std::ostream& out, std::uint64_t clock_hz)
      : out_(out), nanoseconds_per_cycle_(1e9 / static_cast<double>(clock_hz)) {}

  // Opens the top object and the traceEvents array and writes the process_name event as the first
  // element, so every later event can begin with its separating comma.
  void header(const std::string& program, std::uint64_t clock_hz) {
    out_.write(R"({"displayTimeUnit":"ns","otherData":{"program":)");
    out_.write_json_string(program);
    out_.write(R"(,"clock_hz":)");
    out_.write_uint(clock_hz);
    out_.write(R"(},"traceEvents":[)");
    out_.write(
        "\n"
        R"({"name":"process_name","ph":"M","pid":1,"args":{"name":)");
    out_.write_json_string(program);
    out_.write("}}");
  }

  void track(std::uint64_t tid, std::int32_t logical, std::uint32_t physical) {
    const std::string name = logical == NO_LOGICAL_TILE
                                 ? fmt::format("physical tile {}", physical)
                                 : fmt::format("tile {:04} (physical {:04})", logical, physical);
    // Tiles without a logical number sort after every logical one, offset by VX40_TILE_COUNT;
    // logical 7 on physical 42 is named "tile 0007 (physical 0042)" with sort index 7.
    const std::uint64_t sort_index = logical == NO_LOGICAL_TILE
                                         ? std::uint64_t{quarn::device::VX40_TILE_COUNT} + physical
                                         : static_cast<std::uint64_t>(logical);
    event_start("thread_name", 'M', tid);
    out_.write(R"(,"args":{"name":)");
    out_.write_json_string(name);
    out_.write("}}");
    event_start("thread_sort_index", 'M', tid);
    out_.write(R"(,"args":{"sort_index":)");
    out_.write_uint(sort_index);
    out_.write("}}");
  }

  // REQUIRES: `tile` passed `check_columns`.
  void samples(std::uint64_t tid, const ColumnarTileProfile& tile) {
    unwrap(tile.start_cycles, tile.end_cycles, times_);
    // The region of the previous sample, when it had one, is in `previous_region_`.
    bool previous_tagged = false;
    for (std::size_t i = 0; i < tile.size(); ++i) {
      const auto region = region_of(step_of(tile, i));
      if (region) {
        region_.clear();
        region->append_value(region_);
        // A region event starts only where a tagged run begins: after an untagged sample or one
        // with a different region. An untagged sample between two of the same region therefore
        // splits it into two spans.
        if (!previous_tagged || previous_region_ != region_) region_span(tid, tile, i, region_);
        // Swapping rather than copying keeps both buffers' storage; previous_region_ now holds
        // this sample's region.
        std::swap(region_, previous_region_);
      }
      previous_tagged = region.has_value();
      sample(tid, tile, i, times_[i]);
    }
  }

  // Closes the event array and the top object; the flush pushes any buffered text to the stream
  // before good() is checked.
  void finish() {
    out_.write("\n]}\n");
    out_.flush();
  }

  [[nodiscard]] bool good() const { return out_.good(); }

 private:
  // Begins with a comma because header always writes the first array element.
  void event_start(std::string_view name, char phase, std::uint64_t tid) {
    out_.write(",\n{\"name\":");
    out_.write_json_string(name);
    out_.write(R"(,"ph":")");
    out_.put(phase);
    out_.write(R"(","pid":1,"tid":)");
    out_.write_uint(tid);
  }

  // Timestamps are whole nanoseconds written as microseconds; both ends of an event are rounded
  // from cycles, so an enclosing span never ends before what it encloses.
  void time(std::uint64_t start, std::uint64_t end) {
    // Both ends are rounded on their own and the duration is their difference, so 1500 ns becomes
    // ts "1.5" in microseconds.
    const std::uint64_t start_ns = nanoseconds(start);
    out_.write(R"(,"ts":)");
    out_.write_scaled(start_ns, 3);
    out_.write(R"(,"dur":)");
    out_.write_scaled(nanoseconds(end) - start_ns, 3);
  }

  // At 800000000 Hz a cycle is 1.25 ns, so 3 cycles give 3.75 and round to 4 ns.
  [[nodiscard]] std::uint64_t nanoseconds(std::uint64_t cycles) const {
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(cycles) * nanoseconds_per_cycle_));
  }

  void region_span(std::uint64_t tid, const ColumnarTileProfile& tile, std::size_t first,
                   const std::string& region) {
    // Extends the run while the next sample has the same region value, ending at the last matching
    // sample.
    std::size_t last = first;
    while (last + 1 < tile.size()) {
      const auto next = region_of(step_of(tile, last + 1));
      if (!next || !next->value_equals(region)) break;
      ++last;
    }
    event_start(region, 'X', tid);
    out_.write(R"(,"cat":"region")");
    time(times_[first].start, times_[last].end);
    out_.write(R"(,"args":{"steps":)");
    out_.write_uint(last - first + 1);
    out_.write(R"(,"first_phase":)");
    out_.write_uint(step_of(tile, first).phase());
    out_.write(R"(,"last_phase":)");
    out_.write_uint(step_of(tile, last).phase());
    out_.write("}}");
  }

  void sample(std::uint64_t tid, const ColumnarTileProfile& tile, std::size_t i,
              const SampleTime& when) {
    const auto step = step_of(tile, i);
    const std::uint32_t start_cycle = tile.start_cycles[i];
    const std::uint32_t end_cycle = tile.end_cycles[i];
    event_start(step.operation(), 'X', tid);
    out_.write(R"(,"cat":)");
    out_.write_json_string(quarn_package::debug_name(step.kind()));
    time(when.start, when.end);
    out_.write(R"(,"args":{)");
    if (!step.kernel().empty()) {
      out_.write(R"("kernel":)");
      out_.write_json_string(step.kernel());
      out_.put(',');
    }
    out_.write(R"("phase":)");
    out_.write_uint(step.phase());
    out_.write(R"(,"epoch":)");
    out_.write_uint(step.epoch());
    out_.write(R"(,"start_cycle":)");
    out_.write_uint(start_cycle);
    out_.write(R"(,"end_cycle":)");
    out_.write_uint(end_cycle);
    // The raw counters are kept as read; a wrap inside the sample shows as an end below the start.
    if (end_cycle < start_cycle) out_.write(R"(,"wrapped":true)");
    if (when.early_by != 0) {
      out_.write(R"(,"inconsistent":"starts )");
      out_.write_uint(when.early_by);
      out_.write(R"( cycles before the previous step ends")");
    }
    if (step.metadata_size() != 0) metadata(step);
    out_.write("}}");
  }

  // Names in order of first appearance; a name given more than once maps to the list of its
  // values in order, so no entry is lost. Entries are grouped by sorting them by name, so a step
  // with many names costs n log n rather than a comparison of every pair.
  void metadata(const ProfileRowView& step) {
    const std::size_t count = step.metadata_size();
    // The entries by name, each name's entries in their order.
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::sort(order_.begin(), order_.end(), [&](std::size_t left, std::size_t right) {
      const auto left_name = step.metadata(left).name();
      const auto right_name = step.metadata(right).name();
      // The index tie-break keeps each name's entries in their original order, since std::sort is
      // not stable.
      return left_name != right_name ? left_name < right_name : left < right;
    });
    // Each name's run of `order_`, in order of the name's first entry.
    groups_.clear();
    for (std::size_t begin = 0; begin < count;) {
      const auto name = step.metadata(order_[begin]).name();
      std::size_t end = begin + 1;
      while (end < count && step.metadata(order_[end]).name() == name) ++end;
      groups_.push_back({.begin = begin, .end = end});
      begin = end;
    }
    // Groups are reordered by the position of their first entry, restoring first-appearance order.
    std::sort(groups_.begin(), groups_.end(), [&](const Group& left, const Group& right) {
      return order_[left.begin] < order_[right.begin];
    });

    out_.write(R"(,"metadata":{)");
    bool first_name = true;
    for (const auto& group : groups_) {
      if (!first_name) out_.put(',');
      first_name = false;
      out_.write_json_string(step.metadata(order_[group.begin]).name());
      out_.put(':');
      if (group.end - group.begin == 1) {
        value(step.metadata(order_[group.begin]));
        continue;
      }
      out_.put('[');
      for (std::size_t k = group.begin; k < group.end; ++k) {
        if (k != group.begin) out_.put(',');
        value(step.metadata(order_[k]));
      }
      out_.put(']');
    }
    out_.put('}');
  }

  // Every value is written as a JSON string, whatever its form in the profile.
  void value(const MetadataView& entry) {
    value_.clear();
    entry.append_value(value_);
    out_.write_json_string(value_);
  }

  // A run [begin, end) of `order_`.
  struct Group {
    std::size_t begin;
    std::size_t end;
  };

  detail::TextOutput out_;
  double nanoseconds_per_cycle_;
  std::vector<SampleTime> times_;
  // Scratch space kept from one sample to the next.
  std::string region_;
  std::string previous_region_;
  std::string value_;
  std::vector<std::size_t> order_;
  std::vector<Group> groups_;
};

// The trace of `tiles`, each a `ColumnarTileProfile` or a `TileProfile` converted when its track
// is written.
template <class Tile>
Result<void> write_tiles(std::ostream& out, std::uint64_t report_clock_hz,
                         std::span<const Tile> tiles, const TraceOptions& options) {
  // An explicit clock in the options wins over the report's; 0 is rejected before it could divide
  // 1e9 in the writer.
  const std::uint64_t clock_hz = options.clock_hz.value_or(report_clock_hz);
  if (clock_hz == 0) {
    return std::unexpected(Error(options.output_name, "", "the clock frequency is 0 Hz"));
  }
  const auto logical_by_physical = logical_tiles_by_physical();
  TraceWriter writer(out, clock_hz);
  writer.header(options.program_name, clock_hz);
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    const auto& tile = tiles[index];
    // A physical identifier beyond the map has no logical tile.
    const std::int32_t logical = tile.physical_tile < logical_by_physical.size()
                                     ? logical_by_physical[tile.physical_tile]
                                     : NO_LOGICAL_TILE;
    // With a selection, tiles without a logical number are always left out.
    if (options.tiles && (logical == NO_LOGICAL_TILE ||
                          !options.tiles->contains(static_cast<std::uint16_t>(logical)))) {
      continue;
    }
    // Thread ids follow the report's order and start at 1: unique even when a physical tile
    // repeats, and never the idle thread's 0.
    const std::uint64_t tid = index + 1;
    // Columnar tiles are checked before their track is written; other tiles are converted to
    // columns first.
    if constexpr (std::is_same_v<Tile, ColumnarTileProfile>) {
      detail::check_columns(tile);
      writer.track(tid, logical, tile.physical_tile);
      writer.samples(tid, tile);
    } else {
      writer.track(tid, logical, tile.physical_tile);
      writer.samples(tid, detail::tile_columns(tile));
    }
  }
  writer.finish();
  if (!writer.good())
    return std::unexpected(Error(options.output_name, "", "cannot write the output"));
  return {};
}

}  // namespace

// Both overloads share write_tiles, so the two report forms produce the same trace.
Result<void> write_trace(std::ostream& out, const quarn_runtime::ColumnarProfileReport& report,
                         const TraceOptions& options) {
  return write_tiles<ColumnarTileProfile>(out, report.clock_hz, report.tiles, options);
}

Result<void> write_trace(std::ostream& out, const quarn_package::ProfileReport& report,
                         const TraceOptions& options) {
  return write_tiles<quarn_package::TileProfile>(out, report.clock_hz, report.tiles, options);
}

}  // namespace quarn_io
