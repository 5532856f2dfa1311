// The record classes of profiling: profile steps and their layout in the result buffer, decoded
// cycle samples, summaries and their differences, semantic regions. These are the per-item
// views; the columnar tables of whole-chip profiles are registered with the tables.

#include "closed_enum.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_diff.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "record_class.hpp"
#include "records.hpp"

namespace quarn_python {
namespace {

// Registers the step kind and the decoded-sample records from quarn_package. ProfileReport is the
// records form that report arguments in planners.cpp accept in place of a ColumnarProfileReport.
void register_samples(py::module_& module) {
  using namespace quarn_package;
  // The four kinds match TileCycleSummary's compute, exchange, synchronization and idle cycle
  // fields registered below.
  ClosedEnum<ProfileStepKind>(module, "ProfileStepKind", "What a profiled step does.")
      .value("Exchange", ProfileStepKind::Exchange)
      .value("Compute", ProfileStepKind::Compute)
      .value("Synchronization", ProfileStepKind::Synchronization)
      .value("Idle", ProfileStepKind::Idle)
      .finish();

  RecordClass<ProfileMetadata>(module, "ProfileMetadata", "A name and value attached to a step.")
      .field("name", &ProfileMetadata::name)
      .field("value", &ProfileMetadata::value)
      .finish();
  // Both kind and metadata refer to types registered just above in this function.
  RecordClass<ProfileStep>(module, "ProfileStep", "One profiled step of a tile program.")
      .field("local_index", &ProfileStep::local_index)
      .field("phase", &ProfileStep::phase)
      .field("epoch", &ProfileStep::epoch)
      .field("operation", &ProfileStep::operation)
      .field("kind", &ProfileStep::kind)
      .field("kernel", &ProfileStep::kernel)
      .field("metadata", &ProfileStep::metadata)
      .finish();
  RecordClass<CycleSample>(module, "CycleSample", "A step and the cycles it ran between.")
      .field("step", &CycleSample::step)
      .field("start_cycle", &CycleSample::start_cycle)
      .field("end_cycle", &CycleSample::end_cycle)
      .finish();
  RecordClass<TileProfile>(module, "TileProfile", "The cycle samples of one tile.")
      .field("physical_tile", &TileProfile::physical_tile)
      .field("samples", &TileProfile::samples)
      .finish();
  // A ProfileReport passed to profile_summary, profile_diff or profile_trace is checked and
  // converted to columns before use.
  RecordClass<ProfileReport>(module, "ProfileReport", "The decoded cycle samples of every tile.")
      .field("clock_hz", &ProfileReport::clock_hz)
      .field("tiles", &ProfileReport::tiles)
      .finish();
}

// Registers the layout records that decode_profile accepts in place of a ColumnarProfileLayout,
// the granularity enum, and the records form of the profile-steps file.
void register_steps(py::module_& module) {
  using namespace quarn_runtime;
  using quarn_io::ProfileStepsFile;
  using quarn_io::TileProfileSteps;
  RecordClass<ProfileTileLayout>(module, "ProfileTileLayout",
                                 "Where one tile's profile words sit in the result buffer.")
      .field("physical_tile", &ProfileTileLayout::physical_tile)
      .field("file_offset", &ProfileTileLayout::file_offset)
      .field("steps", &ProfileTileLayout::steps)
      .field("boundary_samples", &ProfileTileLayout::boundary_samples)
      .finish();
  // decode_profile checks a ProfileLayout and converts it with ColumnarProfileLayout::from_records
  // before decoding.
  RecordClass<ProfileLayout>(module, "ProfileLayout",
                             "Where every tile's profile words sit in the result buffer.")
      .field("output_offset", &ProfileLayout::output_offset)
      .field("tiles", &ProfileLayout::tiles)
      .finish();
  // profile_steps takes a member of this enum or, per its docstring, one of the words "graph",
  // "phase" or "step".
  ClosedEnum<ProfileGranularity>(module, "ProfileGranularity", "How finely a program is profiled.")
      .value("Graph", ProfileGranularity::Graph)
      .value("Phase", ProfileGranularity::Phase)
      .value("Step", ProfileGranularity::Step)
      .finish();

  RecordClass<ProfileBoundary>(module, "ProfileBoundary",
                               "Where a profile sample is taken around a step.")
      .field("after_sync", &ProfileBoundary::after_sync)
      .field("after_step", &ProfileBoundary::after_step)
      .finish();
  RecordClass<ProfileSteps>(module, "ProfileSteps", "The profiled steps of one tile program.")
      .field("steps", &ProfileSteps::steps)
      .field("boundaries", &ProfileSteps::boundaries)
      .finish();
  RecordClass<TileProfileSteps>(module, "TileProfileSteps", "The profiled steps of one tile.")
      .field("tile", &TileProfileSteps::tile)
      .field("profile", &TileProfileSteps::profile)
      .finish();
  // The records form of the steps file; profile_steps itself returns the columnar
  // ColumnarProfileStepsFile.
  RecordClass<ProfileStepsFile>(module, "ProfileStepsFile",
                                "The profiled steps of every tile program, in program order.")
      .field("granularity", &ProfileStepsFile::granularity)
      .field("tiles", &ProfileStepsFile::tiles)
      .finish();
}

// Registers the parts of ProfileSummary, which profile_summary returns and both
// profile_summary_table and profile_summary_html take back.
void register_summary(py::module_& module) {
  using namespace quarn_runtime;
  RecordClass<CycleSpread>(module, "CycleSpread", "The spread of cycle counts over tiles.")
      .field("min", &CycleSpread::min)
      .field("median", &CycleSpread::median)
      .field("p95", &CycleSpread::p95)
      .field("max", &CycleSpread::max)
      .finish();
  RecordClass<ProfileGroupSummary>(module, "ProfileGroupSummary",
                                   "The cycles of one semantic region or kernel.")
      .field("name", &ProfileGroupSummary::name)
      .field("samples", &ProfileGroupSummary::samples)
      .field("cycles", &ProfileGroupSummary::cycles)
      .field("longest_tile_cycles", &ProfileGroupSummary::longest_tile_cycles)
      .field("tiles", &ProfileGroupSummary::tiles)
      .field("tile_cycles", &ProfileGroupSummary::tile_cycles)
      .finish();
  // total_cycles sits beside the four per-kind cycle counts, and idle_samples is counted apart
  // from samples.
  RecordClass<TileCycleSummary>(module, "TileCycleSummary", "The cycles of one tile, by kind.")
      .field("physical_tile", &TileCycleSummary::physical_tile)
      .field("samples", &TileCycleSummary::samples)
      .field("compute_cycles", &TileCycleSummary::compute_cycles)
      .field("exchange_cycles", &TileCycleSummary::exchange_cycles)
      .field("synchronization_cycles", &TileCycleSummary::synchronization_cycles)
      .field("idle_cycles", &TileCycleSummary::idle_cycles)
      .field("idle_samples", &TileCycleSummary::idle_samples)
      .field("total_cycles", &TileCycleSummary::total_cycles)
      .finish();
  // work_cycles and median_work_cycles let a phase's critical tile be compared with the median
  // across the phase's tiles.
  RecordClass<PhaseCriticalTile>(module, "PhaseCriticalTile",
                                 "The tile that held up one phase, and by how much.")
      .field("phase", &PhaseCriticalTile::phase)
      .field("tiles", &PhaseCriticalTile::tiles)
      .field("critical_tile", &PhaseCriticalTile::critical_tile)
      .field("work_cycles", &PhaseCriticalTile::work_cycles)
      .field("median_work_cycles", &PhaseCriticalTile::median_work_cycles)
      .finish();
  RecordClass<CriticalTileSummary>(module, "CriticalTileSummary",
                                   "How often a tile was critical, and the waiting it caused.")
      .field("physical_tile", &CriticalTileSummary::physical_tile)
      .field("phases", &CriticalTileSummary::phases)
      .field("waiting_cycles", &CriticalTileSummary::waiting_cycles)
      .finish();
  // regions, kernels, tiles, phases and critical_tiles are the groupings that
  // profile_summary_table's `by` views draw on.
  RecordClass<ProfileSummary>(module, "ProfileSummary", "Where a profile's cycles went.")
      .field("clock_hz", &ProfileSummary::clock_hz)
      .field("samples", &ProfileSummary::samples)
      .field("total_cycles", &ProfileSummary::total_cycles)
      .field("longest_tile", &ProfileSummary::longest_tile)
      .field("longest_tile_cycles", &ProfileSummary::longest_tile_cycles)
      .field("median_tile_cycles", &ProfileSummary::median_tile_cycles)
      .field("regions", &ProfileSummary::regions)
      .field("kernels", &ProfileSummary::kernels)
      .field("tiles", &ProfileSummary::tiles)
      .field("phases", &ProfileSummary::phases)
      .field("critical_tiles", &ProfileSummary::critical_tiles)
      .finish();
}

// Registers ProfileDiff and its parts, the value that profile_diff returns and profile_diff_table
// prints.
void register_diff(py::module_& module) {
  using namespace quarn_runtime;
  RecordClass<CycleChange>(module, "CycleChange", "A cycle count before and after.")
      .field("before", &CycleChange::before)
      .field("after", &CycleChange::after)
      .finish();
  // One entry for a named region or kernel, holding its cycle count before and after.
  RecordClass<NamedCycleChange>(module, "NamedCycleChange",
                                "The change of one region's or kernel's cycles.")
      .field("name", &NamedCycleChange::name)
      .field("cycles", &NamedCycleChange::cycles)
      .finish();
  RecordClass<CriticalTileChange>(module, "CriticalTileChange",
                                  "One phase's critical tile before and after.")
      .field("before", &CriticalTileChange::before)
      .field("after", &CriticalTileChange::after)
      .finish();
  // When fail_above trips, the ProfileDiff is not returned but attached as the `diff` attribute of
  // the PlanError that is raised.
  RecordClass<ProfileDiff>(module, "ProfileDiff", "How two profiles' cycles differ.")
      .field("total_cycles", &ProfileDiff::total_cycles)
      .field("longest_tile_cycles", &ProfileDiff::longest_tile_cycles)
      .field("regions", &ProfileDiff::regions)
      .field("kernels", &ProfileDiff::kernels)
      .field("critical_tiles", &ProfileDiff::critical_tiles)
      .finish();
}

}  // namespace

// Runs the four groups in order and then registers StaticProfileRegion on its own.
void register_profile_records(py::module_& module) {
  register_samples(module);
  register_steps(module);
  register_summary(module);
  register_diff(module);
  using quarn_runtime::StaticProfileRegion;
  // The element type of the `regions` lists that profile_steps and decode_profile take; those
  // functions check each list before their operation tags steps with regions.
  RecordClass<StaticProfileRegion>(module, "StaticProfileRegion",
                                   "A named semantic region over a range of phases.")
      .field("name", &StaticProfileRegion::name)
      .field("phases", &StaticProfileRegion::phases)
      .finish();
}

}  // namespace quarn_python
