/*
 * Checks the whole-number percentage and the Russian label that report how many files are copied.
 */
#include "copy/copy_progress.h"

#include <gtest/gtest.h>

namespace diskferry {
namespace {

TEST(CopyProgress, PercentRoundsHalvesToEven) {
  struct Row {
    int done, total, percent;
  };
  // 1 of 8 is 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38. A total of 0 gives 0.
  constexpr Row rows[] = {{1, 8, 12}, {2, 8, 25},  {3, 8, 38},  {5, 8, 62}, {7, 8, 88}, {8, 8, 100}, {1, 3, 33},
                          {2, 3, 67}, {1, 200, 0}, {3, 200, 2}, {0, 5, 0},  {3, 5, 60}, {1, 1, 100}};
  for (const Row& r : rows) EXPECT_EQ(processedPercent(r.done, r.total), r.percent) << r.done << " of " << r.total;
}

TEST(CopyProgress, LabelText) {
  EXPECT_EQ(copiedLabelText(8, 8), QStringLiteral("Скопировано: 8 из 8 файлов"));
  EXPECT_EQ(copiedLabelText(0, 12345), QStringLiteral("Скопировано: 0 из 12345 файлов"));
}

}  // namespace
}  // namespace diskferry
