#pragma once

// The run planner's files: "quarn.exchange-compute-runs-request", the inputs of run planning for
// one tile program beside the lowered programs, and "quarn.exchange-compute-runs", the runs found.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"

namespace quarn_io {

// The arguments of `plan_exchange_compute_runs` beside the program of `tile`.
struct ExchangeComputeRunsRequest {
  std::uint16_t tile{};
  std::vector<std::uint32_t> plan_addresses;
  std::uint32_t cursor{};
  bool enabled = true;

  friend bool operator==(const ExchangeComputeRunsRequest&,
                         const ExchangeComputeRunsRequest&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExchangeComputeRunsRequest& request);

[[nodiscard]] Result<ExchangeComputeRunsRequest> read_exchange_compute_runs_request(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<ExchangeComputeRunsRequest> parse_exchange_compute_runs_request(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_exchange_compute_runs_request(
    const std::filesystem::path& file, const ExchangeComputeRunsRequest& model);
void write_exchange_compute_runs_request(std::ostream& out,
                                         const ExchangeComputeRunsRequest& model);

[[nodiscard]] Result<quarn_runtime::static_codegen::ExchangeComputeRuns> read_exchange_compute_runs(
    const std::filesystem::path& file);
[[nodiscard]] Result<quarn_runtime::static_codegen::ExchangeComputeRuns>
parse_exchange_compute_runs(std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_exchange_compute_runs(
    const std::filesystem::path& file,
    const quarn_runtime::static_codegen::ExchangeComputeRuns& model);
void write_exchange_compute_runs(std::ostream& out,
                                 const quarn_runtime::static_codegen::ExchangeComputeRuns& model);

}  // namespace quarn_io
