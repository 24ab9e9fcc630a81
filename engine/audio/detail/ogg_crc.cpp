#include "engine/audio/detail/ogg_crc.h"

#include <array>

namespace orv::detail {
namespace {

// CRC-32 with the polynomial 0x04c11db7, most significant bit first, no
// reflection and no final inversion.
constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
    table[i] = r;
  }
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::uint32_t ogg_page_crc(std::string_view page) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::uint8_t byte = (i >= 22 && i < 26) ? 0 : std::uint8_t(page[i]);
    crc = (crc << 8) ^ kTable[((crc >> 24) ^ byte) & 0xff];
  }
  return crc;
}

}  // namespace orv::detail
