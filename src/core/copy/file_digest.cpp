#include "copy/file_digest.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <vector>

namespace diskferry {

namespace {

constexpr qint64 kPiece = 1024 * 1024;

}  // namespace

std::optional<QByteArray> sha256Hex(QIODevice& file, const std::function<bool()>& goOn) {
  if (!file.isOpen() || !file.isReadable() || (!file.isSequential() && !file.seek(0))) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> piece(kPiece);
  for (;;) {
    const qint64 got = file.read(piece.data(), kPiece);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.addData(QByteArrayView(piece.data(), got));
    if (!goOn()) return std::nullopt;
  }
  return hash.result().toHex();
}

}  // namespace diskferry
