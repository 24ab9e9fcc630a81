#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "engine/math/color.h"
#include "engine/scene/node3d.h"
#include "shell/core/pointing.h"

namespace orv {
class Camera;
class MeshInstance;
class StandardMaterial;
class TextLabel;
}  // namespace orv

namespace orv::shell {

class Pointer;

// What decides one hand's hint labels on a frame.
struct HintPose {
  bool menu_hand = false;      // the recogniser's menu hand (else the action hand)
  bool palm_toward = false;    // the palm faces the face
  bool menus_overlap = false;  // the launcher or the home sheet is open
  bool locked = false;         // gestures are locked
  bool matrix = false;         // creative mode is on and this is the right hand
  bool talking = false;        // a talk capture runs
  bool in_view = false;        // the index fingertip is near the view's centre
  bool targeted = false;       // the hand's ray is on something
  bool recovery = false;       // the room is not locked
  bool talk_blocked = false;   // talk without a room is refused
};

// The label per finger (index, middle, ring, little), "" for none.
using HintLabels = std::array<std::string, 4>;
[[nodiscard]] HintLabels hint_labels(const HintPose& pose);

// Whether a finger's hint shows: its labels stood for 200 ms, and it is
// the unlock hint, or the mode is "Always", or in "Learning" the finger
// was used fewer than 8 times or hesitates (1200 ms).
[[nodiscard]] bool show_hint(std::string_view mode, int uses, std::int64_t elapsed_ms, bool unlock,
                             std::int64_t hesitation_ms);

// The learning counters: per hand role (0 the menu hand, 1 the action
// hand) and finger, how often the gesture was completed, 0 to 8.
struct LearningCounters {
  static constexpr int MAX = 8;
  std::array<std::array<int, 4>, 2> uses{};
  // Section "learning", keys "role.finger"; missing keys count 0 and values
  // are clamped. A missing file leaves every counter 0; so does one that
  // does not read (its error is returned).
  [[nodiscard]] Error load(const std::string& path);
  // Sets only these eight keys in the file and writes it atomically. A file
  // that exists but does not read is left untouched (its error returned).
  [[nodiscard]] Error save(const std::string& path) const;
};

// The fingertip gesture hints: while a tracked hand is in a pose where a
// finger pinch would do something, a small pill beyond that fingertip names
// it. In "Learning" a hint stops showing once that finger's gesture was
// completed eight times with that hand role, and shows again when the
// wearer hesitates. The counts survive restarts in the input settings file.
class GestureHints : public Node3D {
 public:
  static constexpr const char* INPUT_SETTINGS = "orvane-input.cfg";
  static inline const Color BACK{0.028f, 0.045f, 0.078f, 0.66f};
  static inline const Color HOT{0.122f, 0.361f, 1.0f, 0.92f};
  static constexpr float HEIGHT = 0.0084f;
  static constexpr int FONT_SIZE = 48;
  static constexpr float PIXEL_SIZE = 0.0046f / 35.0f;
  static constexpr float IN_VIEW = 0.78801075f;
  static constexpr std::int64_t ARM_MS = 200;
  static constexpr std::int64_t HESITATE_MS = 1200;
  static constexpr std::int64_t SAVE_EVERY_MS = 10000;
  static constexpr double FADE_IN_SECONDS = 0.12;
  static constexpr double FADE_OUT_SECONDS = 0.16;

  // One finger's pill, made the first time it is to show.
  struct Pill {
    Node3D* node = nullptr;
    MeshInstance* quad = nullptr;
    TextLabel* label = nullptr;
    std::shared_ptr<StandardMaterial> material;
    std::string text;
    float alpha = 0.0f;
  };

  GestureHints();
  ~GestureHints() override;

  const LearningCounters& counters() const { return counters_; }
  bool counters_changed() const { return changed_; }
  std::string settings_path() const;
  // The pill of (role, finger), null until it was first shown.
  const Pill* pill(int role, int finger) const;
  // A completed gesture of that hand and finger (the pointer's
  // `gesture_completed`).
  void learn(Hand hand, int finger);
  // Hides every pill at once and forgets hesitations.
  void interrupt();

 protected:
  void _ready() override;
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  struct Hesitation {
    int finger = -1;
    HintLabels labels;
    std::string target;
    std::int64_t since = 0;
  };
  struct HandHints {
    std::int64_t armed = -1;
    std::optional<Hesitation> hesitation;
  };

  void save_when_due(std::int64_t now);
  void step_hand(Hand hand, int role, const Camera& camera, std::int64_t now, double delta);
  [[nodiscard]] HintLabels labels_of(Hand hand, const Camera& camera, std::string& target) const;
  [[nodiscard]] int hesitant_finger(Hand hand, const HintLabels& labels, const std::string& target, std::int64_t now);
  void hide_role(int role);
  Pill& make_pill(int role, int finger);
  void update_pill(Pill& pill, const std::string& text, Hand hand, int finger, bool shown, const Camera& camera,
                   double delta);
  Pointer* pointer() const;

  LearningCounters counters_;
  bool changed_ = false;
  std::int64_t next_save_ms_ = 0;
  bool seen_hand_ = false;
  std::array<HandHints, 2> hands_{};  // right, left
  std::array<std::array<std::optional<Pill>, 4>, 2> pills_{};
};

}  // namespace orv::shell
