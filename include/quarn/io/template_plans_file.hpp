#pragma once

// The template planner's files: "quarn.template-request", the inputs of template planning for one
// tile program beside the lowered programs, and "quarn.template-plans", the plans it made.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace quarn_io {

// The arguments of `plan_static_templates` beside the program: the lowered program of `tile`
// comes from a lowered-programs file. The three per-exchange lists are kept as given, so that
// surplus or missing entries reach the planner.
struct TemplateRequest {
  std::uint16_t tile{};
  std::vector<std::uint32_t> plan_addresses;
  std::vector<std::vector<std::uint32_t>> plan_rows;
  std::vector<std::optional<quarn_runtime::static_codegen::StaticPlanPatch>> plan_patches;
  std::vector<quarn_runtime::StaticTemplateRegion> regions;
  std::uint32_t cursor{};
  bool cyclic = false;

  friend bool operator==(const TemplateRequest&, const TemplateRequest&) = default;
};

std::ostream& operator<<(std::ostream& out, const TemplateRequest& request);

[[nodiscard]] Result<TemplateRequest> read_template_request(const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<TemplateRequest> parse_template_request(std::string_view text,
                                                             std::string_view file_name);
[[nodiscard]] Result<void> write_template_request(const std::filesystem::path& file,
                                                  const TemplateRequest& model);
void write_template_request(std::ostream& out, const TemplateRequest& model);

[[nodiscard]] Result<quarn_runtime::static_codegen::StaticTemplatePlans> read_template_plans(
    const std::filesystem::path& file);
[[nodiscard]] Result<quarn_runtime::static_codegen::StaticTemplatePlans> parse_template_plans(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_template_plans(
    const std::filesystem::path& file,
    const quarn_runtime::static_codegen::StaticTemplatePlans& model);
void write_template_plans(std::ostream& out,
                          const quarn_runtime::static_codegen::StaticTemplatePlans& model);

}  // namespace quarn_io
