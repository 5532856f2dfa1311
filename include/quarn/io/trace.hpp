#pragma once

// A decoded profile as a timeline in the Trace Event Format (JSON), which trace viewers open
// directly.
//
// The trace holds one process (pid 1) named after the program and one thread track per tile,
// named "tile 0007 (physical 0023)" and sorted by logical tile; the logical tile is the vx40
// device's for the recorded physical tile (a physical tile outside the device gets a track
// "physical tile N" sorted after every device tile). Each sample is one complete event: name =
// the step's operation, category = its kind, time from the tile's cycles and the clock, and in
// args the kernel (when not empty), phase, epoch, every metadata entry and the raw start and end
// cycles. Consecutive samples tagged with the same "semantic_region" become one more span, category
// "region", enclosing them.
//
// Cycle counters are 32 bits wide. A step whose end is below its start wrapped: its duration is
// the wrapped difference and its args say "wrapped": true. Each tile's timeline is unwrapped from
// its first sample on: a sample starts where its predecessor ended plus the (wrapped) gap between
// them. A sample that starts before its predecessor ended, by the counters' modular distance, is
// inconsistent with it: it is placed at its predecessor's end and carries an "inconsistent" text
// in its args, so every track stays properly nested.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "quarn/io/error.hpp"
#include "quarn/io/tile_selection.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"

namespace quarn_io {

struct TraceOptions {
  // Names the trace's process.
  std::string program_name = "program";
  // The frequency of the counted clock; the report's own `clock_hz` when not given.
  std::optional<std::uint64_t> clock_hz;
  // The logical tiles whose tracks are written; every tile when not given. A physical tile
  // outside the device has no logical number and is left out of any selection.
  std::optional<TileSelection> tiles;
  // Names the output in error messages.
  std::string output_name = "trace";
};

// Streams the trace to `out`, holding one tile's sample times at a time beside the report. Fails
// with "the clock frequency is 0 Hz" when the clock is unknown, and with "cannot write the output"
// when the stream fails. Throws std::logic_error when a tile's sample columns differ in length or
// a sample's row is not a row of its tile's table.
[[nodiscard]] Result<void> write_trace(std::ostream& out,
                                       const quarn_runtime::ColumnarProfileReport& report,
                                       const TraceOptions& options = {});

// The same trace of a report held as records, each tile converted to columns in turn.
[[nodiscard]] Result<void> write_trace(std::ostream& out,
                                       const quarn_package::ProfileReport& report,
                                       const TraceOptions& options = {});

}  // namespace quarn_io
