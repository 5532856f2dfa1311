#include "module.hpp"

namespace quarn_python {

void register_tables(py::module_& /*module*/) {}

}  // namespace quarn_python
