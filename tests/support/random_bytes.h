#pragma once

#include <QByteArray>
#include <QRandomGenerator>

namespace diskferry::test {

// Bytes no compression or chance match can make light of, for files the tests upload.
inline QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& b : bytes) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return bytes;
}

}  // namespace diskferry::test
