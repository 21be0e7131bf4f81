#pragma once

#include <QString>

namespace diskferry {

struct CopyList;
class RunOutput;

// diskferry copy --dry-run: what each item would become, without a request, and why the run would not
// copy a line: another file onto an earlier line's remote file, a remote folder with an empty, "." or
// ".." level, a local file that is not there, is no regular file or cannot be opened. The number of
// such lines.
int showDryRun(const QString& destination, const CopyList& list, RunOutput& output);

}  // namespace diskferry
