#include "copy/read_ahead.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "copy/path_mapping.h"
#include "http/http_client.h"
#include "shell/run_control.h"

namespace diskferry {

struct ReadAhead::Line {
  std::optional<Plan> plan;  // nothing: the line asks nothing in its turn
  bool asked = false;        // its levels have been asked
  std::vector<ReadLanes::Ticket> tickets;
  int pending = 0;     // its requests asked and neither answered nor withdrawn
  int unanswered = 0;  // its levels not answered yet
  bool linkQueued = false;
  KnownProbes probes;
  std::optional<RequestAnswer> link;
  QElapsedTimer linkAge;
};

ReadAhead::ReadAhead(const DiskApi& api, int lanes, Planner planner)
    : m_api(api), m_planner(std::move(planner)), m_reads(api, lanes) {}

ReadAhead::~ReadAhead() { cut(); }

ReadAhead::Line* ReadAhead::lineAt(int index) {
  auto [it, added] = m_lines.try_emplace(index);
  if (added) it->second.plan = m_planner(index);
  return &it->second;
}

bool mayChangeReadsOf(const ReadAhead::Plan& earlier, const ReadAhead::Plan& later, const QSet<QString>& there) {
  const QString earlierFile = normalRemotePath(earlier.remoteFile);
  QStringList earlierLevels;
  for (const QString& level : earlier.levels) earlierLevels << normalRemotePath(level);
  for (const QString& named : later.levels) {
    const QString level = normalRemotePath(named);
    if (level == earlierFile || level.startsWith(earlierFile + u'/')) return true;
    if (!there.contains(level) && earlierLevels.contains(level)) return true;
  }
  return earlierLevels.contains(normalRemotePath(later.remoteFile));
}

bool ReadAhead::mayAsk(int index, const Plan& plan) const {
  const auto blocks = [&plan, this](const Line& earlier) {
    return earlier.plan && mayChangeReadsOf(*earlier.plan, plan, m_there);
  };
  if (m_turn && blocks(*m_turn)) return false;
  for (auto it = m_lines.begin(); it != m_lines.end() && it->first < index; ++it)
    if (blocks(it->second)) return false;
  return true;
}

void ReadAhead::advance(int first, int until) {
  m_first = first;
  m_until = until;
  if (m_turnIndex < first) m_turn.reset();
  scan();
  m_reads.pump();
}

// Queues whatever may be asked now, in list order: a line's levels once no earlier line stands in
// their way, its link once every level has been found there.
void ReadAhead::scan() {
  if (m_cut) return;
  const int from = std::max(m_first, m_turn ? m_turnIndex + 1 : m_first);
  for (int index = from; index < m_until; ++index) {
    Line& line = *lineAt(index);
    if (!line.plan) continue;
    if (!line.asked && mayAsk(index, *line.plan)) {
      line.asked = true;
      line.unanswered = static_cast<int>(line.plan->levels.size());
      for (const QString& level : line.plan->levels) ask(index, line, level);
    }
    const bool allThere =
        std::all_of(line.probes.begin(), line.probes.end(), [](const auto& probe) { return probe.second.listed; });
    if (line.asked && line.unanswered == 0 && allThere && !line.linkQueued) {
      line.linkQueued = true;
      ask(index, line, QString());
    }
  }
}

// A level's listing, or the upload link when level is empty.
void ReadAhead::ask(int index, Line& line, const QString& level) {
  const bool isLink = level.isEmpty();
  const std::string url = isLink ? uploadLinkUrl(m_api, line.plan->encodedRemoteFile) : probeFolderUrl(m_api, level);
  const auto ticket =
      m_reads.ask(url, isLink ? AnswerBody{} : AnswerBody::dropped(),
                  [this, index, level](RequestAnswer answer) { answered(index, level, std::move(answer)); });
  if (!ticket) return;
  line.tickets.push_back(*ticket);
  ++line.pending;
}

void ReadAhead::answered(int index, const QString& level, RequestAnswer answer) {
  const auto it = m_lines.find(index);
  if (it == m_lines.end()) return;  // cut
  Line& line = it->second;
  --line.pending;
  if (level.isEmpty()) {
    line.link = std::move(answer);
    line.linkAge.start();
  } else {
    const bool listed = !answer.error;
    if (listed) m_there.insert(normalRemotePath(level));
    line.probes[level] =
        ProbeAnswer{listed, listed ? QString() : QString::fromUtf8(answer.error->what()), std::move(answer.error)};
    --line.unanswered;
  }
  scan();
  m_reads.pump();
}

ReadAhead::Taken ReadAhead::take(int index) {
  for (auto it = m_lines.begin(); it != m_lines.end() && it->first <= index; ++it)
    for (const ReadLanes::Ticket ticket : it->second.tickets)
      if (m_reads.withdraw(ticket)) --it->second.pending;
  // A Stop ends the wait: what was queued is dropped unanswered, and nothing more is asked.
  if (!m_reads.waitUntil([this, index] {
        const auto it = m_lines.find(index);
        return it == m_lines.end() || it->second.pending == 0;
      }))
    m_cut = true;
  Line line;
  if (auto node = m_lines.extract(index)) {
    line = std::move(node.mapped());
  } else {
    line.plan = m_planner(index);
  }
  // Lines before it have had their turn.
  m_lines.erase(m_lines.begin(), m_lines.lower_bound(index));
  Taken taken;
  // A request cut by a Stop tells nothing of the service: the line asks it in its turn, and meets
  // the Stop there.
  const bool stopped = m_api.http.runControl().stopped();
  for (auto& [level, probe] : line.probes)
    if (!stopped || probe.listed) taken.probes.emplace(level, std::move(probe));
  if (line.link && (!stopped || !line.link->error)) {
    taken.link = std::move(line.link);
    taken.linkAge = line.linkAge;
  }
  line.probes.clear();
  line.link.reset();
  m_turn = std::make_unique<Line>(std::move(line));
  m_turnIndex = index;
  return taken;
}

void ReadAhead::chainMade() {
  if (m_turn && m_turn->plan)
    for (const QString& level : m_turn->plan->levels) m_there.insert(normalRemotePath(level));
  scan();
  m_reads.pump();
}

void ReadAhead::cut() {
  m_cut = true;
  m_lines.clear();
  m_turn.reset();
}

}  // namespace diskferry
