#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace diskferry {

// Tells the user something that happened while they were looking at another window.
class RunNotifier {
 public:
  virtual ~RunNotifier() = default;
  virtual void notify(const QString& summary, const QString& body) = 0;
};

// The desktop's notification service (org.freedesktop.Notifications) on the session bus. The call
// goes out without waiting for its answer: with no bus, or no such service on it, nothing is shown and
// nothing is reported, as a notification is only a courtesy.
class DesktopNotifier final : public RunNotifier {
 public:
  // The session bus, connected only when the first notification goes out.
  DesktopNotifier() = default;
  explicit DesktopNotifier(const QDBusConnection& bus) : m_bus(bus) {}

  void notify(const QString& summary, const QString& body) override;

 private:
  std::optional<QDBusConnection> m_bus;
};

}  // namespace diskferry
