/*
 * Runs a zipper from one number, progress, where 0 is closed and 1 is open. Pinches move target_,
 * _process eases progress toward it or finishes the pull by itself, and draw_zip turns the result
 * into slider position, shader values and rows of teeth and tape. With a live gate the gate's
 * aperture shapes the opening and redraws wait for refresh_live_frame; without one _process
 * redraws as progress moves. The parts exist from _ready on, and values set earlier are kept and
 * applied there. Hands the zipper does not take are passed on to gravity_core.
 */
#include "shell/showcase/matrix_zipper.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/foley.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/matrix_tesseract.h"

namespace orv::shell {

namespace {

// Eases from 0 at a to 1 at b, unlike the hard-edged shader function of the same name.
float step(float a, float b, float x) { return float(smoothstep(a, b, x)); }
bool near(float a, float b) { return std::abs(a - b) <= 1e-4f; }

// Swings between the two colours about every 2.9 seconds; the literal colours serve if the hex
// text fails to parse.
Color seam_colour(double time) {
  const Color a = Color::from_hex("#95ffcd").value_or(Color(0.58f, 1.0f, 0.8f));
  const Color b = Color::from_hex("#e1fff6").value_or(Color(0.88f, 1.0f, 0.96f));
  const float t = 0.5f + 0.5f * std::sin(2.2f * float(time));
  return Color(lerpf(a.r, b.r, t), lerpf(a.g, b.g, t), lerpf(a.b, b.b, t), 1.0f);
}

// An instanced track of one mesh drawn with one material.
MultiMeshInstance* mount_track(Node3D& parent, const char* label, int instances, std::shared_ptr<Mesh> mesh,
                               std::shared_ptr<ShaderMaterial> material) {
  if (material) mesh->surface_set_material(0, material);
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(std::move(mesh));
  mm->set_instance_count(instances);
  // Keeps the unplaced instances from being drawn until write_track sets how many are in use.
  mm->set_visible_instance_count(0);
  auto* node = parent.make_child<MultiMeshInstance>(mm, label);
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

MeshInstance* mount_hardware(Node3D& parent, const char* label, std::shared_ptr<Mesh> mesh,
                       std::shared_ptr<Material> material) {
  auto* node = Geometry::mesh(parent, std::move(mesh), std::move(material));
  node->set_name(label);
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

// Transforms beyond the track's capacity are dropped, and those past `used` are stored but not
// drawn.
void write_track(MultiMeshInstance* track, const std::vector<Transform3D>& transforms, int used) {
  if (!track || !track->multimesh()) return;
  MultiMesh& mm = *track->multimesh();
  for (int i = 0; i < int(transforms.size()) && i < mm.instance_count(); ++i)
    mm.set_instance_transform(i, transforms[std::size_t(i)]);
  mm.set_visible_instance_count(used);
}

}  // namespace

MatrixZipper::MatrixZipper() : Node3D("MatrixZipper") {}
MatrixZipper::~MatrixZipper() = default;

// The bank is read once, in _ready, and only if zip_clip is still empty, so setting it later does
// not change the sound.
void MatrixZipper::set_cue_bank(Foley* bank) { cue_bank_ = bank; }

// Null before attach_live_portal and whenever the held handle yields null. In both cases the
// zipper follows its rules without a gate, so callers test the result each time.
PortalGate* MatrixZipper::gate() const { return attached_ ? live_gate_.get() : nullptr; }
bool MatrixZipper::live() const { return gate() != nullptr; }

// ---- Rules ------------------------------------------------------------------------

float MatrixZipper::live_pull_y(float p) {
  // Three straight pieces, with the middle one putting progress 0.5 at 0.78. The slider moves
  // without a jump only while SILL_TOP equals (1 - JOIN_OPEN) * 1.56 and SILL_LOW equals (1 -
  // SILL_END) * 1.56.
  if (p <= JOIN_OPEN) return lerpf(PULL_TOP, SILL_TOP, p / JOIN_OPEN);
  if (p <= SILL_END) return (1.0f - p) * 1.56f;
  return lerpf(SILL_LOW, PULL_BOTTOM, (p - SILL_END) / (1.0f - SILL_END));
}

// The inverse of live_pull_y, piece by piece, so a change to one must be made in both. A height of
// 0.78 in the middle piece gives back 0.5; a hand above or below the track gives 0 or 1.
float MatrixZipper::progress_for_live_pull_y(float y) {
  if (y >= PULL_TOP) return 0.0f;
  if (y < PULL_BOTTOM) return 1.0f;
  if (y >= SILL_TOP) return (PULL_TOP - y) / (PULL_TOP - SILL_TOP) * JOIN_OPEN;
  if (y >= SILL_LOW) return 1.0f - y / 1.56f;
  return SILL_END + (SILL_LOW - y) / (SILL_LOW - PULL_BOTTOM) * (1.0f - SILL_END);
}

ZipperDraw MatrixZipper::draw_state(float progress, float parting, const std::optional<PortalAperture>& live) {
  ZipperDraw d;
  // Without a gate, passing through can part a zipper that was never pulled, and the larger of the
  // two openings wins.
  d.aperture = live ? progress : std::max(progress, parting);
  const float a = d.aperture;
  d.slider_y = live ? live_pull_y(progress) : lerpf(PULL_TOP, PULL_BOTTOM, a);
  // The chain splits at the slider, except with a gate, where it splits at the aperture's sill and
  // the slider may be elsewhere.
  d.fork_y = live ? live->sill() : d.slider_y;
  const float k = step(0.0f, 0.55f, a);
  d.arch_span = lerpf(0.24f, 0.52f, k);
  d.top = live ? live->top() : lerpf(PULL_TOP, TOP, k);
  // The first factor makes a closed zipper exactly flat, the second widens it slowly: at 0.1 the
  // spread is about 0.17 of SPREAD, and it is full from 0.73 on.
  d.spread = SPREAD * step(0.0f, 0.1f, a) * lerpf(0.12f, 1.0f, step(0.0f, 0.73f, a));
  // Past 0.74 the chain separates and the slider rides the left rail.
  if (live && progress > 0.74f)
    d.slider_x = -(live->half_width(d.slider_y) + 0.014f * step(0.74f, 0.96f, progress));
  // Without a gate the stop stays on at any progress.
  d.bottom_stop = !(live && progress >= 0.74f);
  // A fork at or below BOTTOM makes both ends equal, which turns the seam off below.
  d.seam_from = std::min(BOTTOM, d.fork_y);
  d.seam_to = d.fork_y;
  d.seam = d.fork_y > d.seam_from && d.bottom_stop;
  return d;
}

float MatrixZipper::transit_parting(float travel) {
  // Fully parted from 0.5 to 0.91 of the way and closed again at 1; a travel of 0.26 gives one
  // half.
  return step(0.02f, 0.5f, travel) * (1.0f - step(0.91f, 1.0f, travel));
}

float MatrixZipper::transit_glow(float travel) {
  // Peaks sooner and fades sooner than the parting: at travel 0.955 the parting is still 0.5 while
  // the glow is down to about 0.24.
  return step(0.02f, 0.45f, travel) * (1.0f - step(0.86f, 1.0f, travel));
}

// ---- Start ------------------------------------------------------------------------

void MatrixZipper::_ready() {
  // A clip assigned beforehand wins over the bank. With neither, no player is made and
  // update_sound returns at once.
  if (!zip_clip) {
    if (Foley* bank = cue_bank_.get()) {
      auto it = bank->sounds().find("zip");
      if (it != bank->sounds().end()) zip_clip = it->second;
    }
  }
  if (zip_clip) {
    zip_sound_ = make_child<SoundPlayer>("ZipSound");
    zip_sound_->set_stream(zip_clip);
  }
  // Must come before build, which hands these materials to the parts.
  materials_ = ZipperMaterials::make(tree());
  build();
  // Must be set before draw_zip, which does nothing until then.
  started_ = true;
  set_process_priority(0);
  set_process(true);
  push_build();
  draw_zip();
}

void MatrixZipper::build() {
  teeth_ = mount_track(*this, "Teeth", ZipperGeometry::TEETH_CAPACITY, ZipperGeometry::build_tooth_mesh(),
                       materials_.metal);
  tape_ = mount_track(*this, "Tape", ZipperGeometry::TAPE_CAPACITY,
                      ZipperGeometry::clasp_mesh(0.011f, 1.0f, 0.007f, 0.001f), materials_.tape);
  primitives::BoxShape box;
  // One unit tall, so the y scale set later is the seam's length.
  box.size = Vec3(0.0035f, 1.0f, 0.004f);
  seam_material_ = std::make_shared<StandardMaterial>();
  seam_material_->shading = ShadingMode::Unshaded;
  seam_material_->albedo_color = Color::from_hex("#126440").value_or(Color(0.07f, 0.39f, 0.25f));
  seam_ = mount_hardware(*this, "CenterSeam", primitives::box(box), seam_material_);
  seam_->set_position(Vec3(0.0f, BOTTOM, 0.009f));
  seam_->hide();
  bottom_stop_ = mount_hardware(*this, "BottomStop", ZipperGeometry::clasp_mesh(0.044f, 0.02f, 0.022f, 0.003f),
                          materials_.metal);
  bottom_stop_->set_position(Vec3(0.0f, BOTTOM, 0.0f));
  // Body, bail and tab hang under this node, so moving it moves all three.
  slider_ = make_child<Node3D>("Slider");
  mount_hardware(*slider_, "SliderBody", ZipperGeometry::build_slider_body(), materials_.metal);
  MeshInstance* bail = mount_hardware(*slider_, "SliderBail", ZipperGeometry::build_bail(), materials_.metal);
  // The outline's x along +y, its y toward the front, its thickness along +x.
  bail->set_basis(Basis(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)));
  MeshInstance* tab = mount_hardware(*slider_, "PullTab", ZipperGeometry::build_pull_tab(), materials_.tab);
  tab->set_position(Vec3(0.0f, -0.012f, 0.02f));
  // The tilt brings whatever lies below the pivot toward the front.
  tab->set_rotation(Vec3(float(deg_to_rad(-15.0)), 0.0f, 0.0f));
  primitives::QuadShape quad;
  // One centimetre wider than the full spread on each side. Placed at half of TOP, it covers
  // heights 0 to TOP just behind the teeth.
  quad.size = Vec2(2.0f * (SPREAD + 0.01f), TOP);
  slit_ = mount_hardware(*this, "Slit", primitives::quad(quad), materials_.slit);
  slit_->set_position(Vec3(0.0f, TOP * 0.5f, -0.013f));
  slit_->hide();
}

// ---- Fun Mode's calls -----------------------------------------------------------------

void MatrixZipper::reveal(float amount, bool active) {
  // Visibility and readiness use the build amount as it stands now; a later set_code_build takes
  // effect on them at the next reveal.
  set_visible(amount > 0.0f && code_build_ > 0.001f);
  // A zero scale could not be inverted, and push_build and to_local both need the inverse.
  set_scale(Vec3(std::max(amount, 0.001f)));
  const bool was_ready = ready_;
  ready_ = active && amount >= 0.98f && code_build_ >= 0.98f;
  if (!ready_) {
    // Losing readiness freezes a pull where it is, but one that is finishing by itself runs on.
    if (!assisting()) {
      if (zip_sound_) zip_sound_->stop();
      target_ = progress;
    }
    // The pointer is not told: that hand's later calls reach the ball,
    // which ignores a hand it does not hold.
    hand_.reset();
  }
  if (ready_ != was_ready) update_glow();
}

void MatrixZipper::set_code_build(float amount) {
  code_build_ = std::clamp(amount, 0.0f, 1.0f);
  // Sent even before the start; the seam and the full drawing below need the parts made by build.
  push_build();
  if (!started_) return;
  if (code_build_ < 0.999f && !live()) {
    // While assembling only the seam follows the build.
    const float to = lerpf(BOTTOM, PULL_TOP, code_build_);
    // The seam grows upward from BOTTOM: its centre is midway between the two ends and its scale
    // is their distance.
    seam_->set_position(Vec3(0.0f, (BOTTOM + to) * 0.5f, 0.009f));
    seam_->set_scale(Vec3(1.0f, std::max(to - BOTTOM, 0.001f), 1.0f));
    seam_->set_visible(code_build_ > 0.02f);
    return;
  }
  draw_zip();
}

void MatrixZipper::attach_live_portal(PortalGate* gate) {
  live_gate_ = gate;
  attached_ = true;
  if (started_) {
    set_code_build(1.0f);
    slit_->hide();
  }
  // Has to follow the draw made above, which records the current progress. No progress equals -1,
  // so the next refresh_live_frame redraws for certain while the gate is live.
  drawn_progress_ = -1.0f;
}

void MatrixZipper::refresh_live_frame() {
  // _process leaves drawing to this call while a gate is live. A change of aperture alone, with
  // progress unchanged, does not redraw here.
  if (live() && progress != drawn_progress_) draw_zip();
}

void MatrixZipper::set_transit(float travel) {
  const float parting = transit_parting(travel);
  // Stored before draw_zip, which reads it to decide whether the slit shows.
  transit_ = transit_glow(travel);
  if (materials_.slit) Geometry::set_uniform(*materials_.slit, "transit", transit_);
  if (parting != transit_open_) {
    transit_open_ = parting;
    if (started_ && !live()) {
      draw_zip();
      return;
    }
  }
  // Reached when the parting did not change or draw_zip was not run, since the glow alone can
  // still show or hide the slit.
  if (slit_) slit_->set_visible(!live() && (progress > 0.001f || transit_ > 0.001f));
}

void MatrixZipper::sync_code_build() { push_build(); }

// The shaders hold the inverse of this node's transform, so it must be sent again after a move.
void MatrixZipper::_transform_changed() { push_build(); }

void MatrixZipper::push_build() {
  // Outside the tree the identity is sent instead.
  const Transform3D to_zipper = is_inside_tree() ? global_transform().affine_inverse() : Transform3D();
  materials_.for_each_metal([&](ShaderMaterial& m) {
    Geometry::set_uniform(m, "code_build", code_build_);
    Geometry::set_uniform(m, "build_time", float(time_));
    Geometry::set_uniform(m, "world_to_zipper", to_zipper);
  });
}

// ---- Pinches ------------------------------------------------------------------------

Vec3 MatrixZipper::to_local(const Vec3& world) const { return global_transform().affine_inverse() * world; }

float MatrixZipper::slider_height() const { return slider_ ? slider_->position().y : PULL_TOP; }

bool MatrixZipper::claim_hand(Hand hand, const Vec3& point) {
  // A pull finishing by itself takes nothing, not even for the ball.
  if (assisting()) return false;
  // One hand at a time: while one holds the slider, a second goes on to the ball.
  if (ready_ && !hand_ && is_finite(point) && slider_) {
    const Vec3 local = to_local(point);
    const Vec3 origin = slider_->position();
    const Vec3 tab = origin + Vec3(0.0f, -0.05f, 0.026f);
    // Measured in the zipper's own frame, so the reach scales with the node. Either the slider's
    // origin or a point lower on the tab will do.
    if (length(local - origin) <= REACH || length(local - tab) <= REACH) {
      hand_ = hand;
      grab_y_ = local.y;
      // Keeps the slider from jumping to the hand: with the slider at 1.20 and the hand at 1.17
      // the offset is 0.03, so lowering the hand to 1.00 aims for 1.03.
      grab_offset_y_ = slider_height() - grab_y_;
      grab_progress_ = progress;
      update_glow();
      return true;
    }
  }
  GravityCore* ball = gravity_core.get();
  return ball && ball->is_visible() && ball->claim_hand(hand, point);
}

void MatrixZipper::drag_hand(Hand hand, const Vec3& point) {
  if (hand_ != hand) {
    if (GravityCore* ball = gravity_core.get()) ball->drag_hand(hand, point);
    return;
  }
  const float h = to_local(point).y;
  if (live()) {
    target_ = progress_for_live_pull_y(h + grab_offset_y_);
    // Only a pull that began short of ASSIST_POINT is finished for the wearer; one grabbed beyond
    // it can still be dragged back. The assist starts from progress, not from the target, because
    // progress lags behind the hand.
    if (target_ >= ASSIST_POINT && grab_progress_ < ASSIST_POINT) {
      assist_from_ = progress;
      assist_elapsed_ = 0.0;
      hand_.reset();
      target_ = 1.0f;
      update_glow();
    }
  } else {
    // Works from the distance moved since the grab: grabbed at 0.2 and lowered by a quarter of the
    // track, the target is 0.45.
    target_ = std::clamp(grab_progress_ + (grab_y_ - h) / (PULL_TOP - PULL_BOTTOM), 0.0f, 1.0f);
  }
}

void MatrixZipper::release_hand(Hand hand) {
  if (hand_ == hand) {
    // target_ is left alone, so the slider still glides to where the hand last put it.
    hand_.reset();
    update_glow();
  }
  if (GravityCore* ball = gravity_core.get()) ball->release_hand(hand);
}

void MatrixZipper::cancel_hand(Hand hand) {
  if (hand_ == hand) {
    hand_.reset();
    // Unlike a release, this stops the slider where it is.
    target_ = progress;
    update_glow();
  }
  if (GravityCore* ball = gravity_core.get()) ball->cancel_hand(hand);
}

// ---- Frame --------------------------------------------------------------------------

void MatrixZipper::_process(double dt) {
  // While hidden, time stands still and a pull finishing by itself waits.
  if (!is_visible_in_tree()) return;
  time_ += dt;
  // build_time has to advance for as long as the zipper is assembling.
  if (code_build_ < 0.999f) push_build();
  if (seam_material_) seam_material_->albedo_color = seam_colour(time_);
  if (ready_ && !hand_) update_glow();
  const float before = progress;
  if (assisting()) {
    assist_elapsed_ += dt;
    const float t = float(std::min(1.0, assist_elapsed_ / ASSIST_SECONDS));
    // Starts at the linear rate and arrives with zero speed.
    progress = assist_from_ + (1.0f - assist_from_) * (t + t * t * (1.0f - t));
    if (t >= 1.0f) {
      assist_elapsed_ = -1.0;
      // Leaves no gap for the easing branch to close on the next frame.
      target_ = progress;
    }
  } else if (!near(progress, target_)) {
    progress += (target_ - progress) * float(damp_alpha(24.0, dt));
    // Snapping ends the approach, which would otherwise cause tiny changes and a redraw each
    // frame.
    if (near(progress, target_)) progress = target_;
  }
  if (progress != before && !live()) draw_zip();
  update_sound(dt, before);
}

void MatrixZipper::update_sound(double dt, float before) {
  if (!zip_sound_) return;
  const double speed = double(progress - before) / std::max(dt, 0.0001);
  const double clip = zip_sound_->stream_length();
  // Sounds only while opening under a hand or the assist; closing or gliding after a release falls
  // through to the fade.
  if (speed > 0.065 && (assisting() || hand_)) {
    zip_quiet_ = 0.0;
    // The recording is laid along the opening.
    if (!zip_sound_->is_playing()) zip_sound_->play(double(before) * clip);
    // A speed that crosses the whole opening in the clip's own length plays at normal pitch: 0.5
    // per second with a 2 second clip gives 1.0.
    zip_sound_->set_pitch_scale(float(std::clamp(speed * clip, 0.78, 1.24)));
    // Runs from about -12 dB for slow pulls to 0 dB from a speed of about 0.48.
    zip_sound_->set_volume_db(float(20.0 * std::log10(std::clamp(2.1 * speed, 0.25, 1.0))));
  } else if (zip_sound_->is_playing()) {
    zip_quiet_ += dt;
    // Drops about 23 dB in the 0.09 seconds before the stop, so the sound does not end abruptly.
    zip_sound_->set_volume_db(zip_sound_->volume_db() - float(260.0 * dt));
    if (zip_quiet_ >= 0.09) zip_sound_->stop();
  }
}

void MatrixZipper::update_glow() {
  if (hand_) {
    grab_glow_ = 1.0f;
  } else if (ready_) {
    // Pulses between 0.36 and 0.64 to invite a grab, and dies away as progress goes from 0.55 to
    // 0.98.
    grab_glow_ = (0.5f + 0.14f * std::sin(2.7f * float(time_))) * (1.0f - step(0.55f, 0.98f, progress));
  } else {
    grab_glow_ = 0.0f;
  }
  if (materials_.tab) Geometry::set_uniform(*materials_.tab, "grab_glow", grab_glow_);
}

void MatrixZipper::draw_zip() {
  if (!started_) return;
  drawn_progress_ = progress;
  // Fetched once so that the aperture, the drawn state and the slit all agree on whether there is
  // a gate.
  PortalGate* g = gate();
  const std::optional<PortalAperture> aperture = g ? std::optional<PortalAperture>(g->aperture()) : std::nullopt;
  drawn_ = draw_state(progress, transit_open_, aperture);
  slider_->set_position(Vec3(drawn_.slider_x, drawn_.slider_y, 0.012f));
  bottom_stop_->set_visible(drawn_.bottom_stop);
  materials_.for_each_metal([&](ShaderMaterial& m) {
    Geometry::set_uniform(m, "aperture", drawn_.aperture);
    Geometry::set_uniform(m, "fork_y", drawn_.fork_y);
  });
  // Takes the seam over from set_code_build, which places it during assembly.
  seam_->set_visible(drawn_.seam);
  if (drawn_.seam) {
    seam_->set_position(Vec3(0.0f, (drawn_.seam_from + drawn_.seam_to) * 0.5f, 0.009f));
    seam_->set_scale(Vec3(1.0f, std::max(drawn_.seam_to - drawn_.seam_from, 0.001f), 1.0f));
  }
  slit_->set_visible(!g && (progress > 0.001f || transit_ > 0.001f));
  if (materials_.slit) {
    Geometry::set_uniform(*materials_.slit, "slider", drawn_.slider_y);
    Geometry::set_uniform(*materials_.slit, "top", drawn_.top);
    Geometry::set_uniform(*materials_.slit, "arch_span", drawn_.arch_span);
    Geometry::set_uniform(*materials_.slit, "spread", drawn_.spread);
  }
  // The curve must be laid from the state just drawn, then filled with hardware, then copied to
  // the tracks; each step reads the one before.
  rail_ = ZipperGeometry::track_curve(drawn_.top, drawn_.arch_span, drawn_.fork_y, drawn_.spread, drawn_.aperture,
                                      aperture);
  ZipperGeometry::lay_hardware(rail_, hardware_);
  write_track(teeth_, hardware_.teeth, hardware_.teeth_laid);
  // Each tape segment takes two instances.
  write_track(tape_, hardware_.tape, 2 * hardware_.tape_segments);
  ++redraws_;
}

}  // namespace orv::shell
