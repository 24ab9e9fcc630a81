#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/kit/portal_aperture.h"

namespace orv {
class Camera;
class Environment;
class MeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class PortalFrame;

// The portal door into a study. Whether the viewer's eye is past it decides
// what the pointer may point at: inside the study only the shell's own UI.
// The study's materials register with it, so that everything behind the
// door is clipped by its opening wherever the door stands.
//
// Gate space is the gate's own frame: x across the door, y up from the
// bottom of the open doorway, z through it; z < 0 is the room side where the
// viewer starts, z >= 0 (the plane included) the study side. The gate has no
// frame step: its owner calls `update_view` from its own.
class PortalGate : public Node3D {
 public:
  static constexpr float HEIGHT = PortalAperture::kHeight;
  static constexpr float HALF_WIDTH = PortalAperture::kHalfWidth;
  // An eye that is inside and deeper than this on the room side has left,
  // whichever way it went.
  static constexpr float EXIT_DEPTH = -0.45f;
  // Teeth (and rim rods) per side of the zipper frame.
  static constexpr int TEETH = 48;
  // What the stencil quad writes where the opening is, and what registered
  // materials test for while the viewer is outside.
  static constexpr int STENCIL_REFERENCE = 1;
  static constexpr int STENCIL_PRIORITY = -100;

  PortalGate();
  ~PortalGate() override;

  // ---- Settings, read once when the gate enters the tree ------------------
  // The preset opening (0..1); afterwards only `set_portal_open` changes it.
  float opening = 0.0f;
  // Build the zipper frame of glowing teeth around the opening.
  bool show_frame = true;
  // Build the stencil quad (never on the compatibility renderer).
  bool write_stencil = true;

  // Emitted once per change of `inside`, after it changed.
  Signal<bool> crossed;

  // True after the eye crossed the open portal into the study (or the study
  // was entered directly), false after it left.
  bool inside() const { return inside_; }
  // Sets `inside` without a crossing (no signal): for stand-ins.
  void set_inside(bool inside);
  // Into the study without walking: `inside` true, then `crossed(true)`;
  // nothing when already inside. `exit_studio` is the way back.
  void enter_studio();
  void exit_studio();

  // Adds a material once (a material already registered is left alone) and
  // sets its `portal_clip` true, `world_to_portal` to the inverse of the
  // gate's world transform and `portal_open` to the opening. Later moves of
  // the gate or any ancestor and `set_portal_open` update every registered
  // material; a material nobody else holds any more is forgotten. Null is
  // ignored. While the stencil quad exists and the viewer is outside, a
  // registered material shows only where the quad marked the opening.
  void register_material(const std::shared_ptr<ShaderMaterial>& material);
  // The registered materials still alive, in registration order.
  std::vector<std::shared_ptr<ShaderMaterial>> materials() const;
  // The number of registered materials still alive.
  int registered_count() const;

  // 0 (shut) to 1 (fully open).
  float portal_open() const { return opening; }
  // The opening clamped to 0..1, sent to every registered material and the
  // stencil material; the stencil quad shows only above 0; the frame is laid
  // out again.
  void set_portal_open(float amount);

  // Forgets the previous eye: the next `update_view` sees no crossing.
  void reset_view();
  // The crossing test for the viewer camera's world position: an eye that
  // passes the plane through the opening enters (room to study) or leaves;
  // one that passes beside the door changes nothing; an inside eye deeper
  // than EXIT_DEPTH on the room side leaves wherever it went.
  void update_view(const Vec3& world_eye);

  // The opening's shape now (gate space, metres).
  PortalAperture aperture() const { return PortalAperture{opening}; }
  bool contains(const Vec2& point) const { return aperture().contains(point); }
  float sill() const { return aperture().sill(); }
  float top() const { return aperture().top(); }
  float half_width(float y) const { return aperture().half_width(y); }
  Vec3 edge(float y, int side) const { return aperture().edge(y, side); }

  // The stencil quad and its material; null when not built.
  MeshInstance* stencil_quad() const { return stencil_quad_; }
  const std::shared_ptr<ShaderMaterial>& stencil_material() const { return stencil_material_; }
  // The "ZipperFrame" child; null when not built.
  PortalFrame* frame() const { return frame_; }

 protected:
  void _ready() override;
  void _transform_changed() override;

 private:
  void build_stencil();
  void apply(ShaderMaterial& material) const;
  void apply_stencil_test(ShaderMaterial& material) const;
  void apply_all();
  void set_inside_and_tell(bool inside);

  bool inside_ = false;
  std::optional<Vec3> previous_eye_;
  std::vector<std::weak_ptr<ShaderMaterial>> materials_;
  std::shared_ptr<ShaderMaterial> stencil_material_;
  MeshInstance* stencil_quad_ = nullptr;
  PortalFrame* frame_ = nullptr;
};

class ConservatoryPortal;

// A study room behind a portal door, as Fun Mode, the scene and the pointer
// drive it: the conservatory portal and the older creative studio both offer
// it. Study space is gate space (the door at z = 0, the study at +z). What
// only the conservatory offers is reached through `conservatory()`.
class StudioPortal {
 public:
  virtual ~StudioPortal() = default;

  // ---- Settings, read only while the study builds itself ------------------
  // Handed to the gate's `show_frame`; Fun Mode and the launcher want none.
  bool show_zipper_frame = true;
  // The gate's opening when built (0..1).
  float initial_opening = 0.0f;
  // While the wearer is outside, draw the study only through the opening.
  bool live_portal = false;

  // The wearer's eye crossed into the study, after the camera switched.
  Signal<> studio_entered;
  // The wearer left through the door (or was taken out), after the restore.
  Signal<> studio_exited;
  // A teaching moment began.
  Signal<> teaching_cue;
  // The wearer arrived in the microscopic world.
  Signal<> microscopic_entered;

  virtual PortalGate* gate() const = 0;

  // Table depths (metres behind the door plane) and the lesson object's rest.
  virtual float min_table_z() const { return 0.95f; }
  virtual float table_z() const { return 2.38f; }
  virtual float max_table_z() const { return 2.38f; }
  virtual Vec3 cell_rest() const { return Vec3(0.0f, 1.22f, table_z()); }

  // The study's own glass hands, or null.
  virtual Node3D* hands() const { return nullptr; }
  virtual bool microscopic_visible() const { return false; }
  virtual float transition_progress() const { return 0.0f; }
  virtual std::shared_ptr<Environment> studio_environment() const { return nullptr; }

  // Clamped to min_table_z()..max_table_z().
  virtual void set_table_depth(float /*depth_m*/) {}
  // Undoes what the previous binding overrode; a null camera unbinds.
  virtual void bind_viewer(Camera* /*camera*/, Node3D* /*xr_origin*/ = nullptr) {}
  virtual void set_portal_open(float /*amount*/) {}
  // The eye in front of the open door, gazing through its opening.
  virtual bool is_viewing_portal() const { return false; }
  // The gate's crossing test for the bound viewer's eye where it is now,
  // as the study's frame step runs it. The headset moves the eye at the
  // start of a frame and the study steps later in it: a question about
  // where the wearer stands asked in between sees an eye the gate has not
  // judged, and on a slow headset one frame can carry the eye through the
  // door. Nothing without a viewer.
  virtual void follow_viewer() {}
  virtual void enter_studio() {}
  virtual void exit_studio() {}
  virtual void play_teaching_cue() {}
  virtual void split_open() {}
  // True when the passage into the microscopic world started (or runs); a
  // study without one answers false.
  virtual bool enter_microscopic_world() { return false; }
  // Whether a dive asked for while the wearer looks in from outside holds
  // through arrival: the study carries the eye through the door and keeps
  // the gate from judging it until then. A study that answers false dives
  // only with the wearer inside.
  virtual bool dives_from_doorway() const { return false; }
  // True while the flight a dive needs is still being built a step a frame;
  // a dive asked meanwhile would finish that build in one frame.
  virtual bool flight_building() const { return false; }
  // True when a spoken phrase was acted on.
  virtual bool handle_voice(const std::string& /*transcript*/) { return false; }

  // The conservatory portal itself, or null for any other study.
  virtual ConservatoryPortal* as_conservatory() { return nullptr; }
};

// What Fun Mode offers of the study it mounted.
class StudioHolder {
 public:
  virtual ~StudioHolder() = default;
  // The mounted study (a node that is a StudioPortal), or null.
  virtual Node* studio() const = 0;
};

}  // namespace orv::shell
