#include "io/json/graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "io/json/records.hpp"

namespace quarn_io::json {

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::Layout;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;
using quarn_compiler::Transfer;

constexpr std::array<std::string_view, 4> SHARDINGS{"replicated", "rows", "columns", "heads"};
constexpr std::array<std::string_view, 3> ALLOCATION_KINDS{"home", "home_alias",
                                                           "exchange_staging"};

TensorId tensor(Reader& reader, Value& value) {
  return TensorId{u64(reader, value, "tensor id")};
}

Layout layout(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("tensor"), std::string_view("tiles"),
                             std::string_view("sharding"), std::string_view("alignment")};
  Layout result;
  reader.object(value, keys, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.tensor = tensor(reader, field);
        break;
      case 1:
        result.tiles =
            reader.vector<std::uint16_t>(field, [&](Value& item) { return tile(reader, item); });
        break;
      case 2:
        result.sharding =
            static_cast<quarn_compiler::Sharding>(enumeration(reader, field, SHARDINGS));
        break;
      default:
        result.alignment = u32(reader, field, "alignment");
    }
  });
  return result;
}

KernelCommand command(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("tile"),           std::string_view("output"),
                             std::string_view("inputs"),         std::string_view("arguments"),
                             std::string_view("specialization"), std::string_view("metadata")};
  KernelCommand result;
  reader.object(value, keys, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.tile = tile(reader, field);
        break;
      case 1:
        result.output = tensor(reader, field);
        break;
      case 2:
        result.inputs =
            reader.vector<TensorId>(field, [&](Value& item) { return tensor(reader, item); });
        break;
      case 3:
        result.arguments = words(reader, field);
        break;
      case 4:
        result.specialization = specialization(reader, field);
        break;
      default:
        result.metadata = string_map(reader, field);
    }
  });
  return result;
}

Transfer transfer(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("source_tile"), std::string_view("destination_tile"),
                             std::string_view("tensor"), std::string_view("bytes"),
                             std::string_view("staging_address")};
  Transfer result;
  reader.object(value, Keys<5>{keys.names, 1U << 4}, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.source_tile = tile(reader, field);
        break;
      case 1:
        result.destination_tile = tile(reader, field);
        break;
      case 2:
        result.tensor = tensor(reader, field);
        break;
      case 3:
        result.bytes = u32(reader, field, "size");
        break;
      default:
        result.staging_address = reader.address(field);
    }
  });
  return result;
}

Phase phase(Reader& reader, Value& value) {
  static constexpr Keys kinds{std::string_view("compute"), std::string_view("exchange")};
  static constexpr Keys compute_keys{std::string_view("op"), std::string_view("commands")};
  static constexpr Keys exchange_keys{std::string_view("transfers")};
  Phase result;
  reader.variant(value, kinds, [&](std::size_t kind, Value& body) {
    if (kind == 0) {
      Phase::Compute compute;
      reader.object(body, compute_keys, [&](std::size_t key, Value& field) {
        if (key == 0) {
          compute.op = quarn_compiler::OpId{u64(reader, field, "op id")};
        } else {
          compute.commands = reader.vector<KernelCommand>(
              field, [&](Value& item) { return command(reader, item); });
        }
      });
      result.value = std::move(compute);
    } else {
      Phase::Exchange exchange;
      reader.object(body, exchange_keys, [&](std::size_t, Value& field) {
        exchange.transfers =
            reader.vector<Transfer>(field, [&](Value& item) { return transfer(reader, item); });
      });
      result.value = std::move(exchange);
    }
  });
  return result;
}

Allocation allocation(Reader& reader, Value& value) {
  // The kind's own member ("source" or "phase") may come before "kind" in the object, so both are
  // read when present and checked against the kind afterwards.
  static constexpr Keys keys{
      std::string_view("tensor"), std::string_view("tile"),      std::string_view("address"),
      std::string_view("size"),   std::string_view("live_from"), std::string_view("live_until"),
      std::string_view("kind"),   std::string_view("source"),    std::string_view("phase")};
  Allocation result;
  std::size_t kind = 0;
  std::uint64_t detail = 0;
  const auto seen =
      reader.object(value, Keys<9>{keys.names, 3U << 7}, [&](std::size_t key, Value& field) {
        switch (key) {
          case 0:
            result.tensor = tensor(reader, field);
            break;
          case 1:
            result.tile = tile(reader, field);
            break;
          case 2:
            result.address = reader.address(field);
            break;
          case 3:
            result.size = u32(reader, field, "size");
            break;
          case 4:
            result.live_from = u64(reader, field, "phase number");
            break;
          case 5:
            result.live_until = reader.is_null(field) ? quarn_compiler::LIVE_TO_END
                                                      : u64(reader, field, "phase number");
            break;
          case 6:
            kind = enumeration(reader, field, ALLOCATION_KINDS);
            break;
          case 7:
            detail = u64(reader, field, "tensor id");
            break;
          default:
            detail = u64(reader, field, "phase number");
        }
      });
  const std::uint64_t wanted = kind == 1 ? 1U << 7 : kind == 2 ? 1U << 8 : 0;
  for (const std::size_t key : {7U, 8U}) {
    const std::uint64_t bit = std::uint64_t{1} << key;
    if ((seen & bit) != 0 && (wanted & bit) == 0) {
      reader.fail_at(fmt::format("{}/{}", reader.pointer().text(), keys.names[key]),
                     fmt::format("unknown key \"{}\" for a {} allocation", keys.names[key],
                                 ALLOCATION_KINDS[kind]));
    }
    if ((seen & bit) == 0 && (wanted & bit) != 0) {
      reader.fail(fmt::format("missing key \"{}\"", keys.names[key]));
    }
  }
  if (kind == 0) result.kind = {AllocationKind::Home{}};
  if (kind == 1) result.kind = {AllocationKind::HomeAlias{.source = TensorId{detail}}};
  if (kind == 2) result.kind = {AllocationKind::ExchangeStaging{.phase = detail}};
  return result;
}

Schedule schedule(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("layouts"), std::string_view("phases"),
                             std::string_view("allocations"), std::string_view("tile_count"),
                             std::string_view("peak_sram")};
  static constexpr Keys peak_keys{std::string_view("tile"), std::string_view("bytes")};
  Schedule result;
  reader.object(value, keys, [&](std::size_t key, Value& field) {
    switch (key) {
      case 0:
        result.layouts =
            reader.vector<Layout>(field, [&](Value& item) { return layout(reader, item); });
        break;
      case 1:
        result.phases =
            reader.vector<Phase>(field, [&](Value& item) { return phase(reader, item); });
        break;
      case 2:
        result.allocations =
            reader.vector<Allocation>(field, [&](Value& item) { return allocation(reader, item); });
        break;
      case 3:
        result.tile_count = reader.unsigned_number<std::uint16_t>(field, "tile count");
        break;
      default:
        reader.array(field, [&](Value& item) {
          std::uint16_t peak_tile = 0;
          std::uint32_t bytes = 0;
          reader.object(item, peak_keys, [&](std::size_t member, Value& part) {
            if (member == 0) {
              peak_tile = tile(reader, part);
            } else {
              bytes = u32(reader, part, "size");
            }
          });
          if (!result.peak_sram.empty() && peak_tile <= result.peak_sram.rbegin()->first) {
            reader.fail(fmt::format("tile {} follows tile {}: entries are in ascending tile order",
                                    peak_tile, result.peak_sram.rbegin()->first));
          }
          result.peak_sram.emplace_hint(result.peak_sram.end(), peak_tile, bytes);
        });
    }
  });
  return result;
}

std::vector<quarn_runtime::InitialBuffer> initial_buffers(Reader& reader, Value& value) {
  static constexpr Keys keys{std::string_view("tile"), std::string_view("address"),
                             std::string_view("words")};
  return reader.vector<quarn_runtime::InitialBuffer>(value, [&](Value& item) {
    quarn_runtime::InitialBuffer buffer;
    reader.object(item, keys, [&](std::size_t key, Value& field) {
      if (key == 0) buffer.tile = tile(reader, field);
      if (key == 1) buffer.address = reader.address(field);
      if (key == 2) buffer.words = words(reader, field);
    });
    return buffer;
  });
}

std::vector<quarn_package::Binding> bindings(Reader& reader, Value& value) {
  return reader.vector<quarn_package::Binding>(value,
                                               [&](Value& item) { return binding(reader, item); });
}

}  // namespace

void read_graph_member(Reader& reader, std::size_t key, Value& value,
                       quarn_runtime::ExecutableGraph& graph) {
  switch (key) {
    case 0:
      graph.schedule = schedule(reader, value);
      break;
    case 1:
      graph.initial_buffers = initial_buffers(reader, value);
      break;
    case 2:
      graph.outputs = bindings(reader, value);
      break;
    case 3:
      graph.host_weights = bindings(reader, value);
      break;
    case 4:
      graph.host_inputs = bindings(reader, value);
      break;
    default:
      graph.host_outputs = bindings(reader, value);
  }
}

void check_graph(const Reader& reader, const quarn_runtime::ExecutableGraph& graph,
                 std::string_view prefix) {
  const auto& schedule = graph.schedule;
  // `where` renders the offending value's pointer below `prefix`, only when it is needed.
  const auto check_tile = [&](std::uint16_t tile, auto&& where) {
    if (tile >= schedule.tile_count) {
      reader.fail_at(fmt::format("{}/{}", prefix, where()),
                     fmt::format("tile {} is not a tile of the schedule (tile_count {})", tile,
                                 schedule.tile_count));
    }
  };
  std::vector<std::uint64_t> known;
  known.reserve(schedule.layouts.size() + schedule.allocations.size());
  for (const auto& layout : schedule.layouts) known.push_back(layout.tensor.index);
  for (const auto& allocation : schedule.allocations) known.push_back(allocation.tensor.index);
  std::ranges::sort(known);
  const auto check_tensor = [&](TensorId tensor, auto&& where) {
    if (!std::ranges::binary_search(known, tensor.index)) {
      reader.fail_at(fmt::format("{}/{}", prefix, where()),
                     fmt::format("tensor {} has no layout or allocation", tensor.index));
    }
  };

  for (std::size_t l = 0; l < schedule.layouts.size(); ++l) {
    const auto& tiles = schedule.layouts[l].tiles;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      check_tile(tiles[t], [&] { return fmt::format("schedule/layouts/{}/tiles/{}", l, t); });
    }
  }
  for (std::size_t p = 0; p < schedule.phases.size(); ++p) {
    if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value)) {
      for (std::size_t c = 0; c < compute->commands.size(); ++c) {
        const auto& command = compute->commands[c];
        check_tile(command.tile, [&] {
          return fmt::format("schedule/phases/{}/compute/commands/{}/tile", p, c);
        });
        check_tensor(command.output, [&] {
          return fmt::format("schedule/phases/{}/compute/commands/{}/output", p, c);
        });
        for (std::size_t i = 0; i < command.inputs.size(); ++i) {
          check_tensor(command.inputs[i], [&] {
            return fmt::format("schedule/phases/{}/compute/commands/{}/inputs/{}", p, c, i);
          });
        }
      }
    } else {
      const auto& transfers = std::get<Phase::Exchange>(schedule.phases[p].value).transfers;
      for (std::size_t t = 0; t < transfers.size(); ++t) {
        check_tile(transfers[t].source_tile, [&] {
          return fmt::format("schedule/phases/{}/exchange/transfers/{}/source_tile", p, t);
        });
        check_tile(transfers[t].destination_tile, [&] {
          return fmt::format("schedule/phases/{}/exchange/transfers/{}/destination_tile", p, t);
        });
        check_tensor(transfers[t].tensor, [&] {
          return fmt::format("schedule/phases/{}/exchange/transfers/{}/tensor", p, t);
        });
      }
    }
  }
  for (std::size_t a = 0; a < schedule.allocations.size(); ++a) {
    const auto& allocation = schedule.allocations[a];
    check_tile(allocation.tile, [&] { return fmt::format("schedule/allocations/{}/tile", a); });
    if (const auto* alias = std::get_if<AllocationKind::HomeAlias>(&allocation.kind.value)) {
      check_tensor(alias->source, [&] { return fmt::format("schedule/allocations/{}/source", a); });
    }
  }
  // The file lists peak_sram in ascending tile order, so map order is file order.
  std::size_t index = 0;
  for (const auto& [tile, bytes] : schedule.peak_sram) {
    check_tile(tile, [&] { return fmt::format("schedule/peak_sram/{}/tile", index); });
    ++index;
  }
  for (std::size_t b = 0; b < graph.initial_buffers.size(); ++b) {
    check_tile(graph.initial_buffers[b].tile,
               [&] { return fmt::format("initial_buffers/{}/tile", b); });
  }
}

void write_graph_members(Writer& writer, const quarn_runtime::ExecutableGraph& graph) {
  const auto& schedule = graph.schedule;
  writer.key("schedule");
  writer.begin_object(Style::Block);
  writer.key("layouts");
  writer.begin_array(Style::Block);
  for (const auto& layout : schedule.layouts) {
    writer.begin_object();
    writer.key("tensor").number(layout.tensor.index);
    writer.key("tiles");
    writer.begin_array();
    for (const auto tile : layout.tiles) writer.number(tile);
    writer.end_array();
    writer.key("sharding").string(SHARDINGS.at(static_cast<std::size_t>(layout.sharding)));
    writer.key("alignment").number(layout.alignment);
    writer.end_object();
  }
  writer.end_array();
  writer.key("phases");
  writer.begin_array(Style::Block);
  for (const auto& phase : schedule.phases) {
    writer.begin_object(Style::Block);
    if (const auto* compute = std::get_if<Phase::Compute>(&phase.value)) {
      writer.key("compute");
      writer.begin_object(Style::Block);
      writer.key("op").number(compute->op.index);
      writer.key("commands");
      writer.begin_array(Style::Block);
      for (const auto& command : compute->commands) {
        writer.begin_object();
        writer.key("tile").number(command.tile);
        writer.key("output").number(command.output.index);
        writer.key("inputs");
        writer.begin_array();
        for (const auto input : command.inputs) writer.number(input.index);
        writer.end_array();
        writer.key("arguments");
        write_words(writer, command.arguments);
        writer.key("specialization");
        write_specialization(writer, command.specialization);
        writer.key("metadata");
        write_string_map(writer, command.metadata);
        writer.end_object();
      }
      writer.end_array();
      writer.end_object();
    } else {
      writer.key("exchange");
      writer.begin_object(Style::Block);
      writer.key("transfers");
      writer.begin_array(Style::Block);
      for (const auto& transfer : std::get<Phase::Exchange>(phase.value).transfers) {
        writer.begin_object();
        writer.key("source_tile").number(transfer.source_tile);
        writer.key("destination_tile").number(transfer.destination_tile);
        writer.key("tensor").number(transfer.tensor.index);
        writer.key("bytes").number(transfer.bytes);
        if (transfer.staging_address)
          writer.key("staging_address").address(*transfer.staging_address);
        writer.end_object();
      }
      writer.end_array();
      writer.end_object();
    }
    writer.end_object();
  }
  writer.end_array();
  writer.key("allocations");
  writer.begin_array(Style::Block);
  for (const auto& allocation : schedule.allocations) {
    writer.begin_object();
    writer.key("tensor").number(allocation.tensor.index);
    writer.key("tile").number(allocation.tile);
    writer.key("address").address(allocation.address);
    writer.key("size").number(allocation.size);
    writer.key("live_from").number(allocation.live_from);
    writer.key("live_until");
    if (allocation.is_resident()) {
      writer.null();
    } else {
      writer.number(allocation.live_until);
    }
    if (const auto* alias = std::get_if<AllocationKind::HomeAlias>(&allocation.kind.value)) {
      writer.key("kind").string("home_alias");
      writer.key("source").number(alias->source.index);
    } else if (const auto* staging =
                   std::get_if<AllocationKind::ExchangeStaging>(&allocation.kind.value)) {
      writer.key("kind").string("exchange_staging");
      writer.key("phase").number(staging->phase);
    } else {
      writer.key("kind").string("home");
    }
    writer.end_object();
  }
  writer.end_array();
  writer.key("tile_count").number(schedule.tile_count);
  writer.key("peak_sram");
  writer.begin_array(Style::Block);
  for (const auto& [tile, bytes] : schedule.peak_sram) {
    writer.begin_object();
    writer.key("tile").number(tile);
    writer.key("bytes").number(bytes);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();

  writer.key("initial_buffers");
  writer.begin_array(Style::Block);
  for (const auto& buffer : graph.initial_buffers) {
    writer.begin_object();
    writer.key("tile").number(buffer.tile);
    writer.key("address").address(buffer.address);
    writer.key("words");
    write_words(writer, buffer.words);
    writer.end_object();
  }
  writer.end_array();
  const std::array<std::pair<std::string_view, const std::vector<quarn_package::Binding>*>, 4>
      lists{{{"outputs", &graph.outputs},
             {"host_weights", &graph.host_weights},
             {"host_inputs", &graph.host_inputs},
             {"host_outputs", &graph.host_outputs}}};
  for (const auto& [name, list] : lists) {
    writer.key(name);
    writer.begin_array(Style::Block);
    for (const auto& binding : *list) write_binding(writer, binding);
    writer.end_array();
  }
}

}  // namespace quarn_io::json
