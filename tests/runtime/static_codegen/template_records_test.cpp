/*
 * Checks TemplateRecords, which turns columns of one value per instance into TemplateValue
 * references while building per-instance record rows and a shared word list. A column of equal
 * numbers up to 0xFFFFF becomes a constant, while equal larger numbers or equal symbols go to the
 * shared list. A differing column gets a record slot, interned by content so repeats reuse it. It
 * can instead become an offset from the newest column of the same shape when add_immediate_steps
 * of that offset is below the instance count. Slots and shared indexes are 16-bit, and running out
 * is a narrowing error; columns of the wrong length throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/runtime/static_codegen/template_records.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"

namespace quarn_runtime::static_codegen {
namespace {

using quarn_testing::static_codegen::number;
using quarn_testing::static_codegen::record;
using quarn_testing::static_codegen::symbol;
using Word = StaticTemplateRecordWord;

TemplateValue shared_index(std::uint16_t index) {
  return TemplateValue{TemplateValue::Shared{index}};
}

// Each immediate adds at most 32767 or subtracts at most 32768, so the count is the magnitude
// divided by that bound, rounded up. For example, 65535 / 32767 is just over 2, giving 3, and
// INT32_MIN is exactly 65536 steps of -32768.
TEST(AddImmediateSteps, CountsSigned16BitImmediates) {
  constexpr struct {
    std::int32_t offset;
    std::uint32_t steps;
  } cases[] = {
      {0, 0},
      {1, 1},
      {32767, 1},
      {32768, 2},
      {65534, 2},
      {65535, 3},
      {131072, 5},
      {-1, 1},
      {-32768, 1},
      {-32769, 2},
      {-65536, 2},
      {-65537, 3},
      {std::numeric_limits<std::int32_t>::min(), 65536},
      {std::numeric_limits<std::int32_t>::max(), 65539},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(add_immediate_steps(c.offset), c.steps);
  }
}

// A uniform 0xFFFFF is a constant, while 0x100000 goes to the shared list. Repeats through values
// or words reuse index 0, the symbol takes index 1, and no record column is written.
TEST(TemplateRecords, UniformValuesAreImmediatesBelowTheLimitAndSharedAbove) {
  TemplateRecords records(2);
  EXPECT_EQ(records.values({0xFFFFF, 0xFFFFF}), TemplateValue{TemplateValue::Constant{0xFFFFF}});
  EXPECT_EQ(records.values({0x100000, 0x100000}), shared_index(0));
  EXPECT_EQ(records.values({0x100000, 0x100000}), shared_index(0));
  EXPECT_EQ(records.words({number(0x100000), number(0x100000)}), shared_index(0));
  EXPECT_EQ(records.words({symbol("a"), symbol("a")}), shared_index(1));
  EXPECT_EQ(records.shared(), (std::vector<Word>{number(0x100000), symbol("a")}));
  EXPECT_EQ(records.rows(), (std::vector<std::vector<Word>>{{}, {}}));
}

TEST(TemplateRecords, NumericAndWordColumnsShareOneSlotPerContent) {
  TemplateRecords records(2);
  EXPECT_EQ(records.words({symbol("a"), number(0)}), record(0));
  EXPECT_EQ(records.words({number(5), number(6)}), record(1));
  // A numeric list equal to a column created from words reuses it; the exact repeat of a
  // numeric column is a plain record, never an offset of 0.
  EXPECT_EQ(records.values({5, 6}), record(1));
  // {7, 9} needs a new slot because 7 - 5 and 9 - 6 differ, so it is no common offset of record 1;
  // its repeat reuses slot 2.
  EXPECT_EQ(records.values({7, 9}), record(2));
  EXPECT_EQ(records.values({7, 9}), record(2));
  EXPECT_EQ(records.words({symbol("a"), number(0)}), record(0));
  // The same two words in the other order are a different column and get a new slot.
  EXPECT_EQ(records.words({number(0), symbol("a")}), record(3));
  EXPECT_EQ(records.rows(), (std::vector<std::vector<Word>>{
                                {symbol("a"), number(5), number(7), number(0)},
                                {number(0), number(6), number(9), symbol("a")},
                            }));
}

TEST(TemplateRecords, OffsetReuseComparesAgainstTheNewestColumnOfAShape) {
  TemplateRecords records(2);
  EXPECT_EQ(records.values({1, 2}), record(0));
  // 0x20000 needs 5 add-immediates, not fewer than 2 instances: a new column of the same shape,
  // which replaces the first as the shape's reference.
  EXPECT_EQ(records.values({0x20001, 0x20002}), record(1));
  // An offset of 2 from the newest column costs 1 add-immediate, fewer than the 2 instances.
  EXPECT_EQ(records.values({0x20003, 0x20004}),
            (TemplateValue{TemplateValue::RecordOffset{.slot = 1, .offset = 2}}));
  // -0x11 from record 1 costs one step; from record 0 the offset 0x1FFEF would cost 5, and only
  // the newest column is used as the reference.
  EXPECT_EQ(records.values({0x1FFF0, 0x1FFF1}),
            (TemplateValue{TemplateValue::RecordOffset{.slot = 1, .offset = -0x11}}));
  // Offsets add no column, so each record still holds two words.
  EXPECT_EQ(records.rows().front().size(), 2U);
}

TEST(TemplateRecords, FullRecordAndSharedListFailWithoutChangingAnything) {
  TemplateRecords records(2);
  // Pushes columns into all 65536 slots, 0 through 65535.
  for (std::uint32_t slot = 0; slot <= std::numeric_limits<std::uint16_t>::max(); ++slot) {
    ASSERT_TRUE(records.push_column({number(slot), number(slot + 1)}));
  }
  const auto full = records.push_column({number(1), number(2)});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), quarn::NARROWING_ERROR);
  // Once full, any column needing a new slot fails, and the failed calls leave each record at
  // 65536 words.
  EXPECT_EQ(records.values({3, 7}).error().message(), quarn::NARROWING_ERROR);
  EXPECT_EQ(records.words({symbol("a"), symbol("b")}).error().message(), quarn::NARROWING_ERROR);
  EXPECT_EQ(records.rows()[0].size(), 65536U);
  EXPECT_EQ(records.rows()[1].size(), 65536U);
  // Columns pushed directly are not interned, so nothing here can be reused.
  EXPECT_FALSE(records.values({0, 1}));

  // Fills the shared list to 65536 entries. A new uniform large value then fails, while an
  // existing word is still found at its index.
  for (std::uint32_t index = 0; index <= std::numeric_limits<std::uint16_t>::max(); ++index) {
    ASSERT_TRUE(records.shared(number(0x100000 + index)));
  }
  EXPECT_EQ(records.values({0x300000, 0x300000}).error().message(), quarn::NARROWING_ERROR);
  EXPECT_EQ(records.shared().size(), 65536U);
  EXPECT_EQ(records.shared(number(0x100000)), shared_index(0));
}

// Columns of 2, 0 and 4 words for 3 instances each throw std::invalid_argument and leave the rows
// empty.
TEST(TemplateRecords, ColumnsMustHoldOneWordPerInstance) {
  TemplateRecords records(3);
  EXPECT_THROW((void)records.values({1, 2}), std::invalid_argument);
  EXPECT_THROW((void)records.words({}), std::invalid_argument);
  EXPECT_THROW((void)records.push_column({number(1), number(2), number(3), number(4)}),
               std::invalid_argument);
  EXPECT_TRUE(records.rows()[0].empty());
  // Records for no instance could never take a column: rejected where they are made.
  EXPECT_THROW(TemplateRecords{0}, std::invalid_argument);
}

}  // namespace
}  // namespace quarn_runtime::static_codegen
