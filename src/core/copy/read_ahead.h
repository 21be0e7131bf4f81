#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "copy/folder_chains.h"
#include "copy/read_lanes.h"

namespace diskferry {

// The reads of a run one file after the other, asked before their line's turn: while an upload's body
// moves on the run's client, the folder levels of the next lines are listed on lanes of their own, all
// levels of a line together, and a line whose every level is there asks its upload link as well. At
// its turn the line takes those answers instead of asking again, so each line still makes the requests
// it would make in its turn, no more; only when they go out changes. Nothing is created ahead: a line
// creates its missing levels in its turn, after every earlier line has ended.
//
// An answer asked ahead must be the one the line would get in its turn. A level found there stays
// there (nothing in a run deletes), but a level found missing may be created by an earlier line, and
// an earlier line's upload puts a file where a level may be named. So a line's levels are asked ahead
// only when no earlier line that has not ended may still create one of them or upload to one of them.
class ReadAhead {
 public:
  // What a line will ask in its turn: its folder levels in order ("A", "A/B") and its remote file
  // ("A/B/f.txt", and encoded as a request's path value).
  struct Plan {
    QStringList levels;
    QString remoteFile;
    QString encodedRemoteFile;
  };
  // The plan of a list line; nothing for a line that fails in its turn before any request.
  using Planner = std::function<std::optional<Plan>(int index)>;

  // What was asked ahead for a line: its levels' answers, and its upload link's answer when it was
  // asked, with how long ago it came.
  struct Taken {
    KnownProbes probes;
    std::optional<RequestAnswer> link;
    QElapsedTimer linkAge;
  };

  ReadAhead(const DiskApi& api, int lanes, Planner planner);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The lines from first (every line before it has ended) up to, not including, until may be asked
  // ahead, except the one whose turn it is.
  void advance(int first, int until);
  // Line index's turn has come: waits for what is on its way for it and hands over every answer.
  // What was only queued is dropped: the line asks it in its turn.
  Taken take(int index);
  // Every level of the line in its turn is there now (found or made).
  void chainMade();
  // The user's Stop (the engine has cut whatever was in flight): nothing more is asked.
  void cut();

 private:
  struct Line;

  Line* lineAt(int index);
  bool mayAsk(int index, const Plan& plan) const;
  void scan();
  void ask(int index, Line& line, const QString& level);
  void answered(int index, const QString& level, RequestAnswer answer);

  const DiskApi& m_api;
  Planner m_planner;
  ReadLanes m_reads;
  std::map<int, Line> m_lines;   // planned lines after the one in its turn
  std::unique_ptr<Line> m_turn;  // the line in its turn, until it has ended
  int m_turnIndex = -1;
  QSet<QString> m_there;  // levels found there or made in this run, as normalRemotePath gives them
  int m_first = 0;
  int m_until = 0;
  bool m_cut = false;
};

// Whether an earlier line that has not ended may still change what a later line's reads would find: it
// may create one of the later line's levels that is not known there yet, or a folder where the later
// line's file goes, or its upload puts a file where the later line names a level. Paths are compared
// as the service resolves them (normalRemotePath): "/x" and "x" are one place. there holds levels in
// that form.
bool mayChangeReadsOf(const ReadAhead::Plan& earlier, const ReadAhead::Plan& later, const QSet<QString>& there);

}  // namespace diskferry
