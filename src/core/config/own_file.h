#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace diskferry {

// The files the program keeps of its own (the digest cache, the settings it writes back): only the user
// may have written them, and only the user may read what it writes.

// Opens a file of the program's own for reading: a regular file (a link at the path is not followed,
// a FIFO or a device is not waited on) of the user's that nobody else may write, in a folder of the
// user's that nobody else may write, of at most maxBytes. Its descriptor, or -1: problem then says what
// is wrong, and is empty when the file is simply not there.
int openOwnFile(const QString& path, qint64 maxBytes, QString& problem);

// Writes such a file whole, the user's alone (0600), its folder made the user's alone (0700) when it
// is missing: into a new file beside it that is renamed over it once written, so that a crash leaves the
// old file or the new one, and a link at the path is replaced, never followed. What an interrupted write
// left behind is removed by the next one.
class OwnFileWriter {
 public:
  explicit OwnFileWriter(QString path);
  ~OwnFileWriter();
  OwnFileWriter(const OwnFileWriter&) = delete;
  OwnFileWriter& operator=(const OwnFileWriter&) = delete;

  bool open(QString& problem);
  bool write(const QByteArray& bytes);
  // Renames the new file over the path; false (the old file kept) when anything failed.
  bool commit(QString& problem);

 private:
  QString m_path;
  QString m_new;
  int m_fd = -1;
  bool m_failed = false;
};

}  // namespace diskferry
