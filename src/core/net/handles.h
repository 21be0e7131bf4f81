#pragma once

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string_view>

namespace diskferry {

// Owning handles of libcurl and OpenSSL objects, each released by its library's own function.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* object) const {
    Release(object);
  }
};

using CurlHandle = std::unique_ptr<CURL, ReleaseWith<curl_easy_cleanup>>;
using CurlShare = std::unique_ptr<CURLSH, ReleaseWith<curl_share_cleanup>>;
using CurlList = std::unique_ptr<curl_slist, ReleaseWith<curl_slist_free_all>>;
using BioHandle = std::unique_ptr<BIO, ReleaseWith<BIO_free>>;
using X509Handle = std::unique_ptr<X509, ReleaseWith<X509_free>>;
using X509StoreHandle = std::unique_ptr<X509_STORE, ReleaseWith<X509_STORE_free>>;
using X509StoreContextHandle = std::unique_ptr<X509_STORE_CTX, ReleaseWith<X509_STORE_CTX_free>>;

// Adds every certificate of a PEM text to the store; returns how many were read.
int addPemCertificates(X509_STORE* store, std::string_view pem);

}  // namespace diskferry
