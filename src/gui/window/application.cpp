#include "window/application.h"

#include <QFont>
#include <QFontDatabase>
#include <QIcon>

#include <exception>

#include "window/message_box.h"

namespace diskferry {

namespace {

// The windows are laid out for Tahoma and Arial. Where the system lacks them, Wine's metric-compatible
// Tahoma is used when it is installed, and Liberation Sans stands in for the rest.
void provideFonts() {
  if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
      QFontDatabase::addApplicationFont(QLatin1String(file));
  }
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
}

// The program's icon in every size the desktop may ask for, from the program's own resources.
QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/diskferry/icons/diskferry-%1.png").arg(size), QSize(size, size));
  return icon;
}

// The standard error box: the application's name and the error's text.
void showErrorBox(const QString& text) {
  MessageBox::show(MessageBox::Icon::Critical, QCoreApplication::applicationName(), text);
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("diskferry"));
  setOrganizationName(QStringLiteral("diskferry"));
  // Docks and task bars group the windows with the launcher by the desktop entry's id (Wayland's
  // app id), or on X11 by the window class, which is the application name: the entry's
  // StartupWMClass names it.
  setDesktopFileName(QStringLiteral("io.github.diskferry"));
  setWindowIcon(programIcon());
  provideFonts();
}

void runHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    showErrorBox(QString::fromUtf8(error.what()));
  } catch (...) {
    showErrorBox(QStringLiteral("Неизвестная ошибка"));
  }
}

bool Application::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  runHandler([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace diskferry
