#include "shell/core/foley.h"

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

namespace orv::shell {

void Foley::_ready() { load(); }

void Foley::load() {
  sounds_.clear();
  if (!tree() || !tree()->os().has_feature("pcvr_ad")) return;
  const std::string folder = fs::join(tree()->paths().package_dir(), BANK);
  for (const fs::DirEntry& e : fs::dir_entries(folder)) {
    if (e.is_dir || e.name.size() <= 4 || e.name.compare(e.name.size() - 4, 4, ".ogg") != 0) continue;
    std::shared_ptr<AudioClip> clip;
    std::string why;
    if (AudioClip::load(fs::join(folder, e.name), clip, &why) != Error::Ok) {
      log::warn("cue sound %s cannot be played: %s", e.name.c_str(), why.c_str());
      continue;
    }
    sounds_[e.name.substr(0, e.name.size() - 4)] = std::move(clip);
  }
}

void Foley::cue(std::string_view key, float db) {
  asked_.emplace_back(key);
  if (asked_.size() > ASKED_KEPT) asked_.pop_front();
  auto it = sounds_.find(key);
  if (it == sounds_.end() || !is_inside_tree()) return;
  auto* player = make_child<SoundPlayer>("Cue");
  player->set_stream(it->second);
  player->set_volume_db(db);
  player->set_one_shot(true);
  player->play();
}

}  // namespace orv::shell
