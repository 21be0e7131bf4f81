// diskferry-journey: the user's whole journey in the program's main window, run by itself, for the
// demo on a machine without a display. It reads the program's usual settings file.
#include <unistd.h>

#include <QCommandLineParser>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "window/application.h"
#include "window/main_window.h"
#include "journey/journey.h"

int main(int argc, char** argv) {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  diskferry::Application app(argc, argv);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Signs in, chooses a folder and uploads list.txt by itself."));
  parser.addHelpOption();
  const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("First-level folder to upload into."),
                                  QStringLiteral("name"));
  const QCommandLineOption screenshots(QStringLiteral("screenshots"), QStringLiteral("Folder for screenshots."),
                                       QStringLiteral("dir"));
  parser.addOptions({folder, screenshots});
  parser.process(app);

  diskferry::TfrmYaDisk frmYaDisk;
  frmYaDisk.show();
  frmYaDisk.activateWindow();
  if (!QTest::qWaitForWindowActive(&frmYaDisk)) frmYaDisk.FormActivate();  // no window manager to activate it

  const diskferry::JourneyResult result =
      diskferry::runJourney(frmYaDisk, {parser.value(folder), parser.value(screenshots)});
  for (const QString& line : result.log) std::printf("log: %s\n", qPrintable(line));
  std::printf("label: %s\ndestination: %s\n", qPrintable(result.label), qPrintable(result.destination));
  if (!result.completed) std::printf("journey failed: %s\n", qPrintable(result.failure));
  std::fflush(stdout);
  return result.completed ? 0 : 1;
}
