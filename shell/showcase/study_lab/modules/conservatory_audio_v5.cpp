// The conservatory's positional sound: rain on the panes, drips, the oil
// lamp's hiss and delayed thunder on one private bus that the portal
// muffles while the wearer stands outside the door.
#include "shell/showcase/study_lab/modules/conservatory_audio_v5.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_effect.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/scene_tree.h"
#include "engine/core/timer.h"

namespace orv::shell {

namespace {

struct Emitter {
  const char* node;
  const char* file;
  Vec3 at;
  float unit_size;
  float max_distance;
  float gain_db;
};

// Panes and drips loop; the drips stand 0.05 m over the roof leaks.
constexpr Emitter kPanes[] = {
    {"GlassRainNorth", "rain_north.wav", {0.85f, 2.05f, -3.55f}, 4.1f, 14.0f, -6.0f},
    {"GlassRainEast", "rain_east.wav", {2.85f, 1.95f, -0.35f}, 3.8f, 14.0f, -7.5f},
    {"GlassRainWest", "rain_west.wav", {-2.85f, 1.95f, -0.35f}, 3.8f, 14.0f, -7.5f},
    {"GlassRainSouth", "rain_south.wav", {0.0f, 1.95f, 3.45f}, 3.6f, 14.0f, -8.0f},
    {"GlassRainVault", "rain_vault.wav", {0.0f, 4.1f, -0.25f}, 4.6f, 14.0f, -7.5f},
    {"PuddleDrip0", "puddle_drip_0.wav", {-1.31f, 0.05f, 0.74f}, 0.9f, 5.0f, -16.0f},
    {"PuddleDrip1", "puddle_drip_1.wav", {1.64f, 0.05f, 0.74f}, 0.9f, 5.0f, -16.0f},
};
// Its position is given in the bench's frame, so build turns it by bench_frame() before use; the
// other rows go in as written.
constexpr Emitter kLamp = {"OilLampChimney", "oil_lamp.wav", {-0.112f, 1.22f, -0.15f}, 0.7f, 2.2f, -24.0f};
// Row order matters: a strike number picks both the player made from this row and the entry of
// kThunderDelays, and on_lightning cycles through exactly three.
constexpr Emitter kStorms[] = {
    {"StormThunder0", "thunder_0.wav", {4.5f, 7.5f, -10.5f}, 22.0f, 80.0f, 3.0f},
    {"StormThunder1", "thunder_1.wav", {-5.0f, 8.0f, -11.5f}, 22.0f, 80.0f, 3.0f},
    {"StormThunder2", "thunder_2.wav", {1.5f, 9.0f, -13.0f}, 22.0f, 80.0f, 3.0f},
};

// The recordings lie beside the asset folder, not in it: "a/b" gives "a/conservatory_v6/audio",
// and a bare "b" gives "./conservatory_v6/audio".
std::string recordings_folder(const std::string& asset_dir) {
  std::string dir = asset_dir;
  // Trailing slashes go first; with "a/b/" the cut below would otherwise remove just the slash and
  // look inside b.
  while (!dir.empty() && dir.back() == '/') {
    dir.pop_back();
  }
  const auto slash = dir.find_last_of('/');
  const std::string parent = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return parent + "/conservatory_v6/audio";
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A stem that fails to load still yields a player, one without a stream, so the thunder list keeps
// its three places and strike numbers stay valid. Whoever plays one tests stream() first.
SoundPlayer3D* make_emitter(Soundscape& sound, const Emitter& e, const Vec3& at, bool loops, bool mixed) {
  auto player = std::make_unique<SoundPlayer3D>(e.node);
  player->set_position(at);
  player->set_bus(sound.bus);
  player->set_unit_size(e.unit_size);
  player->set_max_distance(e.max_distance);
  player->set_volume_db(e.gain_db);
  // A loop's ceiling is 8 dB over its own gain but not past 0 dB: a gain of -6 is held at 0, -16
  // at -8, -24 at -16. Thunder gets a fixed 6 dB.
  player->set_max_db(loops ? std::min(0.0f, e.gain_db + 8.0f) : 6.0f);
  std::shared_ptr<AudioClip> clip;
  if (AudioClip::load(sound.directory + "/" + e.file, clip) == Error::Ok && clip) {
    if (loops) {
      (void)clip->set_loop_points(0, clip->frames());
    }
    player->set_stream(clip);
  } else {
    log::warn("Missing recorded Conservatory stem: %s", e.file);
  }
  // One-shot thunder never starts by itself; a loop does when its clip loaded, the soundscape is
  // active and the run has a mix.
  player->set_autoplay(loops && player->stream() && sound.active && mixed);
  return sound.add_child(std::move(player));
}

}  // namespace

// Takes a point p to SCOPE + turn * (p - SCOPE), so SCOPE maps to itself and the rest of the bench
// swings round it.
Transform3D SoundRoom::bench_frame() {
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), BENCH_YAW);
  return Transform3D(turn, SCOPE - turn * SCOPE);
}

AudioMixConditions AudioMixConditions::of(SceneTree& tree) {
  AudioMixConditions c;
  c.records_movie = tree.os().records_movie();
  c.real_driver = AudioServer::of(tree).output_kind() != AudioOutputKind::Null;
  c.headless = tree.os().headless();
  return c;
}

Soundscape* ConservatoryAudioV5::find(SoundRoom& room) {
  return dynamic_cast<Soundscape*>(room.room_node().find_child(kNodeName));
}

void ConservatoryAudioV5::build(SoundRoom& room) {
  Node3D& node = room.room_node();
  SceneTree* tree = node.tree();
  if (find(room) != nullptr || tree == nullptr) {
    return;
  }
  const std::string folder = recordings_folder(room.asset_dir());
  if (!fs::is_dir(folder)) {
    log::warn("%s", kMissingFolder);
    return;
  }
  auto made = std::make_unique<Soundscape>(kNodeName);
  made->directory = folder;
  made->active = room.autoplay_audio().value_or(true);
  // The node's id in the name keeps two soundscapes, such as those of two rooms, from sharing one
  // bus.
  made->bus = "ConservatoryFoley_" + std::to_string(made->id());
  Soundscape& sound = *node.add_child(std::move(made));

  AudioServer& audio = AudioServer::of(*tree);
  AudioBus& bus = audio.add_bus(sound.bus);
  // The door filter must be added first, because set_door_mix switches it as effect 0. It starts
  // disabled, matching the initial door_mix of 1.
  sound.door_filter = std::make_shared<AudioLowPass>();
  (void)bus.add_effect(sound.door_filter, false);
  auto limiter = std::make_shared<AudioLimiter>();
  limiter->set_pre_gain_db(3.0f);
  limiter->set_ceiling_db(-1.5f);
  (void)bus.add_effect(limiter, true);

  const bool mixed = _mix_audio(*tree);
  for (const Emitter& e : kPanes) {
    sound.loops.emplace_back(make_emitter(sound, e, e.at, true, mixed));
  }
  // The bench position is the fallback; _follow_wick below replaces it at once if the flame's
  // place is already known.
  SoundPlayer3D* lamp = make_emitter(sound, kLamp, SoundRoom::bench_frame() * kLamp.at, true, mixed);
  sound.lamp = Ref<SoundPlayer3D>(lamp);
  sound.loops.emplace_back(lamp);
  _follow_wick(room, sound);
  for (const Emitter& e : kStorms) {
    sound.thunder.emplace_back(make_emitter(sound, e, e.at, false, mixed));
  }
}

void ConservatoryAudioV5::_follow_wick(SoundRoom& room, Soundscape& sound) {
  SoundPlayer3D* lamp = sound.lamp.get();
  const Vec3 wick = room.wick_position("oil_emitter");
  if (lamp != nullptr && finite(wick) && wick != lamp->position()) {
    lamp->set_position(wick);
  }
}

void ConservatoryAudioV5::set_active(SoundRoom& room, bool active) {
  Soundscape* sound = find(room);
  // Out of the tree (its room leaving with it) there is no mix to change.
  if (sound == nullptr || sound->tree() == nullptr) {
    return;
  }
  sound->active = active;
  if (!_mix_audio(*sound->tree())) {
    return;
  }
  for (const Ref<SoundPlayer3D>& ref : sound->loops) {
    SoundPlayer3D* p = ref.get();
    if (p == nullptr || !p->stream()) {
      continue;
    }
    // Only a change of state acts, so repeating the same call doesn't restart a running loop.
    if (active && !p->is_playing()) {
      p->play(0.0);
    } else if (!active && p->is_playing()) {
      p->stop();
    }
  }
  // Queued claps must be dropped too: tick doesn't look at `active` and would still play them.
  if (!active) {
    sound->pending.clear();
    for (const Ref<SoundPlayer3D>& ref : sound->thunder) {
      if (SoundPlayer3D* p = ref.get(); p != nullptr && p->is_playing()) {
        p->stop();
      }
    }
  }
}

void ConservatoryAudioV5::set_gain(SoundRoom& room, float linear_gain) {
  Soundscape* sound = find(room);
  if (sound == nullptr || sound->tree() == nullptr) {
    return;
  }
  sound->level = std::isfinite(linear_gain) ? std::clamp(linear_gain, 0.0f, 1.0f) : 0.0f;
  _apply_mix(*sound->tree(), *sound);
}

void ConservatoryAudioV5::set_door_mix(SoundRoom& room, float amount) {
  Soundscape* sound = find(room);
  if (sound == nullptr || sound->tree() == nullptr) {
    return;
  }
  const float mix = std::isfinite(amount) ? std::clamp(amount, 0.0f, 1.0f) : 0.0f;
  if (std::abs(mix - sound->door_mix) <= 1e-5f) {
    return;
  }
  AudioServer& audio = AudioServer::of(*sound->tree());
  const std::optional<int> index = audio.bus_index(sound->bus);
  if (!index || *index <= 0) {
    return;
  }
  // A geometric sweep, equal steps of mix giving equal ratios: 0 gives 1100 Hz, 0.5 about 4535 Hz,
  // 1 gives 18700 Hz.
  sound->door_filter->set_cutoff_hz(1100.0f * std::pow(17.0f, mix));
  const bool was_open = sound->door_mix >= 1.0f;
  const bool open = mix >= 1.0f;
  // The filter is switched just when mix reaches or leaves 1; going from 0.4 to 0.7 only moves the
  // cutoff.
  if (was_open != open) {
    (void)audio.bus_at(*index)->set_effect_enabled(0, !open);
  }
  sound->door_mix = mix;
  _apply_mix(*sound->tree(), *sound);
}

void ConservatoryAudioV5::_apply_mix(SceneTree& tree, Soundscape& sound) {
  AudioServer& audio = AudioServer::of(tree);
  const std::optional<int> index = audio.bus_index(sound.bus);
  if (!index || *index <= 0) {
    return;
  }
  AudioBus& bus = *audio.bus_at(*index);
  bus.set_mute(sound.level == 0.0f);
  // Level in decibels plus a door loss of up to 10 dB: level 1 with mix 1 gives 0 dB, level 0.5
  // with mix 0 about -16 dB. The 0.0001 floor keeps the logarithm finite at level 0, where the
  // mute above silences the bus.
  bus.set_volume_db(20.0f * std::log10(std::max(sound.level, 0.0001f)) + (-10.0f + 10.0f * sound.door_mix));
}

void ConservatoryAudioV5::on_lightning(SoundRoom& room, double elapsed) {
  Soundscape* sound = find(room);
  if (sound == nullptr || sound->tree() == nullptr || !sound->active || !_mix_audio(*sound->tree())) {
    return;
  }
  const int k = sound->next_strike;
  // `elapsed` has to be on the same clock as tick's. With strike 0 at 10.0 s the cue falls due at
  // 11.35 s.
  sound->pending.push_back({k, elapsed + kThunderDelays[k]});
  sound->next_strike = (k + 1) % 3;
}

void ConservatoryAudioV5::tick(SoundRoom& room, double /*delta*/, double elapsed) {
  Soundscape* sound = find(room);
  if (sound == nullptr) {
    return;
  }
  // Runs backwards so that erasing a cue doesn't shift those still to be looked at. The copied cue
  // stays valid after the erase, and a due cue is used up even if its player has no stream.
  for (int i = static_cast<int>(sound->pending.size()) - 1; i >= 0; --i) {
    const Soundscape::ThunderCue cue = sound->pending[i];
    if (cue.at > elapsed) {
      continue;
    }
    sound->pending.erase(sound->pending.begin() + i);
    SoundPlayer3D* player = sound->thunder[cue.strike].get();
    if (player != nullptr && player->stream()) {
      player->play(0.0);
      log::line("CONSERVATORY_AUDIO_THUNDER", "strike=%d elapsed=%.3f", cue.strike, elapsed);
    }
  }
  _follow_wick(room, *sound);
}

void ConservatoryAudioV5::cleanup(SoundRoom& room) {
  Soundscape* sound = find(room);
  if (sound == nullptr || sound->tree() == nullptr) {
    return;
  }
  for (Node* child : sound->children()) {
    if (auto* player = dynamic_cast<SoundPlayer3D*>(child)) {
      player->set_stream(nullptr);
    }
  }
  sound->pending.clear();
  SceneTree& tree = *sound->tree();
  AudioServer& audio = AudioServer::of(tree);
  if (AudioBus* bus = audio.bus(sound->bus)) {
    bus->set_mute(true);
  }
  // The timer belongs to the audio service, which outlives the freed
  // soundscape, and finds the bus again by name when it fires.
  const double drain = std::max(0.1, 3.0 * (audio.time_to_next_mix() + audio.time_since_last_mix()));
  TimerOptions options;
  options.process_mode = ProcessMode::Always;
  options.ignore_time_scale = true;
  const std::string name = sound->bus;
  AudioServer* owner = &audio;
  // The delay is passed in milliseconds: two mix times adding up to 0.05 s give a 0.15 s drain, so
  // 150, and very short ones fall back to 100. The name is captured by copy so the callback needs
  // nothing from the soundscape.
  tree.create_timer(drain * 1000.0, owner, options, [owner, name](Timer*) {
    const std::optional<int> index = owner->bus_index(name);
    if (index && *index > 0) {
      (void)owner->remove_bus(name);
    }
  });
  sound->queue_free();
}

}  // namespace orv::shell
