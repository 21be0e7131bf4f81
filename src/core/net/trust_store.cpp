#include "net/trust_store.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <memory>

namespace diskferry {

namespace {

struct StackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

X509Handle fromDer(const QByteArray& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  return X509Handle(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

bool readFile(const QString& path, std::string& text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  text = file.readAll().toStdString();
  return true;
}

// An empty store with the verification flags every TLS peer of the program is checked with.
X509StoreHandle newStore() {
  X509StoreHandle store(X509_STORE_new());
  if (store) X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST);
  return store;
}

// The PEM bundle of the system's roots, as libcurl knows it.
std::string systemRootsPath() {
  CurlHandle probe(curl_easy_init());
  char* path = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) return path;
  return {};
}

// The system's roots plus the CA file's certificates; nothing when no store can be made.
X509StoreHandle readRoots(const std::string& systemPath, const std::string& caPem) {
  X509StoreHandle store = newStore();
  if (!store) return store;
  std::string system;
  if (!systemPath.empty() && readFile(QString::fromLocal8Bit(systemPath.c_str()), system))
    addPemCertificates(store.get(), system);
  addPemCertificates(store.get(), caPem);
  return store;
}

}  // namespace

TrustStore::TrustStore(const QString& caFile) : m_caFile(caFile) {
  if (caFile.isEmpty()) return;
  if (!readFile(caFile, m_caPem)) {
    m_problem = "the CA file " + caFile.toStdString() + " cannot be read";
    return;
  }
  const X509StoreHandle probe = newStore();
  if (!probe || addPemCertificates(probe.get(), m_caPem) == 0)
    m_problem = "no certificate could be read from the CA file " + caFile.toStdString();
}

TrustStore::~TrustStore() {
  if (m_rootsAhead.valid()) m_rootsAhead.wait();
}

void TrustStore::readRootsAhead() {
  if (!m_problem.empty() || m_roots || m_rootsAhead.valid()) return;
  // libcurl is asked on this thread: its global state is not for two threads at once.
  m_rootsAhead = std::async(std::launch::async, readRoots, systemRootsPath(), m_caPem);
}

bool TrustStore::awaitRoots(std::chrono::milliseconds most) const {
  return !m_rootsAhead.valid() || m_rootsAhead.wait_for(most) == std::future_status::ready;
}

bool TrustStore::applyTo(SSL_CTX* context) {
  if (!m_problem.empty()) return false;
  if (!m_roots) m_roots = m_rootsAhead.valid() ? m_rootsAhead.get() : readRoots(systemRootsPath(), m_caPem);
  if (!m_roots) return false;
  SSL_CTX_set1_cert_store(context, m_roots.get());
  return true;
}

bool TrustStore::caFileVouchesFor(const QList<QByteArray>& derChain, const QString& host) const {
  if (derChain.isEmpty() || m_caPem.empty() || !m_problem.empty() || host.isEmpty()) return false;
  const X509StoreHandle store = newStore();
  if (!store || addPemCertificates(store.get(), m_caPem) == 0) return false;

  const auto leaf = fromDer(derChain.first());
  std::unique_ptr<STACK_OF(X509), StackDeleter> presented(sk_X509_new_null());
  if (!leaf || !presented) return false;
  for (qsizetype i = 1; i < derChain.size(); ++i) {
    auto cert = fromDer(derChain.at(i));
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
