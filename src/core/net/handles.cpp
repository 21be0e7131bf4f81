#include "net/handles.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace diskferry {

int addPemCertificates(X509_STORE* store, std::string_view pem) {
  const BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return 0;
  int read = 0;
  while (const X509Handle certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    X509_STORE_add_cert(store, certificate.get());  // a certificate listed twice is refused harmlessly
    ++read;
  }
  ERR_clear_error();  // the end of the text reads as an error
  return read;
}

}  // namespace diskferry
