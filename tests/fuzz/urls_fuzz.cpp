// Addresses come from settings files and hub records (model and picture
// addresses): whatever the text, parsing answers without crashing, and an
// address that parses writes out as text that parses to the same address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orv::hub_http_base(text);
  auto url = orv::Url::parse(text);
  if (!url) return 0;
  url->effective_port();
  url->target();
  url->http_from_ws();
  const std::string written = url->to_string();
  auto back = orv::Url::parse(written);
  if (!back || back->to_string() != written) __builtin_trap();
  return 0;
}
