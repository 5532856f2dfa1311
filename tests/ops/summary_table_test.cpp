/*
 * Tests the text renderings of a profile summary and of a diff of two summaries, built from a
 * hand-made four-tile report. Each report is made columnar and summarized, then rendered per view
 * with a row limit; the expected strings fix sort order, column widths, percentages and the
 * headline every view shares.
 */
#include "quarn/ops/summary_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quarn_testing/profile_reports.hpp"

namespace {

using quarn_ops::SummaryView;
using quarn_runtime::ColumnarProfileReport;

// value() throws when summarizing fails, so a bad report stops the test here.
quarn_runtime::ProfileSummary summary_of(const quarn_package::ProfileReport& report) {
  return quarn_runtime::summarize_profile(ColumnarProfileReport::from_records(report), 1).value();
}

// The four-tile report whose figures the summary's tests work out by hand: each view sorts its
// rows, sizes its columns to the widest cell and keeps the top rows.
TEST(SummaryTable, EachViewListsItsTopRowsInSizedColumns) {
  const auto summary = summary_of(quarn_testing::region_spanning_phases_report());
  // The fourth tile, left off the tile view's top three, totals at most 28, so the two middle
  // totals are 28 and 30 and the median taken is the lower, 28.
  const std::string headline =
      "4 tiles, 11 samples, 111 cycles; the longest tile, physical 1, ran 42 cycles, the median "
      "tile 28\n";
  struct Case {
    SummaryView view;
    std::string table;
  };
  // The tile view's last column is total over median minus one: 42/28 gives +50.0% and 30/28 gives
  // +7.1%. In the phase view, waiting is the critical tile's work less the median work (15-5=10,
  // 8-2=6, 30-25=5), and phases sort by it.
  const Case cases[] = {
      {SummaryView::Region,
       "cycles per semantic region, top 2 of 2 (share: of the longest tile's cycles; min to max: "
       "per tile that runs it)\n"
       "semantic region  samples  cycles  share  tiles  min  median  p95  max\n"
       "enc                    8     100  95.2%      4   10      20   40   40\n"
       "head                   3      11   4.8%      3    1       2    8    8\n"},
      {SummaryView::Kernel,
       "cycles per kernel, top 2 of 2 (share: of the longest tile's cycles; min to max: per tile "
       "that runs it)\n"
       "kernel       samples  cycles   share  tiles  min  median  p95  max\n"
       "gemm               9      75  100.0%      3    5      28   42   42\n"
       "(no kernel)        2      36    0.0%      2    6       6   30   30\n"},
      {SummaryView::Phase,
       "critical tile of each phase, the 3 of 4 phases where the median tile waits longest for "
       "it\n"
       "phase  tiles  critical tile  work  median work  waiting\n"
       "    0      3              1    15            5       10\n"
       "    3      3              3     8            2        6\n"
       "    2      3              2    30           25        5\n"
       "\n"
       "tiles critical most often, top 3 of 4\n"
       "physical tile  phases  waiting\n"
       "            1       1       10\n"
       "            3       1        6\n"
       "            2       1        5\n"},
      {SummaryView::Tile,
       "tiles by total cycles, top 3 of 4\n"
       "physical tile  samples  compute  exchange  synchronization  idle  idle samples  total  "
       "vs median\n"
       "            1        3       42         0                0     0             0     42     "
       "+50.0%\n"
       "            2        1        0        30                0     0             0     30      "
       "+7.1%\n"
       "            3        4       28         0                0     0             0     28      "
       " "
       "0.0%\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.view));
    EXPECT_EQ(quarn_ops::profile_summary_table(summary, c.view, 3), headline + c.table);
  }
}

TEST(SummaryTable, DiffListsTotalsLargestChangesAndCriticalTiles) {
  const auto report = quarn_testing::region_spanning_phases_report();
  auto after = report;
  after.tiles[3].samples[3].end_cycle += 100;  // head, phase 3
  after.tiles[0].samples[0].end_cycle += 20;   // enc, phase 0: tile 0 becomes critical
  after.tiles[2].samples[0].end_cycle -= 30;   // enc, phase 2: tile 1 becomes critical
  // After the edits the total is 111+100+20-30=201; tile 3 grows from 28 to 128 and becomes the
  // longest, so +86 is 204.76% of 42. Both the +100 and the +20 land in gemm samples, since gemm
  // gains 120 while (no kernel) loses the 30.
  const auto diff = quarn_runtime::diff_summaries(summary_of(report), summary_of(after));
  // Rows sort by the size of the change, sign aside, so head's +100 comes before enc's -10.
  EXPECT_EQ(quarn_ops::profile_diff_table(diff, 2),
            "total cycles: 111 before, 201 after, +90 (+81.08%)\n"
            "longest tile: 42 before, 128 after, +86 (+204.76%)\n"
            "\n"
            "cycles per semantic region by the size of the change, top 2 of 2\n"
            "semantic region  before  after  change   percent\n"
            "head                 11    111    +100  +909.09%\n"
            "enc                 100     90     -10   -10.00%\n"
            "\n"
            "cycles per kernel by the size of the change, top 2 of 2\n"
            "kernel       before  after  change   percent\n"
            "gemm             75    195    +120  +160.00%\n"
            "(no kernel)      36      6     -30   -83.33%\n"
            "\n"
            "phases whose critical tile changed, the first 2 of 2\n"
            "phase  before  after  waiting before  waiting after\n"
            "    0       1      0              10              9\n"
            "    2       2      1               5             15\n");
  // Equal summaries give an unsigned 0 and 0.00%, and with a limit of 0 each table keeps only its
  // header, whose columns narrow to the header words; the phase table becomes a single line.
  EXPECT_EQ(quarn_ops::profile_diff_table(
                quarn_runtime::diff_summaries(summary_of(report), summary_of(report)), 0),
            "total cycles: 111 before, 111 after, 0 (0.00%)\n"
            "longest tile: 42 before, 42 after, 0 (0.00%)\n"
            "\n"
            "cycles per semantic region by the size of the change, top 0 of 2\n"
            "semantic region  before  after  change  percent\n"
            "\n"
            "cycles per kernel by the size of the change, top 0 of 2\n"
            "kernel  before  after  change  percent\n"
            "\n"
            "every phase has the same critical tile\n");
}

}  // namespace
