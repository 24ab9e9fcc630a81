#include "shell/showcase/guide_lines.h"

#include "engine/audio/audio_stream.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/showcase/speech_clips.h"

namespace orv::shell {
namespace {

// The package's file, or the user data folder's copy when the package has none.
std::string voice_file(const SceneTree& tree, const std::string& name) {
  const std::string packaged = tree.paths().package(std::string(GuideLines::VOICE_DIR) + "/" + name);
  if (fs::exists(packaged)) return packaged;
  const std::string copy = tree.paths().user(name);
  return fs::exists(copy) ? copy : "";
}

}  // namespace

const std::map<std::string, GuideLines::Cue, std::less<>>& GuideLines::CUES() {
  static const std::map<std::string, Cue, std::less<>> cues = {
      {ON_IT, {0.5, 0.99}}, {SPOKEN_REPORT, {2.0, 4.8}}, {READY, {5.1, 5.53}}};
  return cues;
}

std::optional<GuideLines::Cue> GuideLines::cue(std::string_view text) {
  auto it = CUES().find(text);
  if (it == CUES().end()) return std::nullopt;
  return it->second;
}

const GuideLines::Conversational* GuideLines::conversational(std::string_view text) {
  for (const Conversational& c : CONVERSATIONAL)
    if (text == c.text) return &c;
  return nullptr;
}

void GuideLines::load(const SceneTree& tree) {
  for (const Conversational& c : CONVERSATIONAL) {
    LineAssets a;
    if (const std::string clip = voice_file(tree, std::string(c.stem) + ".ogg"); !clip.empty()) {
      std::string why;
      if (AudioClip::load(clip, a.clip, &why) != Error::Ok) {
        log::warn("guide: the clip %s does not decode: %s", clip.c_str(), why.c_str());
        a.clip.reset();
      }
    }
    if (const std::string track = voice_file(tree, std::string(c.stem) + "_arkit.json"); !track.empty())
      a.track = ArkitTrack::load(track);
    lines_[c.text] = std::move(a);
  }
}

const GuideLines::LineAssets* GuideLines::assets(std::string_view text) const {
  auto it = lines_.find(text);
  return it == lines_.end() ? nullptr : &it->second;
}

std::shared_ptr<AudioClip> GuideLines::embedded(std::string_view text) {
  if (auto it = clips_.find(text); it != clips_.end()) return it->second;
  const std::string_view base64 = speech_clip_base64(text);
  if (base64.empty()) return nullptr;
  std::shared_ptr<AudioClip> clip;
  std::string why;
  if (AudioClip::decode_base64(base64, text, clip, &why) != Error::Ok) {
    log::warn("guide: the embedded clip of \"%s\" does not decode: %s", std::string(text).c_str(), why.c_str());
    clip.reset();
  }
  clips_[std::string(text)] = clip;
  return clip;
}

}  // namespace orv::shell
