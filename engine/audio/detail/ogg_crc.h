#pragma once

#include <cstdint>
#include <string_view>

namespace orv::detail {

// The checksum of one whole Ogg page, computed with the page's own checksum
// field (bytes 22 to 25) taken as zero, as the page stores it.
std::uint32_t ogg_page_crc(std::string_view page);

}  // namespace orv::detail
