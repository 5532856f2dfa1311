#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"

namespace quarn_runtime {

// Words the host writes into tile memory before the program starts.
struct InitialBuffer {
  std::uint16_t tile{};
  std::uint32_t address{};
  std::vector<std::uint32_t> words;

  friend bool operator==(const InitialBuffer&, const InitialBuffer&) = default;
};

// A schedule together with the data the host places in tile memory. Binding slices name
// physical tiles and tile addresses.
struct ExecutableGraph {
  quarn_compiler::Schedule schedule;
  std::vector<InitialBuffer> initial_buffers;
  std::vector<quarn_package::Binding> outputs;
  std::vector<quarn_package::Binding> host_weights;
  std::vector<quarn_package::Binding> host_inputs;
  std::vector<quarn_package::Binding> host_outputs;

  friend bool operator==(const ExecutableGraph&, const ExecutableGraph&) = default;
};

std::ostream& operator<<(std::ostream& out, const InitialBuffer& buffer);
std::ostream& operator<<(std::ostream& out, const ExecutableGraph& graph);

}  // namespace quarn_runtime
