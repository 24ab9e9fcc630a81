/*
 * Builds the address and the WAV body for a speech request and checks the reply. The functions
 * share no state and do no networking themselves; a caller sends what url and wav return and
 * passes the response to read.
 */
#include "shell/voice/speech_request.h"

#include <cctype>
#include <cstdint>

#include "engine/core/record.h"
#include "engine/net/http_request.h"

namespace orv::shell {

namespace {

void put_le(std::string& out, std::uint32_t v, int bytes) {
  // Lowest byte first on any host: 16000 in four bytes is 80 3E 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

bool is_wss(std::string_view scheme) {
  if (scheme.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(scheme[i])) != "wss"[i]) return false;
  return true;
}

}  // namespace

std::string SpeechRequest::url(std::string_view hub_url) {
  const std::size_t colon = hub_url.find(':');
  const bool secure = colon != std::string_view::npos && is_wss(hub_url.substr(0, colon));
  std::string_view authority;
  if (const std::size_t sep = hub_url.find("://"); sep != std::string_view::npos) {
    authority = hub_url.substr(sep + 3);
    // Cutting at each mark in turn leaves the part before the earliest one, so "hub:9000/ws?a"
    // becomes "hub:9000". A mark that is absent cuts nothing.
    for (char cut : {'/', '?', '#'}) authority = authority.substr(0, authority.find(cut));
  }
  return std::string(secure ? "https://" : "http://") + std::string(authority) + PATH;
}

std::string SpeechRequest::wav(std::string_view samples, int rate) {
  // A count of bytes, not samples.
  const auto n = static_cast<std::uint32_t>(samples.size());
  std::string out;
  out.reserve(44 + samples.size());
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 of header less 8 is 36. One second at 16000
  // Hz has 32000 data bytes, so 32036 is written.
  put_le(out, 36 + n, 4);
  out += "WAVE";
  out += "fmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint32_t>(rate), 4);
  // Bytes per second: two for each mono sample.
  put_le(out, static_cast<std::uint32_t>(rate) * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, n, 4);
  out.append(samples);
  return out;
}

std::optional<SpeechRequest::Reply> SpeechRequest::read(const HttpResponse& response) {
  if (!response.transferred() || response.status != 200) return std::nullopt;
  auto body = rec::parse(response.body);
  // The type check must precede the get below, which throws on a value that isn't a string.
  if (!body || !body->is_object() || !rec::is_string(*body, "text")) return std::nullopt;
  Reply reply;
  reply.text = (*body)["text"].get<std::string>();
  reply.planting_shortcut = rec::get_bool(*body, "planting_shortcut", false);
  return reply;
}

}  // namespace orv::shell
