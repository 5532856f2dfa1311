// How messages show texts from files: escaped so that they cannot drive a terminal, and cut so
// that a huge text makes a short message.

#include <gtest/gtest.h>

#include <string>

#include "quarn/io/error.hpp"

namespace {

TEST(QuotedText, EscapesControlsAndCutsLongTextsAtACharacter) {
  struct Case {
    std::string text;
    std::string quoted;
    std::string printable;
  };
  const std::string sixty_three(63, 'a');
  const Case cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"\x1b[2J\x07\n\x7f", R"("\u001b[2J\u0007\u000a\u007f")", R"(\u001b[2J\u0007\u000a\u007f)"},
      // C1 controls in UTF-8; other characters stay as they are.
      {"\xc2\x9b"
       "2J \xc3\xa9",
       R"("\u009b2J é")", R"(\u009b2J é)"},
      {R"(say "a\b")", R"("say \"a\\b\"")", R"(say "a\b")"},
      {std::string(64, 'x'), "\"" + std::string(64, 'x') + "\"", std::string(64, 'x')},
      {std::string(900, 'x'), "\"" + std::string(64, 'x') + "\"... (836 more bytes)",
       std::string(900, 'x')},
      // A two-byte character across the cut is left out whole.
      {sixty_three + "\xc3\xa9" + "zz", "\"" + sixty_three + "\"... (4 more bytes)",
       sixty_three + "\xc3\xa9" + "zz"},
  };
  for (const auto& [text, quoted, printable] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(quarn_io::quoted_text(text), quoted);
    EXPECT_EQ(quarn_io::printable_text(text), printable);
  }
  EXPECT_EQ(quarn_io::printable_text(sixty_three + "\xc3\xa9", true), sixty_three + "...");
}

}  // namespace
