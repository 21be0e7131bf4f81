// The whole journey in the real program's window against the emulator: sign in on the consent page in
// the web view, expand the root with the keyboard, choose a folder, Start; then every listed file must
// stand in the emulator's storage byte for byte under the chosen folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "window/main_window.h"
#include "journey/journey.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

struct LocalFile {
  QString path;  // as list.txt names it, relative to the working directory
  QByteArray content;
};

QByteArray pseudoRandom(int size, quint32 seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

TEST(Journey, SignInBrowseAndStartUploadEveryListedFileByteForByte) {
  test::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  emulator.createFolder(QStringLiteral("/Документы"));
  emulator.createFolder(QStringLiteral("/Фото/Лето"));

  const QList<LocalFile> files = {
      {QStringLiteral("Отчёты/Квартал 1/итоги & планы.txt"), "Итоги квартала\n"},
      {QStringLiteral("Отчёты/a+b #1.txt"), "plus and hash\n"},
      {QStringLiteral("Фото с отпуска/море.jpg"), pseudoRandom(300000, 7)},
      {QStringLiteral("пустой.bin"), QByteArray()},
  };
  QTemporaryDir work;
  QByteArray list;
  for (const LocalFile& f : files) {
    const QString local = work.filePath(f.path);
    QDir().mkpath(QFileInfo(local).path());
    QFile out(local);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f.content);
    list += f.path.toUtf8() + "\n";
  }
  list += "нет такого файла.txt\n";
  QFile listFile(work.filePath(QStringLiteral("list.txt")));
  ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
  listFile.write(list);
  listFile.close();

  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  TfrmYaDisk window(Settings::load(emulator.settingsFile()));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  const JourneyResult result = runJourney(window, {QStringLiteral("Документы"), QString(), 90000});
  QDir::setCurrent(previous);

  ASSERT_TRUE(result.completed) << result.failure.toStdString() << "\n" << result.log.join('\n').toStdString();
  EXPECT_EQ(result.destination, "Документы/");
  EXPECT_EQ(result.label, "Скопировано: 4 из 5 файлов");
  EXPECT_EQ(result.log.first(), "Авторизация выполнена успешно...");
  EXPECT_TRUE(result.log.last().startsWith(
      QStringLiteral("Ошибка копирования файла: нет такого файла.txt, ErrorMessage: Cannot open file \"")))
      << result.log.last().toStdString();
  for (const LocalFile& f : files) {
    const QString remote = QStringLiteral("/Документы/") + f.path;
    ASSERT_TRUE(emulator.exists(remote)) << remote.toStdString();
    EXPECT_EQ(emulator.readFile(remote), f.content) << remote.toStdString();
  }
}

}  // namespace
}  // namespace diskferry
