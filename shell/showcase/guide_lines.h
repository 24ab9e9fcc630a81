#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/showcase/creative_studio/arkit_track.h"

namespace orv {
class AudioClip;
class SceneTree;
}  // namespace orv

namespace orv::shell {

// What the hologram guide says and with which sound: two conversational
// lines with their own clips, face tracks and captions; three short lines
// cut from the showcase voice (or embedded clips); anything else as silent
// speech of 0.48 s.
class GuideLines {
 public:
  static constexpr const char* LINE_CELL_READY = "Your cell lesson is ready.";
  static constexpr const char* LINE_OPEN_CONSERVATORY = "Right this way.";
  static constexpr const char* SPOKEN_REPORT = "By the way, your Creative Mode space finished building.";
  static constexpr const char* ON_IT = "On it.";
  static constexpr const char* READY = "Ready.";
  static constexpr double SILENT_SECONDS = 0.48;
  static constexpr const char* VOICE_DIR = "showcase/waterfall/voice";

  // A conversational line: its stem, its fixed length without a clip.
  struct Conversational {
    const char* text;
    const char* stem;
    double seconds;
  };
  static constexpr Conversational CONVERSATIONAL[] = {{LINE_CELL_READY, "lesson_ready", 1.72},
                                                      {LINE_OPEN_CONSERVATORY, "right_this_way", 1.15}};

  // Where a line lies in the showcase voice, in seconds.
  struct Cue {
    double start;
    double end;
  };
  static const std::map<std::string, Cue, std::less<>>& CUES();
  static std::optional<Cue> cue(std::string_view text);
  static const Conversational* conversational(std::string_view text);

  // A conversational line's clip and face track, each from the package's
  // voice folder, or when the package lacks that file from the user data
  // folder.
  struct LineAssets {
    std::shared_ptr<AudioClip> clip;
    std::optional<ArkitTrack> track;
  };
  // Loads both conversational lines.
  void load(const SceneTree& tree);
  const LineAssets* assets(std::string_view text) const;

  // The embedded clip of "On it." or "Ready.", decoded the first time it is
  // needed and kept; null for other texts.
  std::shared_ptr<AudioClip> embedded(std::string_view text);

 private:
  std::map<std::string, LineAssets, std::less<>> lines_;
  std::map<std::string, std::shared_ptr<AudioClip>, std::less<>> clips_;
};

}  // namespace orv::shell
