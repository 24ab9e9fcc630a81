/*
 * Runs a four-state voice indicator: Idle, Listening, Working and Finishing. listen(), work(),
 * finish() and reset() change the state, and _process() runs the matching step each frame, then
 * turns the parts to the viewer. Listening smooths the incoming level into the dot and ring or the
 * waveform strip; the other two active states spin the globe through place(), which stands it over
 * an open palm or at the fallback point fixed on entry. Finishing ends in reset() by itself.
 * Position is set before layout_pill() and face_viewer(), because the facing is worked out from
 * where the node stands.
 */
#include "shell/ui/voice_globe.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/font.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/input/pointer.h"
#include "shell/ui/bloom.h"
#include "shell/ui/globe_meshes.h"
#include "shell/ui/home_sheet.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kTilt = float(-14.0 * kPi / 180.0);
// Radians per second, so a full turn takes about 14.3 s.
constexpr double kSpinRate = 0.44;
constexpr float kDotRadius = 0.0032f;
constexpr float kRingSize = 0.017f;
constexpr float kPointSize = 0.00185f;
const Vec3 kUp(0.0f, 1.0f, 0.0f);

Color hex(const char* text) { return *Color::from_hex(text); }

// Returns null after the warning; set_param() then skips the material, so a failed load costs the
// visual but not the state machine.
std::shared_ptr<Shader> load_shader(SceneTree& tree, const char* path) {
  std::shared_ptr<Shader> shader = ShaderLibrary::of(tree).load(path);
  if (!shader) log::warn("voice globe: shader %s could not be loaded", path);
  return shader;
}

void set_param(const std::shared_ptr<ShaderMaterial>& m, const char* name, ShaderValue value) {
  if (m && m->shader()) m->set_parameter(name, std::move(value));
}

void quiet(GeometryInstance* g) {
  g->set_cast_shadow(ShadowCasting::Off);
  g->set_gi_mode(GiMode::Disabled);
}

// The ring's texture: transparent inside, cobalt in a thin band, transparent outside.
std::shared_ptr<Texture2D> ring_texture() {
  constexpr int n = 64;
  Image img(n, n, ImageFormat::RGBA8);
  const Color cobalt = hex(VoiceGlobe::COBALT);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Pixel centres are mapped to -1..1, so column 0 lies at -0.984.
      const double dx = (x + 0.5) / n * 2.0 - 1.0, dy = (y + 0.5) / n * 2.0 - 1.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      // Alpha climbs from radius 0.67 to 0.79, stays full up to 0.85 and is back to 0 at 0.97,
      // before the outermost pixels, so the quad's border does not show.
      const double a = smoothstep(0.67, 0.79, r) * (1.0 - smoothstep(0.85, 0.97, r));
      (void)img.set_pixel(x, y, cobalt.with_alpha(float(a)));
    }
  return Texture2D::from_image(std::move(img));
}

// The last `keep` characters of a UTF-8 text after an ellipsis, when it has
// more than `limit` of them.
std::string shortened(const std::string& line, std::size_t limit) {
  const std::u32string chars = decode_utf8(line);
  if (chars.size() <= limit) return line;
  // Counts code points, not bytes, and the ellipsis takes one place of the limit: 200 characters
  // with a limit of 150 become the ellipsis plus the last 149. `limit` must be at least 1.
  return "\u2026" + encode_utf8(std::u32string_view(chars).substr(chars.size() - (limit - 1)));
}

}  // namespace

VoiceGlobe::VoiceGlobe() : Node3D("VoiceGlobe") {
  set_top_level(true);
  build_parts();
  // Needs the parts built, since it hides each of them. The state is already Idle, so no signal is
  // emitted here.
  reset();
}

VoiceGlobe::~VoiceGlobe() = default;

// Each part is handed to the tree by add_child() and kept here as a plain pointer. The wave's
// shader has to wait for _ready(), which has a tree to load it from, and the globe node stays
// empty until build_globe().
void VoiceGlobe::build_parts() {
  dot_material_ = std::make_shared<StandardMaterial>();
  dot_material_->shading = ShadingMode::Unshaded;
  dot_material_->albedo_color = hex(COBALT);
  dot_material_->emission_enabled = true;
  dot_material_->emission = hex(COBALT);
  dot_material_->emission_energy = 0.08f;
  auto dot = std::make_unique<MeshInstance>(
      primitives::sphere({.radius = kDotRadius, .height = 2.0f * kDotRadius, .radial_segments = 12, .rings = 6}), "Dot");
  dot->set_material_override(dot_material_);
  quiet(dot.get());
  dot_ = add_child(std::move(dot));

  ring_material_ = std::make_shared<StandardMaterial>();
  ring_material_->shading = ShadingMode::Unshaded;
  ring_material_->transparency = Transparency::Alpha;
  ring_material_->billboard = BillboardMode::Enabled;
  ring_material_->billboard_keep_scale = true;  // it swells with the voice
  ring_material_->albedo_texture = ring_texture();
  // The resting look; draw_level() uses the same 0.24 at level 0, as it does 0.08 for the dot's
  // emission.
  ring_material_->albedo_color = Color(1, 1, 1, 0.24f);
  ring_material_->cull = CullMode::Disabled;
  auto ring = std::make_unique<MeshInstance>(primitives::quad({.size = Vec2(kRingSize)}), "Ring");
  ring->set_material_override(ring_material_);
  quiet(ring.get());
  ring_ = add_child(std::move(ring));

  wave_material_ = std::make_shared<ShaderMaterial>();
  wave_material_->set_render_priority(10);
  auto wave = std::make_unique<MeshInstance>(primitives::quad({.size = Vec2(0.078f, 0.024f)}), "Wave");
  wave->set_material_override(wave_material_);
  wave->set_position(Vec3(0.0f, 0.01f, 0.0f));
  quiet(wave.get());
  wave_ = add_child(std::move(wave));

  auto pill = std::make_unique<StatusPill>(DISTANCE, 1000.0f, 12);
  // The letters must not billboard by themselves, because face_viewer() turns the pill as a whole,
  // about the vertical axis only.
  pill->label()->set_billboard(BillboardMode::Disabled);
  if (ShaderMaterial* plate = pill->material(); plate && plate->shader())
    plate->set_parameter("billboard", false);
  pill_ = add_child(std::move(pill));

  auto globe = std::make_unique<Node3D>("Globe");
  globe_ = add_child(std::move(globe));
}

void VoiceGlobe::_ready() {
  SceneTree& t = *tree();
  if (!wave_material_->shader()) wave_material_->set_shader(load_shader(t, MIC_SHADER));
  set_process(true);
}

std::string VoiceGlobe::pill_text() const { return pill_ ? pill_->text() : std::string(); }

bool VoiceGlobe::advert() const { return tree() && tree()->os().has_feature("pcvr_ad"); }

// Stores the state before emitting, so a listener reads the new one; setting the same state again
// is silent. In reset() this comes last, when everything is already hidden.
void VoiceGlobe::set_state(State s) {
  if (state_ == s) return;
  state_ = s;
  state_changed.emit(s);
}

// ---- Listening -------------------------------------------------------------------------

Vec3 VoiceGlobe::point_ahead(const Transform3D& head) {
  Vec3 forward = -head.basis[2];
  forward.y = 0.0f;
  if (length(forward) <= 1e-6f) {
    forward = glm::cross(-head.basis[0], kUp);
    forward.y = 0.0f;
  }
  forward = length(forward) > 1e-6f ? normalized(forward) : Vec3(0, 0, -1);
  return head.origin + forward * DISTANCE - Vec3(0.0f, 0.075f, 0.0f);
}

double VoiceGlobe::level_target(double level) {
  // The lower clamp, -100 dB, keeps log10 away from zero. A peak of 0.0316 is -30 dB, midway in
  // the range, and gives 0.5; a peak of 0.1 is -20 dB and gives about 0.89.
  const double db = 20.0 * std::log10(std::clamp(level, 0.00001, 1.0));
  return smoothstep(-47.0, -13.0, db);
}

void VoiceGlobe::listen(const Transform3D& head, std::optional<Vec3> finger, const std::string& line, bool waveform) {
  // Only entering resets the meters and fixes the fallback point. Repeated calls while listening
  // refresh the line, finger and mode without making the level jump. The globe is hidden here
  // because listening can interrupt working or finishing.
  if (state_ != State::Listening) {
    fallback_ = point_ahead(head);
    fallback_when_closed_ = false;
    palm_following_ = false;
    palm_hand_.clear();
    voice_target_ = voice_hold_ = voice_level_ = 0.0;
    heard_ = false;
    reveal_ = 0.0;
    envelope_.fill(0.0);
    globe_->set_scale(Vec3(1.0f));
    globe_->hide();
    show();
    set_state(State::Listening);
  }
  waveform_ = waveform;
  wave_->set_visible(waveform);
  dot_->set_visible(!waveform);
  ring_->set_visible(!waveform);
  draw_level(0.0);
  update_finger(finger);
  head_eye_ = head.origin;
  if (waveform) {
    pill_->present("");
    // A step of 0.25 s is the pill's whole fade-out, so it is gone at once.
    pill_->fade_step(0.25);
  } else {
    show_line(shortened(line, LINE_LIMIT));
  }
  // Sets the pill's scale, which face_viewer() then carries into the turned basis, so the order
  // matters.
  layout_pill();
  face_viewer();
}

void VoiceGlobe::update_finger(std::optional<Vec3> finger) {
  if (state_ != State::Listening) return;
  set_global_position(finger ? *finger + Vec3(0.0f, FINGERTIP_LIFT, 0.0f) : fallback_);
}

void VoiceGlobe::set_voice_level(double level) {
  // A NaN let in here would stick in the smoothed level, since every later value is built on the
  // last one.
  if (state_ != State::Listening || !std::isfinite(level)) return;
  if (level > 0.0) heard_ = true;
  voice_target_ = level_target(level);
  // Each chunk keeps its target alive for 0.06 s; if no other follows, the target drops to 0 and
  // the level decays.
  voice_hold_ = 0.06;
}

void VoiceGlobe::step_listening(double delta) {
  const double target = voice_hold_ > 0.0 ? voice_target_ : 0.0;
  voice_hold_ = std::max(0.0, voice_hold_ - delta);
  const double rate = target > voice_level_ ? 28.0 : 9.0;
  // Exponential smoothing that does not depend on the frame rate, quick to rise and slow to fall:
  // a 1/60 s frame closes about 37% of the gap going up and 14% going down.
  voice_level_ += (target - voice_level_) * (1.0 - std::exp(-delta * rate));
  draw_level(delta);
}

void VoiceGlobe::draw_level(double delta) {
  const float level = float(std::clamp(voice_level_, 0.0, 1.0));
  if (waveform_) {
    if (heard_) reveal_ = std::min(1.0, reveal_ + delta / 0.14);
    const double follow = 1.0 - std::exp(-55.0 * delta);
    // Runs from the tail so each slot follows its neighbour's value from the previous frame. Going
    // forward would pass fresh changes down the whole strip within one frame instead of letting
    // them travel.
    for (int i = ENVELOPE_SIZE - 1; i >= 1; --i) envelope_[i] += (envelope_[i - 1] - envelope_[i]) * follow;
    envelope_[0] = level;
    set_param(wave_material_, "envelope", std::vector<float>(envelope_.begin(), envelope_.end()));
    set_param(wave_material_, "reveal", float(reveal_));
    return;
  }
  dot_->set_scale(Vec3(1.0f + 0.55f * level));
  ring_->set_scale(Vec3(1.0f + 0.4f * level));
  dot_material_->albedo_color = hex(COBALT).lerp(hex(COBALT_LIT), level);
  dot_material_->emission_energy = 0.08f + (0.9f - 0.08f) * level;
  ring_material_->albedo_color = Color(1, 1, 1, 0.24f + (0.72f - 0.24f) * level);
}

// ---- Working and finishing -----------------------------------------------------------------

void VoiceGlobe::work(const Transform3D& head, const std::string& line, bool fallback_when_closed) {
  if (state_ == State::Working) {
    // Once asked for, the fallback stays on for the rest of this work phase; a later call with
    // false does not withdraw it. The fallback point is not moved either.
    fallback_when_closed_ = fallback_when_closed_ || fallback_when_closed;
    show_line(line);
    place(0.0, true);
    return;
  }
  if (!built_) build_globe();
  fallback_ = point_ahead(head);
  fallback_when_closed_ = fallback_when_closed;
  set_state(State::Working);
  elapsed_ = 0.0;
  globe_->set_basis(Basis::from_axis_angle(Vec3(1, 0, 0), kTilt));
  // Clears the exit progress a previous finish left at 1, before the globe is shown again.
  _set_wave(0.0, 0.0);
  wave_->hide();
  dot_->hide();
  ring_->hide();
  globe_->show();
  show_line(line);
  head_eye_ = head.origin;
  place(0.0, true);
  face_viewer();
}

void VoiceGlobe::update_status(const std::string& line) {
  if (state_ == State::Working) show_line(line);
}

void VoiceGlobe::finish(const std::string& line, double hold_pill) {
  if (state_ != State::Working) return;
  finish_time_ = 0.0;
  // A negative, NaN or infinite hold counts as 0, so finishing always comes to an end.
  hold_pill_ = std::isfinite(hold_pill) ? std::max(0.0, hold_pill) : 0.0;
  set_state(State::Finishing);
  if (!line.empty()) show_line(line);
}

void VoiceGlobe::reset() {
  palm_following_ = false;
  palm_hand_.clear();
  dot_->hide();
  ring_->hide();
  wave_->hide();
  globe_->hide();
  pill_->present("");
  pill_->fade_step(0.25);
  pill_->forget_text();
  hide();
  set_state(State::Idle);
}

void VoiceGlobe::_set_wave(double pulse, double progress) {
  // Wraps every 3 s into 0..1: an elapsed time of 7.5 s gives 0.5. The materials may still be null
  // here, which set_param() tolerates.
  const float phase = float(std::fmod(elapsed_ / 3.0, 1.0));
  for (const auto& m : {wire_material_, points_material_}) {
    set_param(m, "phase", phase);
    set_param(m, "pulse", float(pulse));
    set_param(m, "exit_progress", float(progress));
  }
}

void VoiceGlobe::step_working(double delta) {
  elapsed_ += delta;
  _set_wave(0.0, 0.0);
  place(delta, false);
}

void VoiceGlobe::step_finishing(double delta) {
  elapsed_ += delta;
  finish_time_ += delta;
  const double t = finish_time_;
  // Exactly 0 once the pulse is over (the sine of pi is not).
  const double pulse = t < PULSE_SECONDS ? 0.53 * std::sin(kPi * t / PULSE_SECONDS) : 0.0;
  // The exit starts when the pulse ends: at 0.8 s it is 0.5, and it reaches 1 at 1.35 s.
  const double progress = std::clamp((t - PULSE_SECONDS) / SUNSET_SECONDS, 0.0, 1.0);
  _set_wave(pulse, progress);
  place(delta, false);
  if (t >= std::max(0.61, hold_pill_)) pill_->present("");
  if (progress >= 1.0) {
    globe_->hide();
    // The extra 0.25 s lets the pill finish fading. With a hold of 3 s the globe goes at 1.35 s,
    // the pill starts fading at 3 s and the reset comes at 3.25 s; with no hold the reset comes at
    // 1.35 s.
    if (t >= hold_pill_ + 0.25) reset();
  }
}

std::string VoiceGlobe::open_palm_hand() const {
  Pointer* pointer = tree() ? tree()->singleton<Pointer>() : nullptr;
  if (!pointer) return "";
  if (auto* bloom = dynamic_cast<Bloom*>(pointer->bloom()); bloom && bloom->is_open()) return "";
  if (auto* home = dynamic_cast<HomeSheet*>(pointer->home()); home && home->open()) return "";
  const HandGestures& g = pointer->gestures();
  if (g.locked) return "";
  // The menu hand is asked first, so it wins when both palms are open. Samples that are not
  // optical never count.
  for (Hand hand : {g.menu_hand(), g.action_hand()}) {
    const HandGestures::Sample& s = g.sample(hand);
    if (s.optical && s.open_palm) return hand_name(hand);
  }
  return "";
}

void VoiceGlobe::place(double delta, bool jump) {
  const std::string hand = open_palm_hand();
  Pointer* pointer = tree() ? tree()->singleton<Pointer>() : nullptr;
  float scale = 1.0f;
  if (!hand.empty() && pointer) {
    const HandGestures::Sample& s = pointer->gestures().sample(*hand_named(hand));
    const Vec3 target = s.palm_position + s.palm_normal * PALM_FORWARD + Vec3(0.0f, PALM_UP, 0.0f);
    // Glides only while the same hand is followed, closing about 26% of the gap per 1/60 s frame.
    // A new hand, or `jump`, places the globe directly so it does not fly across from its old
    // spot.
    if (palm_following_ && palm_hand_ == hand && !jump) {
      const float k = float(1.0 - std::exp(-18.0 * delta));
      set_global_position(global_position() + (target - global_position()) * k);
    } else {
      set_global_position(target);
    }
    palm_following_ = true;
    palm_hand_ = hand;
    scale = PALM_SCALE;
    show();
  } else {
    palm_following_ = false;
    palm_hand_.clear();
    bool tracked = false;
    if (pointer)
      for (Hand h : HANDS) tracked = tracked || (pointer->gestures().sample(h).optical && pointer->gestures().sample(h).valid);
    if (!tracked || fallback_when_closed_) {
      set_global_position(fallback_);
      show();
    } else {
      // Hands are tracked and none is open: the globe only peeks out over a palm.
      hide();
    }
  }
  // Wrapped while still a double, so the float angle keeps its precision however long the work
  // lasts.
  const double spin = std::fmod(kSpinRate * elapsed_, 2.0 * kPi);
  // The tilt is applied first and the spin second, so the tilted globe turns about the world's
  // vertical.
  const Basis turn = Basis::from_axis_angle(kUp, float(spin)) * Basis::from_axis_angle(Vec3(1, 0, 0), kTilt);
  globe_->set_basis(turn.scaled_local(Vec3(scale)));
  layout_pill();
}

// ---- The pill ------------------------------------------------------------------------------

void VoiceGlobe::show_line(const std::string& line) {
  if (advert()) return;
  pill_->present(line);
  // A new text changes the plate's height, and the pill's offset depends on it.
  layout_pill();
}

bool VoiceGlobe::shows_line() const { return !advert() && pill_->shown() && !pill_->text().empty(); }

void VoiceGlobe::layout_pill() {
  // Offsets run to the pill's centre, so half its height is added to keep the near edge at a fixed
  // gap. For a plate 0.02 m high the centre is 0.021 above the dot, 0.074 below the full globe, or
  // about 0.041 below the palm-sized one.
  const float half = pill_->plate_size().y * 0.5f;
  if (palm_following_) {
    pill_->set_scale(Vec3(PALM_PILL_SCALE));
    pill_->set_position(Vec3(0.0f, -(RADIUS * PALM_SCALE + 0.01f + PALM_PILL_SCALE * half), 0.0f));
  } else if (state_ == State::Listening) {
    pill_->set_scale(Vec3(1.0f));
    pill_->set_position(Vec3(0.0f, 0.011f + half, 0.0f));
  } else {
    pill_->set_scale(Vec3(1.0f));
    pill_->set_position(Vec3(0.0f, -(RADIUS + 0.009f + half), 0.0f));
  }
}

// Prefers the live camera; the head position from the last listen() or work() stands in, and
// before either there is none.
std::optional<Vec3> VoiceGlobe::eye() const {
  if (Viewport* vp = Viewport::of(this))
    if (Camera* cam = vp->camera()) return cam->global_position();
  return head_eye_;
}

void VoiceGlobe::face_viewer() {
  const std::optional<Vec3> at = eye();
  if (!at) return;
  Vec3 to_eye = *at - global_position();
  to_eye.y = 0.0f;
  if (length(to_eye) > 1e-6f) {
    const float yaw = std::atan2(to_eye.x, to_eye.z);
    // Replacing the basis would lose the scale from layout_pill(), so it is put back in.
    pill_->set_basis(Basis::from_axis_angle(kUp, yaw).scaled_local(pill_->scale()));
  }
  if (!wave_->is_visible()) return;
  const Vec3 z = *at - wave_->global_position();
  if (length(z) <= 1e-6f) return;
  const Vec3 front = normalized(z);
  const Vec3 side = glm::cross(kUp, front);
  // With the eye straight above or below there is no sideways direction, so the strip keeps its
  // last orientation.
  if (length(side) <= 1e-6f) return;
  const Vec3 x = normalized(side);
  wave_->set_basis(Basis(x, glm::cross(front, x), front));
}

// ---- The globe's meshes --------------------------------------------------------------------

void VoiceGlobe::build_globe() {
  built_ = true;
  SceneTree* t = tree();
  if (!t) return;
  wire_material_ = std::make_shared<ShaderMaterial>(load_shader(*t, WIRE_SHADER));
  points_material_ = std::make_shared<ShaderMaterial>(load_shader(*t, POINTS_SHADER));
  const std::string path = t->paths().package(COASTLINES);
  GlobeMeshes meshes;
  std::string why;
  if (auto text = fs::read_file(path)) {
    meshes = GlobeMeshes::build(*text, RADIUS, &why);
  } else {
    why = "cannot read " + path;
  }
  // The nodes below are still created with empty meshes.
  if (!why.empty()) log::warn("voice globe: %s; the globe has no mesh", log::escape(why).c_str());

  auto wire_mesh = std::make_shared<Mesh>();
  if (!meshes.empty()) wire_mesh->add_surface(PrimitiveType::Lines, std::move(meshes.wire));
  auto wire = std::make_unique<MeshInstance>(wire_mesh, "Wire");
  wire->set_material_override(wire_material_);
  quiet(wire.get());
  wire_ = globe_->add_child(std::move(wire));

  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::quad({.size = Vec2(kPointSize)}));
  mm->set_use_custom_data(true);
  mm->set_instance_count(static_cast<int>(meshes.points.size()));
  for (std::size_t i = 0; i < meshes.points.size(); ++i) {
    const Vec3& p = meshes.points[i];
    mm->set_instance_transform(int(i), Transform3D::from_origin(p * RADIUS));
    // Packs each component from -1..1 into 0..1: (0, 1, 0) becomes (0.5, 1, 0.5).
    mm->set_instance_custom_data(int(i), Vec4(p.x / 2 + 0.5f, p.y / 2 + 0.5f, p.z / 2 + 0.5f, 0.0f));
  }
  auto points = std::make_unique<MultiMeshInstance>(mm, "Points");
  points->set_material_override(points_material_);
  quiet(points.get());
  points_ = globe_->add_child(std::move(points));
}

// ---- Every frame ---------------------------------------------------------------------------

void VoiceGlobe::_process(double delta) {
  switch (state_) {
    case State::Idle:
      if (is_visible()) hide();
      return;
    case State::Listening: step_listening(delta); break;
    case State::Working: step_working(delta); break;
    case State::Finishing: step_finishing(delta); break;
  }
  // Asked again because step_finishing() may just have reset to Idle.
  if (state_ != State::Idle) face_viewer();
}

}  // namespace orv::shell
