#pragma once

#include <QStringList>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "widgets/login_browser.h"

namespace diskferry::test {

// A stand-in for the sign-in page view. navigate() records the address and reports it completed;
// then the script's steps run, each from its own turn of the event loop, as the pages of a real
// service would arrive. Steps still waiting when the dialog goes are dropped with it.
class ScriptedBrowser : public LoginBrowser {
 public:
  using Step = std::function<void(ScriptedBrowser&)>;

  ScriptedBrowser(std::vector<Step> steps, QWidget* parent) : LoginBrowser(parent), m_steps(std::move(steps)) {}

  void navigate(const QString& address) override {
    requested.append(address);
    if (requestLog) requestLog->append(address);
    m_steps.insert(m_steps.begin() + static_cast<std::ptrdiff_t>(m_next),
                   [address](ScriptedBrowser& b) { b.arrive(address); });
    runNextLater();
  }

  // A navigation to address that the page started itself (a link, a form, a server's redirect).
  void arrive(const QString& address) {
    if (allowNavigation && !allowNavigation(address)) return;
    emit navigationCompleted(address);
  }

  QStringList requested;
  QStringList* requestLog = nullptr;  // outlives the browser, which goes with its dialog

 private:
  void runNextLater() {
    QTimer::singleShot(0, this, [this] {
      if (m_next >= m_steps.size()) return;
      const Step step = m_steps[m_next++];
      step(*this);
      runNextLater();
    });
  }

  std::vector<Step> m_steps;
  std::size_t m_next = 0;
};

inline ScriptedBrowser::Step visit(const QString& address) {
  return [address](ScriptedBrowser& b) { b.arrive(address); };
}

inline ScriptedBrowser::Step showTitle(const QString& title) {
  return [title](ScriptedBrowser& b) { emit b.titleChanged(title); };
}

}  // namespace diskferry::test
