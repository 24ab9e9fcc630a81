/*
 * Loads a bank of clips by name and plays each request on a new child player that is set to
 * one-shot, so sounds can overlap. Requests are recorded before the bank is looked at, which keeps
 * the record the same when the bank is empty. An empty bank is the normal silent state, not an
 * error.
 */
#include "shell/core/foley.h"

#include <algorithm>

#include "engine/audio/audio_bus.h"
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
    // The length test leaves out a file named just ".ogg", whose key would be empty.
    if (e.is_dir || e.name.size() <= 4 || e.name.compare(e.name.size() - 4, 4, ".ogg") != 0) continue;
    std::shared_ptr<AudioClip> clip;
    std::string why;
    if (AudioClip::load(fs::join(folder, e.name), clip, &why) != Error::Ok) {
      // A clip that fails to load costs only its own key; the rest of the bank still fills.
      log::warn("cue sound %s cannot be played: %s", e.name.c_str(), why.c_str());
      continue;
    }
    sounds_[e.name.substr(0, e.name.size() - 4)] = std::move(clip);
  }
}

void Foley::cue(std::string_view key, float db) {
  asked_.emplace_back(key);
  if (asked_.size() > ASKED_KEPT) asked_.pop_front();
  if (sounds_.empty()) return;
  if (key == "wall") {
    // The notes go through `play`, not `cue`, so the chord leaves one entry in `asked_` and "wall"
    // does not start itself again.
    for (const Note& n : WALL) play(n.key, db - n.below_db, n.after_s);
  } else if (key == "pull") {
    play("choose", db - 2.0f);
    play("pull", db);
  } else {
    play(key, db);
  }
}

void Foley::swipe(float direction) {
  if (direction < 0.0f) {
    cue("right");
    return;
  }
  cue(alternate_ ? "flick" : "left");
  alternate_ = !alternate_;
}

void Foley::bounce(const Vec3& point, float speed, int index) {
  bounces_.push_back({point, speed, index});
  if (sounds_.empty()) return;
  // In single precision, as the speed comes: 0.8 m/s is exactly the 0.16
  // that plays no note.
  const float p = std::clamp(speed / 5.0f, 0.0f, 1.0f);
  // At 2.5 m/s p is 0.5: the tap gets the gain 0.5125 and the note 0.25. The 0.025 floor keeps the
  // decibels finite at zero speed.
  play_at("tap", point, linear_to_db(0.025f + 0.975f * p));
  if (p > 0.16f) play_at(CHORD[std::size_t(std::clamp(index, 0, 6))], point, linear_to_db(p * p));
}

void Foley::play(std::string_view key, float db, double delay) {
  auto it = sounds_.find(key);
  if (it == sounds_.end() || !is_inside_tree()) return;
  auto* player = make_child<SoundPlayer>("Cue");
  player->set_stream(it->second);
  player->set_volume_db(db);
  player->set_start_delay(delay);
  player->set_one_shot(true);
  player->play();
}

void Foley::play_at(std::string_view key, const Vec3& point, float db) {
  auto it = sounds_.find(key);
  if (it == sounds_.end() || !is_inside_tree()) return;
  auto* player = make_child<SoundPlayer3D>("Bounce");
  // Top level detaches the player from its parent's transform, so `point` is taken as a world
  // position.
  player->set_top_level(true);
  player->set_position(point);
  player->set_stream(it->second);
  player->set_unit_size(BOUNCE_UNIT_SIZE);
  player->set_volume_db(db);
  // The cap equals the volume, so a listener nearer than the unit size hears it no louder.
  player->set_max_db(db);
  player->set_one_shot(true);
  player->play();
}

}  // namespace orv::shell
