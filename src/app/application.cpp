#include "app/application.h"

#include <exception>

#include "app/message_box.h"

namespace diskferry {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("diskferry"));
  setOrganizationName(QStringLiteral("diskferry"));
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
