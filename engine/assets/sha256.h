#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::sha256 {

// The SHA-256 digest (FIPS 180-4) of `bytes`.
std::array<std::uint8_t, 32> digest(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits, as cache file names use it.
std::string hex(std::string_view bytes);

}  // namespace orv::sha256
