/*
 * Hashes a byte string with OpenSSL's one-shot SHA-256 and spells the result as text.
 */
#include "engine/assets/sha256.h"

#include <openssl/sha.h>

namespace orv::sha256 {

std::array<std::uint8_t, 32> digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest(bytes)) {
    // The high half goes first, so the byte 0xa5 becomes "a5"; 32 bytes fill the reserved 64.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace orv::sha256
