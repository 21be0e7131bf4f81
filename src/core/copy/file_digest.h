#pragma once

#include <openssl/evp.h>

#include <QByteArray>
#include <functional>
#include <optional>

#include "net/handles.h"

class QIODevice;

namespace diskferry {

// A running SHA-256: OpenSSL's, which uses the processor's SHA instructions where it has them (some
// eight times the speed of Qt's own on this project's machines, and every byte a run sends or compares
// goes through it).
class Sha256 {
 public:
  Sha256();
  void reset();
  void add(const char* data, qint64 size);
  // The lowercase hex of what was added since the last reset; the sum then starts anew.
  QByteArray hex();

 private:
  std::unique_ptr<EVP_MD_CTX, ReleaseWith<EVP_MD_CTX_free>> m_context;
};

// The SHA-256 of a file from its start, in lowercase hex, read a piece at a time: a file of any
// size costs one piece of memory. goOn is asked between pieces; a false from it ends the reading
// with nothing, as does a file that cannot be read to its end.
std::optional<QByteArray> sha256Hex(QIODevice& file, const std::function<bool()>& goOn);

}  // namespace diskferry
