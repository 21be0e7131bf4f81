#include "app/application.h"

#include <QFont>
#include <QFontDatabase>

#include <exception>

#include "app/message_box.h"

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

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("diskferry"));
  setOrganizationName(QStringLiteral("diskferry"));
  provideFonts();
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    MessageBox::show(MessageBox::Icon::Critical, applicationName(), QString::fromUtf8(error.what()));
  } catch (...) {
    MessageBox::show(MessageBox::Icon::Critical, applicationName(), QStringLiteral("Неизвестная ошибка"));
  }
  return false;
}

}  // namespace diskferry
