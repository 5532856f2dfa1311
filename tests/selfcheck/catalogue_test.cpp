/*
 * Checks the list returned by catalogue() as a whole: a fixed count of entries in strict byte
 * order, a name of the `tests::` form for each, and for each a body and a source location under
 * selfcheck/checks/ that no other entry shares.
 */
#include "catalogue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quarn_selfcheck {
namespace {

// The expected count of 28 must change with any check added to or removed from the list.
TEST(Catalogue, HoldsTwentyEightUniqueNamesInByteOrder) {
  const auto checks = catalogue();
  ASSERT_EQ(checks.size(), 28U);
  for (std::size_t i = 1; i < checks.size(); ++i) {
    // Strictly increasing bytes: sorted, and no name twice.
    EXPECT_LT(checks[i - 1]->name, checks[i]->name) << "at entry " << i;
  }
}

TEST(Catalogue, EveryNameIsATestOfASectionOrOfTheTopLevel) {
  // `<section>::tests::<function>` or `tests::<function>`, every part an identifier.
  const std::regex form("([a-z][a-z0-9_]*::)?tests::[a-z][a-z0-9_]*");
  for (const Check* check : catalogue()) {
    EXPECT_TRUE(std::regex_match(std::string(check->name), form)) << check->name;
  }
}

// The first entry at a given file and line inserts into the set; a second one gets false from
// emplace and fails with the clashing location.
TEST(Catalogue, EveryEntryHasABodyAndTheLocationOfItsOwnDefinition) {
  std::set<std::pair<std::string_view, std::uint_least32_t>> locations;
  for (const Check* check : catalogue()) {
    SCOPED_TRACE(check->name);
    EXPECT_NE(check->body, nullptr);
    EXPECT_GT(check->location.line(), 0U);
    EXPECT_NE(std::string_view(check->location.file_name()).find("selfcheck/checks/"),
              std::string_view::npos);
    EXPECT_TRUE(locations.emplace(check->location.file_name(), check->location.line()).second)
        << "another check is defined at " << check->location.file_name() << ':'
        << check->location.line();
  }
}

}  // namespace
}  // namespace quarn_selfcheck
