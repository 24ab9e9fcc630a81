// The speech reply is outside input (the hub's body), and the coastline file
// may be replaced in a package: whatever they hold, reading them must answer
// without crashing or throwing, and every globe point must lie on the unit
// sphere.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/net/http_request.h"
#include "shell/ui/globe_meshes.h"
#include "shell/voice/speech_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orv::HttpResponse response;
  response.result = orv::HttpResult::Ok;
  response.status = 200;
  response.body = text;
  (void)orv::shell::SpeechRequest::read(response);

  std::string why;
  const auto meshes = orv::shell::GlobeMeshes::build(text, 0.055f, &why);
  if (!meshes.empty() && !why.empty()) __builtin_trap();
  for (const auto& p : meshes.points)
    if (!std::isfinite(p.x) || std::abs(orv::length(p) - 1.0f) > 1e-3f) __builtin_trap();
  if (meshes.wire.vertex_count() % 2 != 0) __builtin_trap();
  return 0;
}
