/*
 * Computes SHA-256 sums through an OpenSSL context that is reused from one sum to the next, fed
 * either by a caller's pieces or by reading a whole device here.
 */
#include "copy/file_digest.h"

#include <QIODevice>
#include <vector>

namespace diskferry {

namespace {

constexpr qint64 kPiece = 1024 * 1024;

}  // namespace

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) { reset(); }

void Sha256::reset() { EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr); }

void Sha256::add(const char* data, qint64 size) { EVP_DigestUpdate(m_context.get(), data, std::size_t(size)); }

QByteArray Sha256::hex() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(m_context.get(), sum, &length);
  // A finalized context takes no more data until it is initialised again.
  reset();
  return QByteArray(reinterpret_cast<const char*>(sum), length).toHex();
}

std::optional<QByteArray> sha256Hex(QIODevice& file, const std::function<bool()>& goOn) {
  // A sequential device cannot be rewound, so its sum covers only what is still unread.
  if (!file.isOpen() || !file.isReadable() || (!file.isSequential() && !file.seek(0))) return std::nullopt;
  Sha256 hash;
  std::vector<char> piece(kPiece);
  for (;;) {
    const qint64 got = file.read(piece.data(), kPiece);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.add(piece.data(), got);
    if (!goOn()) return std::nullopt;
  }
  return hash.hex();
}

}  // namespace diskferry
