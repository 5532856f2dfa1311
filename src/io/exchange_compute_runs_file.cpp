/*
 * Reads and writes two JSON document kinds: a request for one tile, and a list of runs with an end
 * cursor. Each kind has one constexpr field table that both `parse_model` and `write_model` use,
 * so keys and their order agree in both directions. The format name tags the document root. The
 * public functions only wrap two cores: file reads go through `json::read_file` with
 * `parse_request` or `parse_runs`, and file writes hand `json::write_file` a lambda that calls the
 * matching stream writer.
 */
#include "quarn/io/exchange_compute_runs_file.hpp"

#include <fmt/format.h>

#include <ostream>

#include "common/debug_list.hpp"
#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::static_codegen::ExchangeComputeRun;
using quarn_runtime::static_codegen::ExchangeComputeRuns;

// Checked against the root's "format" key on read and written there on write; the request and the
// runs must keep distinct names so neither reader accepts the other's file.
constexpr std::string_view REQUEST_FORMAT = "quarn.exchange-compute-runs-request";
constexpr std::string_view RUNS_FORMAT = "quarn.exchange-compute-runs";

// Table order is the order keys are written and the order missing keys are reported;
// `plan_addresses` is read and written by the `addresses` functions, not by a built-in codec.
constexpr json::Field<ExchangeComputeRunsRequest> REQUEST_FIELDS[] = {
    json::tile<&ExchangeComputeRunsRequest::tile>("tile"),
    json::via<&ExchangeComputeRunsRequest::plan_addresses, json::addresses, json::write_addresses>(
        "plan_addresses"),
    json::address<&ExchangeComputeRunsRequest::cursor>("cursor"),
    json::boolean<&ExchangeComputeRunsRequest::enabled>("enabled"),
};

// The nouns "step index" and "count" label these numbers in messages when a value is rejected.
constexpr json::Field<ExchangeComputeRun> RUN_FIELDS[] = {
    json::number<&ExchangeComputeRun::start_step>("start_step", "step index"),
    json::number<&ExchangeComputeRun::iterations>("iterations", "count"),
    json::address<&ExchangeComputeRun::table_address>("table_address"),
    json::via<&ExchangeComputeRun::table_entries, json::addresses, json::write_addresses>(
        "table_entries"),
};

// `runs` is written as a block array with each run as an inline object, so each run takes one
// line.
constexpr json::Field<ExchangeComputeRuns> RUNS_FIELDS[] = {
    json::objects<&ExchangeComputeRuns::runs, RUN_FIELDS>("runs", json::Style::Inline),
    json::address<&ExchangeComputeRuns::end_cursor>("end_cursor"),
};

// `parse_model` also checks the root's format and version keys alongside the table's fields.
Result<ExchangeComputeRunsRequest> parse_request(const json::Document& document) {
  return json::parse_model<ExchangeComputeRunsRequest>(document, REQUEST_FORMAT, REQUEST_FIELDS);
}

Result<ExchangeComputeRuns> parse_runs(const json::Document& document) {
  return json::parse_model<ExchangeComputeRuns>(document, RUNS_FORMAT, RUNS_FIELDS);
}

}  // namespace

// Debug output for the request; in the format string `}}` produces a literal closing brace, and
// the cursor is printed in hex.
std::ostream& operator<<(std::ostream& out, const ExchangeComputeRunsRequest& request) {
  out << "ExchangeComputeRunsRequest { tile: " << request.tile << ", plan_addresses: ";
  quarn::detail::write_list(out, request.plan_addresses);
  return out << fmt::format(", cursor: 0x{:x}, enabled: {} }}", request.cursor, request.enabled);
}

Result<ExchangeComputeRunsRequest> read_exchange_compute_runs_request(
    const std::filesystem::path& file) {
  return json::read_file(file, parse_request);
}

// Parses text held in memory, labelled with `file_name`, through the same path as a file read.
Result<ExchangeComputeRunsRequest> parse_exchange_compute_runs_request(std::string_view text,
                                                                       std::string_view file_name) {
  return parse_request(json::borrow(text, file_name));
}

// Delegates to the stream writer, so a written file and a written stream contain the same text.
Result<void> write_exchange_compute_runs_request(const std::filesystem::path& file,
                                                 const ExchangeComputeRunsRequest& model) {
  return json::write_file(
      file, [&](std::ostream& out) { write_exchange_compute_runs_request(out, model); });
}

void write_exchange_compute_runs_request(std::ostream& out,
                                         const ExchangeComputeRunsRequest& model) {
  json::write_model(out, REQUEST_FORMAT, REQUEST_FIELDS, model);
}

// Same flow as the request reader, with the runs table and format.
Result<ExchangeComputeRuns> read_exchange_compute_runs(const std::filesystem::path& file) {
  return json::read_file(file, parse_runs);
}

Result<ExchangeComputeRuns> parse_exchange_compute_runs(std::string_view text,
                                                        std::string_view file_name) {
  return parse_runs(json::borrow(text, file_name));
}

Result<void> write_exchange_compute_runs(const std::filesystem::path& file,
                                         const ExchangeComputeRuns& model) {
  // Delegates to the stream writer below, so file and stream output match.
  return json::write_file(file,
                          [&](std::ostream& out) { write_exchange_compute_runs(out, model); });
}

void write_exchange_compute_runs(std::ostream& out, const ExchangeComputeRuns& model) {
  json::write_model(out, RUNS_FORMAT, RUNS_FIELDS, model);
}

}  // namespace quarn_io
