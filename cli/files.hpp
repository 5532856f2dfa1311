#pragma once

// The file formats the subcommands read and write.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/io/error.hpp"
#include "quarn/io/example.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

// TEMPORARY: declarations standing in for the format headers until they are merged.
namespace quarn_io {
Result<quarn_runtime::ExecutableGraph> read_executable_graph(const std::filesystem::path&);
Result<void> write_executable_graph(const std::filesystem::path&, const quarn_runtime::ExecutableGraph&);
Result<std::vector<quarn_compiler::LoweredTileProgram>> read_lowered_programs(const std::filesystem::path&);
Result<void> write_lowered_programs(const std::filesystem::path&, const std::vector<quarn_compiler::LoweredTileProgram>&);
Result<std::vector<quarn_runtime::ExecutableReservation>> read_reservations(const std::filesystem::path&);
Result<void> write_reservations(const std::filesystem::path&, const std::vector<quarn_runtime::ExecutableReservation>&);
Result<quarn_runtime::ProfileLayout> read_profile_layout(const std::filesystem::path&);
Result<void> write_profile_layout(const std::filesystem::path&, const quarn_runtime::ProfileLayout&);
Result<std::vector<quarn_runtime::StaticProfileRegion>> read_semantic_regions(const std::filesystem::path&);
Result<void> write_semantic_regions(const std::filesystem::path&, const std::vector<quarn_runtime::StaticProfileRegion>&);
void write_profile_report(std::ostream&, const quarn_package::ProfileReport&);
void write_memory_profile(std::ostream&, const quarn_package::memory_profile::MemoryProfile&);

struct Relocation { std::vector<quarn_runtime::RelocationRecord> records; quarn_runtime::ExecutableGraph graph; };
void write_relocation(std::ostream&, const Relocation&);
struct ExecutablePlacement { std::optional<std::uint16_t> tile; std::uint32_t runtime_end; std::uint32_t size; std::uint32_t base; };
void write_executable_placement(std::ostream&, const ExecutablePlacement&);
struct DataTilePlacement { std::uint16_t tile; std::uint32_t base; };
struct DataPlacement { std::uint32_t runtime_end; std::uint32_t size; std::uint32_t alignment; std::vector<DataTilePlacement> tiles; };
void write_data_placement(std::ostream&, const DataPlacement&);
struct TileSteps { std::uint16_t tile; quarn_runtime::ProfileSteps profile; };
struct TileProfileSteps { quarn_runtime::ProfileGranularity granularity; std::vector<TileSteps> tiles; };
void write_profile_steps(std::ostream&, const TileProfileSteps&);
Result<std::vector<ExampleTemplateInputs>> read_template_requests(const std::filesystem::path&);
Result<void> write_template_requests(const std::filesystem::path&, const std::vector<ExampleTemplateInputs>&);
struct RunRequest { std::uint16_t tile; std::vector<std::uint32_t> plan_addresses; std::uint32_t cursor; bool enabled; };
Result<std::vector<RunRequest>> read_run_requests(const std::filesystem::path&);
Result<void> write_run_requests(const std::filesystem::path&, const std::vector<ExampleTemplateInputs>&);
struct TileTemplatePlans { std::uint16_t tile; quarn_runtime::static_codegen::StaticTemplatePlans plans; };
struct TemplatePlansFile { std::vector<TileTemplatePlans> tiles; };
void write_template_plans(std::ostream&, const TemplatePlansFile&);
struct TileRuns { std::uint16_t tile; quarn_runtime::static_codegen::ExchangeComputeRuns runs; };
struct ExchangeComputeRunsFile { std::vector<TileRuns> tiles; };
void write_exchange_compute_runs(std::ostream&, const ExchangeComputeRunsFile&);
}  // namespace quarn_io
