#include "quarn/io/template_plans_file.hpp"

#include <fmt/format.h>

#include <ostream>

#include "common/debug_list.hpp"
#include "io/json/file.hpp"
#include "io/json/records.hpp"
#include "io/json/template_values.hpp"

namespace quarn_io {

namespace {

using namespace quarn_runtime::static_codegen;

constexpr std::string_view REQUEST_FORMAT = "quarn.template-request";
constexpr std::string_view PLANS_FORMAT = "quarn.template-plans";

std::optional<StaticPlanPatch> plan_patch(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("word_address"),
                                   std::string_view("word_offset"),
                                   std::string_view("instruction")};
  if (reader.is_null(value)) return std::nullopt;
  StaticPlanPatch patch;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    if (key == 0) patch.word_address = reader.address(field);
    if (key == 1) patch.word_offset = reader.unsigned_number<std::uint16_t>(field, "word offset");
    if (key == 2) patch.instruction = json::u32(reader, field, "word");
  });
  return patch;
}

Result<TemplateRequest> parse_request(const json::Document& document) {
  static constexpr json::Keys keys{
      std::string_view("tile"),      std::string_view("plan_addresses"),
      std::string_view("plan_rows"), std::string_view("plan_patches"),
      std::string_view("regions"),   std::string_view("cursor"),
      std::string_view("cyclic")};
  static constexpr json::Keys region_keys{std::string_view("name"),
                                          std::string_view("phase_instances")};
  return json::parse_model<TemplateRequest>(
      document, REQUEST_FORMAT, keys,
      [](json::Reader& reader, std::size_t key, json::Value& value, TemplateRequest& request) {
        switch (key) {
          case 0:
            request.tile = json::tile(reader, value);
            break;
          case 1:
            request.plan_addresses = addresses(reader, value);
            break;
          case 2:
            request.plan_rows = reader.vector<std::vector<std::uint32_t>>(
                value, [&](json::Value& row) { return json::words(reader, row); });
            break;
          case 3:
            request.plan_patches = reader.vector<std::optional<StaticPlanPatch>>(
                value, [&](json::Value& item) { return plan_patch(reader, item); });
            break;
          case 4:
            request.regions = reader.vector<StaticTemplateRegion>(value, [&](json::Value& item) {
              StaticTemplateRegion region;
              reader.object(item, region_keys, [&](std::size_t member, json::Value& field) {
                if (member == 0) {
                  region.name = reader.string(field);
                } else {
                  region.phase_instances =
                      reader.vector<quarn::PhaseRange>(field, [&](json::Value& range) {
                        return json::index_range(reader, range, "phase number");
                      });
                }
              });
              return region;
            });
            break;
          case 5:
            request.cursor = reader.address(value);
            break;
          default:
            request.cyclic = reader.boolean(value);
        }
      });
}

void write_request(json::Writer& writer, const TemplateRequest& request) {
  writer.key("tile").number(request.tile);
  writer.key("plan_addresses");
  write_addresses(writer, request.plan_addresses);
  writer.key("plan_rows");
  writer.begin_array(json::Style::Block);
  for (const auto& row : request.plan_rows) json::write_words(writer, row);
  writer.end_array();
  writer.key("plan_patches");
  writer.begin_array(json::Style::Block);
  for (const auto& patch : request.plan_patches) {
    if (!patch) {
      writer.null();
      continue;
    }
    writer.begin_object();
    writer.key("word_address").address(patch->word_address);
    writer.key("word_offset").number(patch->word_offset);
    writer.key("instruction").number(patch->instruction);
    writer.end_object();
  }
  writer.end_array();
  writer.key("regions");
  writer.begin_array(json::Style::Block);
  for (const auto& region : request.regions) {
    writer.begin_object();
    writer.key("name").string(region.name);
    writer.key("phase_instances");
    writer.begin_array();
    for (const auto& range : region.phase_instances) json::write_range(writer, range);
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
  writer.key("cursor").address(request.cursor);
  writer.key("cyclic").boolean(request.cyclic);
}

std::vector<StaticTemplateRecordWord> record_words(json::Reader& reader, json::Value& value) {
  return reader.vector<StaticTemplateRecordWord>(
      value, [&](json::Value& item) { return json::record_word(reader, item); });
}

void write_record_words(json::Writer& writer, const std::vector<StaticTemplateRecordWord>& words) {
  writer.begin_array();
  for (const auto& word : words) json::write_record_word(writer, word);
  writer.end_array();
}

std::optional<TemplateValue> optional_value(json::Reader& reader, json::Value& value) {
  return json::template_value(reader, value);
}

StaticTemplateStep template_step(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys kinds{std::string_view("exchange"), std::string_view("compute"),
                                    std::string_view("idle")};
  static constexpr json::Keys exchange_keys{
      std::string_view("sender_word_offset"), std::string_view("sender_address"),
      std::string_view("sender_instruction"), std::string_view("plan_words"),
      std::string_view("plan_address"),       std::string_view("active")};
  static constexpr json::Keys compute_keys{std::string_view("operation"),
                                           std::string_view("operands"), std::string_view("kernel"),
                                           std::string_view("condition")};
  static constexpr json::Keys word_keys{std::string_view("index"), std::string_view("value")};
  static constexpr json::Keys<0> idle_keys{};
  StaticTemplateStep result;
  reader.variant(value, kinds, [&](std::size_t kind, json::Value& body) {
    if (kind == 0) {
      StaticTemplateStep::Exchange exchange;
      reader.object(
          body, json::Keys<6>{exchange_keys.names, 7U}, [&](std::size_t key, json::Value& field) {
            switch (key) {
              case 0:
                exchange.sender_word_offset =
                    reader.unsigned_number<std::uint16_t>(field, "word offset");
                break;
              case 1:
                exchange.sender_address = optional_value(reader, field);
                break;
              case 2:
                exchange.sender_instruction = optional_value(reader, field);
                break;
              case 3:
                exchange.plan_words =
                    reader.vector<TemplatePlanWord>(field, [&](json::Value& item) {
                      TemplatePlanWord word;
                      reader.object(item, word_keys, [&](std::size_t member, json::Value& part) {
                        if (member == 0) {
                          word.index = reader.unsigned_number<std::uint16_t>(part, "word index");
                        } else {
                          word.value = json::template_value(reader, part);
                        }
                      });
                      return word;
                    });
                break;
              case 4:
                exchange.plan_address = json::template_value(reader, field);
                break;
              default:
                exchange.active = json::template_value(reader, field);
            }
          });
      result.value = std::move(exchange);
    } else if (kind == 1) {
      StaticTemplateStep::Compute compute;
      reader.object(
          body, json::Keys<4>{compute_keys.names, 12U}, [&](std::size_t key, json::Value& field) {
            if (key == 0) compute.operation = reader.string(field);
            if (key == 1) {
              compute.operands = reader.vector<TemplateValue>(
                  field, [&](json::Value& item) { return json::template_value(reader, item); });
            }
            if (key == 2) compute.kernel = optional_value(reader, field);
            if (key == 3) compute.condition = optional_value(reader, field);
          });
      result.value = std::move(compute);
    } else {
      reader.object(body, idle_keys, [](std::size_t, json::Value&) {});
      result.value = StaticTemplateStep::Idle{};
    }
  });
  return result;
}

void write_optional(json::Writer& writer, std::string_view key,
                    const std::optional<TemplateValue>& value) {
  if (!value) return;
  writer.key(key);
  json::write_template_value(writer, *value);
}

void write_template_step(json::Writer& writer, const StaticTemplateStep& step) {
  writer.begin_object();
  if (const auto* exchange = std::get_if<StaticTemplateStep::Exchange>(&step.value)) {
    writer.key("exchange");
    writer.begin_object();
    if (exchange->sender_word_offset) {
      writer.key("sender_word_offset").number(*exchange->sender_word_offset);
    }
    write_optional(writer, "sender_address", exchange->sender_address);
    write_optional(writer, "sender_instruction", exchange->sender_instruction);
    writer.key("plan_words");
    writer.begin_array();
    for (const auto& word : exchange->plan_words) {
      writer.begin_object();
      writer.key("index").number(word.index);
      writer.key("value");
      json::write_template_value(writer, word.value);
      writer.end_object();
    }
    writer.end_array();
    writer.key("plan_address");
    json::write_template_value(writer, exchange->plan_address);
    writer.key("active");
    json::write_template_value(writer, exchange->active);
    writer.end_object();
  } else if (const auto* compute = std::get_if<StaticTemplateStep::Compute>(&step.value)) {
    writer.key("compute");
    writer.begin_object();
    writer.key("operation").string(compute->operation);
    writer.key("operands");
    writer.begin_array();
    for (const auto& operand : compute->operands) json::write_template_value(writer, operand);
    writer.end_array();
    write_optional(writer, "kernel", compute->kernel);
    write_optional(writer, "condition", compute->condition);
    writer.end_object();
  } else {
    writer.key("idle");
    writer.begin_object();
    writer.end_object();
  }
  writer.end_object();
}

StaticTemplatePatchEntry patch_entry(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("slot"), std::string_view("word"),
                                   std::string_view("delta")};
  StaticTemplatePatchEntry entry;
  const auto seen =
      reader.object(value, json::Keys<3>{keys.names, 6U}, [&](std::size_t key, json::Value& field) {
        if (key == 0) {
          entry.slot = reader.unsigned_number<std::uint16_t>(field, "record slot");
        } else if (key == 1) {
          entry.value = {StaticTemplatePatchValue::Word{json::record_word(reader, field)}};
        } else {
          entry.value = {
              StaticTemplatePatchValue::Delta{reader.signed_number<std::int16_t>(field, "delta")}};
        }
      });
  if ((seen & 6U) == 0 || (seen & 6U) == 6U) {
    reader.fail("expected exactly one key of \"word\" or \"delta\"");
  }
  return entry;
}

Result<StaticTemplatePlans> parse_plans(const json::Document& document) {
  static constexpr json::Keys keys{std::string_view("plans"), std::string_view("end_cursor")};
  static constexpr json::Keys plan_keys{std::string_view("name"),
                                        std::string_view("instance_steps"),
                                        std::string_view("record_addresses"),
                                        std::string_view("record_secondary_addresses"),
                                        std::string_view("record_split"),
                                        std::string_view("records"),
                                        std::string_view("patch_addresses"),
                                        std::string_view("patches"),
                                        std::string_view("shared_address"),
                                        std::string_view("shared"),
                                        std::string_view("steps")};
  return json::parse_model<StaticTemplatePlans>(
      document, PLANS_FORMAT, keys,
      [](json::Reader& reader, std::size_t key, json::Value& value, StaticTemplatePlans& plans) {
        if (key == 1) {
          plans.end_cursor = reader.address(value);
          return;
        }
        plans.plans = reader.vector<StaticTemplatePlan>(value, [&](json::Value& item) {
          StaticTemplatePlan plan;
          reader.object(item, plan_keys, [&](std::size_t member, json::Value& field) {
            switch (member) {
              case 0:
                plan.name = reader.string(field);
                break;
              case 1:
                plan.instance_steps =
                    reader.vector<quarn::StepRange>(field, [&](json::Value& range) {
                      return json::index_range(reader, range, "step index");
                    });
                break;
              case 2:
                plan.record_addresses = addresses(reader, field);
                break;
              case 3:
                plan.record_secondary_addresses = addresses(reader, field);
                break;
              case 4:
                plan.record_split = reader.unsigned_number<std::uint16_t>(field, "record slot");
                break;
              case 5:
                plan.records = reader.vector<std::vector<StaticTemplateRecordWord>>(
                    field, [&](json::Value& record) { return record_words(reader, record); });
                break;
              case 6:
                plan.patch_addresses =
                    reader.vector<std::array<std::uint32_t, TEMPLATE_PATCH_SEGMENTS>>(
                        field, [&](json::Value& segments) {
                          std::array<std::uint32_t, TEMPLATE_PATCH_SEGMENTS> result{};
                          std::size_t count = 0;
                          reader.array(segments, [&](json::Value& address) {
                            if (count == result.size()) {
                              reader.fail("expected 4 patch segment addresses, found more");
                            }
                            result[count++] = reader.address(address);
                          });
                          if (count != result.size()) {
                            reader.fail(
                                fmt::format("expected 4 patch segment addresses, found {}", count));
                          }
                          return result;
                        });
                break;
              case 7:
                plan.patches = reader.vector<StaticTemplatePatch>(field, [&](json::Value& patch) {
                  return reader.vector<StaticTemplatePatchEntry>(
                      patch, [&](json::Value& entry) { return patch_entry(reader, entry); });
                });
                break;
              case 8:
                plan.shared_address = reader.address(field);
                break;
              case 9:
                plan.shared = record_words(reader, field);
                break;
              default:
                plan.steps = reader.vector<StaticTemplateStep>(
                    field, [&](json::Value& step) { return template_step(reader, step); });
            }
          });
          return plan;
        });
      });
}

void write_plans(json::Writer& writer, const StaticTemplatePlans& plans) {
  writer.key("plans");
  writer.begin_array(json::Style::Block);
  for (const auto& plan : plans.plans) {
    writer.begin_object(json::Style::Block);
    writer.key("name").string(plan.name);
    writer.key("instance_steps");
    writer.begin_array();
    for (const auto& range : plan.instance_steps) json::write_range(writer, range);
    writer.end_array();
    writer.key("record_addresses");
    write_addresses(writer, plan.record_addresses);
    writer.key("record_secondary_addresses");
    write_addresses(writer, plan.record_secondary_addresses);
    writer.key("record_split").number(plan.record_split);
    writer.key("records");
    writer.begin_array(json::Style::Block);
    for (const auto& record : plan.records) write_record_words(writer, record);
    writer.end_array();
    writer.key("patch_addresses");
    writer.begin_array(json::Style::Block);
    for (const auto& segments : plan.patch_addresses) {
      writer.begin_array();
      for (const auto address : segments) writer.address(address);
      writer.end_array();
    }
    writer.end_array();
    writer.key("patches");
    writer.begin_array(json::Style::Block);
    for (const auto& patch : plan.patches) {
      writer.begin_array();
      for (const auto& entry : patch) {
        writer.begin_object();
        writer.key("slot").number(entry.slot);
        if (const auto* word = std::get_if<StaticTemplatePatchValue::Word>(&entry.value.value)) {
          writer.key("word");
          json::write_record_word(writer, word->word);
        } else {
          writer.key("delta").signed_number(
              std::get<StaticTemplatePatchValue::Delta>(entry.value.value).delta);
        }
        writer.end_object();
      }
      writer.end_array();
    }
    writer.end_array();
    writer.key("shared_address").address(plan.shared_address);
    writer.key("shared");
    write_record_words(writer, plan.shared);
    writer.key("steps");
    writer.begin_array(json::Style::Block);
    for (const auto& step : plan.steps) write_template_step(writer, step);
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
  writer.key("end_cursor").address(plans.end_cursor);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TemplateRequest& request) {
  out << "TemplateRequest { tile: " << request.tile << ", plan_addresses: ";
  quarn::detail::write_list(out, request.plan_addresses);
  out << ", plan_rows: " << request.plan_rows.size() << " rows, plan_patches: [";
  for (std::size_t i = 0; i < request.plan_patches.size(); ++i) {
    out << (i == 0 ? "" : ", ");
    if (request.plan_patches[i]) {
      out << *request.plan_patches[i];
    } else {
      out << "none";
    }
  }
  out << "], regions: ";
  quarn::detail::write_list(out, request.regions);
  return out << fmt::format(", cursor: 0x{:x}, cyclic: {} }}", request.cursor, request.cyclic);
}

Result<TemplateRequest> read_template_request(const std::filesystem::path& file) {
  return json::read_file(file, parse_request);
}

Result<TemplateRequest> parse_template_request(std::string_view text, std::string_view file_name) {
  return parse_request(json::borrow(text, file_name));
}

Result<void> write_template_request(const std::filesystem::path& file,
                                    const TemplateRequest& model) {
  return json::write_file(file, [&](std::ostream& out) { write_template_request(out, model); });
}

void write_template_request(std::ostream& out, const TemplateRequest& model) {
  json::write_model(out, REQUEST_FORMAT,
                    [&](json::Writer& writer) { write_request(writer, model); });
}

Result<StaticTemplatePlans> read_template_plans(const std::filesystem::path& file) {
  return json::read_file(file, parse_plans);
}

Result<StaticTemplatePlans> parse_template_plans(std::string_view text,
                                                 std::string_view file_name) {
  return parse_plans(json::borrow(text, file_name));
}

Result<void> write_template_plans(const std::filesystem::path& file,
                                  const StaticTemplatePlans& model) {
  return json::write_file(file, [&](std::ostream& out) { write_template_plans(out, model); });
}

void write_template_plans(std::ostream& out, const StaticTemplatePlans& model) {
  json::write_model(out, PLANS_FORMAT, [&](json::Writer& writer) { write_plans(writer, model); });
}

}  // namespace quarn_io
