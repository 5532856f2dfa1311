#include "module.hpp"

namespace quarn_python {

void register_records(py::module_& /*module*/) {}

}  // namespace quarn_python
