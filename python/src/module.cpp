// The extension module `quarn._quarn`; the package `quarn` re-exports what it defines.

#include "module.hpp"

#include "quarn/runtime/threads.hpp"

PYBIND11_MODULE(_quarn, module) {
  // Whole-chip tables are built on several threads; see tune_allocator_for_threads.
  quarn_runtime::tune_allocator_for_threads();
  module.attr("__version__") = QUARN_VERSION;
  module.doc() = "The Quarn processor runtime's planning core: planners, file formats and F143.";
  quarn_python::register_errors(module);
  quarn_python::register_f143(module);
  quarn_python::register_records(module);
  quarn_python::register_files(module);
  quarn_python::register_planners(module);
  quarn_python::register_tables(module);
}
