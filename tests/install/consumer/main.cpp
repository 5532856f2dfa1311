// Uses the installed package the way an outside project would.

#include <cstdlib>
#include <iostream>
#include <sstream>

#include <quarn/io/executable_graph_file.hpp>
#include <quarn/quarn.hpp>
#include <quarn/workloads/example.hpp>

// Drives several public entry points of the installed library and exits with failure if any result
// differs from what the library is expected to give.
int main() {
  const auto topology = quarn_exchange::Topology::vx40();
  const auto physical = topology.physical(1471);
  quarn_runtime::placement::AddressSpace space({0x4c000, 0xe8000});
  space.reserve({0x50000, 0x58000});
  // The space [0x4c000, 0xe8000) minus the reserved [0x50000, 0x58000); the check below expects
  // two gaps.
  const auto gaps = space.free_regions(0x4000);
  const auto example = quarn_workloads::make_example({.tiles = 4, .layers = 2});
  const quarn_runtime::ExecutableGraph& graph = example.graph;
  std::ostringstream text;
  // Writes the example graph as text and parses it back; the copy read back must equal the
  // original graph.
  quarn_io::write_executable_graph(text, graph);
  const auto read = quarn_io::parse_executable_graph(text.str(), "graph.json");
  if (!physical || *physical != 63 || gaps.size() != 2 || example.programs.size() != 4 ||
      !graph.schedule.validate_allocations() || !read || *read != graph) {
    std::cerr << "unexpected result from the installed quarn\n";
    return EXIT_FAILURE;
  }
  std::cout << "quarn consumer: " << gaps.size() << " gaps, logical 1471 -> physical " << *physical
            << '\n';
  return EXIT_SUCCESS;
}
