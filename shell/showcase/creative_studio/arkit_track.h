#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::shell {

// Blend-shape weights by channel name, exactly as the track spells them.
using ArkitWeights = std::map<std::string, float, std::less<>>;

// A recorded facial performance that belongs to one voice clip: per frame
// of the clip the weights of ARKit face blend shapes ("jawOpen",
// "eyeBlinkLeft", ...). Read from a JSON object with the keys "fps" (24
// when absent), "channels" (the names of the columns) and "frames" (one
// list of weights per frame, frame i covering i / fps to (i + 1) / fps s).
struct ArkitTrack {
  static constexpr double DEFAULT_FPS = 24.0;

  double fps = DEFAULT_FPS;
  std::vector<std::string> channels;
  // One weight per channel: a frame written with fewer weights than there
  // are channels reads the missing ones as 0; extra weights are dropped.
  std::vector<std::vector<float>> frames;
  // Whether the file named the keys at all (a teacher track needs both).
  bool has_channels = false;
  bool has_frames = false;

  // A track from its text, or nothing with the first fault as "where: why"
  // in `why`: not JSON, not an object, an "fps" that is not a finite number
  // above 0, a "channels" that is not a list of texts, a "frames" that is
  // not a list of lists of finite numbers.
  static std::optional<ArkitTrack> parse(std::string_view text, std::string* why = nullptr);
  // The file's track; nothing for a missing file (silently) or a refused
  // one (with a warning line naming the file and the fault).
  static std::optional<ArkitTrack> load(const std::string& path);

  bool empty() const { return frames.empty() || channels.empty(); }

  // The weights at clip time `seconds`: frame i = floor(seconds * fps)
  // blended toward frame i + 1 (the last frame toward itself, so it holds
  // for one period) by the fraction past i. Empty before 0, at or after the
  // end, and for a track without frames or channels.
  ArkitWeights sample(double seconds) const;
};

}  // namespace orv::shell
