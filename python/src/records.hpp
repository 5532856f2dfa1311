#pragma once

// The record classes of the file models, registered in groups: the schedule and what is planned
// from it, the profile records, and the static template records.

#include "module.hpp"

namespace quarn_python {

void register_schedule_records(py::module_& module);
void register_profile_records(py::module_& module);
void register_template_records(py::module_& module);

}  // namespace quarn_python
