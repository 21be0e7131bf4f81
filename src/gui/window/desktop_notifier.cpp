#include "window/desktop_notifier.h"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace diskferry {

namespace {

// The icon's name in the icon theme, as the desktop entry gives it.
constexpr char kIconName[] = "diskferry";
constexpr int kServerDecidesExpiry = -1;

}  // namespace

void DesktopNotifier::notify(const QString& summary, const QString& body) {
  if (!m_bus) m_bus = QDBusConnection::sessionBus();
  if (!m_bus->isConnected()) return;

  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The desktop entry lets the service show the program's name and icon as the launcher does.
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()}};
  call << QGuiApplication::applicationName() << 0u << QString::fromLatin1(kIconName) << summary << body << QStringList()
       << hints << kServerDecidesExpiry;
  m_bus->send(call);
}

}  // namespace diskferry
