#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <utility>
#include <vector>

#include "window/main_window.h"
#include "config/settings.h"
#include "support/emulator/emulator_fixture.h"

namespace diskferry::test {

// The window offscreen, signed in to an emulator, in a working directory of its own where the test
// writes list.txt and the listed files. The destination is dest/ unless a test changes it.
class CopyWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.isRunning());
    m_emulator.createFolder(QStringLiteral("dest"));
    m_previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_work.path()));
    m_window = std::make_unique<TfrmYaDisk>(Settings::load(m_emulator.settingsFile()));
    m_window->Token = m_emulator.obtainToken();
    m_window->Edit2->setText(QStringLiteral("dest/"));
  }

  void TearDown() override {
    m_window.reset();
    QDir::setCurrent(m_previous);
  }

  void writeList(const QStringList& lines) { writeFile(QStringLiteral("list.txt"), lines.join(u'\n').toUtf8()); }

  static void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  QStringList logLines() const {
    const QString text = m_window->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
  }

  // A window of its own for settings the test adds to the emulator's ("copy/parallel", ...), signed
  // in as the one before.
  void reopenWithSettings(const std::vector<std::pair<QString, QString>>& values) {
    {
      QSettings ini(m_emulator.settingsFile(), QSettings::IniFormat);
      for (const auto& [key, value] : values) ini.setValue(key, value);
    }
    const QString token = m_window->Token;
    m_window = std::make_unique<TfrmYaDisk>(Settings::load(m_emulator.settingsFile()));
    m_window->Token = token;
    m_window->Edit2->setText(QStringLiteral("dest/"));
  }

  EmulatorProcess m_emulator;
  QTemporaryDir m_work;
  QString m_previous;
  std::unique_ptr<TfrmYaDisk> m_window;
};

}  // namespace diskferry::test
