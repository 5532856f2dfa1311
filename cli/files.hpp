#pragma once

// The file formats the subcommands read and write.

#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/memory_profile_file.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/profile_diff_file.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/profile_report_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/io/profile_summary_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/io/reservations_file.hpp"
#include "quarn/io/semantic_regions_file.hpp"
#include "quarn/io/template_plans_file.hpp"
