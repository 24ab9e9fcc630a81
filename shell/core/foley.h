#pragma once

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

// The cue bank: short interface sounds (the launcher's opening, choice,
// close and snap) for the filmed rehearsal. It exists in every flavour but
// fills only in the advert one ("pcvr_ad"), from the Ogg files of the
// package folder BANK keyed by file name; elsewhere every cue is silent.
class Foley : public Node {
 public:
  static constexpr const char* BANK = "showcase/foley";

  Foley() : Node("foley") {}

  // Plays the sound named `key` once at `db` decibels on a flat player
  // that frees itself at the end; nothing for a key the bank lacks.
  void cue(std::string_view key, float db = 0.0f);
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
  // The bank has no bounce sounds yet; the asks are recorded so they can be
  // read back.
  struct Bounce {
    Vec3 point{0.0f};
    float speed = 0.0f;
    int index = 0;
  };
  void bounce(const Vec3& point, float speed, int index) { bounces_.push_back({point, speed, index}); }
  const std::vector<Bounce>& bounces() const { return bounces_; }
  const std::map<std::string, std::shared_ptr<AudioClip>, std::less<>>& sounds() const { return sounds_; }

 protected:
  void _ready() override;

 private:
  std::map<std::string, std::shared_ptr<AudioClip>, std::less<>> sounds_;
  int hovers_ = 0;
  std::deque<std::string> asked_;
  std::vector<Bounce> bounces_;
};

}  // namespace orv::shell
