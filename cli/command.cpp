/*
 * Implements the failure reporting and CLI11 validators declared in command.hpp. fail maps an
 * operation error's kind to an exit status and prints through report. existing_file checks a
 * path's status without following errors into exceptions. declared_check builds a validator per
 * option kind whose parsed value replaces the option's text before CLI11 converts it into the
 * bound target.
 */
#include "command.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quarn_cli {

// The message is passed through printable_text, so file-derived text cannot inject control
// characters into the terminal.
int report(ExitStatus status, std::string_view message) {
  // Planners name texts from files (bindings, templates) without quoting them.
  fmt::print(stderr, "quarn: {}\n", quarn_io::printable_text(message));
  return status;
}

int fail(const quarn_ops::Error& error) {
  return report(static_cast<ExitStatus>(quarn_ops::exit_status(error.kind())), error.message());
}

CLI::Validator existing_file() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        // The error_code form of status is used so that failures come back as messages instead of
        // exceptions.
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        // A missing file is checked first, so it gets its own message rather than the system's
        // error text.
        if (status.type() == std::filesystem::file_type::not_found) {
          return "File does not exist: " + path;
        }
        if (error) return fmt::format("{}: {}", path, error.message());
        if (std::filesystem::is_directory(status)) return "File is actually a directory: " + path;
        return {};
      },
      "FILE");
}

namespace {

// A CLI11 validator that checks the text with `parse` and hands CLI11 what it returns, as text.
template <class Parse>
CLI::Validator declared(std::string description, Parse parse) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        auto parsed = parse(text);
        if (!parsed) return parsed.error().reason();
        // On success the text is replaced by the parsed value. For an Unsigned option, "0x10"
        // becomes "16" before CLI11 converts it.
        text = fmt::format("{}", *parsed);
        return {};
      },
      std::move(description));
}

}  // namespace

CLI::Validator declared_check(const quarn_ops::OptionSpec& spec) {
  using quarn_ops::OptionKind;
  switch (spec.kind) {
    case OptionKind::Unsigned:
      // Each lambda captures spec by reference, so the spec must outlive the command that holds
      // the validator.
      return declared(quarn_ops::range_text(spec), [&spec](std::string_view text) {
        return quarn_ops::parse_unsigned(spec, text);
      });
    case OptionKind::Word:
      return declared(fmt::format("{}", fmt::join(spec.words, "|")),
                      [&spec](std::string_view text) { return quarn_ops::parse_word(spec, text); });
    case OptionKind::Percent:
      // A Percent option is only checked. On success the original text is handed on unchanged.
      return declared("PERCENT", [&spec](std::string_view text) -> quarn_ops::Result<std::string> {
        if (auto parsed = quarn_ops::parse_percent(spec, text); !parsed) {
          return std::unexpected(parsed.error());
        }
        return std::string(text);
      });
    case OptionKind::TileList:
    case OptionKind::Flag:
    case OptionKind::Text:
      break;
  }
  // Other kinds, which break out of the switch, get a validator that returns an empty string, and
  // CLI11 treats that as accepting any text.
  return CLI::Validator([](std::string&) { return std::string(); }, "");
}

}  // namespace quarn_cli
