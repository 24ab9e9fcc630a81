#pragma once

#include <cstdint>
#include <string>

namespace orv::test {

// A DDS file with the extended header around `data`, the blocks of `mips`
// levels of one 2D image in `dxgi_format` (98 is BC7, 99 BC7 sRGB).
inline std::string dds_file(int width, int height, int mips, std::uint32_t dxgi_format, const std::string& data,
                            std::uint32_t caps2 = 0) {
  std::string b(148, '\0');
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
  };
  b.replace(0, 4, "DDS ");
  put(4, 124);
  put(12, std::uint32_t(height));
  put(16, std::uint32_t(width));
  put(28, std::uint32_t(mips));
  put(76, 32);
  put(80, 4);  // the pixel format has a four-character code
  b.replace(84, 4, "DX10");
  put(112, caps2);
  put(128, dxgi_format);
  put(132, 3);  // a 2D texture
  put(140, 1);
  return b + data;
}

}  // namespace orv::test
