// The portal's timed pieces: the prewarm render that compiles the study's
// shaders before the door opens, the eyepiece fitted to the standing
// wearer, the advert lesson's beats and the spoken phrases.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/environment.h"
#include "engine/render/render_backend.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/study_lab/conservatory_portal.h"

namespace orv::shell {

namespace {

// Negates x and z and keeps y. Multiplied onto a head basis, it lays the portal's +z, the depth
// behind the door, along the head's -z.
const Basis kHalfTurn(Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1));

// Whether `phrase` stands in `text` as whole words: "those leaves" holds no
// "leave", "go backwards" no "go back".
bool has_words(const std::string& text, const std::string& phrase) {
  // The apostrophe counts as part of a word, so a phrase directly followed by 's is no match.
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '\''; };
  // A rejected hit doesn't end the search, which resumes one character on. In "leaves leave" the
  // hit at 0 fails on the following "s", then the hit at 7 ends with the text and passes.
  for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const bool open = at == 0 || !word_char(text[at - 1]);
    const std::size_t end = at + phrase.size();
    const bool close = end >= text.size() || !word_char(text[end]);
    if (open && close) return true;
  }
  return false;
}

bool has_any(const std::string& text, std::initializer_list<const char*> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&text](const char* p) { return has_words(text, p); });
}

std::string trimmed_lower(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string out = s.substr(a, b - a);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

// ---- Prewarm render ------------------------------------------------------------------------

Task<bool> ConservatoryPortal::prewarm_study_render() {
  if (!tree()) co_return false;
  // Without a renderer there is nothing to compile, so this counts as success and leaves the
  // portal's state untouched.
  if (RenderServer::of(*tree()).is_headless()) {
    log::line("CONSERVATORY_PREWARM", "skipped=headless");
    co_return true;
  }
  if (!begin_study_render()) co_return false;
  const std::uint64_t serial = prewarm_.serial;
  co_return co_await run_study_render(serial);
}

bool ConservatoryPortal::begin_study_render() {
  // These checks come before any change, so a refusal leaves nothing to undo.
  if (is_visible() || !live_portal || camera_.get() || prewarm_.active || !gate_) return false;
  Viewport* vp = Viewport::of(this);
  if (!vp) return false;
  ConservatoryRoomLink* link = room();
  Camera* cam = vp->camera();
  prewarm_ = PrewarmState();
  prewarm_.active = true;
  // The counter lives outside PrewarmState, so clearing the state doesn't rewind it. A coroutine
  // left over from an earlier prewarm then holds a serial that no longer matches.
  prewarm_.serial = ++prewarm_serial_;
  prewarm_.stereo = vp->use_xr() && cam;
  prewarm_.viewport_camera = cam;
  // Recorded before the mask and environment are changed below and in pose_study_render();
  // finish_study_render() puts both back.
  if (cam) {
    prewarm_.camera_mask = cam->cull_mask();
    prewarm_.camera_environment = cam->environment();
  }
  // In stereo the study is drawn through the viewer's own viewport and camera, so the portal's
  // transform and the viewport's settings must be restored afterwards. Otherwise a small offscreen
  // viewport with its own camera does the drawing.
  if (prewarm_.stereo) {
    prewarm_.target = vp;
    prewarm_.portal_before = global_transform();
    if (Node* garden = room_node_ ? room_node_->find_child("MoonlitGarden") : nullptr) {
      for (Node* c : garden->children()) {
        if (auto* batch = dynamic_cast<MultiMeshInstance*>(c)) batch->set_extra_cull_margin(40.0f);
      }
    }
    if (link) {
      if (std::unique_ptr<Node3D> shield = link->warmup_shield(STUDIO_LAYER)) prewarm_.shield = add_child(std::move(shield));
    }
    apply_study_quality();
    prewarm_.render_camera = cam;
  } else {
    // Showing the room for the offscreen camera would also show it on the main view, so the
    // viewer's camera loses the room's layers until the recorded mask returns.
    if (cam && link) cam->set_cull_mask(cam->cull_mask() & ~link->room_layers());
    auto target = std::make_unique<Viewport>("PrewarmView");
    target->set_size(Vec2i(PREWARM_SIZE, PREWARM_SIZE));
    target->set_disable_2d(true);
    (void)target->set_msaa(2);
    target->positional_shadow_atlas_size = 1024;
    target->set_update_mode(Viewport::UpdateMode::Always);
    Viewport* offscreen = add_child(std::move(target));
    auto eye = std::make_unique<Camera>("PrewarmCamera");
    (void)eye->set_near_far(CONSERVATORY_NEAR, CONSERVATORY_FAR);
    eye->set_fov(90.0f);
    Camera* render_camera = offscreen->add_child(std::move(eye));
    render_camera->make_current();
    prewarm_.offscreen = offscreen;
    prewarm_.target = offscreen;
    prewarm_.render_camera = render_camera;
  }
  // In stereo this is the viewer's camera itself, which sees nothing but the studio layer until
  // the prewarm is finished.
  if (Camera* rc = prewarm_.render_camera.get()) rc->set_cull_mask(STUDIO_LAYER);
  gate_->hide();
  gate_->set_portal_open(1.0f);
  if (room_node_) room_node_->show();
  show();
  return true;
}

// Pass 0 stands before the door (z -0.45) with the clip on and the preview environment; pass 1
// stands behind it (z 0.35) with the clip off and the room's own environment. Together they draw
// the materials in both forms.
void ConservatoryPortal::pose_study_render(int pass) {
  const bool preview = pass == 0;
  apply_portal_clip(preview);
  Camera* rc = prewarm_.render_camera.get();
  ConservatoryRoomLink* link = room();
  if (rc) rc->set_environment(preview ? preview_environment() : (link ? link->environment() : nullptr));
  const Vec3 eye = preview ? Vec3(0.0f, 1.55f, -0.45f) : Vec3(0.0f, 1.55f, 0.35f);
  if (prewarm_.stereo) {
    if (Viewport* vp = prewarm_.target.get()) {
      vp->set_transparent_background(preview && viewport_record_ && viewport_record_->transparent);
    }
    if (rc) {
      // The head stays where it is and the portal moves to it, placed so that the portal-space eye
      // lands on the head. With an unrotated head at (2, 1.6, 3) and eye (0, 1.55, -0.45), the
      // turned eye is (0, 1.55, 0.45) and the portal's origin becomes (2, 0.05, 2.55); adding the
      // two gives the head again.
      const Transform3D head = rc->global_transform();
      const Basis turned = head.basis * kHalfTurn;
      set_global_transform(Transform3D(turned, head.origin - turned * eye));
    }
  } else if (rc) {
    rc->look_at_from_position(to_global(eye), to_global(Vec3(0.0f, 1.2f, table_center.y)));
  }
}

Task<bool> ConservatoryPortal::run_study_render(std::uint64_t serial) {
  // The portal may be freed while this coroutine waits. After each wait, self is checked before
  // any member is touched, and no further wait lies between that check and the uses below.
  Ref<ConservatoryPortal> self(this);
  int draws[2] = {0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    pose_study_render(pass);
    Viewport* target = prewarm_.target.get();
    if (!target) co_return false;
    // On the renderer's end of frame rather than the target's own signal:
    // an abort frees the offscreen target, whose signal would then never
    // come. Resuming there, the next pass is posed before the next frame.
    const std::uint64_t drawn = target->frames_drawn();
    RenderServer& renderer = RenderServer::of(*tree());
    for (;;) {
      co_await renderer.frame_post_draw;
      ConservatoryPortal* me = self.get();
      // A prewarm that was ended or replaced meanwhile must not be finished from here, since its
      // state is gone or belongs to a newer run.
      if (!me || !me->prewarm_.active || me->prewarm_.serial != serial || !me->prewarm_.target.get()) co_return false;
      if (me->prewarm_.target->frames_drawn() > drawn) break;
    }
    draws[pass] = RenderServer::of(*tree()).backend().view_counts(prewarm_.target->id()).draw_calls;
  }
  // Copied first because finish_study_render() clears the state.
  const bool stereo = prewarm_.stereo;
  finish_study_render();
  log::line("CONSERVATORY_PREWARM", "stereo=%s preview_draws=%d room_draws=%d", stereo ? "true" : "false", draws[0],
            draws[1]);
  co_return true;
}

void ConservatoryPortal::finish_study_render() {
  // Makes a second call harmless: the recorded values are put back once only.
  if (!prewarm_.active) return;
  hide();
  if (Camera* cam = prewarm_.viewport_camera.get()) {
    cam->set_cull_mask(prewarm_.camera_mask);
    cam->set_environment(prewarm_.camera_environment);
  }
  if (prewarm_.stereo) {
    if (Node* garden = room_node_ ? room_node_->find_child("MoonlitGarden") : nullptr) {
      for (Node* c : garden->children()) {
        if (auto* batch = dynamic_cast<MultiMeshInstance*>(c)) batch->set_extra_cull_margin(0.0f);
      }
    }
    if (Node3D* shield = prewarm_.shield.get()) shield->free_now();
    set_global_transform(prewarm_.portal_before);
    restore_viewport();
  } else if (Viewport* offscreen = prewarm_.offscreen.get()) {
    offscreen->free_now();
  }
  // Cleared only after every recorded node and value above has been used.
  prewarm_ = PrewarmState();
  if (room_node_) room_node_->hide();
  if (gate_) {
    gate_->set_portal_open(initial_opening);
    gate_->show();
  }
  sync_portal_clip();
}

// ---- Eyepiece fit ---------------------------------------------------------------------------

void ConservatoryPortal::fit_eyepiece(float delta) {
  MicroscopeDiveLink* dive = microscope_transition();
  if (!dive || !dive->has_head_pose()) {
    stable_clock_ = 0.0f;
    return;
  }
  Vec3 eye = eye_world();
  if (headset_viewer()) {
    Node3D* node = room_node_.get();
    const float y = node ? node->to_local(eye).y : eye.y;
    if (y < 0.95f || y > 2.25f) {
      stable_clock_ = 0.0f;
      return;
    }
    // Compared with the height at the start of the hold, not with the last frame, so slow drift
    // also restarts it: from 1.60, 1.62 still holds but 1.63 begins a new hold.
    if (stable_clock_ <= 0.0f || std::fabs(y - held_height_) > 0.025f) {
      held_height_ = y;
      stable_clock_ = 0.0f;
    }
    // The cap keeps one long frame from passing as a steady hold: at 0.05 a frame, 0.14 takes
    // three frames.
    stable_clock_ += std::min(delta, 0.05f);
    if (stable_clock_ >= 0.14f - 1e-6f) standing_height_ = std::max(standing_height_, held_height_);
    // No steady height yet, so the fit stays pending for a later frame.
    if (standing_height_ <= 0.0f) return;
    // Takes the height alone and sets it on the room's vertical axis, so leaning sideways or
    // forwards doesn't shift the fit.
    eye = node ? node->to_global(Vec3(0.0f, standing_height_, 0.0f)) : Vec3(0.0f, standing_height_, 0.0f);
  }
  if (fit_pending_) {
    dive->fit_to_eye(eye);
    fit_pending_ = false;
  }
}

// ---- Lesson ----------------------------------------------------------------------------------

void ConservatoryPortal::set_lesson_mode() {
  Node3D* node = room_node_.get();
  // Without a room or folio this is null, and look_at_folio() then does nothing.
  folio_ = node ? dynamic_cast<Node3D*>(node->find_descendant("OpenFolio")) : nullptr;
  reset_lesson();
  ConservatoryRoomLink* link = room();
  Node3D* muse = link ? link->muse() : nullptr;
  if (!muse) return;
  muse->set_process_mode(student_enabled() ? ProcessMode::Disabled : ProcessMode::Inherit);
  if (student_enabled()) {
    if (auto* voice = dynamic_cast<SoundPlayer3D*>(muse->find_child("TeachingVoice"))) voice->stop();
  }
}

void ConservatoryPortal::reset_lesson() {
  page_clock_ = 0.0f;
  focus_clock_ = 0.0f;
}

void ConservatoryPortal::look_at_folio(float dt) {
  Node3D* folio = folio_.get();
  if (!folio || !folio->is_visible_in_tree() || !camera_.get()) return;
  const Vec3 v = folio->to_global(Vec3(0.055f, 0.034f, 0.0f)) - eye_world();
  const float len = length(v);
  // Reading means the page lies over 0.12 below the eye, nearer than 1.55, and within about 15
  // degrees of the gaze (cosine 0.966). The length is tested before the division, so a zero vector
  // is never divided.
  const bool reading = v.y < -0.12f && len < 1.55f && len > 0.0f && dot(v / len, normalized(gaze_world())) > 0.966f;
  // The gaze must be unbroken; one frame away starts the hold again.
  page_clock_ = reading ? page_clock_ + dt : 0.0f;
  // Fires once per lesson, because tick_lesson() stops calling here when the clock has reached
  // PAGE_HOLD, until reset_lesson().
  if (page_clock_ >= PAGE_HOLD) folio_in_view.emit();
}

void ConservatoryPortal::tick_lesson(float delta) {
  MicroscopeDiveLink* dive = microscope_transition();
  if (!dive || dive->is_transitioning() || dive->is_in_living_scale()) return;
  const float dt = std::min(delta, 0.1f);
  // The folio beat can only come before the focus beat; once focus has been held, the page is no
  // longer watched.
  if (page_clock_ < PAGE_HOLD && focus_clock_ < FOCUS_HOLD) look_at_folio(dt);
  const float clarity = dive->focus() * dive->alignment();
  const bool looking = dive->phase() == MicroscopeDiveLink::Phase::Approaching;
  const float p = focus_clock_;
  if (p < FOCUS_HOLD) {
    // Gaining focus needs clarity above 0.7, while the wait for the question is only disturbed
    // below 0.25, so small wavering between the two doesn't matter.
    focus_clock_ = (looking && clarity > 0.7f) ? p + dt : 0.0f;
    if (focus_clock_ >= FOCUS_HOLD - 1e-6f) {
      // Lifts a sum that rounding left just short of the hold, so that the next tick takes the
      // later branches and the signal isn't sent twice.
      focus_clock_ = std::max(focus_clock_, FOCUS_HOLD);
      nucleus_in_focus.emit();
    }
  } else if (p < QUESTION_AT && (!looking || clarity < 0.25f)) {
    // While the wearer looks away the clock runs on but stops 0.5 before the question, at 2.73 of
    // 3.23: from 2.70 a step of 0.1 gives 2.73. A clock already beyond that, say 3.0, stays put.
    // The question thus waits for the wearer to look again.
    focus_clock_ = std::min(p + dt, std::max(p, QUESTION_AT - 0.5f));
  } else {
    focus_clock_ = p + dt;
    // Testing both sides of the step sends the question only on the tick that crosses the mark.
    if (p < QUESTION_AT && focus_clock_ >= QUESTION_AT) student_question.emit();
  }
}

// ---- Spoken phrases ----------------------------------------------------------------------------

bool ConservatoryPortal::handle_voice(const std::string& transcript) {
  if (!gate_ || !inside()) return false;
  const std::string phrase = trimmed_lower(transcript);
  if (microscopic_visible_) {
    // Tested before the leaving phrases, so "go back again" restarts the flight.
    if (has_any(phrase, {"replay", "restart", "again"})) {
      if (MicroscopeDiveLink* dive = microscope_transition()) dive->restart_flight();
      return true;
    }
    if (has_any(phrase, {"exit", "leave", "go back"})) {
      exit_studio();
      return true;
    }
    return false;
  }
  // The answer is that of the dive itself, so a recognised phrase can still return false.
  if (has_any(phrase, {"take me inside", "enter the cell", "look inside", "look through the microscope", "dive in",
                       "go inside"}))
    return enter_microscopic_world();
  if (has_any(phrase, {"split it open", "split the cell"})) {
    split_open();
    return true;
  }
  return false;
}

}  // namespace orv::shell
