/*
 * Keeps a small certificate authority and a server certificate on disk and remakes whichever part
 * no longer serves. prepareTlsMaterial reads the CA pair first, since a new CA invalidates the
 * server certificate below it, then tests the server pair against that CA, the remaining time and
 * the wanted names. Files that are missing or unreadable come back as null and lead to a new pair,
 * while a failure to make or write one throws. The CA key stays in the folder for later signing
 * and is not among the returned paths.
 */
#include "tls_material.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace diskferry::emulator {

namespace fs = std::filesystem;

namespace {

// One deleter serves all the handle types by overload. unique_ptr does not call it for null, so
// fclose is never given a null file.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(std::FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Certificate = std::unique_ptr<X509, Deleter>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter>;
using File = std::unique_ptr<std::FILE, Deleter>;

constexpr long kDay = 24L * 60 * 60;
constexpr long kCaLifetime = 10 * 365 * kDay;
constexpr long kServerLifetime = 825 * kDay;
// A server certificate this close to its end is renewed at start-up rather than used.
constexpr long kRenewBefore = 30 * kDay;

[[noreturn]] void fail(const std::string& what) {
  std::string text = what;
  // Reports the oldest queued OpenSSL error, usually the nearest to the cause, and drops the
  // others so that a later failure does not quote them. With an empty queue the text stays as
  // given.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  throw std::runtime_error(text);
}

Key readKey(const fs::path& path) {
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  return Key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

Certificate readCertificate(const fs::path& path) {
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  return Certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

// Writes next to the target and renames, so a concurrent start never reads half a file.
template <typename WriteFn>
void writePem(const fs::path& path, mode_t mode, WriteFn write) {
  // Being in the same folder, the temporary file is on the same file system, which the rename
  // needs to replace the target in one step.
  const fs::path temporary = path.string() + ".new";
  {
    // The inner scope closes the file, and so flushes it, before the rename below.
    const File file(std::fopen(temporary.c_str(), "wb"));
    if (!file) fail("Cannot write " + temporary.string());
    ::chmod(temporary.c_str(), mode);
    // The mode is applied before this call, while the file is still empty, so the contents are
    // written under it.
    if (write(file.get()) != 1) fail("Cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

void writeKey(const fs::path& path, EVP_PKEY* key) {
  writePem(path, 0600,
           [key](std::FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

void writeCertificate(const fs::path& path, X509* certificate) {
  writePem(path, 0644, [certificate](std::FILE* f) { return PEM_write_X509(f, certificate); });
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("Cannot make a key");
  return key;
}

// The context lets "hash" find the certificate's public key and "keyid" the issuer's identifier,
// so the key must be set before this is called. X509_add_ext adds a copy, which is why the
// extension is still freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) fail("Cannot add a certificate extension");
}

// A certificate for `key` with the given name, signed by `issuerKey`; a self-signed one when issuer is null.
// A server certificate (one with an issuer) is also valid for `names`.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, long lifetime, X509* issuer, EVP_PKEY* issuerKey,
                            const std::vector<std::string>& names = {}) {
  Certificate certificate(X509_new());
  if (!certificate) fail("Cannot make a certificate");
  X509_set_version(certificate.get(), X509_VERSION_3);

  const BigNumber serial(BN_new());
  // Random because no counter is kept between runs. 120 bits take 15 bytes, within the 20 that
  // X.509 allows for a serial number.
  if (!serial || BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
    fail("Cannot make a serial number");

  // Valid from a day back, so that a clock a little behind does not reject a fresh certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kDay);
  // Counted from now, not from the start date, so a server certificate spans 826 days in all.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetime);
  X509_set_pubkey(certificate.get(), key);

  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("diskferry emulator"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate is its own issuer. Its subject must therefore be complete before the
  // issuer name is copied from it.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));

  addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    // pathlen:0 lets this CA sign server certificates but no further CA.
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the issuer's subject key identifier, which the CA received from the line above when
    // it was made itself.
    addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match a literal address against IP entries, not DNS ones, so the loopback addresses
    // are listed as IP; "IP:::1" is the prefix followed by ::1. The name api.test would append
    // ",DNS:api.test". A comma inside a name would start another entry, hence the caller's check
    // of the names.
    std::string alternatives = "DNS:localhost,IP:127.0.0.1,IP:::1";
    for (const auto& name : names) alternatives += ",DNS:" + name;
    addExtension(certificate.get(), signer, NID_subject_alt_name, alternatives.c_str());
  }
  // Signing comes last because the signature covers every field and extension set above. Without
  // an issuer key the certificate's own key signs.
  if (X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) fail("Cannot sign a certificate");
  return certificate;
}

// True when the certificate has already begun and will still be valid the given number of seconds
// from now. The comparisons return 0 for a time they cannot read, which fails both tests.
bool validFor(X509* certificate, long seconds) {
  time_t later = time(nullptr) + seconds;
  return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
         X509_cmp_time(X509_get0_notAfter(certificate), &later) > 0;
}

bool matches(X509* certificate, EVP_PKEY* key) { return X509_check_private_key(certificate, key) == 1; }

// Checks just the caller's names, so an empty list passes; localhost and the loopback addresses
// are put into each server certificate anyway. Names the certificate holds beyond the list do no
// harm.
bool validForNames(X509* certificate, const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (X509_check_host(certificate, name.data(), name.size(), X509_CHECK_FLAG_NO_WILDCARDS, nullptr) != 1)
      return false;
  return true;
}

}  // namespace

TlsMaterial prepareTlsMaterial(const fs::path& dir, const std::vector<std::string>& names) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("Cannot create the TLS folder " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);

  const TlsMaterial files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const fs::path caKeyFile = dir / "ca.key";

  Key caKey = readKey(caKeyFile);
  Certificate ca = readCertificate(files.caCertificate);
  bool caRenewed = false;
  // The CA must have a whole server lifetime left, so that what it signs does not outlast it. Of
  // its 3650 days it is thus used for about 2825 and then replaced, after which clients need the
  // new ca.pem.
  if (!ca || !caKey || !matches(ca.get(), caKey.get()) || !validFor(ca.get(), kServerLifetime)) {
    caKey = makeKey();
    ca = makeCertificate(caKey.get(), "diskferry emulator CA", kCaLifetime, nullptr, nullptr);
    writeKey(caKeyFile, caKey.get());
    writeCertificate(files.caCertificate, ca.get());
    caRenewed = true;
  }

  const Key serverKey = readKey(files.serverKey);
  const Certificate server = readCertificate(files.serverCertificate);
  // The null checks must stay ahead of the calls that use the pointers. A renewed CA rules out the
  // old server certificate at once; otherwise X509_verify checks its signature with the public
  // part of the CA key. With 30 days required, a certificate is reused for about 795 days.
  const bool serverUsable = !caRenewed && server && serverKey && matches(server.get(), serverKey.get()) &&
                            validFor(server.get(), kRenewBefore) && X509_verify(server.get(), caKey.get()) == 1 &&
                            validForNames(server.get(), names);
  if (!serverUsable) {
    const Key key = makeKey();
    const Certificate fresh = makeCertificate(key.get(), "localhost", kServerLifetime, ca.get(), caKey.get(), names);
    // Key and certificate are replaced one after the other. A run that stops in between leaves a
    // pair that fails matches(), and the next start makes a new one.
    writeKey(files.serverKey, key.get());
    writeCertificate(files.serverCertificate, fresh.get());
  }
  // Failed reads and checks that merely led to a renewal can leave errors queued, which a later
  // OpenSSL call on this thread might otherwise report as its own.
  ERR_clear_error();
  return files;
}

}  // namespace diskferry::emulator
