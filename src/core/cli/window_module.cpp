#include "cli/window_module.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cli/command_line.h"
#include "cli/console.h"
#include "shell/said.h"

namespace diskferry {

QString windowModulePath() {
  // The program's own file, links resolved: the module is found where the program was installed,
  // whatever the working directory or the environment says.
  const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/" DISKFERRY_WINDOW_MODULE));
}

int runWindowModule(const char* entry, int argc, char** argv) {
  const QByteArray path = QFile::encodeName(windowModulePath());
  // Never unloaded: the toolkit it brings stays until the process ends.
  void* module = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
  const auto run = module ? reinterpret_cast<ModuleEntry>(dlsym(module, entry)) : nullptr;
  if (!run) {
    Console().problem(Said::tr("diskferry: окно программы не загружено: ") + QString::fromLocal8Bit(dlerror()));
    return kExitFailed;
  }
  return run(argc, argv);
}

}  // namespace diskferry
