/*
 * Runs the guide's speech, stance and travel into a portal from a single frame step. speak()
 * starts a line and sets its remaining time, which _process counts down. enter_portal() turns that
 * remainder into a delay, after which travel_ runs from 0 to 1 and drives the dissolve, the seat
 * light and either the ribbon or the figure's own pouring. A figure from body_kind_ is optional:
 * without one, the fallback body is animated and the ribbon flies. The nodes are made in _ready,
 * so placing, speaking and travelling need the guide to have entered the tree. reset_to_seat()
 * makes a new travel possible.
 */
#include "shell/showcase/verith_hologram.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/light_ribbon.h"
#include "shell/showcase/waterfall/figure.h"
#include "shell/showcase/waterfall/loom.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {
namespace {

// Holds the body whole for the first 4% of the travel and has it fully dissolved at 0.89, before
// the travel ends. A travel of 0.465 gives (0.465 - 0.04) / 0.85 = 0.5.
float dissolve_of(float travel) { return std::clamp((travel - 0.04f) / 0.85f, 0.0f, 1.0f); }

float yaw_of(const Basis& b) { return b.get_euler().y; }

}  // namespace

VerithHologram::VerithHologram() : Node3D("VerithHologram") {}

// ---- Start --------------------------------------------------------------------

void VerithHologram::_ready() {
  set_name("VerithHologram");
  body_ = make_child<Node3D>("Body");
  // The choice of body comes before build_ribbon, which asks waterfall() whether the ribbon starts
  // visible.
  body_kind_.choose(*tree(), *this, *body_, weave_later);
  build_ribbon(*tree());
  build_seat_light();
  audio_ = make_child<SoundPlayer3D>("Voice");
  audio_->set_unit_size(2.0f);
  audio_->set_max_distance(12.0f);
  // The caption hangs under the body, so it turns with it and disappears when the body is hidden
  // at the end of a travel.
  caption_ = body_->add_child(std::make_unique<StatusPill>(CAPTION_DEPTH));
  lines_.load(*tree());
  set_process(true);
}

void VerithHologram::finish_body() {
  if (WaterfallFigure* figure = waterfall()) figure->finish_build();
}

// Makes one material per strand, told apart by the `strand` uniform. The glyph atlas is set only
// if the texture was found.
void VerithHologram::build_ribbon(const SceneTree& tree) {
  ribbon_ = std::make_shared<Mesh>();
  ribbon_view_ = make_child<MeshInstance>(ribbon_, "Ribbon");
  ribbon_view_->set_cast_shadow(ShadowCasting::Off);
  ribbon_shown_ = waterfall() == nullptr;
  ribbon_view_->set_visible(ribbon_shown_);
  const std::shared_ptr<Shader> shader = Geometry::package_shader(tree, RIBBON_SHADER);
  const std::shared_ptr<Texture2D> glyphs = Geometry::package_texture(tree, RIBBON_GLYPHS);
  for (int k = 0; k < 3; ++k) {
    auto ink = Geometry::material(shader, {{"strand", std::int32_t(k)}});
    if (glyphs) Geometry::set_uniform(*ink, "glyph_atlas", std::shared_ptr<Texture>(glyphs));
    ink->set_render_priority(3);
    ribbon_ink_[std::size_t(k)] = ink;
  }
}

void VerithHologram::build_seat_light() {
  seat_light = add_child(std::make_unique<Light>(Light::Kind::Omni, "SeatLight"));
  seat_light->set_position(Vec3(0.0f, 0.21f, 0.12f));
  seat_light->color = Color::from_rgba8(0x1e, 0x7c, 0xff);
  seat_light->energy = SEAT_LIGHT_ENERGY;
  seat_light->range = 1.8f;
  seat_light->attenuation = 2.3f;
  seat_light->specular = 0.0f;
}

// ---- Speech -------------------------------------------------------------------

void VerithHologram::speak(const std::string& text) {
  // Clears the previous line first: speak_cue writes no caption of its own, so an old one would
  // otherwise stay up, and a line without a track would keep the old face offset.
  stop_dialogue();
  // animate_figure measures the elapsed part of the line from here to find its place in the face
  // track.
  cue_started_ = time_;
  if (WaterfallFigure* figure = waterfall()) figure->begin_gesture(text == LINE_OPEN_CONSERVATORY);
  if (const GuideLines::Conversational* line = GuideLines::conversational(text))
    speak_conversational(text, *line);
  else
    speak_cue(text);
}

void VerithHologram::speak_conversational(const std::string& text, const GuideLines::Conversational& line) {
  WaterfallFigure* figure = waterfall();
  const bool standing = figure && !figure->seated;
  // The height is in the body's frame: 1.24 for a standing figure, 0.48 for a seated one or the
  // fallback body.
  caption_->set_position(Vec3(0.0f, standing ? 1.24f : 0.48f, 0.3f));
  caption_->present(text);
  const GuideLines::LineAssets* assets = lines_.assets(text);
  const std::shared_ptr<AudioClip> clip = assets ? assets->clip : nullptr;
  audio_->set_stream(clip);
  // The line's listed duration holds when there is no clip, so the caption still stays up for a
  // readable time; a clip replaces it with its own length below.
  speech_length_ = line.seconds;
  if (clip) {
    if (figure && assets->track) {
      // The track belongs to this line alone, so its face samples start at 0. Without a clip and a
      // track the offset stays at -1 and animate_figure takes no sample from the line.
      figure->set_arkit_track(assets->track);
      line_offset_ = 0.0;
    }
    speech_length_ = clip->length();
    audio_->play(0.0);
  }
  speech_left_ = speech_length_;
  line_spoken.emit(text);
}

void VerithHologram::speak_cue(const std::string& text) {
  if (WaterfallFigure* figure = waterfall()) figure->set_arkit_track(std::nullopt);
  const std::optional<GuideLines::Cue> cue = GuideLines::cue(text);
  // The cue's start serves as both the audio and the face offset, since both count from the start
  // of the long recording. A cue from 12 to 15 s plays from 12 and lasts 3 s; _process stops the
  // sound when that time is up.
  line_offset_ = cue ? cue->start : -1.0;
  if (const auto& voice = body_kind_.showcase_voice(); voice && cue) {
    audio_->set_stream(voice);
    audio_->play(cue->start);
    speech_length_ = speech_left_ = cue->end - cue->start;
    line_spoken.emit(text);
    return;
  }
  const std::shared_ptr<AudioClip> clip = lines_.embedded(text);
  // With no clip at all the line still takes SILENT_SECONDS, so is_speaking() and the travel delay
  // work as they do for a voiced line.
  speech_length_ = speech_left_ = clip ? clip->length() : GuideLines::SILENT_SECONDS;
  if (clip) {
    audio_->set_stream(clip);
    audio_->play(0.0);
  }
  line_spoken.emit(text);
}

// The audio and caption pointers are null until _ready, hence the checks. Clearing speech_left_
// makes is_speaking() false at once.
void VerithHologram::stop_dialogue() {
  line_offset_ = -1.0;
  if (audio_) {
    audio_->stop();
    audio_->set_stream(nullptr);
  }
  speech_left_ = 0.0;
  if (caption_) caption_->present("");
}

void VerithHologram::start_showcase_speech(double seconds) {
  // The clock remains scripted after the line ends, until set_showcase_time gets a negative value.
  set_showcase_time(seconds);
  speak(SPOKEN_REPORT);
}

// ---- Placement ------------------------------------------------------------------

Transform3D VerithHologram::facing(const Vec3& at, const Vec3& viewer) const {
  // Height is dropped so the guide turns about the vertical only and never tilts toward a taller
  // or shorter viewer.
  Vec3 f = viewer - at;
  f.y = 0.0f;
  // A viewer straight above or below gives no direction, so the guide's present +z is used
  // instead; if that is vertical too, the yaw is 0.
  if (length(f) <= 1e-6f) {
    f = global_basis()[2];
    f.y = 0.0f;
  }
  f = normalized(f);
  // atan2(x, z) measures from +z: a viewer along +z gives 0, one along +x gives 90 degrees.
  const float yaw = length(f) > 0.0f ? std::atan2(f.x, f.z) : 0.0f;
  return Transform3D(Basis::from_euler(Vec3(0.0f, yaw, 0.0f)), at);
}

// The points are in the body's frame, but the light and voice are children of this node, so they
// pass through world space. Call it after the body or this node has been moved, or they land at
// the old place.
void VerithHologram::place_parts(const Vec3& light, const Vec3& voice) {
  seat_light->set_position(to_local(body_->to_global(light)));
  audio_->set_position(to_local(body_->to_global(voice)));
}

void VerithHologram::place_on_floor(const Vec3& foot, const Vec3& viewer) {
  WaterfallFigure* figure = waterfall();
  if (!figure) return;
  figure->set_seated(false);
  body_->set_global_transform(facing(foot, viewer));
  // Read back from the local basis, because turn_body later writes the body's local rotation as
  // stance plus body yaw. The world yaw would count this node's own turn twice.
  stance_yaw_ = yaw_of(body_->basis());
  body_yaw_ = 0.0f;
  place_parts(Vec3(0.0f, 0.19f, 0.08f), Vec3(0.0f, 1.51f, 0.04f));
}

void VerithHologram::place_seated(const Vec3& seat_top, const Vec3& viewer) {
  WaterfallFigure* figure = waterfall();
  if (figure && figure->has_seated_clips) {
    figure->set_seated(true);
    body_->set_global_transform(facing(seat_top, viewer));
    stance_yaw_ = yaw_of(body_->basis());
    body_yaw_ = 0.0f;
    place_parts(Vec3(0.0f, 0.28f, 0.12f), Vec3(0.0f, 0.96f, 0.08f));
    return;
  }
  // Without seated clips the whole node moves and the body keeps its local transform; in the
  // branch above only the body moves.
  set_global_transform(facing(seat_top, viewer));
  stance_yaw_ = yaw_of(body_->basis());
  body_yaw_ = 0.0f;
  place_parts(Vec3(0.0f, 0.24f, 0.12f), Vec3(0.0f, 0.92f, 0.08f));
}

void VerithHologram::trigger_nod(float strength) {
  if (WaterfallFigure* figure = waterfall()) figure->trigger_nod(strength);
}

void VerithHologram::glance_toward(const Vec3& world_point, double duration) {
  if (WaterfallFigure* figure = waterfall()) figure->glance_toward(world_point, duration);
}

// ---- Travel -----------------------------------------------------------------------

void VerithHologram::enter_portal(Node3D* portal, const Vec3& entry, bool stream_into_zipper) {
  if (phase != Phase::SEATED) return;
  destination_ = ref(portal);
  portal_offset_ = entry;
  stream_to_portal_ = stream_into_zipper;
  // The streamed travel takes longer than the plain one, 1.85 s against 1.42 s.
  active_duration_ = stream_into_zipper ? STREAM_RIBBON_SECONDS : RIBBON_SECONDS;
  // The travel starts before the line ends.
  speech_delay_ = speech_left_ * (stream_into_zipper ? 0.68 : 0.87);
  // The glance comes at 46% of the delay. With 4 s of speech left, streaming waits 2.72 s and
  // glances after about 1.25 s; the plain travel waits 3.48 s and has no glance, marked by -1.
  turn_delay_ = stream_into_zipper ? speech_delay_ * 0.46 : -1.0;
  travel_ = 0.0f;
  WaterfallFigure* figure = waterfall();
  // A figure with glyphs on its surface pours itself; otherwise the ribbon flies.
  const bool has_glyphs = figure && figure->loom && figure->loom->ink() &&
                          value_as_int(figure->loom->ink()->get_parameter("shell_count")).value_or(0) > 0;
  // With a figure that is not streaming, the figure melts by itself and no ribbon is shown.
  ribbon_shown_ = !figure || (stream_into_zipper && !has_glyphs);
  ribbon_view_->set_visible(ribbon_shown_);
  phase = Phase::DISSOLVING;
}

void VerithHologram::reset_to_seat() {
  phase = Phase::SEATED;
  travel_ = 0.0f;
  destination_ = Ref<Node3D>();
  stream_to_portal_ = false;
  turn_delay_ = -1.0;
  active_duration_ = RIBBON_SECONDS;
  // Makes the live clip clock start again from 0 at the next visible frame.
  first_visible_ = -1.0;
  body_kind_.fallback().reset_look();
  WaterfallFigure* figure = waterfall();
  if (figure) figure->reset();
  // Undoes the hide() at the end of a travel; the light and the dissolve uniform are restored
  // below for the same reason.
  body_->show();
  ribbon_shown_ = figure == nullptr;
  ribbon_view_->set_visible(ribbon_shown_);
  seat_light->energy = SEAT_LIGHT_ENERGY;
  clear_ribbon();
  Geometry::set_uniform(*hologram(), "dissolve", 0.0f);
}

Vec3 VerithHologram::stream_target() const {
  if (!stream_to_portal_) return portal_offset_;
  // The target climbs the portal from 0.18 to 1.66 while the travel goes from 0.22 to 0.98.
  // Halfway, at 0.6, it is at 0.92.
  return Vec3(0.0f, float(lerp(0.18, 1.66, smoothstep(0.22, 0.98, travel_))), 0.0f);
}

// ---- Frame step ---------------------------------------------------------------------

void VerithHologram::_process(double delta) {
  time_ += delta;
  if (speech_left_ > 0.0) {
    // Clamped to exactly 0, so the comparison below holds once per line and the caption is cleared
    // once.
    speech_left_ = std::max(0.0, speech_left_ - delta);
    if (speech_left_ == 0.0) caption_->present("");
  }
  // A cue of the showcase voice ends with its time, though the recording goes on.
  if (speech_left_ == 0.0 && audio_->is_playing() && audio_->stream() &&
      audio_->stream() == std::static_pointer_cast<AudioStream>(body_kind_.showcase_voice()))
    audio_->stop();
  const Viewport* view = Viewport::of(this);
  const Camera* camera = view ? view->camera() : nullptr;
  if (phase != Phase::DISSOLVING) {
    animate_body(delta, camera);
    return;
  }
  travel_step(delta, camera);
}

void VerithHologram::travel_step(double delta, const Camera* camera) {
  if (turn_delay_ >= 0.0 && destination_) {
    turn_delay_ -= delta;
    if (turn_delay_ <= 0.0) {
      turn_delay_ = -1.0;
      // Looks at a point 1.15 above the portal's origin for the rest of the delay and the whole
      // travel.
      glance_toward(destination_->global_position() + Vec3(0.0f, 1.15f, 0.0f), speech_delay_ + active_duration_);
    }
  }
  // Only the part of the frame beyond the delay moves the travel, so its length does not depend on
  // the frame rate. A 0.020 s frame with 0.005 s of delay left moves 0.015 s. It must be computed
  // before the delay is reduced.
  const double moving = std::max(0.0, delta - speech_delay_);
  speech_delay_ = std::max(0.0, speech_delay_ - delta);
  if (moving == 0.0) {
    animate_body(delta, camera);
    return;
  }
  travel_ = float(std::min(1.0, travel_ + moving / std::max(active_duration_, 0.05)));
  animate_body(delta, camera);
  const float dissolve = dissolve_of(travel_);
  Geometry::set_uniform(*hologram(), "dissolve", dissolve);
  seat_light->energy = SEAT_LIGHT_ENERGY * (1.0f - dissolve);
  // An empty destination also ends the travel, which keeps draw_ribbon from using it.
  if (travel_ >= 1.0f || !destination_) {
    phase = Phase::ENTERED;
    body_->hide();
    clear_ribbon();
  } else if (ribbon_shown_) {
    draw_ribbon(camera);
  }
}

// ---- Animating the body ---------------------------------------------------------------

void VerithHologram::animate_body(double delta, const Camera* camera) {
  if (phase == Phase::ENTERED) return;
  turn_body(delta, camera);
  WaterfallFigure* figure = waterfall();
  if (!figure) {
    GuideFallbackBody::Frame f{delta, time_, speech_length_, speech_left_, travel_};
    body_kind_.fallback().animate(f, *body_, *hologram(), body_kind_.rig(), *this, camera);
    return;
  }
  animate_figure(*figure, camera);
}

void VerithHologram::turn_body(double delta, const Camera* camera) {
  const WaterfallFigure* figure = waterfall();
  const bool standing = figure && !figure->seated;
  const bool live = showcase_time_ < 0.0;
  if (standing && live && camera && phase != Phase::DISSOLVING) {
    const Vec3 v = to_local(camera->global_position()) - body_->position();
    const double off = angle_difference(stance_yaw_, std::atan2(double(v.x), double(v.z)));
    // A standing figure tolerates 32 degrees and turns only by the excess: a viewer 50 degrees off
    // gives a target of 18.
    const double excess = std::max(0.0, std::abs(off) - deg_to_rad(32.0));
    const double target = off < 0.0 ? -excess : excess;
    // The exponential step closes the same share of the gap per second at any frame rate, about
    // 63% in 0.625 s.
    body_yaw_ = float(lerp_angle(body_yaw_, target, 1.0 - std::exp(-1.6 * delta)));
  } else if (standing && (camera == nullptr || phase == Phase::DISSOLVING) && live) {
    return;  // keeps its yaw
  } else {
    // A seated figure, the fallback body and the scripted clock hold the stance yaw exactly, so
    // scripted frames don't depend on where the camera is.
    body_yaw_ = 0.0f;
  }
  body_->set_rotation(Vec3(0.0f, stance_yaw_ + body_yaw_, 0.0f));
}

void VerithHologram::animate_figure(WaterfallFigure& figure, const Camera* camera) {
  const bool dissolving = phase == Phase::DISSOLVING;
  float stream_travel = 0.0f;
  if (dissolving && stream_to_portal_) {
    // A streaming figure stays unmelted and gets the travel as stream_travel; a plain travel melts
    // it instead.
    figure.melt = 0.0f;
    stream_travel = travel_;
  } else if (dissolving) {
    figure.melt = travel_;
  }
  // Live clip time counts from the first frame on which the guide is visible, not from its
  // creation.
  if (first_visible_ < 0.0 && is_visible_in_tree()) first_visible_ = time_;
  const bool live = showcase_time_ < 0.0;
  const double t = live ? std::max(0.0, time_ - std::max(first_visible_, 0.0)) : showcase_time_;
  // Stays at -1 when there is nothing to sample. Half a second into a cue that starts at 12 s, the
  // sample is 12.5.
  double sample = -1.0;
  if (!live)
    sample = showcase_time_;
  else if (is_speaking() && line_offset_ >= 0.0)
    sample = line_offset_ + (time_ - cue_started_);
  const Vec3 end = destination_ ? destination_->global_transform() * stream_target() : body_->global_position();
  // A mouth movement made from a sine, for a line with sound: it swings between 0 and 0.29 and
  // peaks about every 0.22 s.
  const float fallback = is_speaking() && audio_->stream()
                             ? 0.29f * float(std::abs(std::sin(14.4 * (speech_length_ - speech_left_))))
                             : 0.0f;
  figure.tick(t, sample, camera, stream_travel, end, fallback, is_speaking(), live);
  if (figure.seated && stream_to_portal_ && destination_) aim_stream(figure, end);
  // Overrides the voice position from place_parts with a point at the head bone, so the sound
  // follows the head. A negative bone index leaves it where it was.
  if (figure.seated && figure.rig && figure._head >= 0)
    audio_->set_global_position(figure.rig->global_transform() *
                                (figure.rig->bone_global_pose(figure._head) * Vec3(0.0f, 0.016f, 0.091f)));
}

void VerithHologram::aim_stream(WaterfallFigure& figure, const Vec3& end) {
  if (!figure.loom || !figure.loom->ink()) return;
  ShaderMaterial& ink = *figure.loom->ink();
  const Vec3 hand = figure.stream_origin();
  const Vec3 across = body_->to_global(
      Vec3(float(lerp(0.26, -0.16, smoothstep(0.09, 0.55, travel_))), 0.43f, 0.12f));
  // The source sits on the hand until travel 0.12, then slides to the point sweeping across the
  // body and stays on it from 0.34. That sweep ends at 0.55.
  const Vec3 emitter = hand + (across - hand) * float(smoothstep(0.12, 0.34, travel_));
  const Vec3 up(0.0f, 1.0f, 0.0f);
  Geometry::set_uniform(ink, "source", emitter);
  // The two bend points pull the stream up and out along the body's +z, then bring it in from the
  // portal's +z side, so it curves rather than running straight.
  Geometry::set_uniform(ink, "bend_a", emitter + up * 0.48f + normalized(body_->global_basis()[2]) * 0.4f);
  Geometry::set_uniform(ink, "bend_b", end + normalized(destination_->global_basis()[2]) * 0.63f + up * 0.19f);
}

// ---- Light ribbon ----------------------------------------------------------------------

void VerithHologram::draw_ribbon(const Camera* camera) {
  const Transform3D guide = global_transform();
  const Transform3D portal = destination_->global_transform();
  const light_ribbon::Path path = light_ribbon::path(guide, portal, portal * stream_target(), travel_);
  // Without a camera the strands face an eye one unit along +z from the path's start.
  const Vec3 eye = camera ? camera->global_position() : path.start + Vec3(0.0f, 0.0f, 1.0f);
  auto strands = light_ribbon::strands(path, guide, eye, travel_, stream_to_portal_);
  // The strands are rebuilt each time, so the old surfaces must go first or they would pile up.
  // Each strand uses the ink of its index, so STRANDS must not exceed the three inks.
  ribbon_->clear_surfaces();
  for (int k = 0; k < light_ribbon::STRANDS; ++k) {
    Geometry::set_uniform(*ribbon_ink_[std::size_t(k)], "effect_time", float(time_));
    ribbon_->add_surface(PrimitiveType::TriangleStrip, std::move(strands[std::size_t(k)]),
                               ribbon_ink_[std::size_t(k)]);
  }
  ribbon_view_->set_mesh(ribbon_);
}

void VerithHologram::clear_ribbon() {
  // The mesh is null until build_ribbon has run.
  if (!ribbon_) return;
  ribbon_->clear_surfaces();
  ribbon_view_->set_mesh(ribbon_);
}

}  // namespace orv::shell
