// Loads a generated list.txt of a given size with the program's list loading and prints the time
// and the peak resident memory it added, as a multiple of the file's size; beside it, iconv
// decoding the same bytes to UTF-16 (a streaming peer that holds nothing).
//
//   list_load_bench [--mib N] [--kind paths|short|breaks] [--keep DIR]

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "copy/list_file.h"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "list_load_bench: %s\n", why);
  std::exit(1);
}

// The peak resident size of this process in KiB, from /proc/self/status.
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "VmHWM:" && status >> value) return value;
  }
  return -1;
}

// Starts a new peak from the present resident size.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A line of the given kind, numbered so that no two are alike.
std::string line(const std::string& kind, long n) {
  if (kind == "short") return "f" + std::to_string(n) + ".txt";
  if (kind == "breaks") return {};
  return "C:\\Пользователи\\Анна\\Документы\\Проект " + std::to_string(n % 97) + "\\отчёт_" + std::to_string(n) +
         ".docx";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  long mib = 256;
  std::string kind = "paths";
  QString keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--mib")
      mib = std::atol(argv[i + 1]);
    else if (a == "--kind")
      kind = argv[i + 1];
    else if (a == "--keep")
      keep = QString::fromLocal8Bit(argv[i + 1]);
    else
      fail("unknown option");
  }

  QTemporaryDir dir;
  const QString path = (keep.isEmpty() ? dir.path() : keep) + QStringLiteral("/list.txt");
  {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << "\xEF\xBB\xBF";
    const long long target = static_cast<long long>(mib) << 20;
    long long written = 3;
    for (long n = 0; written < target; ++n) {
      const std::string l = line(kind, n) + "\r\n";
      out << l;
      written += static_cast<long long>(l.size());
    }
    if (!out) fail("cannot write the list");
  }
  const double sizeMiB = double(QFile(path).size()) / (1 << 20);

  // The peer first: a child started later would count this process's pages, copied at its start,
  // in its peak.
  QElapsedTimer timer;
  timer.start();
  QProcess iconv;
  iconv.setStandardOutputFile(QProcess::nullDevice());
  iconv.start(QStringLiteral("iconv"),
              {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"), QStringLiteral("UTF-16LE"), path});
  if (!iconv.waitForFinished(-1) || iconv.exitCode() != 0) fail("iconv failed");
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("iconv      the same file: %.2f s, peak %.0f MiB\n", double(timer.nsecsElapsed()) / 1e9,
              double(children.ru_maxrss) / 1024);

  resetPeak();
  const long base = peakKiB();
  timer.restart();
  diskferry::UploadList items;
  if (diskferry::loadListFile(path, QString(), items) != 0) fail("the list did not load");
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  const double addedMiB = double(peakKiB() - base) / 1024;
  std::printf("diskferry  %s list of %.0f MiB, %lld lines: %.2f s, peak +%.0f MiB (%.1f x the file)\n", kind.c_str(),
              sizeMiB, static_cast<long long>(items.size()), seconds, addedMiB, addedMiB / sizeMiB);
  return 0;
}
