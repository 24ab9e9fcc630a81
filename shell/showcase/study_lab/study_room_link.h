#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv {
class Camera;
class CameraAttributes;
class Environment;
class Node3D;
class Shader;
class ShaderMaterial;
class Viewport;
}  // namespace orv

namespace orv::shell {

class CobaltHands;
class PortalGate;

// What a host (the conservatory portal, the study room launcher) asks of a
// study room node, whichever room it is. The room node implements it.
class StudyRoomLink {
 public:
  virtual ~StudyRoomLink() = default;

  // A door handed in before the room enters the tree; with one, the room
  // builds none of its own.
  virtual void hand_gate(PortalGate* gate) = 0;
  // Builds the whole room at once (the room is in the tree).
  virtual void build_room() = 0;
  // The same build as stages to run in order (a frame each, say); a room
  // that offers none builds in one.
  virtual std::vector<std::function<void()>> build_stages() { return {[this] { build_room(); }}; }
  virtual void tick(float delta) = 0;
  // The room's rendering environment; its sky material is the room's sky.
  virtual std::shared_ptr<Environment> environment() const = 0;
  // May be null.
  virtual std::shared_ptr<CameraAttributes> camera_attributes() const = 0;
  virtual CameraPresets camera_presets() const = 0;
  // The teacher figure, whose "TeachingVoice" child speaks; may be null.
  virtual Node3D* muse() const = 0;
  // The room clock (seconds).
  virtual float room_time() const = 0;
  // A full-view quad on `layer` drawn first that writes depth and no
  // colour, hiding warm-up draws from the wearer; null when not offered.
  virtual std::unique_ptr<Node3D> warmup_shield(std::uint32_t /*layer*/) const { return nullptr; }
  // The files the room could not find and the folder it looked in, as a
  // line for the viewer; empty when nothing is missing.
  virtual std::string missing_note() const { return {}; }
};

// The flame of the workbench's oil lamp: the first node named "OilFlame"
// under `room` in tree order. The hanging lantern's sheltered flame bears
// the same name and carries the metadata `kLanternFlameKey`; it is never
// taken for the lamp's, so a bench whose lamp failed to load has none.
inline constexpr const char* kLanternFlameKey = "lantern_flame";
Node3D* find_bench_oil_flame(const Node& room);

// What the conservatory portal asks of the conservatory room besides.
class ConservatoryRoomLink : public StudyRoomLink {
 public:
  // The room's microscope point, SCOPE, in room space.
  static inline const Vec3 SCOPE{-0.3f, 0.8f, 0.19f};
  // The samples a headset's view draws the room with (see apply_xr_quality).
  static constexpr int XR_MSAA = 2;

  // Built with its sound inactive until `set_audio_active(true)`.
  virtual void set_autoplay_audio(bool on) = 0;
  virtual void set_audio_active(bool active) = 0;
  // Clamped to 0..1 and kept.
  virtual void set_audio_gain(float linear_gain) = 0;
  // The soundscape's mix through the door: 0 fully muffled, 1 open.
  virtual void set_door_mix(float mix) = 0;
  // Pushes the room's world orientation into its direction-dependent values.
  virtual void sync_world_transform() = 0;
  // The room's XR quality on a viewport and its exact undo.
  virtual void apply_xr_quality(Viewport& viewport, bool from_ultra) = 0;
  virtual void restore_xr_quality() = 0;
  // Every render layer the room's visuals use.
  virtual std::uint32_t room_layers() const = 0;
  // The workbench fitted to a table match request (an empty one: the bench's
  // own size); answers the table fit record with "table_in_conservatory".
  virtual Record apply_table_match(const Record& request) = 0;
};

// What the conservatory portal asks of the microscope dive and its flight.
class MicroscopeDiveLink {
 public:
  enum class Phase { Idle, Approaching, PlungingIn, Swapping, OpeningOut, InCell };
  static constexpr float VIEWING_DISTANCE = 0.516f;

  virtual ~MicroscopeDiveLink() = default;

  Signal<> dive_started;
  // About 1 s into the dive, when the flight world replaces the room.
  Signal<std::shared_ptr<Environment>> handoff_to_living_scale;
  Signal<> dive_completed;

  // The node the host adds as its child.
  virtual Node3D* node() = 0;
  virtual float transition_progress() const = 0;
  virtual float focus() const = 0;
  virtual float alignment() const = 0;
  virtual Phase phase() const = 0;
  // The flight world's environment; null until it is built.
  virtual std::shared_ptr<Environment> living_environment() const = 0;
  // The eyepiece's catch light, or null.
  virtual Node3D* ocular_light() const = 0;

  virtual bool attach_conservatory(Node3D& room) = 0;
  virtual void bind_viewer(Camera* camera) = 0;
  virtual void reset() = 0;
  virtual void tick(float delta, bool inside_studio, CobaltHands* hands) = 0;
  virtual bool is_in_living_scale() const = 0;
  // The flight's frame, 0 until the flight has begun.
  virtual double flight_frame() const { return 0.0; }
  virtual bool is_transitioning() const = 0;
  virtual bool has_head_pose() const = 0;
  virtual void fit_to_eye(const Vec3& eye_world) = 0;
  virtual void pulse_invitation(float amount) = 0;
  virtual bool trigger_dive() = 0;
  virtual bool prewarm_living_scale() = 0;
  // The flight's world built one step a frame, `progress` told
  // "Preparing the cell lesson… i / n" before each step; then its key
  // frames drawn once. A dive without such a build builds at once and has
  // nothing to draw ahead.
  virtual Task<bool> prewarm_ad_flight(std::function<void(const std::string&)> /*progress*/) {
    co_return prewarm_living_scale();
  }
  virtual Task<bool> prewarm_flight_render() { co_return prewarm_living_scale(); }
  // The flight's world started a step a frame ahead of any prewarm, so the
  // prewarm finds it built; a dive without such a build has nothing to start.
  virtual void start_world_build() {}
  // Waits for that build, then answers what `prewarm_living_scale()` does.
  virtual Task<bool> build_world_stepped() { co_return prewarm_living_scale(); }
  // Whether that build has started and not yet ended.
  virtual bool world_building() const { return false; }
  virtual Vec3 get_eyepiece_world_position() const = 0;
  virtual Vec3 get_eyepiece_world_axis() const = 0;
  virtual void restart_flight() = 0;
};

// The study rooms a tree can build, by room id ("observatory", "veruz",
// "conservatory", "belfry"), and the microscope dive. The rooms' own
// components register their makers; a host finds them here, so the
// portal and the launcher know no room class.
class StudyRooms : public TreeService {
 public:
  // A new room node that implements StudyRoomLink (the conservatory's also
  // ConservatoryRoomLink).
  using RoomMaker = std::function<std::unique_ptr<Node3D>()>;
  // A new dive node that implements MicroscopeDiveLink.
  using DiveMaker = std::function<std::unique_ptr<Node3D>()>;

  // The tree's catalogue, made empty on first use.
  static StudyRooms& of(SceneTree& tree);

  void set_room(const std::string& id, RoomMaker maker) { rooms_[id] = std::move(maker); }
  void set_dive(DiveMaker maker) { dive_ = std::move(maker); }
  bool has_room(const std::string& id) const { return rooms_.count(id) != 0; }
  // Null when no maker is registered for the id.
  std::unique_ptr<Node3D> make_room(const std::string& id) const;
  std::unique_ptr<Node3D> make_dive() const;

 private:
  std::map<std::string, RoomMaker, std::less<>> rooms_;
  DiveMaker dive_;
};

// The pose under "table_in_conservatory" of a table fit record: 12 numbers,
// the basis columns and then the origin.
[[nodiscard]] Record fit_pose_record(const Transform3D& pose);
// None when the record holds no 12 finite numbers.
[[nodiscard]] std::optional<Transform3D> fit_pose(const Record& fit);

// The room script each room id stands for (for messages).
[[nodiscard]] std::string study_room_script(const std::string& id);

}  // namespace orv::shell
