#include <gtest/gtest.h>

#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "window/application.h"

int main(int argc, char** argv) {
  // The web view refuses to start as root unless its sandbox is off.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // What a run keeps between runs (the digests of files it compared) stays out of the user's cache.
  const QTemporaryDir cache;
  setenv("XDG_CACHE_HOME", cache.path().toLocal8Bit().constData(), 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  diskferry::Application app(argc, argv);
  // Tests close windows all the time; the application must outlive them.
  diskferry::Application::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
