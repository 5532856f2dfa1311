#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "catalogue.hpp"

namespace quarn_selfcheck {
namespace {

TEST(Catalogue, NamesAreUniqueAndInByteOrder) {
  const auto checks = catalogue();
  ASSERT_FALSE(checks.empty());
  for (std::size_t i = 1; i < checks.size(); ++i) {
    EXPECT_LT(checks[i - 1]->name, checks[i]->name) << "at entry " << i;
  }
}

TEST(Catalogue, EveryEntryHasABodyAndALocation) {
  for (const Check* check : catalogue()) {
    SCOPED_TRACE(check->name);
    EXPECT_NE(check->body, nullptr);
    EXPECT_GT(check->location.line(), 0U);
    EXPECT_NE(std::string_view(check->location.file_name()).find("selfcheck/checks/"),
              std::string_view::npos);
  }
}

}  // namespace
}  // namespace quarn_selfcheck
