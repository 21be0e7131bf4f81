/*
 * Checks the text of copy's progress line as pure functions: byteSizeText for one size, and
 * progressLineText for a whole ProgressState at a given terminal width. The expected strings are
 * compared whole, so spacing, the decimal comma and rounding all count.
 */
#include <gtest/gtest.h>

#include "cli/progress_line.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

// PiB is the largest unit: 1 << 62 bytes is 4096 times 1 << 50 and stays 4096,0 ПиБ. Plain bytes
// carry no decimal.
TEST(ProgressLine, SizesCountInBinaryUnitsWithACommaInRussian) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 Б"},          {1023, "1023 Б"},         {1024, "1,0 КиБ"},
      {1536, "1,5 КиБ"},   {12897484, "12,3 МиБ"},   {2LL << 30, "2,0 ГиБ"},
      {5LL << 40, "5,0 ТиБ"}, {1LL << 62, "4096,0 ПиБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteSizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// The item index counts from 0 and is shown from 1. With 10 of 40 MiB sent in 2 s the rate is 5
// MiB/s, so the remaining 30 take 0:06; 8191 MiB left at 1 MiB/s is 8191 s, or 2:16:31. A total of
// 0 shows no percentage.
TEST(ProgressLine, ShowsTheItemThenTheUploadWithRateAndTimeLeftOnceThereIsARate) {
  const struct {
    const char* what;
    ProgressState state;
    const char* text;
  } cases[] = {
      {"before the upload", {2, 10, "docs/a.pdf", 0, -1, 0}, "[3/10] docs/a.pdf"},
      {"too early for a rate", {0, 1, "a", 512, 1024, 0.1}, "[1/1] a  512 Б из 1,0 КиБ  50%"},
      {"with a rate", {0, 1, "a", 10 << 20, 40 << 20, 2}, "[1/1] a  10,0 МиБ из 40,0 МиБ  25%  5,0 МиБ/с  осталось 0:06"},
      {"an hour and more left", {0, 1, "a", 1 << 20, 8LL << 30, 1}, "[1/1] a  1,0 МиБ из 8,0 ГиБ  0%  1,0 МиБ/с  осталось 2:16:31"},
      {"an empty file", {0, 1, "e", 0, 0, 0}, "[1/1] e  0 Б из 0 Б"},
      {"a control character in the name", {0, 1, "a\x1b[2Jb", 0, -1, 0}, "[1/1] a\\x1B[2Jb"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressLineText(c.state, 200), QString::fromUtf8(c.text)) << c.what;
}

// A line as wide as the terminal wraps, and a wrapped line cannot be redrawn in place.
TEST(ProgressLine, StaysNarrowerThanTheTerminalGivingUpTheMiddleOfTheName) {
  // Width 1 leaves room for no character at all, so the line must then be empty. At 80, the 3 MiB
  // left at 1 MiB/s give the 0:03 at the end.
  const ProgressState state{4, 9, "very/long/path/to/a/file/with/a/long/name.bin", 1 << 20, 4 << 20, 1};
  for (const int width : {80, 60, 40, 20, 5, 1}) {
    const QString line = progressLineText(state, width);
    EXPECT_LE(line.size(), width - 1) << width << ": " << line.toStdString();
  }
  const QString line = progressLineText(state, 80);
  EXPECT_TRUE(line.startsWith("[5/9] very/")) << line.toStdString();
  EXPECT_TRUE(line.contains(u'…')) << line.toStdString();
  EXPECT_TRUE(line.endsWith("осталось 0:03")) << line.toStdString();
}

}  // namespace
}  // namespace diskferry
