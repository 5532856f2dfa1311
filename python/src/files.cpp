#include "module.hpp"

namespace quarn_python {

void register_files(py::module_& /*module*/) {}

}  // namespace quarn_python
