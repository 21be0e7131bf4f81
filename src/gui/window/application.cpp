#include "window/application.h"

#include <QFont>
#include <QFontDatabase>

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

// The standard error box: the application's name and the error's text.
void showErrorBox(const QString& text) {
  MessageBox::show(MessageBox::Icon::Critical, QCoreApplication::applicationName(), text);
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("diskferry"));
  setOrganizationName(QStringLiteral("diskferry"));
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
