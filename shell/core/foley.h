#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/vector.h"

namespace orv {
class AudioClip;
}

namespace orv::shell {

// The cue bank: short interface sounds (the launcher, the apps wall, the
// quote card, the backyard, Fun Mode and its ball) for the filmed rehearsal. It exists in every flavour but
// fills only in the advert one ("pcvr_ad"), from the Ogg files of the
// package folder BANK keyed by file name; elsewhere every cue is silent.
class Foley : public Node {
 public:
  static constexpr const char* BANK = "showcase/foley";
  // The notes of the ball's bounces, highest first.
  static constexpr std::array<const char*, 7> CHORD = {"d4", "a3", "f3", "d3", "a2", "f2", "d2"};
  // The wall's chord under its own sound: notes, dB below the cue, and
  // seconds after it.
  struct Note {
    const char* key;
    float below_db;
    double after_s;
  };
  static constexpr std::array<Note, 4> WALL = {{{"wall", 7.0f, 0.0}, {"d3", 12.0f, 0.0}, {"a3", 13.0f, 0.095},
                                               {"d4", 14.0f, 0.21}}};
  // Metres at which a bounce plays at its own volume.
  static constexpr float BOUNCE_UNIT_SIZE = 1.5f;

  Foley() : Node("foley") {}

  // Plays the sound named `key` once at `db` decibels on a flat player
  // that frees itself at the end; nothing for a key the bank lacks. "wall"
  // plays its chord with it (WALL) and "pull" plays "choose" 2 dB under
  // first.
  void cue(std::string_view key, float db = 0.0f);
  // A negative direction plays "right"; otherwise "left" and "flick" take
  // turns, "left" first.
  void swipe(float direction);
  // The keys last asked for, oldest first, whether the bank holds them or
  // not (at most ASKED_KEPT), so what a showcase cued can be read back.
  static constexpr std::size_t ASKED_KEPT = 64;
  const std::deque<std::string>& asked() const { return asked_; }
  // Fills the bank anew from the package (at start; again when the flavour
  // or the package changed).
  void load();
  // Hovering makes no sound; the asks are only counted, so they can be
  // read back.
  void hover(float db = 0.0f) {
    (void)db;
    ++hovers_;
  }
  int hovers() const { return hovers_; }
  // One bounce of Fun Mode's ball: where (world), its closing speed (m/s)
  // and how many impacts came before it since the ball was last let go.
  // The strength p = speed / 5 (within 0..1) gives the "tap" the gain
  // 0.025 + 0.975 p; above 0.16 the chord note CHORD[min(index, 6)] plays
  // too at the gain p². Both are positional, at the point. The asks are
  // recorded so they can be read back.
  struct Bounce {
    Vec3 point{0.0f};
    float speed = 0.0f;
    int index = 0;
  };
  void bounce(const Vec3& point, float speed, int index);
  const std::vector<Bounce>& bounces() const { return bounces_; }
  const std::map<std::string, std::shared_ptr<AudioClip>, std::less<>>& sounds() const { return sounds_; }

 protected:
  void _ready() override;

 private:
  std::map<std::string, std::shared_ptr<AudioClip>, std::less<>> sounds_;
  int hovers_ = 0;
  std::deque<std::string> asked_;
  std::vector<Bounce> bounces_;
  bool alternate_ = false;
  void play(std::string_view key, float db, double delay = 0.0);
  void play_at(std::string_view key, const Vec3& point, float db);
};

}  // namespace orv::shell
