// The window: its record, start, hit areas, sizes, visibility, layout, the
// per-frame callback and the chrome's state. Focus, typing and the address
// bar are in window_focus.cpp; what it shows (backends, open outcomes, page
// states, navigation) is in ar_panel_content.cpp.
#include "shell/panels/ar_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/render/render_backend.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_view.h"
#include "shell/panels/native_scenes.h"
#include "shell/panels/token.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/window_drag.h"
#include "shell/panels/window_pointing.h"

namespace orv::shell {

namespace {

// Thickness in metres of both hit boxes, and also how far the outer box is set back, so the two
// lie face to face without overlapping.
constexpr float kHitDepth = 0.002f;

// The grip is added on both sides of each axis: a window 0.6 m wide with a 0.05 m grip gets a box
// 0.7 m wide.
Shape grip_box(Vec2 size, float grip) { return Shape::box(Vec3(size.x + 2 * grip, size.y + 2 * grip, kHitDepth)); }

// "%g" drops trailing zeros, so 30 and 2.5 with "m" read "30 x 2.5 m".
std::string size_text(double w, double h, const char* unit) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g x %g %s", w, h, unit);
  return buf;
}

}  // namespace

int ARPanel::view_side_of(const SceneTree* tree) {
  const RenderBackend* backend = tree ? tree->service<RenderBackend>() : nullptr;
  return backend ? backend->max_view_side() : RenderBackend::kCommonViewSide;
}

// The fallback squares the side in 64 bits, so a large side cannot overflow an int, and then caps
// the result at the pixel budget.
std::int64_t ARPanel::view_pixels_of(const SceneTree* tree) {
  const RenderBackend* backend = tree ? tree->service<RenderBackend>() : nullptr;
  if (backend) return backend->max_view_pixels();
  const std::int64_t side = RenderBackend::kCommonViewSide;
  return std::min(side * side, RenderBackend::kViewPixelBudget);
}

// The longest side is fitted first and the pixel bound is applied to that result. The tree may be
// null, in which case both limits are the common ones.
Vec2i ARPanel::fit_content(double width, double height, const SceneTree* tree, int min_side) {
  return fit_pixels(fit_side(width, height, view_side_of(tree), min_side), view_pixels_of(tree), min_side);
}

// With a view side of 4096 the limits are 4096 * 10 / 1600 = 25.6 m and 40960 px. Metres are
// tested first, so a thing that passes both limits is refused with the message in metres.
std::string ARPanel::size_refusal(const HubThing& thing, int view_side) {
  // Past these the page would be drawn with less than a tenth of its
  // pixels; a renderer that asks a driver for more crashes or shows nothing.
  const double side_m = double(view_side) * MAX_DOWNSCALE / CSS_PIXELS_PER_METRE;
  const double side_px = double(view_side) * MAX_DOWNSCALE;
  char limit[96];
  if (const std::optional<Vec2> size = thing.panel_size(); size && std::max(size->x, size->y) > side_m) {
    std::snprintf(limit, sizeof limit, "%g m", side_m);
    return "window too large: " + size_text(size->x, size->y, "m") + "; this renderer draws windows up to " + limit +
           " a side";
  }
  if (thing.px && std::max((*thing.px)[0], (*thing.px)[1]) > side_px) {
    std::snprintf(limit, sizeof limit, "%g px", side_px);
    return "window too large: " + size_text((*thing.px)[0], (*thing.px)[1], "px") +
           "; this renderer draws windows up to " + limit + " a side";
  }
  return "";
}

ARPanel::ARPanel()
    : Node3D("ARPanel"),
      pointing_(std::make_unique<WindowPointing>(*this)),
      drag_(std::make_unique<WindowDrag>(*this)) {}

// Content still held when the window is freed is ended through destroy() before the unique_ptrs
// release it, the card ahead of the producer.
ARPanel::~ARPanel() {
  if (status_card_) status_card_->destroy();
  if (producer_) producer_->destroy();
}

// Every refusal comes before the first assignment, which is what leaves the window unchanged on
// false. Native content is looked up in the scenes given by set_native_scenes, so that call has to
// come first.
bool ARPanel::setup(const HubThing& thing) {
  if (!thing.fields.content) return false;
  const PanelContent& content = *thing.fields.content;
  if (content.type == "native") {
    if (!native_scenes_ || !native_scenes_->has(content.scene)) return false;
  } else if (content.type != "web") {
    return false;
  }
  id_ = thing.id;
  set_visible(!thing.fields.hidden.value_or(false));
  minimized_ = thing.fields.minimized.value_or(false);
  if (thing.fields.size) size_m_ = *thing.fields.size;
  title_ = thing.fields.title.value_or(id_);
  content_ = content;
  // home() is the tree given by set_home while the window is outside one, so the renderer's own
  // limits apply only if it was set before. A record of 800.7 x 600.2 becomes 800 x 600. Without
  // "px", surface_hint_ stays zero, which web_surface_size reads as "no hint".
  if (thing.px) {
    // Fractions of a pixel are cut off, and a size the renderer cannot draw
    // shrinks whole to one it can.
    px_ = fit_content(std::floor((*thing.px)[0]), std::floor((*thing.px)[1]), home());
    surface_hint_ = px_;
  }
  return true;
}

// The drag is cancelled first because that puts back the size from the drag's start; done later,
// it would overwrite the size set here. Fields missing from the changes keep their values.
bool ARPanel::patch(const ThingFields& changes) {
  cancel_grab();
  if (changes.size) size_m_ = *changes.size;
  if (changes.title) title_ = *changes.title;
  if (changes.hidden) set_visible(!*changes.hidden);
  if (changes.minimized) minimized_ = *changes.minimized;
  // A new title counts too, since refresh_visibility passes it on to the token.
  if (changes.hidden || changes.minimized || changes.title) refresh_visibility();
  lay_out();
  return true;
}

bool ARPanel::page_visible() const { return !minimized_ && is_visible_in_tree(); }

// Outside a tree, or in a tree without a room, a window that is not session-local cannot be worked
// with.
bool ARPanel::can_interact() const {
  if (session_local_) return true;
  const RoomView* room = RoomView::of(tree());
  return room && room->locked();
}

const Node3D* ARPanel::space() const {
  if (session_local_) return parent_3d();
  const RoomView* room = RoomView::of(tree());
  return room ? &room->frame_node() : nullptr;
}

std::vector<SurfaceFace> ARPanel::surfaces() const {
  const RoomView* room = session_local_ ? nullptr : RoomView::of(tree());
  return room ? room->surfaces() : std::vector<SurfaceFace>();
}

// Content of 0.6 x 0.4 m asks for 960 x 640 pixels before the renderer's limits are applied.
Vec2i ARPanel::web_viewport_size() const {
  // In doubles: a float side near its range overflows at 1600 a metre.
  const Vec2 c = content_size();
  const double ppm = CSS_PIXELS_PER_METRE;
  return fit_content(double(c.x) * ppm, double(c.y) * ppm, home(), 2);
}

Vec2i ARPanel::web_surface_size() const { return surface_hint_.x > 0 ? surface_hint_ : web_viewport_size(); }

std::optional<Vec2> ARPanel::hit(const Vec3& origin, const Vec3& direction, bool captured) const {
  const ARProducer* p = producer_.get();
  if (!page_visible() || !p || !open_error_.empty()) return std::nullopt;
  // The ray is taken into the window's own space, where the page is the plane z = 0. The direction
  // is not normalised, so t stays valid under a scaled transform.
  const Transform3D inv = global_transform().affine_inverse();
  const Vec3 o = inv * origin;
  const Vec3 d = inv.basis * direction;
  // A ray almost parallel to the page would divide by nearly zero, and a negative t below means
  // the page lies behind the origin.
  if (std::abs(d.z) < 1e-6f) return std::nullopt;
  const float t = -o.z / d.z;
  if (t < 0.0f) return std::nullopt;
  const Vec3 at = o + d * t - content_center();
  const Vec2 size = p->content_size();
  if (!captured && (std::abs(at.x) > size.x * 0.5f || std::abs(at.y) > size.y * 0.5f)) return std::nullopt;
  // On a 0.6 x 0.4 m page the point (0.15, 0.1) gives u = 0.75 and v = 0.25, as v runs down while
  // y runs up. A captured point at x = 0.45 would give 1.25 and is held at 1.
  return glm::clamp(Vec2(at.x / size.x + 0.5f, 0.5f - at.y / size.y), Vec2(0.0f), Vec2(1.0f));
}

// ---- Start and end ----------------------------------------------------------------------

void ARPanel::_enter_tree() {
  // This runs at each entry, to match the disconnect in _exit_tree. What follows the started_
  // check runs once, or a second entry would add another set of hit areas and another frame.
  pointing_->connect();
  if (started_) return;
  started_ = true;
  if (!native_scenes_ && content_.type == "native") native_scenes_ = &NativeScenes::of(*tree());
  // Must come first: apply_hit_layers skips areas that do not exist yet, and the next step uses
  // the frame_ made here.
  build_hit_areas();
  apply_hit_layers();
  frame_->build_strip(this, content_.type == "web");
  set_focused(false);
  open_address(content_.url);
  bind_display();
  lay_out();
  refresh_visibility();
  refresh_tick();
  if (RoomView* room = RoomView::of(tree())) room->state_changed.connect(this, [this](RoomState) { refresh_keyboard(); });
  connect_keyboard_presses();
}

void ARPanel::build_hit_areas() {
  auto area = std::make_unique<Area>("Area");
  // A zero mask means the area looks for nothing itself; it is there to be found by the pointer.
  // Its layer is left to apply_hit_layers.
  area->set_collision_mask(0);
  area->set_meta("thing_id", id_);
  area->set_meta("window_frame", true);
  area->add_shape(grip_box(size_m_, Frame::DIRECT_GRIP));
  area_ = add_child(std::move(area));
  auto outer = std::make_unique<GripArea>("OuterArea");
  outer->set_collision_mask(0);
  outer->set_meta("thing_id", id_);
  outer->set_meta("window_frame", true);
  outer->add_shape(grip_box(size_m_, Frame::OUTER_GRIP));
  // Set behind the inner area, so a ray from the front meets the inner box first wherever the two
  // overlap, and the outer one only answers in the wider rim.
  outer->set_position(Vec3(0.0f, 0.0f, -kHitDepth));
  outer_area_ = add_child(std::move(outer));
  outer_area_->set_meta("window_strip", outer_area_->id());
  frame_ = add_child(std::make_unique<Frame>());
}

// The producer goes last because the touch cancel before it still has to reach the page.
void ARPanel::_exit_tree() {
  pointing_->close_grab_lines("cancel");
  pointing_->disconnect();
  hide_address_ime();
  // The page hears the end of a press that will never be released on it.
  if (producer_) cancel_touch(true);
  drop_status_card();
  destroy_producer();
}

// ---- Visibility and layout -------------------------------------------------------------------

void ARPanel::_visibility_changed() {
  // A parent shown or hidden: a live page follows at the end of the frame.
  if (!started_ || !producer_ || !producer_->is_live_web() || !tree()) return;
  // The window may be freed or leave the tree before the deferred call runs, so it holds a Ref and
  // checks both.
  Ref<ARPanel> self(this);
  tree()->call_deferred(this, [self] {
    if (self && self->is_inside_tree()) self->refresh_visibility();
  });
}

void ARPanel::refresh_visibility() {
  const bool showing = page_visible();
  apply_hit_layers();
  if (frame_) frame_->set_page_showing(showing);
  // The token is made the first time it is needed and then kept. A window set up as minimized gets
  // it from the call in _enter_tree, once started_ is true.
  if (minimized_ && !token_ && started_) token_ = add_child(std::make_unique<Token>(this));
  // Tests is_visible() and not page_visible(), which is false for every minimized window and would
  // keep the token hidden.
  if (token_) token_->show_token(is_visible() && minimized_, title_.empty() ? id_ : title_);
  if (producer_) producer_->visibility_changed();
  if (!showing) pointing_->forget();
  refresh_keyboard();
  refresh_frame();
}

// Layer 0 takes both areas out of the pointer's reach without removing them.
void ARPanel::apply_hit_layers() {
  const std::uint32_t layer = (page_visible() && !failed_temporarily_) ? hit_layer() : 0;
  if (area_) area_->set_collision_layer(layer);
  if (outer_area_) outer_area_->set_collision_layer(layer);
}

// Without commit the pieces are placed for the new size but the page and the card keep their pixel
// viewports. Native content keeps its pixel size either way. Parts not built yet are skipped, so
// patch may call this before the window has started.
void ARPanel::lay_out(bool commit) {
  if (area_) {
    if (auto* s = area_->shape_node(0)) s->set_shape(grip_box(size_m_, Frame::DIRECT_GRIP));
  }
  if (outer_area_) {
    if (auto* s = outer_area_->shape_node(0)) s->set_shape(grip_box(size_m_, Frame::OUTER_GRIP));
  }
  if (producer_) {
    producer_->layout();
    if (commit && content_.type == "web") producer_->resize_viewport(web_viewport_size());
  }
  if (status_card_) {
    if (commit) status_card_->resize_viewport(web_viewport_size());
    status_card_->layout();
  }
  if (frame_) frame_->layout(size_m_);
  lay_out_keyboard();
}

// Per-frame processing is on only while one of these needs it, so whatever starts such work has to
// call this again.
void ARPanel::refresh_tick() {
  set_process(drag_->active() || pointing_->needs_tick() || (producer_ && producer_->needs_tick()) ||
              (editing_address_ && address_ime_supported()));
}

void ARPanel::_process(double delta) {
  if (producer_ && producer_->needs_tick()) producer_->tick();
  if (editing_address_ && address_ime_supported()) poll_address_ime();
  // A room window stops being worked with when the room is lost.
  if (!can_interact()) cancel_grab();
  drag_->step(delta);
  pointing_->tick();
  // Evaluated after the steps above, so the frame that finishes the last piece of work also
  // switches processing off.
  refresh_tick();
}

void ARPanel::show_failed_temporarily() {
  // The flag stays set, so a later refresh_visibility cannot give the areas their layer back.
  failed_temporarily_ = true;
  apply_hit_layers();
  if (SceneTree* t = tree()) t->create_timer(FAILED_LIFE_MS, this, [this](Timer*) { queue_free(); });
}

// ---- Moving and resizing ---------------------------------------------------------------------

void ARPanel::begin_grab(const std::string& kind, Hand hand) {
  // Any kind other than "resize" and "close" is taken as a move.
  const DragKind k = kind == "resize" ? DragKind::Resize : kind == "close" ? DragKind::Close : DragKind::Move;
  const PointerView* pointer = PointerView::of(tree());
  drag_->set_grab_hand(hand);
  // Without a pointer the window's own position stands in for the head's.
  drag_->begin(k, Vec3(0.0f), pointer ? pointer->head_position() : global_position(), Vec2i(0, 0));
}

bool ARPanel::grab_in_progress() const { return drag_->active(); }

std::string ARPanel::grab_kind() const { return drag_kind_name(drag_->kind()); }

// Returns at once when no drag is active, so patch and the per-frame callback can call it
// unconditionally.
void ARPanel::cancel_grab() {
  if (!drag_->active()) return;
  drag_->finish(true);
  if (PointerView* pointer = PointerView::of(tree())) pointer->cancel_drag(id_);
}

void ARPanel::cancel_touch(bool send_cancel) { pointing_->cancel_touch(send_cancel); }

// ---- Pointing --------------------------------------------------------------------------------

void ARPanel::phase(PinchPhase phase, Hand hand, const std::string& target) {
  // Presses aimed at another window are dropped before the signal, so listeners hear only of this
  // one.
  if (target != id_) return;
  press_phase.emit(phase, hand);
  pointing_->phase(phase, hand, target);
}

void ARPanel::click(PinchPhase phase, Hand hand, const std::string& target) {
  if (target != id_) return;
  press_click.emit(phase, hand);
  pointing_->click(phase, hand, target);
}

SurfacePoint ARPanel::pointer_surface(const PointerHit& hit, const AimRay& aim) const {
  return pointing_->pointer_surface(hit, aim);
}

bool ARPanel::is_bottom_grab_ray(const Vec3& origin, const Vec3& direction) const {
  return pointing_->is_bottom_grab_ray(origin, direction);
}

bool ARPanel::covers_menu_ray(const Node* collider, const Vec3& from, const Vec3& point) const {
  return pointing_->covers_menu_ray(collider, from, point);
}

void ARPanel::set_frame_hover(const AimRay& aim, bool snapped, std::optional<Hand> hand) {
  pointing_->set_frame_hover(aim, snapped, hand);
}

// ---- Chrome state --------------------------------------------------------------------------

void ARPanel::refresh_frame() { pointing_->refresh_frame(); }

std::string ARPanel::shown_address() const { return web_url_ == BLANK_URL ? std::string() : web_url_; }

void ARPanel::scroll(int dy) {
  // The hit test below also fails for a minimized or hidden window and after a failed open, so
  // none of those scroll.
  if (status_card_ || !producer_) return;
  const PointerView* pointer = PointerView::of(tree());
  const AimRay ray = pointer ? pointer->ray() : AimRay();
  if (!ray || !hit(ray.origin, ray.direction)) return;
  producer_->scroll(dy);
}

}  // namespace orv::shell
