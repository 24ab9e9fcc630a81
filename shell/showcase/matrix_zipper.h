#pragma once

#include <memory>
#include <optional>

#include "engine/core/object.h"
#include "engine/scene/node3d.h"
#include "shell/core/pointer_zipper.h"
#include "shell/core/pointing.h"
#include "shell/showcase/kit/portal_aperture.h"
#include "shell/showcase/zipper_geometry.h"
#include "shell/showcase/zipper_materials.h"

namespace orv {
class AudioClip;
class MeshInstance;
class MultiMeshInstance;
class SoundPlayer;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

class Foley;
class GravityCore;
class PortalGate;

// What one redraw of the zipper lays out for an opening, in zipper-local
// metres: the aperture drawn, where the slider stands, the fork (sill), the
// arch and the mouth, and which of the bottom stop and the seam show.
struct ZipperDraw {
  float aperture = 0.0f;
  float slider_y = 1.66f;
  float slider_x = 0.0f;
  float fork_y = 1.66f;
  float top = 1.66f;
  float arch_span = 0.24f;
  float spread = 0.0f;
  bool bottom_stop = true;
  bool seam = false;
  float seam_from = 0.18f;
  float seam_to = 0.18f;
};

// The giant zipper Fun Mode stands on the floor: the wearer pinches its pull
// tab and draws it down, and how far it is open (0 closed .. 1 open) is what
// Fun Mode passes to the study's portal gate. Before a gate is attached it
// opens onto a slit of falling code; once live its rails follow the gate's
// own outline and a pull past ASSIST_POINT finishes by itself. Every pinch
// it does not take goes on to the ball with that hand's later calls.
//
// Local frame: origin at the foot, +y up, +z toward the wearer; the node's
// uniform scale is the reveal, so at full reveal local lengths are metres.
// Main thread only.
class MatrixZipper : public Node3D, public PointerZipper {
 public:
  static constexpr float TOP = 2.08f;
  static constexpr float BOTTOM = ZipperGeometry::BOTTOM;
  static constexpr float PULL_TOP = 1.66f;
  static constexpr float PULL_BOTTOM = 0.3f;
  static constexpr float ASSIST_POINT = 0.36f;
  static constexpr double ASSIST_SECONDS = 1.08;
  static constexpr float SPREAD = 0.56f;
  static constexpr float REACH = 0.16f;
  static constexpr float JOIN_OPEN = 0.14f;
  static constexpr float SILL_END = 0.75f;
  static constexpr float SILL_TOP = 0.86f * 1.56f;
  static constexpr float SILL_LOW = 0.25f * 1.56f;
  // The guide's ribbon enters here, 1.23 m up and 5.5 cm behind the teeth.
  static constexpr Vec3 RIBBON_ENTRY{0.0f, 1.23f, -0.055f};

  MatrixZipper();
  ~MatrixZipper() override;

  // ---- Fields -----------------------------------------------------------
  // The opening, 0 closed .. 1 fully open.
  float progress = 0.0f;
  // The ball that pinches missing the pull go to; set and cleared by Fun Mode.
  Ref<GravityCore> gravity_core;
  // The recording of the pull sound; taken from the cue bank's `zip` when
  // unset at start. Without one the zipper is silent for its whole life.
  std::shared_ptr<AudioClip> zip_clip;

  // ---- Fun Mode's calls ---------------------------------------------------
  void set_cue_bank(Foley* bank);
  // Every frame: the reveal (0..1, the node's scale) and whether the wearer
  // may use the zipper now.
  void reveal(float amount, bool active);
  void set_code_build(float amount);
  // From now on the zipper is live: its rails follow the gate's outline.
  void attach_live_portal(PortalGate* gate);
  // Every frame while live, after the gate's opening was set.
  void refresh_live_frame();
  // The guide's passage into the closed zipper, 0..1.
  void set_transit(float travel);
  float opening_fraction() const { return progress; }
  Vec3 ribbon_entry() const { return RIBBON_ENTRY; }
  // The materials' world-to-zipper transform follows the node.
  void sync_code_build();

  // ---- The pointer's pinch calls (world points) ------------------------------
  bool claim_hand(Hand hand, const Vec3& point) override;
  void drag_hand(Hand hand, const Vec3& point) override;
  void release_hand(Hand hand) override;
  void cancel_hand(Hand hand) override;

  // ---- Rules ----------------------------------------------------------------
  // The slider's height for a live opening: three linear pieces, the middle
  // one on the gate's sill.
  static float live_pull_y(float opening);
  static float progress_for_live_pull_y(float y);
  // What a redraw lays out for an opening and guide parting; `live` is the
  // gate's aperture at that opening once a gate is attached.
  static ZipperDraw draw_state(float progress, float parting, const std::optional<PortalAperture>& live);
  // The guide's parting and arrival glow for its travel.
  static float transit_parting(float travel);
  static float transit_glow(float travel);

  // ---- Read back --------------------------------------------------------------
  std::optional<Hand> hand() const { return hand_; }
  bool ready() const { return ready_; }
  bool assisting() const { return assist_elapsed_ >= 0.0; }
  float target() const { return target_; }
  float code_build() const { return code_build_; }
  float transit_open() const { return transit_open_; }
  float transit() const { return transit_; }
  float grab_glow() const { return grab_glow_; }
  bool live() const;
  const ZipperDraw& drawn() const { return drawn_; }
  const ZipperHardware& hardware() const { return hardware_; }
  const std::vector<Vec3>& rail() const { return rail_; }
  const ZipperMaterials& materials() const { return materials_; }
  MultiMeshInstance* teeth() const { return teeth_; }
  MultiMeshInstance* tape() const { return tape_; }
  MeshInstance* seam() const { return seam_; }
  MeshInstance* bottom_stop() const { return bottom_stop_; }
  Node3D* slider() const { return slider_; }
  MeshInstance* slit() const { return slit_; }
  SoundPlayer* zip_sound() const { return zip_sound_; }
  int redraws() const { return redraws_; }

 protected:
  void _ready() override;
  void _process(double delta) override;
  void _transform_changed() override;

 private:
  PortalGate* gate() const;
  void build();
  void draw_zip();
  void update_glow();
  void update_sound(double dt, float before);
  void push_build();
  float slider_height() const;
  Vec3 to_local(const Vec3& world) const;

  Ref<Foley> cue_bank_;
  Ref<PortalGate> live_gate_;
  bool attached_ = false;
  float target_ = 0.0f;
  std::optional<Hand> hand_;
  float grab_y_ = 0.0f;
  float grab_offset_y_ = 0.0f;
  float grab_progress_ = 0.0f;
  double assist_elapsed_ = -1.0;
  float assist_from_ = 0.0f;
  float transit_open_ = 0.0f;
  float transit_ = 0.0f;
  bool ready_ = false;
  float code_build_ = 1.0f;
  float drawn_progress_ = -1.0f;
  double time_ = 0.0;
  double zip_quiet_ = 0.0;
  float grab_glow_ = 0.0f;
  bool started_ = false;
  int redraws_ = 0;

  ZipperMaterials materials_;
  ZipperDraw drawn_;
  ZipperHardware hardware_;
  std::vector<Vec3> rail_;
  MultiMeshInstance* teeth_ = nullptr;
  MultiMeshInstance* tape_ = nullptr;
  MeshInstance* seam_ = nullptr;
  std::shared_ptr<StandardMaterial> seam_material_;
  MeshInstance* bottom_stop_ = nullptr;
  Node3D* slider_ = nullptr;
  MeshInstance* slit_ = nullptr;
  SoundPlayer* zip_sound_ = nullptr;
};

}  // namespace orv::shell
