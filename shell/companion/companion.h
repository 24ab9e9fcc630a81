#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/core/error.h"
#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "shell/core/user_settings.h"
#include "shell/companion/companion_message.h"
#include "shell/core/companion_view.h"
#include "shell/voice/voice_companion.h"

namespace orv {
class Camera;
class ModelAsset;
}  // namespace orv

namespace orv::shell {

class CompanionActor;
class Link;
class Room;
class VoiceView;

// The voice companion: the wearer's choice of companion and avatar, the
// avatar loaded in the background and placed in the room (standing on a
// clear floor in front of the wearer, or hovering beside the head), and the
// conversation with the hub: the wearer's speech goes to the hub as a turn
// (begin, streamed audio, end), and the hub answers with companion messages
// holding reply audio, captions, avatar states, gestures and gaze targets,
// which the avatar plays.
//
// Reply ordering: a message that would cut the audio still being heard (a
// newer reply, the end of the playing one, its "idle") waits behind it, at
// most 320 of them; a new turn during an audible reply cancels the old one
// and reports how much of it was heard.
//
// Turn ids name the link's opaque connection id, never the hub's session
// token. Main thread only: every frame while on, and every physics frame
// while on with the hovering avatar. Registered on the tree as itself, as
// the voice service's `VoiceCompanion` and as the room's `CompanionView`.
class Companion : public Node, public VoiceCompanion, public CompanionView {
 public:
  enum class Mode { Pending, Ready, Error, Reconnecting, Off };

  static constexpr const char* SETTINGS = USER_SETTINGS;
  static constexpr const char* PIPSEL = "assets/avatars/pipsel/pipsel.vrm";
  static constexpr const char* TAVELLE = "assets/avatars/tavelle-quorrin/TavelleQuorrin_vrm-0.51.vrm";
  static constexpr std::int64_t PROBE_MS = 250;
  static constexpr std::size_t MAX_PENDING = 320;
  struct FloorOffset {
    float ahead, right;  // metres from the wearer's head; negative right is left
  };
  static constexpr FloorOffset FLOOR_OFFSETS[7] = {{1.3f, -0.28f}, {1.3f, -0.7f},  {1.3f, 0.42f}, {1.75f, -0.28f},
                                                   {0.92f, -0.28f}, {1.75f, 0.42f}, {0.92f, 0.42f}};
  static constexpr float FLOOR_REACH = 2.8f;
  static constexpr float STAND_TOLERANCE = 0.04f;
  static constexpr const char* AVATAR_UNAVAILABLE = "Companion avatar unavailable";

  Companion();
  ~Companion() override;

  // ---- The settings and the avatar --------------------------------------------------
  bool enabled() const override { return enabled_; }
  // Switches the companion and stores the choice. A settings file that
  // exists but cannot be read, or a failed save, is returned and changes
  // nothing; switching to the current value writes nothing.
  [[nodiscard]] Error set_enabled(bool on);
  // "Tavelle", or "Pipsel" while it is available (else Unavailable, and
  // nothing is written). The choice is stored even when already in use.
  [[nodiscard]] Error set_avatar(const std::string& next);
  const std::string& avatar_name() const { return avatar_name_; }
  bool pipsel_available() const { return pipsel_available_; }
  // True while on with the standing avatar: the room keeps measuring a
  // real floor while its floor is only estimated.
  bool needs_floor() const override { return enabled_ && avatar_name_ == "Tavelle"; }
  // The line under the companion switch.
  std::string status_text() const;
  CompanionActor* actor() const;

  // ---- What the voice service calls -------------------------------------------------
  std::string talk_blocked() const override;
  bool start_turn(const Record& aim) override;
  void send_pcm(const std::string& bytes) override;
  void end_turn() override;
  void cancel_reply() override { cancel_reply(false); }
  // Stops whatever the companion is doing and tells the hub (best effort:
  // a failed send leaves the link up).
  void cancel_reply(bool best_effort);
  std::string turn() const override { return turn_; }
  bool turn_open() const override { return !turn_.empty(); }

  // ---- State, for the parts that read it and for tests ---------------------------------
  Mode mode() const { return mode_; }
  const std::string& play_turn() const { return play_turn_; }
  std::int64_t reply() const { return reply_; }
  std::int64_t incoming_seq() const { return incoming_seq_; }
  std::int64_t serial() const { return serial_; }
  bool capturing() const { return capturing_; }
  std::size_t held_messages() const { return pending_.size(); }
  bool cancelled(const std::string& turn) const { return cancelled_.count(turn) != 0; }
  std::int64_t retired_reply(const std::string& turn) const;
  std::int64_t probe_at() const { return probe_at_; }
  // The avatar in use failed to load; the next enable or avatar change tries again.
  bool avatar_failed() const { return avatar_failed_; }
  const std::string& avatar_path() const { return avatar_path_; }

 protected:
  void _ready() override;
  void _process(double delta) override;
  void _physics_process(double delta) override;

 private:
  struct Interruption {
    std::string turn;
    std::int64_t reply = 0;
    std::int64_t played_ms = 0;
  };

  // companion.cpp: start, settings, switching, the avatar, signals, events.
  void read_settings();
  [[nodiscard]] Error store(const char* key, const Record& value);
  void choose_avatar(const std::string& preference);
  void start_load();
  std::shared_ptr<const ModelAsset> loaded_avatar();
  void avatar_load_failed(const std::string& why);
  void allow_retry();
  void update_processing();
  void on_connected();
  void on_disconnected();
  void on_room_state();
  void on_floor_changed();
  void send_mode();
  void toast(const std::string& text, double seconds) const;
  Link* link() const;
  Room* room() const;
  VoiceView* voice() const;
  void voice_mode_changed() const;

  // companion_turns.cpp: turns, the hub's messages.
  std::optional<Interruption> interruption() const;
  void local_reset();
  void retire(const std::string& turn, std::int64_t reply);
  void receive(const Record& frame);
  void receive_mode(const CompanionMessage& m);
  void receive_control(const CompanionMessage& m);
  bool must_wait(const CompanionMessage& m) const;
  void apply(const CompanionMessage& m);
  bool apply_pcm(const CompanionMessage& m);
  void apply_held();
  void interrupt_audio();
  Record turn_event(const char* phase) const;

  // companion_place.cpp: placement.
  void invalidate_placement();
  void remove_actor();
  void spawn(const ModelAsset& avatar, const Transform3D& pose, bool floating);
  void probe_floor(const Camera& camera);
  void check_standing(const Transform3D& head, const Vec3& up);
  void find_floor(const Transform3D& head, const Vec3& up);
  const Camera* camera() const;

  bool enabled_ = false;
  std::string avatar_name_ = "Tavelle";
  bool pipsel_available_ = false;
  Ref<CompanionActor> actor_;
  std::string turn_;

  Mode mode_ = Mode::Pending;
  std::string play_turn_;
  std::int64_t reply_ = 0;
  std::int64_t incoming_seq_ = -1;
  std::int64_t serial_ = 0;
  std::int64_t seq_ = 0;
  bool capturing_ = false;
  Record aim_ = Record::object();
  std::set<std::string> cancelled_;
  std::map<std::string, std::int64_t> retired_replies_;
  std::deque<CompanionMessage> pending_;
  std::int64_t probe_at_ = 0;
  std::string avatar_path_ = TAVELLE;
  // A loaded avatar stays for the run; null while its load runs.
  std::map<std::string, std::shared_ptr<const ModelAsset>> models_;
  bool avatar_failed_ = false;
};

const char* companion_mode_name(Companion::Mode mode);

}  // namespace orv::shell
