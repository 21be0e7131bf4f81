#pragma once

#include <filesystem>

namespace diskferry::emulator {

// The emulator's own certificate authority and the server certificate it signed, as PEM files.
struct TlsMaterial {
  std::filesystem::path caCertificate;      // ca.pem: what a client trusts
  std::filesystem::path serverCertificate;  // server.pem
  std::filesystem::path serverKey;          // server.key
};

// Reuses the files in `dir` when they are present, valid now and chained together; otherwise makes a
// new CA (only when the old one is unusable) and a new server certificate for 127.0.0.1, ::1 and
// localhost. Throws std::runtime_error with a readable text when the files cannot be made.
TlsMaterial prepareTlsMaterial(const std::filesystem::path& dir);

}  // namespace diskferry::emulator
