/*
 * Turns what happens in a copy run, or in a dry run of it, into output lines: one JSON object a
 * line with --json, readable text otherwise. withoutEmptyLines prepares the list, and RunOutput
 * then takes indexes into such a list and looks up both the line's text and its number in the
 * original file. JsonLine assembles the objects, and remoteTargetOf works out the remote path told
 * with an item. The mode fixed at construction decides what is printed and in which form.
 */
#include "cli/run_output.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <utility>

#include "cli/console.h"
#include "copy/copy_progress.h"
#include "copy/path_mapping.h"
#include "shell/log_line.h"
#include "shell/said.h"

namespace diskferry {

namespace {

// One JSON object on one line, its members in the order they are added.
class JsonLine {
 public:
  // Text is the one kind of value that needs escaping; numbers, flags and null are valid JSON as
  // written.
  JsonLine& text(const char* name, const QString& value) { return add(name, terminalJsonString(value)); }
  JsonLine& number(const char* name, qint64 value) { return add(name, QString::number(value)); }
  JsonLine& flag(const char* name, bool value) { return add(name, QLatin1String(value ? "true" : "false")); }
  JsonLine& nothing(const char* name) { return add(name, QStringLiteral("null")); }
  QString done() const { return u'{' + m_members.join(u',') + u'}'; }

 private:
  // Puts the value in as it is, so it must already be JSON, quotes included; the name is not
  // escaped either.
  JsonLine& add(const char* name, const QString& value) {
    m_members << u'"' + QLatin1String(name) + QStringLiteral("\":") + value;
    return *this;
  }
  QStringList m_members;
};

}  // namespace

CopyList withoutEmptyLines(UploadList items) {
  CopyList list;
  for (qsizetype i = 0; i < items.size(); ++i) list.emptyLines += items.at(i).isEmpty() ? 1 : 0;
  if (list.emptyLines == 0) {
    list.items = std::move(items);
    return list;
  }
  QString kept;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QString line = items.at(i);
    if (line.isEmpty()) continue;
    kept += line + u'\n';
    list.lineNumbers.push_back(i + 1);
  }
  list.items = splitListLines(std::move(kept));
  return list;
}

// Runs the line through makeFolderChain with callbacks that answer 200 to everything and send
// nothing, so the path comes from the folder-making code itself without a request.
RemoteTarget remoteTargetOf(const QString& destination, const QString& line) {
  const ListLineParts parts = cutListLine(line, hostPathStyle());
  const QString directory = remoteDirectoryText(destination, parts.localDirectory, hostPathStyle());
  const auto exists = [](const QString&, QString&) { return 200; };
  const auto created = [](const QString&, const QString&, QString&) { return 200; };
  QString unused;
  return {directory, makeFolderChain(directory, parts.fileName, unused, exists, created)};
}

// The list is held by reference and must outlive this object; mode and destination are copied.
RunOutput::RunOutput(Console& console, const CopyRequest& request, const CopyList& list)
    : m_console(console), m_mode(request.output), m_destination(request.destination), m_list(list) {}

void RunOutput::note(const QString& text) {
  if (m_mode == CopyOutput::Normal || m_mode == CopyOutput::Verbose) m_console.line(text);
}

// With --json this text would break a script that parses stdout line by line, so it goes out as a
// problem instead.
void RunOutput::runLine(const QString& text) { json() ? m_console.problem(text) : m_console.line(text); }

void RunOutput::item(qsizetype index, const ItemEnd& end, bool interrupted) {
  const QString line = m_list.items.at(index);
  const bool failed = end.outcome == ItemEnd::Outcome::Failed;
  const bool identical = end.outcome == ItemEnd::Outcome::Identical;
  if (json()) {
    JsonLine object;
    object.text("type", QStringLiteral("item"))
        .number("line", m_list.lineNumber(index))
        .text("local", line)
        .text("remote", remoteTargetOf(m_destination, m_list.items.mappedAt(index)).file);
    // Interruption is tested before failure, so an item cut by a Stop is told as interrupted even
    // when its outcome is Failed.
    if (interrupted) {
      object.text("outcome", QStringLiteral("interrupted")).nothing("bytes").nothing("error");
    } else if (failed) {
      object.text("outcome", QStringLiteral("failed")).nothing("bytes").text("error", joinedFailureBreaks(end.reason));
    } else {
      // The bytes are the local file's size at the moment of telling, not a count of what was
      // transferred, so a skipped file has them too.
      object.text("outcome", identical ? QStringLiteral("skipped") : QStringLiteral("sent"))
          .number("bytes", QFileInfo(line).size())
          .nothing("error");
    }
    end.verified ? object.flag("verified", *end.verified) : object.nothing("verified");
    m_console.verbatim(object.done());
  } else if (interrupted) {
    m_console.line(Said::tr("Копирование файла прервано: ") + line);
  } else if (failed) {
    // The window's line of an item whose upload link could not be had tells no more than that; a
    // person reading a script's output is told why.
    m_console.line(end.errorText.isEmpty() ? end.line + QStringLiteral(": ") + end.reason : end.line);
  } else if (m_mode == CopyOutput::Verbose) {
    // Normal and Quiet say nothing of an item that was sent or skipped, while failures and
    // interruptions are printed in those modes as well.
    m_console.line((identical ? Said::tr("Пропущен, на Диске такой же: ") : Said::tr("Скопирован: ")) +
                   line + QStringLiteral(" → ") + remoteTargetOf(m_destination, m_list.items.mappedAt(index)).file);
  }
}

void RunOutput::retry(const ItemRetry& retry) {
  if (m_mode != CopyOutput::Verbose) return;
  // The pause is divided by 1000 for display, so 1500 becomes one and a half seconds. The path and
  // the reason go in through one arg() call, so a %5 inside a file name is not taken for a
  // placeholder.
  m_console.line(Said::tr("Повтор через %1 с (попытка %2 из %3): %4: %5")
                     .arg(saidLocale().toString(double(retry.pause.count()) / 1000, 'f', 1))
                     .arg(retry.attempt)
                     .arg(retry.attempts)
                     .arg(m_list.items.at(retry.index), retry.reason));
}

// The failed count comes from the items gone through, not from the total: with total 10, processed
// 9 and copied 7 it is 2, and the tenth item is in neither count.
void RunOutput::summary(int copied, int processed, int total, bool interrupted, std::optional<int> unchanged,
                        const QString& error) {
  if (!json()) {
    m_console.line(copiedLabelText(copied, total));
    if (unchanged) m_console.line(unchangedLine(*unchanged, total));
    return;
  }
  JsonLine object;
  object.text("type", QStringLiteral("summary"))
      .number("total", total)
      .number("copied", copied)
      .number("failed", processed - copied)
      .flag("interrupted", interrupted)
      .number("empty_lines", m_list.emptyLines);
  // These two members are left out when there is nothing to tell, unlike an item's error, which is
  // then null.
  if (unchanged) object.number("unchanged", *unchanged);
  if (!error.isEmpty()) object.text("error", joinedFailureBreaks(error));
  m_console.verbatim(object.done());
}

// Needs no RunOutput and so no list, hence the zero counts; in the other modes it prints nothing.
void tellNotStarted(Console& console, const CopyRequest& request, const QString& error) {
  if (request.output != CopyOutput::Json) return;
  console.verbatim(JsonLine()
                       .text("type", QStringLiteral("summary"))
                       .number("total", 0)
                       .number("copied", 0)
                       .number("failed", 0)
                       .flag("interrupted", false)
                       .number("empty_lines", 0)
                       .text("error", joinedFailureBreaks(error))
                       .done());
}

void RunOutput::planned(qsizetype index, const QString& remote, const QString& problem) {
  const QString line = m_list.items.at(index);
  if (json()) {
    JsonLine object;
    object.text("type", QStringLiteral("item"))
        .number("line", m_list.lineNumber(index))
        .text("local", line)
        .text("remote", remote);
    problem.isEmpty() ? object.nothing("problem") : object.text("problem", problem);
    return m_console.verbatim(object.done());
  }
  // Quiet keeps only the lines that have a problem.
  if (problem.isEmpty() && m_mode == CopyOutput::Quiet) return;
  m_console.fields(problem.isEmpty() ? QStringList{line, remote} : QStringList{line, remote, problem});
}

void RunOutput::plannedSummary(int total, int problems) {
  if (!json()) return;
  m_console.verbatim(JsonLine()
                         .text("type", QStringLiteral("summary"))
                         .number("total", total)
                         .number("problems", problems)
                         .number("empty_lines", m_list.emptyLines)
                         .done());
}

// The problem text is read only for Plan::Fail; with the other plans it is ignored.
void RunOutput::plannedSend(qsizetype index, const QString& remote, Plan plan, const QString& problem) {
  const QString line = m_list.items.at(index);
  if (json()) {
    JsonLine object;
    object.text("type", QStringLiteral("item"))
        .number("line", m_list.lineNumber(index))
        .text("local", line)
        .text("remote", remote)
        .text("plan", plan == Plan::Send        ? QStringLiteral("send")
                      : plan == Plan::Unchanged ? QStringLiteral("unchanged")
                                                : QStringLiteral("fail"));
    plan != Plan::Fail ? object.nothing("problem") : object.text("problem", joinedFailureBreaks(problem));
    return m_console.verbatim(object.done());
  }
  if (plan != Plan::Fail && m_mode == CopyOutput::Quiet) return;
  m_console.fields({line, remote,
                    plan == Plan::Send        ? Said::tr("отправится")
                    : plan == Plan::Unchanged ? Said::tr("без изменений")
                                              : joinedFailureBreaks(problem)});
}

// The total is the whole list while the counts cover the lines told: total 10 with send 3,
// unchanged 1 and problems 0 leaves six not reached. The text form shows neither the total nor the
// error.
void RunOutput::plannedSendSummary(const PlanCounts& counts, bool interrupted, const QString& error) {
  if (!json()) {
    m_console.line(Said::tr("Отправится: %1, без изменений: %2, не отправится: %3")
                       .arg(counts.send)
                       .arg(counts.unchanged)
                       .arg(counts.problems));
    return;
  }
  JsonLine object;
  object.text("type", QStringLiteral("summary"))
      .number("total", m_list.items.size())
      .number("send", counts.send)
      .number("unchanged", counts.unchanged)
      .number("problems", counts.problems)
      .flag("interrupted", interrupted)
      .number("empty_lines", m_list.emptyLines);
  if (!error.isEmpty()) object.text("error", joinedFailureBreaks(error));
  m_console.verbatim(object.done());
}

}  // namespace diskferry
