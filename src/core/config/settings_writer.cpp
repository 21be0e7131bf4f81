#include "config/settings_writer.h"

#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "config/own_file.h"

namespace diskferry {

namespace {

// No settings file comes near this; a larger one is not the program's to rewrite.
constexpr qint64 kMostBytes = 1 << 20;
// Another run holds the lock for the moment of its own write.
constexpr int kLockTries = 100;
constexpr int kLockPauseMs = 50;

QByteArray trimmed(QByteArray line) {
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return line.trimmed();
}

// The section a line opens ("oauth" of "[oauth]"), or nothing.
std::optional<QByteArray> sectionOf(const QByteArray& line) {
  const QByteArray text = trimmed(line);
  if (!text.startsWith('[') || !text.contains(']')) return std::nullopt;
  return text.mid(1, text.indexOf(']') - 1).trimmed();
}

// The key a line sets, or nothing (a comment, a blank line).
std::optional<QByteArray> keyOf(const QByteArray& line) {
  const QByteArray text = trimmed(line);
  if (text.isEmpty() || text.startsWith(';') || text.startsWith('#') || !text.contains('=')) return std::nullopt;
  return text.left(text.indexOf('=')).trimmed();
}

QByteArray iniValue(const QString& value) {
  const QByteArray bytes = value.toUtf8();
  const bool plain = !bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~:/+=@", c) != nullptr;
  });
  if (plain || bytes.isEmpty()) return bytes;
  // Quoted, with QSettings' escapes: a line break never breaks the line.
  QByteArray quoted = "\"";
  for (const char c : bytes) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      quoted += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

}  // namespace

QByteArray withIniValue(const QByteArray& text, const QString& section, const QString& key, const QString& value) {
  const QByteArray wantedSection = section.toUtf8();
  const QByteArray wantedKey = key.toUtf8();
  // The lines with their ends; a last line without one keeps having none.
  QList<QByteArray> lines;
  for (qsizetype from = 0; from < text.size();) {
    const qsizetype end = text.indexOf('\n', from);
    const qsizetype next = end < 0 ? text.size() : end + 1;
    lines << text.mid(from, next - from);
    from = next;
  }
  const QByteArray eol = text.contains("\r\n") ? "\r\n" : "\n";
  const QByteArray line = wantedKey + '=' + iniValue(value);
  QByteArray current;
  bool set = false;
  qsizetype lastOfSection = -1;  // the last line of the section that is not blank, or its heading
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (const auto opened = sectionOf(lines[i])) {
      current = *opened;
      if (current == wantedSection) lastOfSection = i;
      continue;
    }
    if (current != wantedSection || trimmed(lines[i]).isEmpty()) continue;
    lastOfSection = i;
    const auto named = keyOf(lines[i]);
    if (!named || *named != wantedKey) continue;
    const bool ended = lines[i].endsWith('\n');
    const QByteArray ending = lines[i].endsWith("\r\n") ? "\r\n" : ended ? "\n" : "";
    lines[i] = line + ending;
    set = true;
  }
  if (!set) {
    // A last line without its end gets one; a CR already there is the end's first half.
    const auto ensureEnd = [&lines, &eol](qsizetype at) {
      if (at < 0 || lines[at].endsWith('\n')) return;
      lines[at] += lines[at].endsWith('\r') && eol == "\r\n" ? QByteArray("\n") : eol;
    };
    if (lastOfSection >= 0) {
      ensureEnd(lastOfSection);
      lines.insert(lastOfSection + 1, line + eol);
    } else {
      ensureEnd(lines.size() - 1);
      if (!lines.isEmpty()) lines << eol;
      lines << '[' + wantedSection + ']' + eol << line + eol;
    }
  }
  return lines.join();
}

bool writeSetting(const QString& filePath, const QString& section, const QString& key, const QString& value,
                  QString& problem) {
  return writeSettings(filePath, section, {{key, value}}, problem);
}

bool writeSettings(const QString& filePath, const QString& section, const QList<std::pair<QString, QString>>& values,
                   QString& problem) {
  // No token holds a control character; one that does is no value to keep.
  for (const auto& [key, value] : values) {
    if (std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; })) {
      problem = QCoreApplication::translate("diskferry", "значение содержит управляющие символы");
      return false;
    }
  }
  // A link at the settings' name leads to the file the user keeps them in.
  const QFileInfo named(filePath);
  const QString target = named.isSymLink() && !named.canonicalFilePath().isEmpty() ? named.canonicalFilePath()
                                                                                  : named.absoluteFilePath();
  const QString lockPath = QFileInfo(target).path() + u'/' + u'.' + QFileInfo(target).fileName() + QStringLiteral(".lock");
  const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) {
    problem = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  const struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  int tries = 0;
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (++tries == kLockTries) {
      problem = QCoreApplication::translate("diskferry", "файл настроек занят другим запуском");
      return false;
    }
    QThread::msleep(kLockPauseMs);
  }
  // Read again under the lock: another run may have written it since this one read it.
  QFile file(target);
  if (!QFileInfo(target).isFile() || QFileInfo(target).size() > kMostBytes || !file.open(QIODevice::ReadOnly)) {
    problem = QCoreApplication::translate("diskferry", "файл настроек не прочитан");
    return false;
  }
  const QByteArray text = file.readAll();
  file.close();
  QByteArray changed = text;
  for (const auto& [key, value] : values) changed = withIniValue(changed, section, key, value);
  OwnFileWriter writer(target);
  return writer.open(problem) && writer.write(changed) && writer.commit(problem);
}

}  // namespace diskferry
