/*
 * Reads and writes the "quarn.lowered-programs" file. Its root holds a "programs" block array, and
 * each program gives its tile and a block list of steps. Each step is an object keyed by its
 * variant: "exchange" with phase, epoch and a row of words, "compute" with a lowered command, or
 * "idle_compute" with op and phase. The same field tables drive parsing and writing, so the keys
 * always match. Reading refuses a second program for one tile. `check_profile_numbers` is a
 * separate check that each program's step count, phases and epochs fit the 32-bit numbers of a
 * profile step.
 */
#include "quarn/io/lowered_programs_file.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using Programs = std::vector<LoweredTileProgram>;

constexpr std::string_view FORMAT = "quarn.lowered-programs";

quarn_compiler::InstructionRow row(json::Reader& reader, json::Value& value) {
  return quarn_compiler::make_row(json::words(reader, value));
}

// A missing row is written as an empty one.
void write_row(json::Writer& writer, const quarn_compiler::InstructionRow& row) {
  json::write_words(writer, row ? *row : std::vector<std::uint32_t>{});
}

// An exchange is written as one inline object, and its row passes through `row` and `write_row`.
constexpr json::Field<LoweredTileStep::Exchange> EXCHANGE_FIELDS[] = {
    json::number<&LoweredTileStep::Exchange::phase>("phase", "phase number"),
    json::number<&LoweredTileStep::Exchange::epoch>("epoch", "epoch number"),
    json::via<&LoweredTileStep::Exchange::row, row, write_row>("row"),
};

constexpr json::Field<LoweredTileStep::IdleCompute> IDLE_FIELDS[] = {
    json::number<&LoweredTileStep::IdleCompute::op>("op", "op id"),
    json::number<&LoweredTileStep::IdleCompute::phase>("phase", "phase number"),
};

constexpr json::Field<LoweredTileStep> STEP_FIELDS[] = {
    json::alternative<&LoweredTileStep::value, LoweredTileStep::Exchange, EXCHANGE_FIELDS>(
        "exchange", json::Style::Inline),
    json::alternative<&LoweredTileStep::value, &LoweredTileStep::Compute::command,
                      json::lowered_command, json::write_lowered_command>("compute"),
    json::alternative<&LoweredTileStep::value, LoweredTileStep::IdleCompute, IDLE_FIELDS>(
        "idle_compute", json::Style::Inline),
};

// The step's variant cannot be default-constructed, so a step starts out idle.
LoweredTileStep step(json::Reader& reader, json::Value& value) {
  LoweredTileStep result{LoweredTileStep::IdleCompute{}};
  // The object's key selects which alternative's fields are read into `value`, replacing the idle
  // placeholder.
  reader.record(value, STEP_FIELDS, result);
  return result;
}

void write_step(json::Writer& writer, const LoweredTileStep& step) {
  json::write_object(writer, STEP_FIELDS, step);
}

constexpr json::Field<LoweredTileProgram> PROGRAM_FIELDS[] = {
    json::tile<&LoweredTileProgram::tile>("tile"),
    json::list<&LoweredTileProgram::steps, step, write_step>("steps", json::Style::Block),
};

// The programs, at most one per tile.
Programs programs(json::Reader& reader, json::Value& value) {
  Programs result;
  // Tiles seen so far. A program is appended and read whole before its tile is checked, so tiles
  // 3, 5, 3 fail on the third program.
  std::set<std::uint16_t> tiles;
  reader.array(value, [&](json::Value& item) {
    reader.record(item, PROGRAM_FIELDS, result.emplace_back());
    if (!tiles.insert(result.back().tile).second) {
      reader.fail(fmt::format("tile {} has a second program", result.back().tile));
    }
  });
  return result;
}

void write_programs(json::Writer& writer, const Programs& programs) {
  // Writing does not check for repeated tiles. Each program is written with `PROGRAM_FIELDS` into
  // a block array.
  json::codec::Objects<LoweredTileProgram, PROGRAM_FIELDS>::write(writer, programs,
                                                                  json::Style::Block);
}

// The root's only member. `whole` hands the entire "programs" value to `programs` and
// `write_programs`.
constexpr json::Field<Programs> FIELDS[] = {
    json::whole<json::codec::Functions<Programs, programs, write_programs>>("programs",
                                                                            json::Style::Block),
};

Result<Programs> parse(const json::Document& document) {
  return json::parse_model<Programs>(document, FORMAT, FIELDS);
}

// The key of a lowered step's variant and its phase, as the file gives them.
std::pair<std::string_view, std::uint64_t> keyed_phase(const LoweredTileStep& step) {
  // The key returned here builds the JSON pointer of an error. Any step that is neither exchange
  // nor compute is taken as idle_compute, and `std::get` throws if the step holds some other
  // alternative.
  if (const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&step.value)) {
    return {"exchange", exchange->phase};
  }
  if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value)) {
    return {"compute", compute->command.phase};
  }
  return {"idle_compute", std::get<LoweredTileStep::IdleCompute>(step.value).phase};
}

}  // namespace

Result<void> check_profile_numbers(std::string_view file, const Programs& programs) {
  // 4294967295, the largest value a profile step's 32-bit field can hold.
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
  const auto too_large = [&](std::string pointer, std::uint64_t value, std::string_view noun) {
    return std::unexpected(Error(std::string(file), std::move(pointer),
                                 fmt::format("{} does not fit the unsigned 32-bit {} of a profile "
                                             "step",
                                             value, noun)));
  };
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const auto& steps = programs[p].steps;
    // An exchange step makes two profile steps.
    if (steps.size() > MAX / 2) {
      return std::unexpected(Error(std::string(file), fmt::format("/programs/{}/steps", p),
                                   fmt::format("{} lowered steps are more than a profile can "
                                               "number",
                                               steps.size())));
    }
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const auto [kind, phase] = keyed_phase(steps[s]);
      // Phase 4294967295 passes and 4294967296 fails, with a pointer such as
      // "/programs/0/steps/7/compute/phase".
      if (phase > MAX) {
        return too_large(fmt::format("/programs/{}/steps/{}/{}/phase", p, s, kind), phase,
                         "phase number");
      }
      const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&steps[s].value);
      // Only exchange steps carry an epoch.
      if (exchange != nullptr && exchange->epoch > MAX) {
        return too_large(fmt::format("/programs/{}/steps/{}/exchange/epoch", p, s), exchange->epoch,
                         "epoch number");
      }
    }
  }
  // Programs and steps are checked in order, and only the first number that does not fit is
  // reported.
  return {};
}

Result<std::vector<quarn_compiler::LoweredTileProgram>> read_lowered_programs(
    const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<std::vector<quarn_compiler::LoweredTileProgram>> parse_lowered_programs(
    std::string_view text, std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_lowered_programs(const std::filesystem::path& file,
                                    const std::vector<quarn_compiler::LoweredTileProgram>& model) {
  // The file is produced through the stream overload, so a file and a stream get the same text.
  return json::write_file(file, [&](std::ostream& out) { write_lowered_programs(out, model); });
}

void write_lowered_programs(std::ostream& out,
                            const std::vector<quarn_compiler::LoweredTileProgram>& model) {
  // The format name and `FIELDS` written here are the same ones `parse` expects when reading.
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
