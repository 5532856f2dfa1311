#include "quarn/io/trace.hpp"

#include <fmt/format.h>

#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "io/text_output.hpp"
#include "quarn/device.hpp"
#include "quarn/exchange.hpp"

namespace quarn_io {
namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileMetadata;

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

void unwrap(std::span<const CycleSample> samples, std::vector<SampleTime>& times) {
  times.clear();
  times.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& sample = samples[i];
    const auto duration = static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
    SampleTime time{.start = sample.start_cycle};
    if (i > 0) {
      const auto gap = static_cast<std::uint32_t>(sample.start_cycle - samples[i - 1].end_cycle);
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

const std::string* region_of(const quarn_package::ProfileStep& step) {
  for (const auto& entry : step.metadata) {
    if (entry.name == REGION_KEY) return &entry.value;
  }
  return nullptr;
}

class TraceWriter {
 public:
  TraceWriter(std::ostream& out, std::uint64_t clock_hz)
      : out_(out), nanoseconds_per_cycle_(1e9 / static_cast<double>(clock_hz)) {}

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

  void samples(std::uint64_t tid, std::span<const CycleSample> samples) {
    unwrap(samples, times_);
    const std::string* previous_region = nullptr;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::string* region = region_of(samples[i].step);
      if (region != nullptr && (previous_region == nullptr || *previous_region != *region)) {
        region_span(tid, samples, i, *region);
      }
      previous_region = region;
      sample(tid, samples[i], times_[i]);
    }
  }

  void finish() {
    out_.write("\n]}\n");
    out_.flush();
  }

  [[nodiscard]] bool good() const { return out_.good(); }

 private:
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
    const std::uint64_t start_ns = nanoseconds(start);
    out_.write(R"(,"ts":)");
    out_.write_scaled(start_ns, 3);
    out_.write(R"(,"dur":)");
    out_.write_scaled(nanoseconds(end) - start_ns, 3);
  }

  [[nodiscard]] std::uint64_t nanoseconds(std::uint64_t cycles) const {
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(cycles) * nanoseconds_per_cycle_));
  }

  void region_span(std::uint64_t tid, std::span<const CycleSample> samples, std::size_t first,
                   const std::string& region) {
    std::size_t last = first;
    while (last + 1 < samples.size()) {
      const std::string* next = region_of(samples[last + 1].step);
      if (next == nullptr || *next != region) break;
      ++last;
    }
    event_start(region, 'X', tid);
    out_.write(R"(,"cat":"region")");
    time(times_[first].start, times_[last].end);
    out_.write(R"(,"args":{"steps":)");
    out_.write_uint(last - first + 1);
    out_.write(R"(,"first_phase":)");
    out_.write_uint(samples[first].step.phase);
    out_.write(R"(,"last_phase":)");
    out_.write_uint(samples[last].step.phase);
    out_.write("}}");
  }

  void sample(std::uint64_t tid, const CycleSample& sample, const SampleTime& when) {
    const auto& step = sample.step;
    event_start(step.operation, 'X', tid);
    out_.write(R"(,"cat":)");
    out_.write_json_string(quarn_package::debug_name(step.kind));
    time(when.start, when.end);
    out_.write(R"(,"args":{)");
    if (!step.kernel.empty()) {
      out_.write(R"("kernel":)");
      out_.write_json_string(step.kernel);
      out_.put(',');
    }
    out_.write(R"("phase":)");
    out_.write_uint(step.phase);
    out_.write(R"(,"epoch":)");
    out_.write_uint(step.epoch);
    out_.write(R"(,"start_cycle":)");
    out_.write_uint(sample.start_cycle);
    out_.write(R"(,"end_cycle":)");
    out_.write_uint(sample.end_cycle);
    if (sample.end_cycle < sample.start_cycle) out_.write(R"(,"wrapped":true)");
    if (when.early_by != 0) {
      out_.write(R"(,"inconsistent":"starts )");
      out_.write_uint(when.early_by);
      out_.write(R"( cycles before the previous step ends")");
    }
    if (!step.metadata.empty()) metadata(step.metadata);
    out_.write("}}");
  }

  // Names in order of first appearance; a name given more than once maps to the list of its
  // values in order, so no entry is lost.
  void metadata(std::span<const ProfileMetadata> entries) {
    out_.write(R"(,"metadata":{)");
    bool first_name = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& name = entries[i].name;
      bool seen = false;
      std::size_t count = 0;
      for (std::size_t j = 0; j < entries.size() && !seen; ++j) {
        if (entries[j].name != name) continue;
        seen = j < i;
        ++count;
      }
      if (seen) continue;
      if (!first_name) out_.put(',');
      first_name = false;
      out_.write_json_string(name);
      out_.put(':');
      if (count == 1) {
        out_.write_json_string(entries[i].value);
        continue;
      }
      out_.put('[');
      for (std::size_t j = i; j < entries.size(); ++j) {
        if (entries[j].name != name) continue;
        if (j != i) out_.put(',');
        out_.write_json_string(entries[j].value);
      }
      out_.put(']');
    }
    out_.put('}');
  }

  detail::TextOutput out_;
  double nanoseconds_per_cycle_;
  std::vector<SampleTime> times_;
};

}  // namespace

Result<void> write_trace(std::ostream& out, const quarn_package::ProfileReport& report,
                         const TraceOptions& options) {
  const std::uint64_t clock_hz = options.clock_hz.value_or(report.clock_hz);
  if (clock_hz == 0) {
    return std::unexpected(Error(options.output_name, "", "the clock frequency is 0 Hz"));
  }
  const auto logical_by_physical = logical_tiles_by_physical();
  TraceWriter writer(out, clock_hz);
  writer.header(options.program_name, clock_hz);
  for (std::size_t index = 0; index < report.tiles.size(); ++index) {
    const auto& tile = report.tiles[index];
    const std::int32_t logical = tile.physical_tile < logical_by_physical.size()
                                     ? logical_by_physical[tile.physical_tile]
                                     : NO_LOGICAL_TILE;
    if (options.tiles && (logical == NO_LOGICAL_TILE ||
                          !options.tiles->contains(static_cast<std::uint16_t>(logical)))) {
      continue;
    }
    // Thread ids follow the report's order and start at 1: unique even when a physical tile
    // repeats, and never the idle thread's 0.
    const std::uint64_t tid = index + 1;
    writer.track(tid, logical, tile.physical_tile);
    writer.samples(tid, tile.samples);
  }
  writer.finish();
  if (!writer.good())
    return std::unexpected(Error(options.output_name, "", "cannot write the output"));
  return {};
}

}  // namespace quarn_io
