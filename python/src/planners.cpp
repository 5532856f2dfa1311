#include "module.hpp"

namespace quarn_python {

void register_planners(py::module_& /*module*/) {}

}  // namespace quarn_python
