/*
 * Stream operators that write an InitialBuffer and an ExecutableGraph as brace-delimited field
 * lists, with every vector field written through write_list.
 */
#include "quarn/runtime/executable_graph.hpp"

#include <ostream>

#include "common/debug_list.hpp"

namespace quarn_runtime {

using quarn::detail::write_list;

std::ostream& operator<<(std::ostream& out, const InitialBuffer& buffer) {
  out << "InitialBuffer { tile: " << buffer.tile << ", address: " << buffer.address << ", words: ";
  return write_list(out, buffer.words) << " }";
}

// Fields come in a fixed order: the schedule, the initial buffers and the outputs, then the host
// weights, inputs and outputs.
std::ostream& operator<<(std::ostream& out, const ExecutableGraph& graph) {
  out << "ExecutableGraph { schedule: " << graph.schedule << ", initial_buffers: ";
  write_list(out, graph.initial_buffers) << ", outputs: ";
  write_list(out, graph.outputs) << ", host_weights: ";
  write_list(out, graph.host_weights) << ", host_inputs: ";
  write_list(out, graph.host_inputs) << ", host_outputs: ";
  return write_list(out, graph.host_outputs) << " }";
}

}  // namespace quarn_runtime
