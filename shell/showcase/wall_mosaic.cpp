/*
 * Runs the apps wall: it builds a card per tile, blooms the cards into their slots, pulls one out
 * for inspection, returns it, and finally folds the wall away and frees itself. Each transition
 * builds a WallMotion whose tracks pose and fade cards, and its end callback opens the next state.
 * One motion runs at a time, so starting another replaces it. The flags interactive_, closing_ and
 * pulled_ decide what input, hover and the reported stage may do in between. The tiles must be
 * given through setup before the node enters the tree, because the cards are built once at that
 * point.
 */
#include "shell/showcase/wall_mosaic.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/basis.h"
#include "engine/math/quat.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/core/foley.h"
#include "shell/core/pointer_view.h"
#include "shell/core/scene_view.h"
#include "shell/showcase/wall_pictures.h"
#include "shell/showcase/wall_place.h"

namespace orv::shell {

namespace {

double cubic_out(double u) { return 1.0 - std::pow(1.0 - u, 3.0); }

wall::CardPose lerp_pose(const wall::CardPose& a, const wall::CardPose& b, float pos, float rot, float scale) {
  wall::CardPose p;
  p.position = a.position + (b.position - a.position) * pos;
  p.rotation = a.rotation.slerp(b.rotation, rot);
  p.scale = a.scale + (b.scale - a.scale) * scale;
  return p;
}

}  // namespace

WallMosaic::WallMosaic() : Node3D("WallMosaic") {
  set_process(true);
  set_physics_process(true);
}
WallMosaic::~WallMosaic() = default;

void WallMosaic::setup(std::vector<WallTile> tiles, const Transform3D& pose, std::string room_id) {
  manifest_ = std::move(tiles);
  room_id_ = std::move(room_id);
  set_transform(pose);
  set_name("WallMosaic");
}

std::optional<RayHit> WallMosaic::wall_hit(SceneTree& tree, const Vec3& from, const Vec3& to) {
  return wall::wall_hit(TreeWallSight(tree), from, to);
}

Vec3 WallMosaic::clear_wall_position(SceneTree& tree, const Vec3& head, const Vec3& target) {
  return wall::clear_wall_position(TreeWallSight(tree), head, target);
}

// The order of tests matters. Closing outranks everything, and a running motion is asked before
// pulled_, since pulled_ is already set while the tile is still on its way out.
WallMosaic::Stage WallMosaic::stage() const {
  if (closing_) return Stage::Folding;
  if (!bloom_started_) return Stage::WaitingForPictures;
  if (motion_) return motion_stage_;
  if (pulled_) return Stage::Inspecting;
  return interactive_ ? Stage::Idle : motion_stage_;
}

// The wall keeps ownership of the returned card. A pointer to a pill of the pulled tile is dead
// after free_pills.
WallCard* WallMosaic::card(const std::string& key) const {
  for (const auto& t : tiles_)
    if (t->key() == key) return t.get();
  for (const auto& c : controls_)
    if (c->key() == key) return c.get();
  return nullptr;
}

Node* WallMosaic::camera() const {
  const Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}

void WallMosaic::cue(const char* key) {
  if (SceneView* scene = SceneView::of(tree()))
    if (Foley* foley = scene->foley()) foley->cue(key);
}

// ---- Building ----------------------------------------------------------------------------

void WallMosaic::_enter_tree() {
  // Entering the tree again must neither build the cards twice nor connect the pointer signals a
  // second time.
  if (built_) return;
  built_ = true;
  ad_ = tree()->os().has_feature("pcvr_ad");
  if (PointerView* pointer = PointerView::of(tree())) {
    pointer->pinch_phase_changed.connect(this, [this](PinchPhase phase, Hand hand, std::string id) {
      pinch_phase(phase, hand, id);
    });
    pointer->pinch_started.connect(this, [this](Hand hand) { pinch_started(hand); });
    if (Node3D* home = pointer->home_sheet(); home && ad_)
      home->visibility_changed.connect(this, [this] { home_changed(); });
  }
  build();
}

void WallMosaic::_exit_tree() {
  if (pictures_) pictures_->wait_for_decodes();
}

void WallMosaic::build() {
  phone_ = wall::phone_layout(manifest_);
  const Vec2 size = phone_ ? wall::PHONE_SIZE : wall::TILE_SIZE;
  const float radius = phone_ ? 0.012f : 0.016f;
  const std::vector<wall::TilePlace> places = wall::place_tiles(manifest_);
  for (std::size_t i = 0; i < manifest_.size(); ++i) {
    WallCard::Look look;
    // The key and the place in tiles_ follow the manifest index, not the slot, so a tile exchanged
    // with the hero keeps its identity.
    look.key = "tile/" + std::to_string(i);
    look.caption = places[i].caption;
    look.size = size;
    look.radius = radius;
    look.phone = phone_;
    auto card = std::make_unique<WallCard>(*this, look, SHADER, ad_);
    card->opens_sites = manifest_[i].opens_sites;
    const Vec2 point = wall::slot_point(places[i].slot, phone_);
    card->slot = Vec3(point.x, point.y, 0.0f);
    card->slot_pose = wall::slot_pose(point);
    card->slot.z = card->slot_pose.origin.z;
    card->launch_pose = wall::launch_pose(point, card->slot_pose, phone_, ad_);
    if (ad_ && phone_ && card->material())
      card->material()->set_parameter("reveal_side", point.x > 0.0f ? 1.0f : (point.x < 0.0f ? -1.0f : 0.0f));
    // Cards begin at their launch pose and invisible; bloom_tile starts from exactly this state.
    card->set_pose(card->launch_pose);
    card->set_opacity(0.0f);
    tiles_.push_back(std::move(card));
  }
  // The controls must exist before start_bloom, which fades in whatever controls_ holds at that
  // moment.
  if (!ad_) add_controls();
  pictures_ = std::make_unique<WallPictures>(*this);
  // Only the phone layout in ad_ mode, with a picture named for the first tile, holds the bloom
  // back, for at most 0.4 s. Otherwise it starts right here.
  const bool wait = ad_ && phone_ && !manifest_.empty() && !manifest_[0].image.empty();
  bloom_wait_ = wait ? 0.4 : 0.0;
  if (!wait) start_bloom();
}

// Puts a control on the wall or on a pulled tile's node, fully transparent and inactive. A
// positive tilt tips its face upward. controls_ owns the card, and the returned pointer is valid
// until it is erased from there.
WallCard* WallMosaic::add_control(Node3D& parent, const std::string& key, const std::string& caption, Vec2 size,
                                  CardStyle style, Vec3 at, float tilt_deg) {
  WallCard::Look look;
  look.key = key;
  look.caption = caption;
  look.size = size;
  look.radius = size.y * 0.5f;
  look.style = style;
  auto card = std::make_unique<WallCard>(parent, look, SHADER, ad_);
  Transform3D pose(Basis::from_axis_angle(Vec3(1, 0, 0), static_cast<float>(deg_to_rad(-tilt_deg))), at);
  card->slot = at;
  card->slot_pose = pose;
  card->set_pose(pose);
  card->set_opacity(0.0f);
  WallCard* raw = card.get();
  controls_.push_back(std::move(card));
  return raw;
}

void WallMosaic::add_controls() {
  float depth = 0.025f;
  if (const auto* cam = dynamic_cast<const Node3D*>(camera())) {
    const Transform3D wall = global_transform();
    // Measures how far the camera stands in front of the wall along the wall's normal. At 2.1 m
    // the controls come forward by 0.3; from 2.28 m on they stay at 0.48, and without a usable
    // camera at 0.025.
    const float ahead = glm::dot(cam->global_position() - wall.origin, normalized(wall.basis[2]));
    depth = std::clamp(ahead - 1.8f, 0.025f, 0.48f);
  }
  drag_bar_ = add_control(*this, "drag", "Move wall", Vec2(0.31f, 0.094f), CardStyle::MoveBar,
                          Vec3(-0.1f, wall::BAR_Y, depth), 13.0f);
  close_pill_ = add_control(*this, "close", "Close", Vec2(0.16f, 0.094f), CardStyle::Pill,
                            Vec3(0.175f, wall::BAR_Y, depth), 13.0f);
}

// ---- The per-frame step -------------------------------------------------------------------

std::string WallMosaic::target_under(Hand hand, bool gaze_for_right) const {
  const PointerView* pointer = PointerView::of(tree());
  if (!pointer) return "";
  const PointerHit& hit = gaze_for_right ? pointer->pointer_hit() : pointer->live_hit(hand);
  const Node* collider = hit.collider.get();
  return collider && collider->has_meta("thing_id") ? rec::as_string(collider->get_meta("thing_id")) : "";
}

// With input off or a drag running, both ids stay empty. A target id always begins with the
// prefix, so nothing matches and hovers ease out. In gaze mode only the right id is filled.
void WallMosaic::step_hover(double delta) {
  std::string right, left;
  if (interactive_ && !drag_) {
    const PointerView* pointer = PointerView::of(tree());
    if (pointer && pointer->mode() == PointerMode::Gaze) {
      right = target_under(Hand::Right, true);
    } else {
      right = target_under(Hand::Right, false);
      left = target_under(Hand::Left, false);
    }
  }
  auto targeted = [&](const WallCard& c) {
    const std::string id = c.target_id();
    return id == right || id == left;
  };
  for (const auto& t : tiles_) {
    // The pull motion sets this tile's hover itself; updating it here too would make the two
    // fight.
    if (t.get() == pulled_) continue;
    // update_hover stands first in the condition so that it runs for each tile, not just those
    // that open the sites. The sound plays once, when the hover arrives at 1.
    if (t->update_hover(targeted(*t), delta) && t->opens_sites)
      if (SceneView* scene = SceneView::of(tree()))
        if (Foley* foley = scene->foley()) foley->hover(-6.5f);
  }
  // A dragged control counts as targeted even though the ids are empty during a drag, so it stays
  // lit.
  for (const auto& c : controls_) c->update_hover(targeted(*c) || (drag_ && drag_->control == c.get()), delta);
}

void WallMosaic::_process(double delta) {
  step_motion(delta);
  step_hover(delta);
  // After a dismissal no more pictures are applied, and a bloom still waiting never starts.
  if (closing_) return;
  if (pictures_) pictures_->step();
  if (!bloom_started_) {
    bloom_wait_ = std::max(0.0, bloom_wait_ - delta);
    // The bloom starts early once every tile has its picture; otherwise the countdown releases it.
    const bool all = pictures_ && pictures_->textured_count() >= tiles_.size();
    if (bloom_wait_ <= 0.0 || all) {
      bloom_wait_ = 0.0;
      start_bloom();
    }
  }
}

void WallMosaic::_physics_process(double delta) {
  if (ad_) step_push(delta);
  step_drag(delta);
}

// ---- Motions ---------------------------------------------------------------------------------

void WallMosaic::start_motion(std::unique_ptr<WallMotion> motion) { motion_ = std::move(motion); }

void WallMosaic::step_motion(double delta) {
  if (!motion_) return;
  WallMotion* running = motion_.get();
  // If motion_ no longer holds the motion just stepped, its end is not run.
  if (!running->step(delta) || motion_.get() != running) return;
  // The callback is taken out and the motion cleared before the call, because the callback may
  // start a motion itself, as finish_pull does. Clearing afterwards would throw that new motion
  // away.
  auto end = running->take_end();
  motion_.reset();
  if (end) end();
}

// The start pose is read when the track is added, not when it first runs. The track holds a bare
// card pointer, so the card must outlive the motion.
void WallMosaic::move_card(WallMotion& m, WallCard* card, const Transform3D& to, double seconds) {
  const wall::CardPose from = wall::CardPose::of(card->pose());
  const wall::CardPose goal = wall::CardPose::of(to);
  m.add(0.0, seconds, [card, from, goal](double u) {
    const float e = static_cast<float>(cubic_out(u));
    card->set_pose(lerp_pose(from, goal, e, e, e).transform());
  });
}

void WallMosaic::fade_card(WallMotion& m, WallCard* card, float to, double seconds, double delay) {
  const float from = card->opacity();
  m.add(delay, seconds, [card, from, to](double u) { card->set_opacity(from + (to - from) * static_cast<float>(u)); });
}

// Tiles follow the spring, so they pass their slot slightly before settling; phones ease in
// without overshoot.
void WallMosaic::bloom_tile(WallMotion& m, WallCard* tile) {
  const wall::CardPose launch = wall::CardPose::of(tile->launch_pose);
  const wall::CardPose slot = wall::CardPose::of(tile->slot_pose);
  const bool phone = tile->phone();
  const bool ad = ad_;
  const double delay = wall::bloom_delay(Vec2(tile->slot.x, tile->slot.y), phone);
  m.add(delay, wall::BLOOM_TIME, [tile, launch, slot, phone, ad](double u) {
    const double t = smoothstep(0.0, 1.0, u);
    const double s = phone ? 1.0 - (1.0 - t) * (1.0 - t) : wall::spring_curve(u);
    const double turn = phone ? (ad ? t : s) : 1.0 - std::pow(1.0 - u, 3.0);
    // LAUNCH_SCALE and 0.38 add up to 1, so the tile lands at full size; change them together. The
    // added terms vanish at the end: at the spring's peak of about 1.04 the tile scale is also
    // about 1.04, while phones get a bump of up to 0.014 midway.
    double scale = wall::LAUNCH_SCALE + 0.38 * s;
    scale += phone ? 0.014 * std::sin(kPi * t) : 0.55 * std::max(s - 1.0, 0.0);
    wall::CardPose p;
    p.position = launch.position + (slot.position - launch.position) * static_cast<float>(s);
    // An arc toward the wearer that is 0 at both ends and 0.096 high at t = 0.5.
    if (phone && ad) p.position.z += static_cast<float>(0.096 * 4.0 * t * (1.0 - t));
    p.rotation = launch.rotation.slerp(slot.rotation, static_cast<float>(turn));
    p.scale = static_cast<float>(scale);
    tile->set_pose(p.transform());
    tile->set_opacity(smoothstep_as_float(0.0, 0.42, u));
    if (phone && tile->material()) tile->material()->set_parameter("bloom", static_cast<float>(u));
  });
}

void WallMosaic::start_bloom() {
  // Set first, so _process stops counting down and the bloom cannot start twice.
  bloom_started_ = true;
  cue("wall");
  interactive_ = false;
  auto m = std::make_unique<WallMotion>();
  for (const auto& t : tiles_) bloom_tile(*m, t.get());
  for (const auto& c : controls_) {
    c->set_active(false);
    fade_card(*m, c.get(), 1.0f, 0.26, 0.14);
  }
  // Cards become targets only when the last track has finished, so none can be pressed while still
  // flying.
  m->on_end([this] { enable_wall(); });
  motion_stage_ = Stage::Blooming;
  start_motion(std::move(m));
}

// The pills' nodes hang under the pulled tile, which lives on, so they must be freed explicitly.
// The node goes first because it is reached through the card that the next line destroys.
void WallMosaic::free_pills() {
  for (WallCard* pill : pills_) {
    if (Node3D* n = pill->node()) n->free_now();
    std::erase_if(controls_, [pill](const auto& c) { return c.get() == pill; });
  }
  pills_.clear();
}

// Ends both the bloom and the return. The pills go first, since they are in controls_ too and the
// loop below would otherwise make them active again.
void WallMosaic::enable_wall() {
  free_pills();
  for (const auto& c : controls_) c->set_active(true);
  for (const auto& t : tiles_) {
    t->set_active(true);
    t->set_elevated(0.0f);
    t->unfold_lift();
  }
  interactive_ = true;
}

// Cannot be undone: closing_ stays set, later calls do nothing, and the node frees itself when the
// motion ends. Tiles fold from wherever they are, so this can interrupt any other motion.
void WallMosaic::dismiss() {
  if (closing_) return;
  closing_ = true;
  interactive_ = false;
  pressed_ = {};
  drag_.reset();
  auto m = std::make_unique<WallMotion>();
  for (const auto& t : tiles_) {
    WallCard* tile = t.get();
    tile->set_active(false);
    const wall::CardPose from = wall::CardPose::of(tile->pose());
    const wall::CardPose to = wall::CardPose::of(tile->launch_pose);
    const float alpha = tile->opacity();
    m->add(0.0, wall::CLOSE_TIME, [tile, from, to, alpha](double u) {
      const float e = static_cast<float>(u * u * u);
      tile->set_pose(lerp_pose(from, to, e, e, e).transform());
      // Reaches 0 at about u = 0.89, so tiles are gone shortly before they arrive at the launch
      // pose.
      tile->set_opacity(alpha * (1.0f - std::min(1.0f, 1.12f * static_cast<float>(u))));
    });
  }
  for (const auto& c : controls_) {
    c->set_active(false);
    fade_card(*m, c.get(), 0.0f, 0.18);
  }
  m->on_end([this] { queue_free(); });
  motion_stage_ = Stage::Folding;
  start_motion(std::move(m));
}

// Does nothing without a camera or a tile, or once the wall is closing. The tile is brought in
// front of the wearer's current view and does not follow later head movement.
void WallMosaic::pull(WallCard* tile) {
  const auto* cam = dynamic_cast<const Node3D*>(camera());
  if (!cam || !tile || closing_) return;
  const Transform3D head = cam->global_transform().orthonormalized();
  const Vec3 view = normalized(-head.basis[2]);
  const float distance = tile->phone() ? wall::PHONE_INSPECT_DISTANCE : wall::INSPECT_DISTANCE;
  Transform3D target(head.basis, head.origin + view * distance);
  inspect_center_ = target.origin;
  // Rebuilds the basis with a level x axis, so a tilted head does not tilt the tile. Looking
  // almost straight up or down makes the cross product with the vertical collapse, so the head's
  // own basis is kept there.
  if (std::abs(head.basis[2].y) < 0.99f) {
    const Vec3 z = -view;
    const Vec3 x = normalized(glm::cross(Vec3(0, 1, 0), z));
    target.basis = Basis(x, glm::cross(z, x), z);
  }
  Transform3D local = global_transform().affine_inverse() * target;
  // Removes any scale the wall's transform brings in; the inspection scale is set just below.
  local.basis = local.basis.orthonormalized();
  wall::CardPose goal = wall::CardPose::of(local);
  goal.scale = tile->phone() ? wall::PHONE_INSPECT_SCALE : wall::INSPECT_SCALE;

  const Transform3D now = tile->pose();
  wall::CardPose start = wall::CardPose::of(now);
  // Moves the hover lift into the card's own pose, up to 0.025 along its normal. Lift and hover
  // must be read before clear_hover_state zeroes the lift, or the drawn tile would jump back as
  // the pull begins.
  start.position += now.basis * Vec3(0.0f, 0.0f, tile->lift());
  const float hover = tile->hover();

  cue("pull");
  pulled_ = tile;
  pressed_ = {};
  interactive_ = false;
  auto m = std::make_unique<WallMotion>();
  for (const auto& t : tiles_) t->set_active(false);
  tile->clear_hover_state();
  tile->set_pose(start.transform());
  m->add(0.0, wall::PULL_TIME, [tile, start, goal, hover](double u) {
    const float e = smoothstep_as_float(0.0, 1.0, u);
    tile->set_pose(lerp_pose(start, goal, e, e, e).transform());
    tile->set_hover(hover * (1.0f - smoothstep_as_float(0.0, 0.45, u)));
    tile->set_elevated(smoothstep_as_float(0.0, 0.65, u));
  });
  for (const auto& t : tiles_) {
    WallCard* other = t.get();
    if (other == tile) continue;
    other->set_elevated(0.0f);
    // Measured from the slot pose, not the current one, so a tile that has already receded does
    // not sink further.
    Transform3D back = other->slot_pose;
    back.origin.z += other->phone() ? wall::PHONE_RECEDE_Z : wall::RECEDE_Z;
    back.basis = back.basis.scaled_local(Vec3(wall::RECEDE_SCALE));
    move_card(*m, other, back, wall::PULL_TIME);
    fade_card(*m, other, other->phone() ? 0.0f : wall::RECEDE_ALPHA, wall::PULL_TIME);
  }
  for (const auto& c : controls_) {
    c->set_active(false);
    fade_card(*m, c.get(), 0.0f, 0.322);
  }
  m->on_end([this] { finish_pull(); });
  motion_stage_ = Stage::Pulling;
  start_motion(std::move(m));
}

void WallMosaic::finish_pull() {
  // The tile may have been released meanwhile, and pills that already exist must not be added a
  // second time.
  if (!pulled_ || !pills_.empty()) return;
  pulled_->set_active(true);
  interactive_ = true;
  if (ad_) return;
  // The pills are children of the tile's node, so they move and scale with it; the positions below
  // are in the tile's unscaled frame.
  Node3D& frame = *pulled_->node();
  const float half = pulled_->size().y * 0.5f;
  const float below = -half - 0.04f;
  if (pulled_->phone() && pulled_->opens_sites) {
    // The two pills together span a phone card's width: Back runs from -0.1365 to -0.0535 and the
    // sites pill from -0.0435 to 0.1365, with a gap of 0.01 between them.
    pills_.push_back(add_control(frame, "back", "Back", Vec2(0.083f, 0.05f), CardStyle::Pill,
                                 Vec3(-0.095f, below, 0.01f), 0.0f));
    pills_.push_back(add_control(frame, "sites", "Open 3D Sites", Vec2(0.18f, 0.05f), CardStyle::SitesPill,
                                 Vec3(0.0465f, below, 0.01f), 0.0f));
  } else {
    pills_.push_back(
        add_control(frame, "back", "Back", Vec2(0.112f, 0.05f), CardStyle::Pill, Vec3(0.0f, below, 0.01f), 0.0f));
  }
  pills_.push_back(add_control(frame, "move", "", Vec2(0.166f, 0.05f), CardStyle::MoveGrip,
                               Vec3(0.0f, half + 0.034f, 0.01f), 0.0f));
  auto m = std::make_unique<WallMotion>();
  // The pills can be pressed at once, while they are still fading in.
  for (WallCard* pill : pills_) {
    pill->set_active(true);
    fade_card(*m, pill, 1.0f, 0.14);
  }
  motion_stage_ = Stage::Inspecting;
  start_motion(std::move(m));
}

// Refused during a drag. pulled_ is cleared first, which hands the tile back to step_hover and
// ends the Inspecting stage. The pills only fade here; enable_wall frees them once the motion is
// over, so the fade tracks never hold a dead card.
void WallMosaic::return_to_wall() {
  if (!pulled_ || drag_ || closing_) return;
  WallCard* tile = pulled_;
  pulled_ = nullptr;
  pressed_ = {};
  interactive_ = false;
  auto m = std::make_unique<WallMotion>();
  for (WallCard* pill : pills_) {
    pill->set_active(false);
    fade_card(*m, pill, 0.0f, 0.12);
  }
  const wall::CardPose from = wall::CardPose::of(tile->pose());
  const wall::CardPose to = wall::CardPose::of(tile->slot_pose);
  m->add(0.0, wall::RETURN_TIME, [tile, from, to](double u) {
    const float e = smoothstep_as_float(0.0, 1.0, u);
    tile->set_pose(lerp_pose(from, to, e, e, e).transform());
    tile->set_elevated(1.0f - e);
  });
  for (const auto& t : tiles_) {
    t->set_active(false);
    if (t.get() == tile) continue;
    move_card(*m, t.get(), t->slot_pose, wall::RETURN_TIME);
    fade_card(*m, t.get(), 1.0f, wall::RETURN_TIME);
  }
  // Names the two lasting controls instead of looping over controls_, which also holds the pills
  // that are fading out.
  if (!ad_)
    for (WallCard* c : {drag_bar_, close_pill_})
      if (c) fade_card(*m, c, 1.0f, 0.322);
  m->on_end([this] { enable_wall(); });
  motion_stage_ = Stage::Returning;
  start_motion(std::move(m));
}

}  // namespace orv::shell
