/*
 * Runs an in-world menu sheet: it opens near a launcher choice, shows one tab at a time, follows a
 * hand that drags it and turns taps into actions. start() must come first, because it builds the
 * nodes that the rest relies on; from then on the launcher opens the sheet through bloom_action()
 * and the pointer feeds it through hit(), phase() and click(). Whatever changes the content ends
 * in rebuild(), which plans the page from scratch and then syncs the nodes to it. _process() runs
 * only while needed: it fades, moves the sheet, tracks hover and compares a snapshot of outside
 * state to decide on a rebuild. open_ flips at once, while alpha_ trails behind it, so a closed
 * sheet is still drawn until its fade ends.
 */
#include "shell/ui/home_sheet.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/input/input_event.h"
#include "engine/input/input_state.h"
#include "engine/math/scalar.h"
#include "engine/net/http_request.h"
#include "engine/physics/collision_object.h"
#include "engine/os/platform_services.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_field.h"
#include "engine/scene/view2d.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "shell/companion/companion.h"
#include "shell/core/link.h"
#include "shell/core/scene_view.h"
#include "shell/core/showcase_stage.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "shell/ui/bloom.h"

namespace orv::shell {

using namespace home;

namespace {

// Searches the tree by name on each call instead of caching, so the launcher may come and go; the
// result can be null and callers test it.
Bloom* launcher(SceneTree* tree) { return tree ? dynamic_cast<Bloom*>(tree->root()->find_descendant("Bloom")) : nullptr; }

// Turns a pointer target into a button key: the prefix followed by "tab:Room" gives "tab:Room". A
// target without the prefix gives "", which hover tracking takes as no candidate.
std::string without_prefix(const std::string& target) {
  return target.starts_with(PRIVATE_PREFIX) ? target.substr(PRIVATE_PREFIX.size()) : "";
}

Record vec(const Vec3& v) { return Record::array({v.x, v.y, v.z}); }

}  // namespace

HomeSheet::HomeSheet() : Node3D("HomeSheet") {}
HomeSheet::~HomeSheet() = default;

// These lookups run afresh on each call and give null outside the tree or when the singleton is
// absent, so test each result before use.
Room* HomeSheet::room() const { return tree() ? tree()->singleton<Room>() : nullptr; }
Link* HomeSheet::link() const { return tree() ? tree()->singleton<Link>() : nullptr; }
SceneView* HomeSheet::scene() const { return SceneView::of(tree()); }
Pointer* HomeSheet::pointer() const { return tree() ? tree()->singleton<Pointer>() : nullptr; }
Companion* HomeSheet::companion() const { return tree() ? tree()->singleton<Companion>() : nullptr; }

Camera* HomeSheet::camera() const {
  Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}

// ---- Start ----------------------------------------------------------------------------------

void HomeSheet::start(XRInterface* xr, PerfReadout* perf) {
  if (!tree()) return;
  xr_ = Ref<XRInterface>(xr);
  perf_ = Ref<PerfReadout>(perf);
  // The wiring below happens once; a second pass would add another request node and connect the
  // room and pointer signals twice.
  if (!started_) {
    started_ = true;
    set_top_level(true);
    read_settings();
    apply_hand_occlusion();
    sync_arm_occlusion();
    build_frame();
    // The tree owns the request node through add_child(); request_ only borrows it. A listing that
    // takes longer than 8 seconds times out.
    auto* request = add_child(std::make_unique<HttpRequest>("LayoutsRequest"));
    request->set_timeout_ms(8000);
    request->completed.connect(this, [this](const HttpResponse& r) { layouts_listed(r); });
    request_ = request;
    if (Room* r = room()) {
      // Seeded before connecting, so that the first state signal is compared with the real lock
      // state and not with the default false.
      was_locked_ = r->locked();
      r->state_changed.connect(this, [this](RoomState s) { on_room_state(s == RoomState::Locked); });
    }
    if (Pointer* p = pointer()) {
      p->set_home(this);
      p->keyboard_tapped.connect(this, [this](const std::string& target, Hand hand) { click(target, hand); });
    }
    // The sheet begins hidden and idle; start_step() turns processing back on when there is
    // something to animate.
    set_visible(false);
    set_process(false);
  }
  if (Bloom* bloom = launcher(tree())) bloom->set_home(this);
  follow_focus(xr);
}

void HomeSheet::follow_focus(XRInterface* xr) {
  if (!xr) {
    focused_ = true;
    if (!tree()->os().has_feature("android"))
      if (InputState* input = InputState::of(*tree()))
        input->input_event.connect(this, [this](InputEvent& e) { on_desktop_key(e); });
    return;
  }
  // The signals report only later changes, so the current session state has to be read here first.
  focused_ = xr->session_state() == SessionState::Focused;
  xr->session_focused.connect(this, [this] { focused_ = true; });
  // Losing focus closes the sheet, the launcher and a running probe as well, so nothing stays open
  // that the wearer can't operate.
  auto unfocus = [this] {
    focused_ = false;
    reset();
  };
  xr->session_visible.connect(this, unfocus);
  xr->session_stopping.connect(this, unfocus);
}

void HomeSheet::on_desktop_key(InputEvent& e) {
  // Releases and auto-repeats are ignored, so holding F4 down acts once.
  if (e.kind != InputEvent::Kind::Key || !e.pressed || e.echo || e.key != Key::F4) return;
  e.handled = true;
  if (open_) {
    dismiss();
    return;
  }
  if (!focused_) return;
  if (Bloom* bloom = launcher(tree())) bloom->toggle(camera(), tree()->now_ms());
}

// A change of the lock closes everything, since the actions on offer depend on it. A signal that
// leaves the lock as it was, say locked to locked, only disarms the forget confirmation and
// refreshes an open page.
void HomeSheet::on_room_state(bool locked_now) {
  if (locked_now != was_locked_) {
    was_locked_ = locked_now;
    reset();
    return;
  }
  disarm_forget();
  if (open_) rebuild();
}

void HomeSheet::reset() {
  dismiss();
  // dismiss() alone leaves a table probe running; it is stopped here.
  probe_.stop();
  if (Bloom* bloom = launcher(tree())) bloom->close();
}

void HomeSheet::_exit_tree() {
  // Leaving the tree does not go through dismiss(), so the readout's tools would stay shown if the
  // Tools tab was open.
  if (open_ && tab_ == Tab::Tools)
    if (PerfReadout* p = perf_.get()) p->set_tools_visible(false);
}

// ---- Opening and closing -------------------------------------------------------------------

bool HomeSheet::bloom_action(std::string_view key, const Transform3D& anchor, std::optional<Hand> /*hand*/) {
  // Before start() there is no frame, and rebuild() would dereference a null grab_area_.
  if (!started_) return false;
  if (std::string why = action_blocked(key); !why.empty()) {
    toast(why);
    return false;
  }
  if (key == "browser") return open_window("Browser");
  if (key == "companion") return toggle_companion();
  if (key == "fun") {
    SceneView* s = scene();
    if (!s) return false;
    s->set_creative_mode(!s->creative_mode());
    return true;
  }
  const std::optional<Tab> tab = bloom_tab(key);
  if (!tab) return false;
  Transform3D pose = anchor;
  // The sheet faces along its +Z axis, so this puts it 0.08 behind the anchor and 0.085 above it.
  // An unrotated anchor at (0, 1.2, -0.5) gives (0, 1.285, -0.58).
  pose.origin = anchor.origin + normalized(anchor.basis[2]) * -0.08f + Vec3(0.0f, 0.085f, 0.0f);
  set_global_transform(pose);
  // Must be set before show_tab(), because rebuild() returns at once while the sheet is closed.
  open_ = true;
  show_tab(*tab);
  set_visible(true);
  start_step();
  return true;
}

void HomeSheet::dismiss() {
  // Stands before the early return, so an armed forget is dropped even when the sheet is already
  // closed.
  disarm_forget();
  if (!open_) return;
  finish_alignment();
  open_ = false;
  end_drag();
  reset_grab_bar();
  if (PerfReadout* p = perf_.get()) p->set_tools_visible(false);
  pressed_.clear();
  hover_.clear();
  pending_hover_.clear();
  cancel_layouts();
  // The button nodes outlive the closing so they can fade out; they lose their collision layer and
  // go back to a resting spring meanwhile.
  for (auto& [key, b] : buttons_) {
    b.area->set_collision_layer(0);
    b.spring = SpringState();
    place_button(b);
  }
  // Closing only starts the fade: _process() hides the node once alpha_ reaches 0.
  start_step();
}

void HomeSheet::show_tab(Tab tab) {
  finish_alignment();
  cancel_layouts();
  pressed_.clear();
  hover_.clear();
  disarm_forget();
  tab_ = tab;
  if (PerfReadout* p = perf_.get()) p->set_tools_visible(tab == Tab::Tools);
  // A tab opens on its main page, so tapping the rail button of the current tab also leads back
  // from a sub-page.
  view_.clear();
  rebuild();
}

void HomeSheet::start_step() {
  stepping_ = true;
  set_process(true);
}

// ---- Rebuild ---------------------------------------------------------------------------------

Record HomeSheet::snapshot() const {
  // Holds the outside state the page depends on, as one value that can be compared whole. A
  // missing room is recorded as -1. Tab-specific values are added only for the tab shown, so a
  // change that matters to another tab causes no rebuild; Create adds none of its own.
  Record values = Record::array();
  const Room* r = room();
  const Link* l = link();
  values.push_back(r ? int(r->state()) : -1);
  values.push_back(l && l->scene_ready());
  values.push_back(l ? l->session() : "");
  values.push_back(r && r->provisional());
  if (tab_ == Tab::Room) room_values(values);
  if (tab_ == Tab::Display || tab_ == Tab::Input || tab_ == Tab::Tools) settings_values(values);
  return values;
}

void HomeSheet::rebuild() {
  if (!open_) return;
  snapshot_ = snapshot();
  if (tree()) next_compare_ = tree()->now_ms() + COMPARE_MS;
  page_ = SheetPage();
  // Tab(i) ties the order of TABS to the order of the enum; reordering one without the other would
  // highlight the wrong rail button.
  for (std::size_t i = 0; i < TABS.size(); ++i) {
    ButtonPlan rail = SheetPage::control("tab:" + std::string(TABS[i]), std::string(TABS[i]), ButtonStyle::Rail,
                                         Tab(i) == tab_);
    // Rows are 58 apart and 46 high, leaving gaps of 12: the third tab (i = 2) starts at y = 32 +
    // 116 = 148 and ends at 194.
    rail.rect = {10.0f, 32.0f + 58.0f * float(i), 112.0f, 46.0f};
    rail.icon = std::string(TABS[i]);
    // The cast to unsigned char matters, as tolower() is undefined for negative char values.
    std::transform(rail.icon.begin(), rail.icon.end(), rail.icon.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    page_.add(std::move(rail));
  }
  ButtonPlan close = SheetPage::control("close", "", ButtonStyle::Close);
  close.rect = {452.0f, 18.0f, 38.0f, 38.0f};
  close.icon = "close";
  page_.add(std::move(close));
  switch (tab_) {
    case Tab::Create: list_create(page_); break;
    case Tab::Room: list_room(page_); break;
    case Tab::Display: list_display(page_); break;
    case Tab::Input: list_input(page_); break;
    case Tab::Tools: list_tools(page_); break;
  }
  // hit() passes over the bar while its layer is 0.
  grab_area_->set_collision_layer(Pointer::SESSION_UI_LAYER);
  sync_wells();
  sync_buttons();
  sync_title_and_captions();
  // step_fade() applies the alpha only when it changes, so on a fully shown sheet the nodes just
  // synced get it from this call.
  apply_fade();
}

// ---- Per frame ------------------------------------------------------------------------------

void HomeSheet::_process(double delta) {
  if (!stepping_) return;
  // A running probe keeps the steps going even when the sheet is closed and fully faded.
  if (!open_ && alpha_ <= 0.0f && !probe_.running()) {
    set_visible(false);
    stepping_ = false;
    set_process(false);
    return;
  }
  step_table_probe();
  step_fade(delta);
  if (!open_) {
    if (alpha_ <= 0.0f) {
      set_visible(false);
      if (!probe_.running()) {
        stepping_ = false;
        set_process(false);
      }
    }
    return;
  }
  expire_forget();
  if (tree()->now_ms() >= next_compare_) {
    next_compare_ = tree()->now_ms() + COMPARE_MS;
    // Catches changes that come without a signal, such as the link getting a session, at most once
    // per COMPARE_MS.
    if (snapshot() != snapshot_) rebuild();
  }
  step_drag(delta);
  update_hover(delta);
}

void HomeSheet::step_fade(double delta) {
  const float before = alpha_;
  if (open_)
    alpha_ = std::min(1.0f, alpha_ + float(delta / FADE_IN_SECONDS));
  else
    alpha_ = std::max(0.0f, alpha_ - float(delta / FADE_OUT_SECONDS));
  if (alpha_ != before) apply_fade();
}

void HomeSheet::update_hover(double delta) {
  const Pointer* p = pointer();
  const std::string candidate = p ? without_prefix(p->hit_target(p->pointer_hit())) : "";
  const std::int64_t now = tree()->now_ms();
  if (candidate != pending_hover_) {
    pending_hover_ = candidate;
    pending_since_ = now;
  }
  // A candidate becomes the hover only after staying unchanged for HOVER_MS, so a ray sweeping
  // across buttons doesn't flicker or tick. The same delay applies to leaving a button.
  if (pending_hover_ != hover_ && now - pending_since_ >= HOVER_MS) {
    hover_ = pending_hover_;
    if (buttons_.contains(hover_)) play_ui_sound(UiSound::Tick);
  }
  spring_buttons(delta);
  spring_grab_bar(delta);
}

void HomeSheet::play_ui_sound(UiSound sound) {
  if (!tree()) return;
  if (sound == UiSound::Tick)
    Spatial::play_ui_sound(ui_player_, Spatial::glass_tick_stream(*tree()), TICK_DB);
  else
    Spatial::play_ui_sound(ui_player_, Spatial::glass_select_stream(*tree()), SELECT_DB);
}

// ---- Hit test and pinch phases ---------------------------------------------------------------

PointerHit HomeSheet::hit(const AimRay& aim) {
  if (!open_ || !aim || !is_inside_tree()) return PointerHit();
  const Transform3D g = global_transform();
  const Vec3 face = normalized(g.basis[2]);
  // Drops rays that come from behind or run parallel to the sheet. It also makes the divisor in
  // the grab bar test below strictly negative.
  if (dot(aim.direction, face) >= 0.0f) return PointerHit();
  Area* best = nullptr;
  Vec3 point{0.0f};
  float best_d2 = 0.0f;
  for (auto& [key, b] : buttons_) {
    const std::optional<Vec3> at = Spatial::hit_body(b.body, aim, Pointer::RAY_RANGE);
    if (!at) continue;
    const float d2 = length_squared(*at - aim.origin);
    if (!best || d2 < best_d2) {
      best = b.area;
      point = *at;
      best_d2 = d2;
    }
  }
  if (grab_area_->collision_layer() != 0) {
    const Transform3D bar = grab_area_->global_transform();
    const float along = dot(aim.direction, face);
    // The bar is tested by arithmetic: the ray meets the plane through the bar's origin, and that
    // point is taken into the bar's own space. The accepted area, 0.24 by 0.054, is far larger
    // than the visible bar of 0.118 by 0.0058.
    const float t = dot(bar.origin - aim.origin, face) / along;
    const Vec3 at = aim.origin + aim.direction * t;
    const Vec3 local = bar.affine_inverse().xform(at);
    const bool inside = Spatial::contains(Vec2(local.x, local.y), GRAB_BAR_HIT_SIZE, GRAB_BAR_HIT_SIZE.y * 0.5f);
    // t counts as a distance here, both for the range and against the nearest button, which holds
    // for a ray direction of unit length.
    if (t >= 0.0f && t <= Pointer::RAY_RANGE && (!best || t * t < best_d2) && inside) {
      best = grab_area_;
      point = at;
    }
  }
  if (!best) return PointerHit();
  PointerHit out;
  out.collider = Ref<Node>(best);
  out.position = point;
  out.normal = face;
  out.rid = best->body_id();
  out.present = true;
  return out;
}

void HomeSheet::phase(PinchPhase phase, Hand hand, const std::string& target) {
  const std::string move = std::string(PRIVATE_PREFIX) + "move";
  if (phase == PinchPhase::Down && target == move && open_) {
    pressed_ = "move";
    // While one hand drags, a press on the bar by the other hand does not take the drag over.
    if (!drag_) start_drag(hand);
    return;
  }
  // Only the dragging hand can end the drag; phases of the other hand fall through and touch just
  // pressed_.
  if (drag_ && drag_->hand == hand && phase != PinchPhase::Down) {
    end_drag();
    pressed_.clear();
    return;
  }
  if (phase == PinchPhase::Down && open_ && target.starts_with(PRIVATE_PREFIX))
    pressed_ = without_prefix(target);
  else
    pressed_.clear();
}

// ---- The window drag -------------------------------------------------------------------------

void HomeSheet::start_drag(Hand hand) {
  Pointer* p = pointer();
  if (!p) return;
  const PointerHit& press = p->pinch_hit();
  const Vec3 bar_point = press ? press.position : grab_area_->global_transform().origin;
  const Vec3 normal = normalized(global_transform().basis[2]);
  Drag d;
  d.hand = hand;
  d.normal = normal;
  d.start = global_transform().origin;
  // With a tracked pinch the hand's own travel moves the sheet, scaled by a gain. Otherwise the
  // drag follows the point where the live ray crosses the plane through the pressed point, at gain
  // 1.
  if (std::optional<Vec3> pinch = p->physical_pinch_position(hand)) {
    d.physical = true;
    d.point = *pinch;
    d.gain = p->hand_gain(bar_point, *pinch);
  } else {
    const AimRay& ray = p->live_ray(hand);
    const float along = ray ? dot(ray.direction, normal) : 0.0f;
    // A missing ray or one nearly parallel to the plane has no usable meeting point, so no drag
    // begins.
    if (std::abs(along) < 1e-6f) return;
    const float t = dot(bar_point - ray.origin, normal) / along;
    if (t < 0.0f) return;
    d.point = ray.origin + ray.direction * t;
    d.gain = 1.0;
  }
  drag_ = d;
  // The plane passes through the bar point; keep it for the frame's meeting.
  drag_plane_ = bar_point;
  // Keeps the pinch that moves the sheet from also counting as a tap.
  p->reject_tap(hand);
  if (Room* r = room(); r && r->locked()) (void)p->claim_drag(d.physical, true);
}

void HomeSheet::step_drag(double delta) {
  if (!drag_) return;
  Pointer* p = pointer();
  // The pinch is polled every frame too, so the drag ends even if no release reaches phase().
  if (!p || !p->pinch_pressed(drag_->hand)) {
    end_drag();
    pressed_.clear();
    return;
  }
  std::optional<Vec3> current;
  if (drag_->physical) {
    current = p->physical_pinch_position(drag_->hand);
  } else {
    const AimRay& ray = p->live_ray(drag_->hand);
    const float along = ray ? dot(ray.direction, drag_->normal) : 0.0f;
    if (std::abs(along) > 1e-6f) {
      const float t = dot(drag_plane_ - ray.origin, drag_->normal) / along;
      if (t >= 0.0f) current = ray.origin + ray.direction * t;
    }
  }
  // Without a point this frame, the sheet rests where it is and the drag stays alive until
  // tracking returns.
  if (!current) return;
  // The offset is measured from the pose at the start of the drag, not added up frame by frame, so
  // errors don't accumulate. The sheet then covers only part of the way to the target each frame.
  const Vec3 target = drag_->start + PointerView::gained_offset(*current - drag_->point, drag_->normal, drag_->gain);
  Transform3D g = global_transform();
  g.origin = g.origin + (target - g.origin) * float(PointerView::drag_alpha(delta));
  if (const Camera* cam = camera()) {
    Vec3 to_head = cam->global_transform().origin - g.origin;
    // Dropping the height keeps the sheet upright, so it turns about the vertical only. The length
    // test below skips a head almost straight above or below, which gives no direction.
    to_head.y = 0.0f;
    if (length_squared(to_head) > 0.001f) {
      // looking_at() aims -Z, so the negated vector turns the +Z face to the wearer: with the head
      // at (0, 1.6, 0) and the sheet at (0, 1.2, -1), it looks along (0, 0, -1).
      const Basis facing = Basis::looking_at(-normalized(to_head));
      // Covers 16% of the remaining turn at 0.016 s; the cap stops a frame longer than 0.1 s from
      // overshooting.
      g.basis = g.basis.slerp(facing, float(std::min(10.0 * delta, 1.0)));
    }
  }
  set_global_transform(g);
}

void HomeSheet::end_drag() { drag_.reset(); }

// ---- Taps ----------------------------------------------------------------------------------------

void HomeSheet::click(const std::string& target, Hand hand) {
  // Checked before open_, since the quote stage can be closed while the sheet is not open.
  if (target == std::string(PRIVATE_PREFIX) + "quote_close") {
    if (StageRegistry* stages = StageRegistry::of(tree())) stages->close(stage_name::QUOTE);
    return;
  }
  if (!open_ || !target.starts_with(PRIVATE_PREFIX)) return;
  std::string key = without_prefix(target);
  if (key == "tab:Diagnostics") key = "tab:Tools";
  // Ignores a tap on a button that a rebuild has removed in the meantime.
  if (!buttons_.contains(key)) return;
  play_ui_sound(UiSound::Select);
  // A tap on any other button withdraws an armed forget, and the rebuild makes the page show that,
  // even if the tapped action then proves blocked.
  if (key != "forget_mesh" && forget_.active()) {
    disarm_forget();
    rebuild();
  }
  if (std::string why = action_blocked(key); !why.empty()) {
    toast(why);
    return;
  }
  dispatch_key(key, hand);
}

void HomeSheet::dispatch_key(const std::string& key, Hand hand) {
  if (key.starts_with("tab:")) {
    if (std::optional<Tab> t = tab_named(key.substr(4))) show_tab(*t);
    return;
  }
  if (key == "close") {
    dismiss();
    return;
  }
  // These prefixes and "tab:" contain a colon too, so they must be sorted out before the general
  // colon test, which sends the rest to the settings.
  if (key.starts_with("primitive:") || key.starts_with("layout:")) {
    (void)act_create(key, hand);
    return;
  }
  if (key.find(':') != std::string::npos) {
    (void)act_settings(key);
    return;
  }
  // A plain key has no owner in its name, so the open tab decides which handler gets it.
  switch (tab_) {
    case Tab::Create: (void)act_create(key, hand); break;
    case Tab::Room: (void)act_room(key, hand); break;
    default: (void)act_settings(key); break;
  }
}

// ---- Blocking and events ---------------------------------------------------------------------------

Conditions HomeSheet::conditions() const {
  Conditions c;
  const Room* r = room();
  const Link* l = link();
  const Companion* comp = companion();
  // A missing singleton reads as false, so an absent room counts as not locked and an absent link
  // as not ready.
  c.locked = r && r->locked();
  c.scene_ready = l && l->scene_ready();
  c.session = l && !l->session().empty();
  c.companion_on = comp && comp->enabled();
  c.terminal_configured = !terminal_url_.empty();
  return c;
}

std::string HomeSheet::action_blocked(std::string_view key) const { return home::action_blocked(key, conditions()); }

void HomeSheet::toast(const std::string& text) const {
  if (SceneView* s = scene()) s->toast(text, TOAST_SECONDS);
}

bool HomeSheet::send_app_event(const std::string& name, const Record& data) {
  const Conditions c = conditions();
  Link* l = link();
  if (!l || !c.locked || !c.scene_ready) {
    toast(ROOM_LOADING);
    return false;
  }
  l->send_event(Record{{"ev", "app"}, {"app", "shell:home"}, {"name", name}, {"data", data}});
  return true;
}

bool HomeSheet::send_menu_say(const std::string& text) {
  Link* l = link();
  if (!l || l->session().empty() || !l->scene_ready()) {
    toast(NEEDS_HUB);
    return false;
  }
  const Camera* cam = camera();
  const Room* r = room();
  if (!cam || !r) return false;
  const Transform3D head = cam->global_transform();
  // The camera looks along its -Z axis. Origin and direction are then converted to room space for
  // the event, while the cast below works in world space.
  const Vec3 forward = normalized(-head.basis[2]);
  const Vec3 o = r->world_to_room(head.origin);
  const Vec3 d = r->direction_to_room(forward);
  // Stays null when there is no pointer or the gaze meets nothing; the event is sent all the same.
  Record hit = nullptr;
  if (Pointer* p = pointer()) {
    const PointerHit h = p->cast(head.origin, forward, true);
    if (h && h.collider) {
      RayHit ray_hit;
      ray_hit.collider = dynamic_cast<CollisionObject*>(h.collider.get());
      ray_hit.position = h.position;
      // A hit without a normal is taken as lying on a level surface, facing up.
      ray_hit.normal = h.normal.value_or(Vec3(0.0f, 1.0f, 0.0f));
      ray_hit.body = h.rid;
      hit = r->hit_record(ray_hit);
    }
  }
  const Record ray{{"o", vec(o)}, {"d", vec(d)}};
  Record gaze{{"ray", ray}, {"hit", hit}};
  // The command goes out as a finished utterance, with the head's gaze as its ray. The microsecond
  // clock in the id tells repeated taps of the same entry apart.
  Record say{{"ev", "say"},
             {"final", true},
             // The connection's opaque id stands for the session: the session
             // token is a credential and never goes into an event.
             {"utterance", "menu:" + l->connection_id() + ":" + std::to_string(tree()->now_us())},
             {"text", text},
             {"target", nullptr},
             {"ray", Record{{"o", vec(o)}, {"d", vec(d)}, {"placementGaze", gaze}}},
             {"focused", scene() ? scene()->focused_panel() : Record(nullptr)}};
  l->send_event(say);
  return true;
}

bool HomeSheet::open_window(const std::string& action) {
  const Conditions c = conditions();
  // In a locked room with its scene ready, the window is requested as an app event with a
  // lower-case name, "Browser" becoming "browser". Otherwise a session window is opened directly.
  if (c.locked && c.scene_ready) {
    std::string name = action;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return send_app_event(name, nullptr);
  }
  SceneView* s = scene();
  // Every action other than "Browser" gets the terminal address.
  const std::string url = action == "Browser" ? "about:blank" : terminal_url_;
  if (s && s->open_session_window(action, url)) return true;
  toast(WINDOW_FAILED);
  return false;
}

bool HomeSheet::toggle_companion() {
  Companion* comp = companion();
  // The toast covers both a missing companion and a failed save.
  if (!comp || comp->set_enabled(!comp->enabled()) != Error::Ok) {
    toast("Could not save Companion setting");
    return false;
  }
  return true;
}

bool HomeSheet::typing() const {
  SceneTree* t = tree();
  if (!t) return false;
  // The platform's own keyboard; a platform without one never shows it.
  const SystemKeyboard* system = PlatformServices::of(*t).system_keyboard();
  const bool system_shown = system && system->height() > 0;
  // A shown system keyboard is not enough by itself: here an editable field of the flat view must
  // hold the focus, or else the focused window is asked below.
  if (system_shown) {
    const auto* flat = dynamic_cast<const View2D*>(Viewport::of(t->root()));
    const auto* field = flat ? dynamic_cast<const TextField*>(flat->focus_owner()) : nullptr;
    if (field && field->is_editable()) return true;
  }
  const SceneView* s = scene();
  const SceneWindow* panel = s ? s->get_focused_panel() : nullptr;
  if (!panel || !panel->page_visible()) return false;
  if (panel->shell_keyboard_visible()) return true;
  // Focused text in the window needs a visible keyboard as well: the system's, or the panel's
  // native one where it doesn't support the address input method.
  return panel->text_focused() && (system_shown || (!panel->address_ime_supported() && panel->native_ime_visible()));
}

}  // namespace orv::shell
