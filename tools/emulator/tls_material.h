#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace diskferry::emulator {

// The emulator's own certificate authority and the server certificate it signed, as PEM files.
struct TlsMaterial {
  std::filesystem::path caCertificate;      // ca.pem: what a client trusts
  std::filesystem::path serverCertificate;  // server.pem
  std::filesystem::path serverKey;          // server.key
};

// Reuses the files in `dir` when they are present, valid now, chained together and good for every name;
// otherwise makes a new CA (only when the old one is unusable) and a new server certificate for
// 127.0.0.1, ::1, localhost and `names` (host names, checked by the caller). Throws std::runtime_error
// with a readable text when the files cannot be made.
TlsMaterial prepareTlsMaterial(const std::filesystem::path& dir, const std::vector<std::string>& names = {});

}  // namespace diskferry::emulator
