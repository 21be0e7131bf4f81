/*
 * Builds an OpenSSL trust store from the PEM file and verifies the server's chain against it. The
 * purpose and host checks go into the context's parameters, so they must be set before
 * X509_verify_cert runs. A failure at any stage gives false, so a caller cannot tell an unreadable
 * file from a mismatched certificate.
 */
#include "net/ca_trust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <memory>

#include "net/handles.h"

namespace diskferry {

namespace {

struct StackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

X509Handle fromDer(const QByteArray& der) {
  // d2i_X509 advances the pointer it is given, so it gets a local one; undecodable bytes give a
  // null handle.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  return X509Handle(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

}  // namespace

bool chainTrustedByCaFile(const QList<QByteArray>& derChain, const QString& caFile, const QString& host) {
  if (derChain.isEmpty() || caFile.isEmpty() || host.isEmpty()) return false;
  QFile file(caFile);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray pem = file.readAll();

  const X509StoreHandle store(X509_STORE_new());
  if (!store || addPemCertificates(store.get(), std::string_view(pem.constData(), std::size_t(pem.size()))) == 0)
    return false;

  const auto leaf = fromDer(derChain.first());
  std::unique_ptr<STACK_OF(X509), StackDeleter> presented(sk_X509_new_null());
  if (!leaf || !presented) return false;
  for (qsizetype i = 1; i < derChain.size(); ++i) {
    auto cert = fromDer(derChain.at(i));
    // The stack owns a certificate only once the push has succeeded, so the handle lets go
    // afterwards; until then an early return still frees it.
    if (!cert || sk_X509_push(presented.get(), cert.get()) == 0) return false;
    (void)cert.release();
  }

  X509StoreContextHandle context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), presented.get()) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  const QByteArray name = host.toUtf8();
  // An address literal must stand in the certificate as an IP entry, a name as a DNS entry.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1 &&
      X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<size_t>(name.size())) != 1)
    return false;
  return X509_verify_cert(context.get()) == 1;
}

}  // namespace diskferry
