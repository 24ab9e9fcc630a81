#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {
struct HttpResponse;
}

namespace orv::shell {

// The one HTTP call of the voice path: the recording, as a 16-bit mono WAV
// file, posted to the hub's "/speech" address; the hub answers the
// transcript.
struct SpeechRequest {
  static constexpr const char* PATH = "/speech";
  static constexpr const char* CONTENT_TYPE = "Content-Type: audio/wav";
  static constexpr const char* FREE_FORM = "X-Orvane-Speech-Mode: free-form";
  static constexpr const char* AD_PLANTING = "X-Orvane-Speech-Mode: ad-planting";
  static constexpr std::int64_t TIMEOUT_MS = 45000;

  // The address for a hub address: "https://" when the scheme is "wss" in
  // any letter case, else "http://"; then the authority (the text after the
  // first "://" up to the first "/", "?" or "#"), then "/speech".
  static std::string url(std::string_view hub_url);
  // A RIFF/WAVE file of 16-bit little-endian mono samples at `rate`.
  static std::string wav(std::string_view samples, int rate);

  // What a valid reply says.
  struct Reply {
    std::string text;
    bool planting_shortcut = false;
  };
  // A transfer that succeeded with status 200 and a JSON object whose
  // "text" is a string; none for anything else.
  static std::optional<Reply> read(const HttpResponse& response);
};

}  // namespace orv::shell
