#pragma once

#include <QString>

#include "cli/run_output.h"

namespace diskferry {

struct CopyList;
class ConsoleCopyReport;
class DigestCache;
struct DiskApi;

// diskferry copy --dry-run: what each item would become, without a request, and why the run would not
// copy a line: another file onto an earlier line's remote file, a remote folder with an empty, "." or
// ".." level, a local file that is not there, is no regular file or cannot be opened. The number of
// such lines.
int showDryRun(const QString& destination, const CopyList& list, RunOutput& output);

// diskferry copy --dry-run --skip-identical: what a run skipping identical files would send now. Each
// remote folder is listed as that run lists it (asked ahead, every page, up to the listing's bound),
// and each line compared as that run compares it (the digest cache, a file read only when its remote
// copy has its size), with GET requests alone: no folder is made and no upload link asked. A line is
// sent when its remote file differs or is not there (its folder missing too), unchanged when it is the
// same, and fails as the run would fail it before any request, when its local file cannot be opened, or
// when its folder could not be listed (report.itemFailed is asked then, and may end the run). The lines
// are told in list order until a Stop; the counts of those told.
RunOutput::PlanCounts showSecondRunPlan(const QString& destination, const CopyList& list, const DiskApi& api,
                                        DigestCache* digests, ConsoleCopyReport& report, RunOutput& output);

}  // namespace diskferry
