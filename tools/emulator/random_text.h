#pragma once

#include <openssl/rand.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace diskferry::emulator {

// `bytes` random bytes as lowercase hexadecimal, for codes, tokens and upload addresses.
inline std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1) throw std::runtime_error("No random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

}  // namespace diskferry::emulator
