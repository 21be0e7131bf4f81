#include "copy/read_ahead.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include "support/qt_print.h"

namespace diskferry {
namespace {

ReadAhead::Plan plan(const QStringList& levels, const char* remoteFile) {
  return ReadAhead::Plan{levels, QString::fromUtf8(remoteFile), {}};
}

// A later line is read ahead only when nothing an earlier line does in its turn can change the answers:
// whatever it may create or upload, compared as the service resolves the paths.
TEST(ReadAheadOrder, AnEarlierLineHoldsBackOnlyWhatItMayChange) {
  const struct {
    const char* name;
    ReadAhead::Plan earlier;
    ReadAhead::Plan later;
    QSet<QString> there;
    bool holds;
  } rows[] = {
      {"other folders", plan({"d", "d/a"}, "d/a/1"), plan({"d", "d/b"}, "d/b/2"), {"d"}, false},
      {"a shared level not known yet", plan({"d", "d/a"}, "d/a/1"), plan({"d", "d/a"}, "d/a/2"), {"d"}, true},
      {"a shared level found there", plan({"d", "d/a"}, "d/a/1"), plan({"d", "d/a"}, "d/a/2"), {"d", "d/a"}, false},
      {"its file where the later line names a level", plan({"d"}, "d/f"), plan({"d", "d/f"}, "d/f/g"), {"d"}, true},
      {"its file above the later line's levels", plan({"d"}, "d/f"), plan({"d", "d/f", "d/f/h"}, "d/f/h/g"),
       {"d", "d/f", "d/f/h"}, true},
      {"a folder where the later line's file goes", plan({"d", "d/f"}, "d/f/g"), plan({"d"}, "d/f"),
       {"d", "d/f"}, true},
      {"a root file against a level, the root written either way", plan({}, "/x"), plan({"x"}, "x/g"), {"x"}, true},
      {"a root level against a root file", plan({"x"}, "x/g"), plan({}, "/x"), {"x"}, true},
      {"a root file elsewhere", plan({}, "/x"), plan({"y"}, "y/g"), {}, false},
      {"a name that only begins the same", plan({"d"}, "d/f"), plan({"d", "d/fx"}, "d/fx/g"), {"d"}, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(mayChangeReadsOf(row.earlier, row.later, row.there), row.holds) << row.name;
}

}  // namespace
}  // namespace diskferry
