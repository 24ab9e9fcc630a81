/*
 * Runs a room-wide code-rain mode as one scene node, from start to the moment the room is given
 * back. make constructs it and setup fixes origin, heading, floor, table and couch before the node
 * enters the tree, because _ready and the build steps read them. The pieces are then built at once
 * or one a frame, and _process moves timeline_ between 0 and 1. apply_phase turns that number into
 * wave and blackout values and writes them to the room's material and to backdrops_, the shared
 * list of the mode's own materials. Ball builds, rips, voice commands and the study hang off the
 * same frame step. cancel and _exit_tree both end in restore_room.
 */
#include "shell/showcase/matrix_mode.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/math/scalar_float.h"
#include "engine/physics/physics_world.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_nodes.h"
#include "engine/math/scalar.h"
#include "engine/scene/light.h"
#include "engine/scene/skeleton3d.h"
#include "engine/audio/sound_player.h"
#include "shell/core/foley.h"
#include "shell/core/globe_view.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_view.h"
#include "shell/core/voice_view.h"
#include "shell/core/scene_view.h"
#include "shell/core/showcase_host.h"
#include "shell/core/hand_cutouts.h"
#include "shell/showcase/waterfall/figure.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/studio_room.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/ad_student.h"
#include "shell/showcase/matrix_lounge.h"
#include "shell/showcase/matrix_rips.h"
#include "shell/showcase/matrix_tesseract.h"
#include "shell/showcase/matrix_voice.h"
#include "shell/showcase/matrix_zipper.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/verith_hologram.h"

namespace orv::shell {

namespace {

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A finite 3-vector from an op's "origin" ([x, y, z] or {"x", "y", "z"}).
std::optional<Vec3> origin_of(const Record& op) {
  // An array must hold exactly three numbers, while an object may carry other keys as well. A
  // missing or non-numeric component gives no origin at all, never a partly filled one. The finite
  // check comes after narrowing to float, since a double such as 1e39 is finite but becomes
  // infinity as a float.
  const Record* o = rec::find(op, "origin");
  if (!o) return std::nullopt;
  std::optional<double> c[3];
  auto number = [](const Record& v) { return rec::is_number(v) ? std::optional<double>(rec::to_double(v)) : std::nullopt; };
  if (o->is_array() && o->size() == 3) {
    for (int i = 0; i < 3; ++i) c[i] = number((*o)[std::size_t(i)]);
  } else if (o->is_object()) {
    const char* keys[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
      if (const Record* v = rec::find(*o, keys[i])) c[i] = number(*v);
  }
  if (!c[0] || !c[1] || !c[2]) return std::nullopt;
  const Vec3 v{float(*c[0]), float(*c[1]), float(*c[2])};
  return finite(v) ? std::optional<Vec3>(v) : std::nullopt;
}

// Sets a uniform as the material's program declares it: the lounge's stream
// program takes its flags as floats, its heading as a 3-vector and its oval
// point with a weight.
bool put(ShaderMaterial& m, std::string_view name, const ShaderValue& value) {
  // The declared type decides the conversion: true becomes 1.0 for a float, a heading (0.6, 0.8)
  // becomes (0.6, 0, 0.8) for a 3-vector, and a point gets w = 1 for a 4-vector. Other pairs pass
  // through unchanged. A name the program does not declare returns false and sets nothing, so
  // callers can offer one uniform to a mixed list of materials.
  const Shader* shader = m.shader().get();
  const ShaderUniform* u = shader ? shader->find_uniform(name) : nullptr;
  if (!u) return false;
  if (u->type == ShaderType::Float)
    if (const bool* b = std::get_if<bool>(&value)) return Geometry::set_uniform(m, name, *b ? 1.0f : 0.0f);
  if (u->type == ShaderType::Vec3)
    if (const Vec2* h = std::get_if<Vec2>(&value)) return Geometry::set_uniform(m, name, Vec3(h->x, 0.0f, h->y));
  if (u->type == ShaderType::Vec4)
    if (const Vec3* p = std::get_if<Vec3>(&value)) return Geometry::set_uniform(m, name, Vec4(*p, 1.0f));
  return Geometry::set_uniform(m, name, value);
}

// The shared pieces every mode of a run draws with.
struct Shared {
  std::string root;
  std::shared_ptr<Shader> dome;
  std::shared_ptr<MultiMesh> letters;
};
Shared& shared_for(const SceneTree& tree) {
  // One static record serves every mode in the process and is keyed by the package folder. When
  // the folder changes, the dome shader is loaded again and the letters are dropped, so nothing
  // from the former package is drawn.
  static Shared s;
  const std::string root = tree.paths().package_dir();
  if (s.root != root) s = Shared{root, matrix_wave::dome_shader(root), nullptr};
  return s;
}

}  // namespace

std::shared_ptr<MultiMesh> MatrixMode::shared_table_letters(const SceneTree& tree) {
  Shared& s = shared_for(tree);
  // The mesh is made at the first request and kept in the shared record, so later modes with the
  // same package folder reuse it.
  if (!s.letters) s.letters = matrix_wave::table_letter_mesh();
  return s.letters;
}

std::shared_ptr<Shader> MatrixMode::shared_dome_shader(const SceneTree& tree) { return shared_for(tree).dome; }

// ---- Prepared parts ------------------------------------------------------------

MatrixPrepared::MatrixPrepared(MatrixHands::Variant hands_variant) : Node3D(NODE_NAME) {
  // The holder stays hidden while its pieces wait. MatrixMode finds it by NODE_NAME under the
  // guide and takes the pieces out one at a time, setting each pointer to null as it does, so a
  // null pointer here means the piece is already taken.
  hide();
  hands = make_child<MatrixHands>(hands_variant);
  pull = make_child<MatrixZipper>();
  lounge = make_child<MatrixLounge>();
  ball = make_child<GravityCore>();
}

// ---- Construction ----------------------------------------------------------------

MatrixMode::MatrixMode(VerithHologram* guide, MatrixHands::Variant hands_variant) : Node3D("MatrixMode") {
  // The mode takes ownership of the guide. One with a parent is detached first, so that the tree
  // and own_guide_ never both own it; one without a parent is adopted from the raw pointer, so the
  // caller must not delete it. A guide already queued for deletion is left alone and a new one is
  // made.
  if (guide && !guide->is_queued_for_deletion()) {
    if (Node* parent = guide->parent()) {
      std::unique_ptr<Node> detached = parent->remove_child(guide);
      own_guide_.reset(static_cast<VerithHologram*>(detached.release()));
    } else {
      own_guide_.reset(guide);
    }
    // A guide the shell parked idle runs again with the mode.
    own_guide_->set_process_mode(ProcessMode::Inherit);
  } else {
    own_guide_ = std::make_unique<VerithHologram>();
  }
  verith = own_guide_.get();
  // Hands and zipper are moved over now, because setup already places the zipper. The lounge and
  // the ball stay in the holder until place_lounge and replace_ball need them.
  if (auto* prepared = dynamic_cast<MatrixPrepared*>(verith->find_child(MatrixPrepared::NODE_NAME))) {
    // Prepared hands are used only when their variant matches the one asked for. Otherwise they
    // stay with the holder and a new set is made below.
    if (prepared->hands && prepared->hands->variant() == hands_variant) {
      own_hands_.reset(static_cast<MatrixHands*>(prepared->remove_child(prepared->hands).release()));
      prepared->hands = nullptr;
    }
    if (prepared->pull) {
      own_zipper_.reset(static_cast<MatrixZipper*>(prepared->remove_child(prepared->pull).release()));
      prepared->pull = nullptr;
    }
    prepared_ = Ref<MatrixPrepared>(prepared);
  }
  if (!own_hands_) own_hands_ = std::make_unique<MatrixHands>(hands_variant);
  if (!own_zipper_) own_zipper_ = std::make_unique<MatrixZipper>();
  // These raw pointers outlive the unique_ptrs: add_arms and add_zipper move the owners into the
  // tree, and the rest of the mode keeps using the pointers.
  matrix_hands = own_hands_.get();
  zipper = own_zipper_.get();
}

MatrixMode::~MatrixMode() = default;

XROrigin* MatrixMode::xr_origin() const { return xr_origin_.get(); }
// Null as soon as restore_room has let go of the room, so a late call cannot paint a room that was
// already given back.
RoomMeshFeedback* MatrixMode::feedback() const { return feedback_held_ ? feedback_.get() : nullptr; }
// The zipper takes pinches once it stands in the mode.
PointerZipper* MatrixMode::pointer_zipper() const { return building() ? nullptr : zipper; }

bool MatrixMode::advert() const { return tree() && tree()->os().has_feature("pcvr_ad"); }

bool MatrixMode::legacy_from_environment(const SceneTree& tree) {
  // Case and surrounding spaces do not matter, so " Legacy " counts. Any other value, or none,
  // leaves the conservatory in place.
  return text::lower_ascii(text::trim(tree.os().env_or(STUDIO_VARIABLE, ""))) == "legacy";
}

std::shared_ptr<ShaderMaterial> MatrixMode::room_material() const {
  RoomMeshFeedback* fb = feedback();
  return fb ? fb->matrix_material() : nullptr;
}

std::unique_ptr<MatrixMode> MatrixMode::make(const FunModeStart& start) {
  // The tree is reached through the feedback node because the mode itself is not in a tree yet.
  // With no feedback the arms fall back to the Reach variant.
  const SceneTree* t = start.feedback ? start.feedback->tree() : nullptr;
  const MatrixHands::Variant arms = t ? MatrixHands::default_variant(*t) : MatrixHands::Variant::Reach;
  auto made = std::make_unique<MatrixMode>(dynamic_cast<VerithHologram*>(start.guide), arms);
  made->build_in_steps = start.build_in_steps;
  made->setup(start.feedback, start.head, start.floor, origin_of(start.origin));
  // The study behind the zipper: the creative studio in the legacy variant,
  // else the conservatory, which wears the mode's glyph arms.
  MatrixMode* mode = made.get();
  made->take_prewarmed_study = start.take_prewarmed_study;
  // The lambda is stored in the mode it points to, so the raw pointer does not outlive its target.
  // It reads use_legacy_studio when the study is made, not here, and so sees what setup or a
  // caller has set by then.
  made->make_study = [mode]() -> std::unique_ptr<Node3D> {
    if (mode->use_legacy_studio) return std::make_unique<PortalStudy>(std::make_unique<StudioRoom>());
    auto conservatory = std::make_unique<ConservatoryPortal>();
    conservatory->tracked_hands = mode->matrix_hands;
    return std::make_unique<PortalStudy>(std::move(conservatory));
  };
  return made;
}

void MatrixMode::setup(RoomMeshFeedback* feedback, const Transform3D& head, const Plane& floor,
                       std::optional<Vec3> origin) {
  // Must run before the node enters the tree. The wave starts at the given origin if it is finite,
  // else at the head; approach_ is the head in both cases, because place_guide passes it on as the
  // side the wearer comes from.
  feedback_ = Ref<RoomMeshFeedback>(feedback);
  feedback_held_ = feedback != nullptr;
  origin_ = origin && finite(*origin) ? *origin : head.origin;
  heading_ = matrix_wave::heading(head.basis);
  approach_ = head.origin;
  floor_ = floor;
  SceneTree* t = feedback ? feedback->tree() : nullptr;
  // The environment can only switch the legacy studio on. A flag set beforehand stays set.
  if (!use_legacy_studio && t) use_legacy_studio = legacy_from_environment(*t);

  table_match_.reset();
  table_wave_ = fitted_lounge_ = false;
  const RoomView* room = RoomView::of(t);
  if (room && t) {
    TableRoom table_room;
    table_room.room_id = room->room_id();
    table_room.mesh_binding = room->mesh_binding();
    if (room->archived_mesh_tiles() > 0) table_room.mesh_tiles = room->archived_mesh_tiles();
    table_room.world = room->frame_node().global_transform();
    const bool ad = t->os().has_feature("pcvr_ad");
    table_match_ = StudyTableAnchor::resolve(&table_room, StudyTableAnchor::config_path(t->paths()), ad);
    table_wave_ = ad && !use_legacy_studio && table_match_.has_value();
    // The table wave needs the advert feature, the fitted lounge needs one particular room
    // binding, and both need a matched table and the non-legacy study. They are independent, so
    // later code has to cope with either one alone.
    fitted_lounge_ = !use_legacy_studio && table_match_ &&
                     room->mesh_binding() == StudyTableAnchor::ORVANE_ROOM_1_BINDING;
    // With a matched table the early return skips place_zipper_ahead, so sync_table_anchor has to
    // come first: _ready takes the floor height from the zipper's position in this case.
    if (table_match_ && !use_legacy_studio) {
      table_room_ = Ref<Node3D>(const_cast<Node3D*>(&room->frame_node()));
      sync_table_anchor(true);
      fit_couch();
      return;
    }
  }
  place_zipper_ahead(head);
  fit_couch();
}

Transform3D MatrixMode::lounge_pose() const {
  // Computed from the room frame at each call, so a room that has moved gives a moved lounge. If
  // the room node is gone, the identity stands in for it.
  const Node3D* room = table_room_.get();
  const Transform3D world = room ? room->global_transform() : Transform3D();
  return world * matrix_couch::lounge_frame();
}

void MatrixMode::fit_couch() {
  SceneTree* t = feedback_ ? feedback_->tree() : nullptr;
  const RoomView* room = RoomView::of(t);
  // Without a room couch_position_ is not set here, and guide_shown then keeps the guide hidden.
  if (!t || !room) return;
  table_room_ = Ref<Node3D>(const_cast<Node3D*>(&room->frame_node()));
  const matrix_couch::CouchSettings settings = matrix_couch::read_settings(t->paths().user_dir());
  const Transform3D world = room->frame_node().global_transform();
  const Vec3 seat = world.xform(settings.couch_seat);
  const Vec3 ground = floor_.project(seat);
  Vec3 facing = world.basis * settings.couch_forward;
  facing.y = 0.0f;
  // With its height removed, a facing that was nearly vertical has no usable direction left; the
  // previous facing and frame are then kept, since normalizing it would divide by almost zero.
  if (glm::dot(facing, facing) > 1e-8f) {
    facing = glm::normalize(facing);
    couch_facing_ = facing;
    const Vec3 up(0.0f, 1.0f, 0.0f);
    // The frame's -z looks along the facing. A facing of (0, 0, -1) gives z = (0, 0, 1) and x =
    // (0, 1, 0) x (0, 0, 1) = (1, 0, 0), the identity. The origin stays zero because place_guide
    // supplies the position.
    couch_frame_ = Transform3D(Basis(glm::cross(up, -facing), up, -facing), Vec3(0.0f));
  }
  auto seat_hit = [&](const Vec3& from, const Vec3& to) -> std::optional<Vec3> {
    RayQuery q;
    q.from = from;
    q.to = to;
    q.mask = ROOM_LAYER;
    q.hit_back_faces = true;
    const auto hit = PhysicsWorld::of(*t).cast_ray(q);
    // Only a surface that faces mostly up counts as a seat. A normal of 0.65 in y is a tilt of
    // about 49 degrees, so the side of a cushion or a wall is refused.
    if (!hit || hit->normal.y <= 0.65f) return std::nullopt;
    return hit->position;
  };
  couch_position_.reset();
  // The ray covers 0.61 m down to 0.22 m above the floor, so a seat at 0.42 m is found while a
  // table top at 0.75 m or the bare floor is not. The hit is raised 14 mm.
  if (const auto hit = seat_hit(ground + Vec3(0, 0.61f, 0), ground + Vec3(0, 0.22f, 0)))
    couch_position_ = *hit + Vec3(0.0f, 0.014f, 0.0f);
  console_seat_.reset();
  // Without a matched table, or in the legacy studio, console_seat_ stays empty and place_guide
  // stands the guide on the floor. A missed couch ray then also leaves couch_position_ empty, as
  // the fallback at the end is not reached.
  if (!table_match_ || use_legacy_studio) return;
  const Vec3 console = world.xform(settings.tv_console_seat);
  // The fitted room holds the console seat within the drawn lounge. Elsewhere a ray looks for the
  // real top, from 0.3 m above the configured spot down to 0.16 m above the floor, and a miss
  // assumes a top 0.399 m high.
  if (fitted_lounge_) {
    console_seat_ = matrix_couch::clamp_console_seat(lounge_pose(), console);
  } else {
    const Vec3 below = floor_.project(console);
    if (const auto hit = seat_hit(console + Vec3(0, 0.3f, 0), below + Vec3(0, 0.16f, 0)))
      console_seat_ = *hit + Vec3(0.0f, matrix_couch::CONSOLE_SEAT_LIFT, 0.0f);
    else
      console_seat_ = below + Vec3(0.0f, 0.399f, 0.0f);
  }
  // With a matched table the guide always gets a couch, if need be one assumed to be 0.42 m high.
  if (!couch_position_) couch_position_ = ground + Vec3(0.0f, 0.42f, 0.0f);
}

void MatrixMode::place_guide() {
  if (!couch_position_ || !verith) return;
  verith->set_global_transform(Transform3D(couch_frame_.basis, *couch_position_));
  if (console_seat_) {
    verith->place_seated(*console_seat_, *couch_position_ + Vec3(0.0f, 0.72f, 0.0f));
    return;
  }
  // Beside the couch: ahead along its facing and to its right.
  const Vec3 right = glm::cross(couch_facing_, Vec3(0.0f, 1.0f, 0.0f));
  // For a couch at (0, 0.42, 0) facing -z over a level floor at 0, right is +x and the foot lands
  // at (0.84, 0, -0.72).
  const Vec3 foot = floor_.project(*couch_position_ + couch_facing_ * 0.72f + right * 0.84f);
  verith->place_on_floor(foot, approach_);
}

void MatrixMode::place_lounge() {
  if (!fitted_lounge_) return;
  // The lounge is made or taken over on the first call only, so its ink enters backdrops_ once.
  // Later calls, such as the one after set_origin, just move it and hand the room the new inverse
  // pose.
  if (!lounge_) {
    if (MatrixPrepared* prepared = prepared_.get(); prepared && prepared->lounge) {
      own_lounge_.reset(static_cast<MatrixLounge*>(prepared->remove_child(prepared->lounge).release()));
      prepared->lounge = nullptr;
    }
    lounge_ = own_lounge_ ? add_child(std::move(own_lounge_)) : make_child<MatrixLounge>();
    if (const auto& ink = lounge_->ink()) {
      if (glyphs_) (void)Geometry::set_uniform(*ink, "glyph_sheet", glyphs_);
      // Being in backdrops_ is what gives the ink its wave, blackout and rip values in apply_phase
      // and apply_rips.
      backdrops_.push_back(ink);
    }
  }
  const Transform3D pose = lounge_pose();
  lounge_->set_global_transform(pose);
  if (auto m = room_material()) (void)Geometry::set_uniform(*m, "world_to_lounge", pose.affine_inverse());
}

void MatrixMode::place_zipper_ahead(const Transform3D& head) {
  Vec3 forward = -head.basis[2];
  forward.y = 0.0f;
  // A head looking straight up or down has no level forward. Its right axis still tells the
  // heading: (0, 1, 0) x (1, 0, 0) = (0, 0, -1). If that fails too, world -z is used.
  if (glm::dot(forward, forward) < 1e-8f) forward = glm::cross(Vec3(0, 1, 0), head.basis[0]);
  forward.y = 0.0f;
  forward = glm::dot(forward, forward) > 1e-8f ? glm::normalize(forward) : Vec3(0, 0, -1);
  Vec3 spot = head.origin + forward * ZIPPER_DISTANCE;
  SceneTree* t = feedback_ ? feedback_->tree() : nullptr;
  if (t) {
    RayQuery q;
    q.from = head.origin;
    q.to = spot;
    q.mask = ROOM_LAYER;
    q.hit_back_faces = true;
    if (const auto hit = PhysicsWorld::of(*t).cast_ray(q)) {
      // A wall in the way pulls the zipper back toward the head. A hit at half the ray leaves half
      // of ZIPPER_DISTANCE less the clearance, and a wall closer than the clearance gives 0, never
      // a spot behind the wearer.
      const float distance = std::max(0.0f, hit->fraction * ZIPPER_DISTANCE - ZIPPER_WALL_CLEARANCE);
      spot = head.origin + forward * distance;
    }
  }
  // Straight below the spot on the floor plane; a spot under the plane
  // (or a plane that is not a floor) stands the zipper a head's height lower.
  Vec3 foot = spot - Vec3(0.0f, HEAD_TO_FLOOR, 0.0f);
  // Multiplying by normal.y makes the test independent of which way the plane faces. Normal (0,
  // -1, 0) with d = -0.1 is the same floor as (0, 1, 0) with d = 0.1, and both give a foot at 0.1.
  // The first test also guards the division.
  if (std::abs(floor_.normal.y) > 1e-4f && floor_.distance_to(spot) * floor_.normal.y >= 0.0f)
    foot.y = (floor_.d - floor_.normal.x * spot.x - floor_.normal.z * spot.z) / floor_.normal.y;
  // The zipper's +z points back at the head, so its front meets the wearer. The local transform is
  // set because the zipper has no parent yet.
  const Vec3 z = -forward;
  const Vec3 y(0.0f, 1.0f, 0.0f);
  zipper->set_transform(Transform3D(Basis(glm::cross(y, z), y, z), foot));
}

// ---- Start ---------------------------------------------------------------------------

void MatrixMode::_ready() {
  set_name("MatrixMode");
  set_process_priority(1);
  set_process(true);
  SceneTree* t = tree();
  rip_style_ = rip_style_from_environment(*t);
  if (RoomMeshFeedback* fb = feedback())
    fb->matrix_reset.connect(this, [this] { cancel(); });

  const bool matched = table_match_ && !use_legacy_studio;
  // This height feeds the rain, the dome, the curtains and the ball, so it is settled before a
  // piece is built. It is the zipper's foot with a matched table, else the floor plane under the
  // origin, else an assumed head height below the origin.
  if (matched) {
    floor_height_ = zipper->position().y;
  } else if (std::abs(floor_.normal.y) > 1e-4f) {
    floor_height_ = (floor_.d - floor_.normal.x * origin_.x - floor_.normal.z * origin_.z) / floor_.normal.y;
  } else {
    floor_height_ = origin_.y - HEAD_TO_FLOOR;
  }

  if (!build_in_steps) {
    build_backdrop();
    add_arms();
    add_zipper();
    add_guide();
    weave_guide();
    start_wave();
    return;
  }
  // The same pieces in the same order, the first now and one a frame after
  // (`_process`); what they defer waits for the last.
  build_ = StagedBuild(*t, {[this] { build_backdrop(); }, [this] { add_arms(); }, [this] { add_zipper(); },
                            [this] { add_guide(); }, [this] { weave_guide(); }, [this] { start_wave(); }});
  // The first step runs within _ready. _process runs the others and does nothing else until they
  // are done.
  build_.run_next();
}

void MatrixMode::build_backdrop() {
  SceneTree* t = tree();
  glyphs_ = Geometry::package_texture(*t, GLYPH_SHEET);
  Shared& shared = shared_for(*t);
  dome_ = matrix_wave::build_dome(*this, shared.dome);
  // The dome's material must be the first entry: apply_guide_settings skips index 0. The entry is
  // added even if the cast gives null, which is why the loops over backdrops_ test each pointer.
  backdrops_.push_back(std::dynamic_pointer_cast<ShaderMaterial>(dome_->active_material(0)));
  Vec3 centre(origin_.x, floor_height_, origin_.z);
  // The curtains hang around the room's own centre when there is a room, and around the wave's
  // origin otherwise.
  if (const RoomView* room = RoomView::of(t)) {
    const Vec3 r = room->frame_node().global_position();
    centre = Vec3(r.x, floor_height_, r.z);
  }
  curtains_ = matrix_wave::build_curtains(*this, ShaderLibrary::of(*t).load(matrix_wave::CURTAIN_SHADER + std::string(".shader")),
                                          glyphs_, centre, backdrops_);
}

void MatrixMode::hold_idle(Node& piece) {
  // When the mode is built in one go there is nothing to hold. In a staged build the piece's
  // process mode is noted before it is disabled, so that start_wave can put back exactly that
  // mode.
  if (!building()) return;
  idle_pieces_.emplace_back(Ref<Node>(&piece), piece.process_mode());
  piece.set_process_mode(ProcessMode::Disabled);
}

void MatrixMode::add_arms() {
  hold_idle(*add_child(std::move(own_hands_)));
  find_xr_origin(current_camera());
}

void MatrixMode::add_zipper() {
  const bool matched = table_match_ && !use_legacy_studio;
  hold_idle(*add_child(std::move(own_zipper_)));
  // At a matched table the zipper is not revealed by the wave. It starts with none of its code
  // built and waits for the handoff; apply_visibility keeps it hidden until then.
  zipper_awaits_handoff_ = matched;
  if (zipper_awaits_handoff_) {
    zipper_code_build_ = 0.0f;
    zipper->set_code_build(0.0f);
  }
  zipper->reveal(0.0f, false);
}

void MatrixMode::add_guide() {
  // The guide is hidden and weave_later is set before it enters the tree, so it is not seen at an
  // unplaced spot. place_guide comes last, when global transforms can be set.
  own_guide_->hide();
  // Its body's glyphs are woven in a frame of their own.
  own_guide_->weave_later = building();
  hold_idle(*add_child(std::move(own_guide_)));
  place_guide();
}

void MatrixMode::weave_guide() {
  if (verith) verith->finish_body();
}

void MatrixMode::start_wave() {
  // The pieces run from the frame after the last, as they would have had
  // they all been added at once.
  for (auto& [piece, mode] : idle_pieces_)
    if (Node* n = piece.get()) n->set_process_mode(mode);
  idle_pieces_.clear();
  begin_wave();
  hum_ = make_child<SoundPlayer>("MatrixBallHum");
  // Writing the empty list sets rip_count to 0 in the materials, so the room's material shows no
  // rips left from an earlier run.
  rips_.clear();
  apply_rips(0.0);
  apply_phase();
}

Camera* MatrixMode::current_camera() const {
  Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}

// ---- Wave ------------------------------------------------------------------------------

void MatrixMode::begin_wave() {
  RoomMeshFeedback* fb = feedback();
  if (fb) {
    // The order matters: the material is fetched after begin_matrix, and configure_room_rain can
    // add the lounge ink and the table letters to backdrops_, so the heading is written last to
    // reach them too.
    fb->begin_matrix(origin_);
    if (const auto& m = fb->matrix_material()) configure_room_rain(*m);
  }
  for (const auto& m : backdrops_)
    if (m) (void)put(*m, "wave_heading", heading_);
}

// Writes the values that stay fixed through one wave; the changing ones come from apply_phase. The
// ceiling cut lies 2.08 m above the floor, so a floor at 0.1 puts it at 2.18.
void MatrixMode::configure_room_rain(ShaderMaterial& m) {
  (void)Geometry::set_uniform(m, "wave_heading", heading_);
  (void)Geometry::set_uniform(m, "floor_y", floor_height_);
  (void)Geometry::set_uniform(m, "ceiling_cut_y", floor_height_ + 2.08f);
  if (glyphs_) (void)Geometry::set_uniform(m, "katakana_sheet", glyphs_);
  (void)Geometry::set_uniform(m, "use_katakana", 1.0f);
  (void)Geometry::set_uniform(m, "rain_exposure", 0.95f);
  // The table values are written even without a match. The material belongs to the feedback node
  // and may outlast this mode, so values from an earlier run must be overwritten.
  const bool matched = table_match_.has_value();
  (void)Geometry::set_uniform(m, "world_to_table", matched ? world_to_table_ : Transform3D());
  (void)Geometry::set_uniform(m, "table_half_extents", matched ? table_half_extents_ : Vec3(0.0f));
  (void)Geometry::set_uniform(m, "table_focus_enabled", matched ? 1.0f : 0.0f);
  (void)Geometry::set_uniform(m, "fitted_lounge", fitted_lounge_);
  // Goes before configure_table_wave, which adds the lounge's ink to the materials that get the
  // table wave.
  place_lounge();
  if (table_wave_) configure_table_wave();
}

void MatrixMode::configure_table_wave() {
  SceneTree* t = tree();
  if (!t) return;
  const Transform3D table = world_to_table_.affine_inverse();
  Transform3D top = table;
  // world_to_table_ maps to the table's centre, so the top is half a height up its own y axis: a
  // centre at 0.2 m with a half height of 0.2 m gives a top at 0.4 m.
  top.origin += table.basis[1] * table_half_extents_.y;
  // Mesh node and material are made once. A restarted wave only places them again, which also
  // keeps the material from entering backdrops_ twice.
  if (!table_letters_) {
    Geometry::Parameters p;
    if (glyphs_) p["glyph_sheet"] = glyphs_;
    letters_material_ = Geometry::material(ShaderLibrary::of(*t).load(MatrixLounge::STREAM_SHADER), p);
    letters_material_->set_render_priority(kRenderPriorityMin + matrix_wave::LETTERS_ORDER);
    table_letters_ = make_child<MultiMeshInstance>(shared_table_letters(*t), "TableLetters");
    table_letters_->set_cast_shadow(ShadowCasting::Off);
    table_letters_->set_material_override(letters_material_);
    backdrops_.push_back(letters_material_);
  }
  table_letters_->set_global_transform(top);
  // The stream shader moves the letters, so the mesh's own bounds would not cover them and they
  // could be culled in flight. The box is built in the table top's frame from the table's size and
  // a point 2.3 m above the zipper.
  const Vec3 above_zipper = top.xform_inv(zipper->global_position() + Vec3(0.0f, 2.3f, 0.0f));
  table_letters_->set_custom_aabb(matrix_wave::table_letters_box(table_half_extents_, above_zipper));
  // In the fitted room the oval centres on the drawn coffee table; elsewhere it centres on the
  // matched table itself.
  const Vec3 oval = fitted_lounge_ ? lounge_pose().xform(MatrixLounge::COFFEE_TABLE_TOP) : top.origin;
  for (const auto& m : backdrops_)
    if (m) (void)put(*m, "table_wave", true);
  std::vector<ShaderMaterial*> waved = {room_material().get(), letters_material_.get()};
  if (fitted_lounge_ && lounge_ && lounge_->ink()) waved.push_back(lounge_->ink().get());
  for (ShaderMaterial* m : waved) {
    if (!m) continue;
    (void)put(*m, "table_wave", true);
    (void)put(*m, "wave_table", top.origin);
    (void)put(*m, "wave_oval", oval);
  }
  (void)put(*letters_material_, "table_size", Vec2(2.0f * table_half_extents_.x, 2.0f * table_half_extents_.z));
}

void MatrixMode::apply_phase() {
  // Turns timeline_ into what is seen. apply_visibility runs last because it reads the radius and
  // blackout stored here. It can be called at any time without moving the timeline, as start_wave
  // and set_origin do.
  const matrix_wave::WaveState s = matrix_wave::phase(timeline_);
  wave_radius = s.wave_radius;
  blackout_radius = s.blackout_radius;
  blackout_strength = s.blackout_strength;
  if (RoomMeshFeedback* fb = feedback()) fb->set_matrix_state(wave_radius, blackout_radius, blackout_strength);
  apply_guide_settings();
  // The seam's top rises in a straight line from BOTTOM at a build of 0 to PULL_TOP at 1, so at
  // 0.5 it is halfway between.
  if (letters_material_ && zipper) {
    // The top of the zipper's seam while it is being built.
    const float lift = MatrixZipper::BOTTOM + (MatrixZipper::PULL_TOP - MatrixZipper::BOTTOM) * zipper_code_build_;
    (void)put(*letters_material_, "seam_focus", Vec4(zipper->global_position() + Vec3(0.0f, lift, 0.0f), 0.0f));
  }
  if (auto room = room_material()) {
    GravityCore* ball = ball_.get();
    // A hidden or missing ball sends all zeros, so the manifest amount in w is 0 and the last
    // position does not linger in the room's shader.
    const bool shown = ball && ball->is_visible_in_tree();
    (void)Geometry::set_uniform(*room, "ball_center", shown ? Vec4(ball->global_position(), ball->manifest) : Vec4(0.0f));
  }
  for (const auto& m : backdrops_) {
    if (!m) continue;
    (void)Geometry::set_uniform(*m, "blackout", blackout_strength);
    (void)Geometry::set_uniform(*m, "wave_origin", origin_);
    (void)Geometry::set_uniform(*m, "wave_radius", wave_radius);
  }
  apply_visibility();
}

void MatrixMode::apply_guide_settings() {
  if (!verith) return;
  // Gathers where the guide is and how strongly it lights the room. A hidden guide or room brings
  // light energy and focus gain to 0, but the uniforms are still written, so old values do not
  // stay behind.
  const bool shown = verith->is_visible() && !room_hidden_;
  float energy = 0.0f;
  Vec3 light(0.0f);
  if (verith->seat_light) {
    light = verith->seat_light->global_position();
    energy = shown ? verith->seat_light->energy : 0.0f;
  }
  auto room = room_material();
  Vec3 focus = verith->global_position();
  if (verith->audio()) focus = verith->audio()->global_position() - Vec3(0.0f, 0.36f, 0.0f);
  if (WaterfallFigure* figure = verith->waterfall()) {
    const bool body = verith->body() && verith->body()->is_visible_in_tree();
    const float presence = shown && body ? figure->grounding : 0.0f;
    energy *= presence;
    // Both feet are read from the skeleton's current pose. foot_left takes the figure's own height
    // as y and carries the presence in w; foot_right is the plain bone position.
    if (figure->rig && figure->feet.size() >= 2 && room) {
      const Transform3D rig = figure->rig->global_transform();
      const Vec3 left = rig.xform(figure->rig->bone_global_pose(figure->feet[0]).origin);
      const Vec3 right = rig.xform(figure->rig->bone_global_pose(figure->feet[1]).origin);
      (void)Geometry::set_uniform(*room, "foot_left", Vec4(left.x, figure->global_position().y, left.z, presence));
      (void)Geometry::set_uniform(*room, "foot_right", right);
    }
    if (figure->seated && verith->body()) focus = verith->body()->global_position() + Vec3(0.0f, 0.6f, 0.0f);
  }
  // The glow fades as the guide travels: full up to 0.3, none from 0.86 on, and half at 0.58,
  // midway between the edges.
  const float gain = shown ? 1.0f - float(smoothstep_edges(0.3, 0.86, verith->travel())) : 0.0f;
  const Vec4 guide_focus(focus, gain);
  if (room) {
    (void)Geometry::set_uniform(*room, "seat_light_position", light);
    (void)Geometry::set_uniform(*room, "seat_light_energy", energy);
    (void)Geometry::set_uniform(*room, "guide_focus", guide_focus);
  }
  for (std::size_t i = 1; i < backdrops_.size(); ++i)
    if (backdrops_[i]) (void)Geometry::set_uniform(*backdrops_[i], "guide_focus", guide_focus);
}

void MatrixMode::companion_beat(double delta) {
  // While the handoff runs, the beat only drives the seam, and the prompt does not advance.
  if (handoff_active_) {
    step_seam(delta);
    return;
  }
  matrix_couch::CellPrompt::Frame f;
  f.delta = delta;
  const bool seated = verith && verith->phase == VerithHologram::Phase::SEATED && verith->is_visible();
  // The line is offered only when the wave is almost complete (0.96), the zipper still waits, the
  // mode is on, the room is showing and the guide is visible in its seat.
  f.eligible = zipper_awaits_handoff_ && !handoff_active_ && enabled_ && !studio_attached_ && !room_hidden_ &&
               timeline_ >= 0.96f && seated;
  const VoiceView* voice = VoiceView::of(tree());
  f.listening = voice && voice->mic_capturing();
  f.guide_speaking = verith && verith->is_speaking();
  Camera* camera = current_camera();
  f.camera = camera != nullptr;
  if (camera && verith) {
    const Vec3 emitter = verith->audio() ? verith->audio()->global_position() : verith->global_position();
    f.facing = matrix_couch::facing(camera->global_transform(), emitter);
  }
  if (!prompt_.step(f)) return;
  // The length is asked for after speak, so that the prompt is told the duration of the line just
  // begun.
  verith->speak(VerithHologram::LINE_CELL_READY);
  prompt_.spoke(verith->speech_length());
}

bool MatrixMode::guide_shown() const {
  // The guide appears once the wave is 60 percent through and vanishes at the same point when it
  // ebbs. A running student lesson, a hidden room or an unknown couch keeps it away.
  return !student_ && !room_hidden_ && couch_position_.has_value() && timeline_ >= 0.6f;
}

void MatrixMode::apply_visibility() {
  const bool room = !room_hidden_;
  const bool dark = room && blackout_strength > 0.001f;
  if (dome_) dome_->set_visible(dark);
  if (curtains_) curtains_->set_visible(dark);
  if (table_letters_) table_letters_->set_visible(room && matrix_wave::table_letters_shown(wave_radius));
  // With the room hidden in front of the conservatory the hands are left as they are, because that
  // study wears them. In the legacy studio their presence goes to 0.
  if (matrix_hands && (room || use_legacy_studio)) matrix_hands->set_presence(room ? blackout_strength : 0.0f);
  if (zipper) {
    // A waiting zipper is shown whole or not at all, and is enabled only once the study is
    // attached. Otherwise it is revealed gradually with the timeline and enabled as soon as the
    // mode is on and the room shows.
    if (zipper_awaits_handoff_) {
      const bool whole = studio_attached_ || zipper_code_build_ > 0.001f;
      zipper->reveal(whole ? 1.0f : 0.0f, enabled_ && room && studio_attached_);
    } else {
      zipper->reveal(studio_attached_ ? 1.0f : matrix_wave::zipper_reveal(timeline_), enabled_ && room);
    }
  }
  if (verith) verith->set_visible(guide_shown());
  if (GravityCore* ball = ball_.get()) ball->set_visible(room);
}

// ---- Frame step -------------------------------------------------------------------------

void MatrixMode::_process(double delta) {
  // Still building: this frame builds the next piece, and the wave starts
  // on the frame after the last.
  if (building()) {
    build_.run_next();
    return;
  }
  // The student's rain question holds everything else until the snap.
  if (step_lesson(delta)) return;
  const float target = enabled_ ? 1.0f : 0.0f;
  const double duration = advert() && enabled_ ? AD_WAVE_SECONDS : WAVE_SECONDS;
  // A 0.02 s frame of a 2 s wave moves the timeline by 0.01. The min and max stop it exactly at 0
  // or 1, and switching midway runs back from the point reached.
  const float step = float(delta / duration);
  timeline_ = timeline_ < target ? std::min(target, timeline_ + step) : std::max(target, timeline_ - step);
  // Switching off does not end the mode at once; it ends here, after the wave has ebbed to 0.
  if (!enabled_ && timeline_ <= 0.0f) {
    cancel();
    return;
  }
  Camera* camera = current_camera();
  if (camera && dome_) dome_->set_global_position(camera->global_position());
  // The origin is searched for again when the camera changes, while an XR camera has no known
  // origin, or if no search was made yet. The last test covers a null camera, which equals the
  // initial null xr_camera_.
  if (camera != xr_camera_.get() || (dynamic_cast<XRCamera*>(camera) && !xr_origin_) || !camera_searched_)
    find_xr_origin(camera);
  apply_phase();
  if (matrix_hands && matrix_hands->is_visible()) matrix_hands->sample_openxr(xr_origin_.get(), delta);
  // Rips are aged and then uploaded in one call, so the frame in which the last one expires still
  // writes a count of 0.
  if (rips_.count() > 0) apply_rips(delta);
  step_sphere_build(delta);
  step_cell_build(delta);
  companion_beat(delta);
  sync_table_anchor(false);
  step_study(delta);
}

// ---- Switching -----------------------------------------------------------------------------

void MatrixMode::set_enabled(bool enabled) {
  // Switching back on during the ebb, with no study attached, puts the guide in its seat again and
  // lets the prompt speak anew.
  if (enabled && !enabled_ && !studio_attached_) {
    if (verith && verith->phase != VerithHologram::Phase::SEATED) verith->reset_to_seat();
    prompt_.rearm();
  }
  MatrixStudy* s = study();
  if (enabled != enabled_ && s) {
    s->study_node().set_process(enabled);
    s->gate()->reset_view();
  }
  enabled_ = enabled;
  if (!enabled) {
    if (Student* st = student_.get()) st->reset_voice();
    // A handoff cut short before the study is attached is undone: the seam goes back to 0 and the
    // guide to its seat, so it can start over.
    if (handoff_active_ && !studio_attached_) {
      handoff_active_ = false;
      zipper_code_build_ = 0.0f;
      zipper->set_code_build(0.0f);
      if (verith) verith->reset_to_seat();
    }
    cancel_builds();
    // The study is left and its portal closed, but the hand cut-outs stay suppressed, because the
    // mode's own arms remain until the wave has ebbed. restore_room releases them.
    if (s) {
      s->exit_studio();
      s->set_portal_open(0.0f);
      if (studio_attached_) apply_portal_settings(0.0f);
      set_cutouts(xr_origin_.get(), true);
    }
    apply_visibility();
  }
}

void MatrixMode::set_origin(const Vec3& origin) {
  // Restarts the wave from a new point. The heading follows the head only with an XR camera;
  // otherwise the earlier one is kept. begin_wave sets the rain up again before apply_phase writes
  // the state for timeline 0.
  origin_ = origin;
  if (auto* camera = dynamic_cast<XRCamera*>(xr_camera_.get()))
    heading_ = matrix_wave::heading(camera->global_transform().basis);
  timeline_ = 0.0f;
  begin_wave();
  if (studio_attached_) cut_room_portal();
  apply_phase();
}

// ---- XR origin and cut-outs ------------------------------------------------------------------

void MatrixMode::find_xr_origin(Camera* camera) {
  camera_searched_ = true;
  xr_camera_ = Ref<Camera>(camera);
  XROrigin* found = nullptr;
  // The nearest origin above the camera wins, and only if there is none is the whole tree
  // searched.
  for (Node* n = camera; n && !found; n = n->parent()) found = dynamic_cast<XROrigin*>(n);
  if (!found && tree()) found = tree()->root()->find_descendant_of_type<XROrigin>();
  if (found == xr_origin_.get()) return;
  // The old origin is released before the new one is suppressed. cutouts_suppressed_ is a single
  // flag, and the reverse order would leave it false while the new origin's cut-outs are still
  // off.
  set_cutouts(xr_origin_.get(), false);
  xr_origin_ = Ref<XROrigin>(found);
  set_cutouts(found, true);
}

void MatrixMode::set_cutouts(XROrigin* origin, bool suppressed) {
  // Releasing does nothing unless this mode did the suppressing, so another owner's setting is not
  // undone.
  if (!suppressed && !cutouts_suppressed_) return;
  if (origin) {
    for (const char* name : CUTOUT_NODES) {
      if (auto* cutout = dynamic_cast<HandCutouts*>(origin->find_child(name))) cutout->set_suppressed(suppressed);
    }
  }
  cutouts_suppressed_ = suppressed && origin != nullptr;
}

// ---- Ending --------------------------------------------------------------------------------------

void MatrixMode::cancel() {
  // A second call, or one on a node about to be freed, does nothing, so signals arriving during
  // the shutdown cannot run it again.
  if (ending_ || is_queued_for_deletion()) return;
  // The room it gives back is the one a whole mode painted.
  finish_build_now();
  ending_ = true;
  hide();
  set_process(false);
  cancel_builds();
  if (MatrixStudy* st = study()) {
    st->study_node().set_process(false);
    st->exit_studio();
    st->study_node().hide();
  }
  // The room is given back before finished is emitted, so listeners find it restored.
  // feedback_held_ is false from here on, which keeps _exit_tree from emitting the signal a second
  // time.
  restore_room();
  queue_free();
  finished.emit();
}

void MatrixMode::_exit_tree() {
  // Taken out mid-build: the pieces not yet built are not built.
  build_ = StagedBuild();
  // Read before restore_room clears it. It is true only if the mode leaves the tree without cancel
  // having run and still holds its feedback.
  const bool held = feedback_held_;
  if (MatrixStudy* st = study()) st->exit_studio();
  if (GlobeView::of(tree())) cancel_builds();
  restore_room();
  // The shell may take its portal back when it hears the end.
  if (held) finished.emit();
  // A borrowed portal the shell did not take back goes with the mode.
  if (auto* portal = dynamic_cast<PortalStudy*>(study()); portal && portal->borrowed()) {
    Node3D& room = portal->study_node();
    // The reference is dropped before the portal is freed, so that study() no longer leads to it.
    study_node_ = Ref<Node3D>();
    if (!room.is_queued_for_deletion()) room.queue_free();
  }
}

void MatrixMode::restore_room() {
  if (matrix_hands) matrix_hands->set_presence(0.0f);
  if (curtains_) curtains_->hide();
  set_cutouts(xr_origin_.get(), false);
  xr_origin_ = Ref<XROrigin>();
  // Visibility is put back only if the mode had hidden the room, and it must happen before the
  // hold is dropped, since feedback() returns null afterwards.
  if (room_hidden_)
    if (RoomMeshFeedback* fb = feedback()) fb->set_visible(room_was_visible_);
  room_hidden_ = false;
  if (feedback_held_) {
    // The flag is cleared before end_matrix, so a nested call made during it finds nothing held
    // and does not end the matrix twice. This also lets cancel and _exit_tree both call
    // restore_room.
    feedback_held_ = false;
    if (RoomMeshFeedback* fb = feedback_.get()) fb->end_matrix();
  }
  feedback_ = Ref<RoomMeshFeedback>();
}

bool MatrixMode::try_voice_command(const std::string& text, bool contextual_only) {
  if (!enabled_) return false;
  // A command finishes a staged build first, so that the zipper, the guide and the hum it may need
  // are in place. A false result means the text was no command or the command was refused.
  finish_build_now();
  switch (voice_command_for(text, prompt_.reply_open(), contextual_only)) {
    case VoiceCommand::SphereBuild:
      return start_sphere_build();
    case VoiceCommand::Handoff:
      return start_conservatory_handoff();
    case VoiceCommand::None:
      break;
  }
  return false;
}

bool MatrixMode::is_conservatory_voice_intent(std::string_view text) {
  return shell::is_conservatory_voice_intent(text);
}

// ---- Ball builds and rips ----------------------------------------------------------------

int MatrixMode::rip_style_from_environment(const SceneTree& tree) {
  return MatrixRips::style_for(tree.os().env_or(MatrixRips::STYLE_VARIABLE, ""));
}

GravityCore* MatrixMode::gravity_core() const { return ball_.get(); }

void MatrixMode::set_status(const std::string& text) {
  build_status = text;
  build_status_changed.emit(text);
}

bool MatrixMode::owns_globe(const std::string& line) const {
  const GlobeView* globe = GlobeView::of(tree());
  // The globe can be showing someone else's work. Comparing the text keeps the sphere build from
  // animating or finishing a globe that no longer displays its line.
  return globe && globe->state() == GlobeView::State::Working && globe->pill_text() == line;
}

std::string MatrixMode::sphere_refusal() const {
  // The first reason that applies is returned, and an empty text means a sphere may be built.
  if (!enabled_) return "Enter Fun Mode to make a sphere.";
  if (handoff_active_) return SPHERE_DURING_HANDOFF;
  if (room_hidden_) return SPHERE_IN_STUDY;
  if (!current_camera()) return SPHERE_NO_HEAD;
  return "";
}

bool MatrixMode::start_sphere_build(double duration_s) {
  Camera* camera = current_camera();
  if (!sphere_refusal().empty() || !camera || !std::isfinite(duration_s)) return false;
  const Transform3D head = camera->global_transform().orthonormalized();
  if (GlobeView* globe = GlobeView::of(tree())) globe->work(head, SPHERE_BUILDING, true);
  // Asking again during a build shows the globe at the current head pose and reports success, but
  // does not restart the build.
  if (sphere_.active) return true;
  sphere_ = SphereBuild();
  sphere_.active = true;
  prompt_.ball_build();
  // An infinite age means no palm has been seen yet, so it exceeds PALM_MEMORY until look_for_palm
  // makes its first sighting.
  sphere_.palm_age = std::numeric_limits<double>::infinity();
  sphere_.duration = std::max(duration_s, 0.05);
  // The ball's start scales with the length: a build given half of SPHERE_DURATION starts its ball
  // at half of SPHERE_MANIFEST_START. The length is at least 0.05 s, so the progress division
  // never meets zero.
  sphere_.manifest_start = sphere_.duration * (SPHERE_MANIFEST_START / SPHERE_DURATION);
  sphere_.palm_hand = open_palm_hand();
  look_for_palm();
  const SceneView* scene = SceneView::of(tree());
  const Foley* bank = scene ? scene->foley() : nullptr;
  if (bank && hum_) {
    const auto it = bank->sounds().find("gather");
    if (it != bank->sounds().end() && it->second) {
      hum_->set_stream(it->second);
      hum_->play();
    }
  }
  set_status(SPHERE_BUILDING);
  return true;
}

std::optional<Hand> MatrixMode::open_palm_hand() const {
  // When there is a globe its answer is final, even if it names no hand. Only without one are the
  // pointer's samples used, with the hand that is not acting tried first.
  if (const GlobeView* globe = GlobeView::of(tree())) {
    const std::string hand = globe->palm_hand();
    if (hand == "left") return Hand::Left;
    if (hand == "right") return Hand::Right;
    return std::nullopt;
  }
  const PointerView* pointer = PointerView::of(tree());
  if (!pointer) return std::nullopt;
  const Hand action = pointer->action_hand();
  for (Hand h : {other_hand(action), action}) {
    const PointerView::PalmSample s = pointer->palm_sample(h);
    if (s.optical && s.valid && s.idle && !s.pinching) return h;
  }
  return std::nullopt;
}

void MatrixMode::look_for_palm() {
  const PointerView* pointer = PointerView::of(tree());
  if (!pointer) return;
  std::optional<Hand> hand = sphere_.palm_hand;
  // The remembered hand is kept while its last sighting is fresh enough, so the target does not
  // jump between hands.
  if (!hand || sphere_.palm_age > PALM_MEMORY) hand = open_palm_hand();
  if (!hand) return;
  // The pointer's sample is this frame's; an open palm is one with no
  // finger down.
  const PointerView::PalmSample s = pointer->palm_sample(*hand);
  const bool open = s.idle && !s.pinching;
  if (!s.optical || !s.valid || !finite(s.palm)) return;
  // A hand that is not open still counts if its palm faces up, within about 75 degrees of vertical
  // for a unit normal. A refused sample leaves the last position in place and its age growing.
  if (!open && !(s.palm_normal.y > 0.25f)) return;
  sphere_.palm_age = 0.0;
  sphere_.palm_hand = hand;
  sphere_.palm_position = s.palm;
  sphere_.palm_normal = glm::dot(s.palm_normal, s.palm_normal) > 1e-8f ? s.palm_normal : Vec3(0.0f, 1.0f, 0.0f);
}

void MatrixMode::step_sphere_build(double delta) {
  if (!sphere_.active) return;
  sphere_.elapsed = std::min(sphere_.elapsed + delta, sphere_.duration);
  const double progress = sphere_.elapsed / sphere_.duration;
  if (!sphere_.manifested) {
    // The age grows before the look, and a sighting sets it back to 0. Once the ball exists the
    // palm is no longer tracked here.
    sphere_.palm_age += delta;
    look_for_palm();
  }
  GlobeView* globe = GlobeView::of(tree());
  // The wave climbs from 0.09 to 0.26 over the build, with a pulse of up to 0.16 every 1.15 s on
  // top. In a 4.6 s build, 0.575 s in gives 0.09 + 0.17 * 0.125 + 0.16 = 0.27125.
  if (globe && owns_globe(SPHERE_BUILDING) && sphere_.elapsed < sphere_.duration)
    globe->set_wave(0.09 + (0.26 - 0.09) * progress + 0.16 * (0.5 - 0.5 * std::cos(sphere_.elapsed * 2.0 * kPi / 1.15)),
                    0.0);
  if (!sphere_.manifested && sphere_.elapsed >= sphere_.manifest_start) {
    // Set before the camera test, so a build makes a single attempt at its ball; without a camera
    // it runs to its end with none.
    sphere_.manifested = true;
    if (Camera* camera = current_camera())
      spawn_manifesting_ball(camera->global_transform().orthonormalized(),
                             std::max(sphere_.duration - sphere_.manifest_start, 0.05));
  }
  GravityCore* ball = ball_.get();
  if (sphere_.manifested && ball && ball->manifesting) {
    const double span = std::max(sphere_.duration - sphere_.manifest_start, 0.001);
    // For a 4 s build whose ball starts at 1 s, 2.5 s elapsed gives 1.5 / 3 = 0.5.
    const float t = float(std::clamp((sphere_.elapsed - sphere_.manifest_start) / span, 0.0, 1.0));
    ball->set_manifest_progress(t);
    if (t >= 1.0f) ball->manifesting = ball->manifest_external = false;
  }
  if (sphere_.elapsed < sphere_.duration) return;
  sphere_.active = false;
  if (ball) ball->manifesting = ball->manifest_external = false;
  if (globe && owns_globe(SPHERE_BUILDING)) globe->finish("", SPHERE_FINISH_HOLD);
  if (hum_) hum_->stop();
  set_status(READY);
}

void MatrixMode::replace_ball() {
  // There is one ball at a time. The prepared one serves the first build and later builds make
  // their own. It is frozen, given its floor and connected before it enters the tree, and the
  // zipper is then pointed at it.
  if (GravityCore* old = ball_.get()) old->queue_free();
  std::unique_ptr<GravityCore> made;
  if (MatrixPrepared* prepared = prepared_.get(); prepared && prepared->ball) {
    made.reset(static_cast<GravityCore*>(prepared->remove_child(prepared->ball).release()));
    prepared->ball = nullptr;
    made->set_collision_mask(ROOM_LAYER);
  } else {
    made = std::make_unique<GravityCore>();
  }
  made->set_freeze(true);
  made->floor_y = floor_height_;
  made->set_rotation(Vec3(0.15f, 0.55f, 0.23f));
  made->impacted.connect(this, [this](const Vec3& p, float strength) { record_impact(p, strength); });
  made->rolled.connect(this, [this](const Vec3& p, float speed) { record_roll(p, speed); });
  GravityCore* ball = add_child(std::move(made));
  ball_ = Ref<GravityCore>(ball);
  if (zipper) zipper->gravity_core = Ref<GravityCore>(ball);
}

void MatrixMode::spawn_manifesting_ball(const Transform3D& head, double manifest_s) {
  replace_ball();
  GravityCore* ball = ball_.get();
  // A palm last seen longer ago than PALM_MEMORY is ignored and the ball appears ahead of the head
  // instead. That forward keeps its tilt, unlike the zipper's, so the ball comes where the wearer
  // looks, 0.14 m lower.
  const std::optional<Hand> hand = sphere_.palm_age <= PALM_MEMORY ? sphere_.palm_hand : std::nullopt;
  Vec3 target;
  if (hand && sphere_.palm_position) {
    target = GravityCore::palm_hover_target(*sphere_.palm_position, sphere_.palm_normal);
  } else {
    Vec3 forward = -head.basis[2];
    forward = glm::dot(forward, forward) > 1e-8f ? glm::normalize(forward) : Vec3(0.0f, 0.0f, -1.0f);
    target = head.origin + forward * SPHERE_FALLBACK_DISTANCE - Vec3(0.0f, 0.14f, 0.0f);
    RayQuery q;
    q.from = head.origin;
    q.to = target;
    q.mask = ROOM_LAYER;
    q.hit_back_faces = true;
    // If the room is in the way, the ball is set back from the hit toward the head by 0.6 of its
    // size, a little more than half, to keep it out of the surface.
    if (const auto hit = PhysicsWorld::of(*tree()).cast_ray(q))
      target = hit->position - glm::normalize(target - head.origin) * (0.6f * GravityCore::SIZE);
  }
  ball->set_global_position(target);
  ball->begin_manifest(manifest_s, true, hand, true);
  apply_visibility();
}

void MatrixMode::cancel_builds() {
  cell_remaining_ = 0.0;
  sphere_.active = false;
  if (hum_) hum_->stop();
  if (verith && verith->is_inside_tree()) verith->stop_dialogue();
  if (GlobeView* globe = GlobeView::of(tree())) {
    const std::string shown = globe->pill_text();
    // The globe is reset only if it shows one of this mode's lines, and READY counts only if it is
    // also this mode's status. That is why build_status is cleared last.
    if (shown == BUILDING || shown == SPHERE_BUILDING || (shown == READY && build_status == READY)) globe->reset();
  }
  build_status.clear();
}

void MatrixMode::record_impact(const Vec3& point, float strength) {
  if (!room_material() || handoff_active_) return;
  GravityCore* ball = ball_.get();
  // A negative age means no hit so far. Only the first hit of the current ball makes the guide
  // glance over, and only while the zipper still waits and its line is unspoken.
  if (prompt_.first_hit_age < 0.0 && ball && !ball->is_queued_for_deletion()) {
    prompt_.hit();
    if (zipper_awaits_handoff_ && !prompt_.spoken && verith) verith->glance_toward(point, 0.68);
  }
  rips_.impact(point, strength);
  apply_rips(0.0);
}

void MatrixMode::record_roll(const Vec3& point, float speed) {
  if (!room_material() || handoff_active_) return;
  rips_.roll(point, speed);
  apply_rips(0.0);
}

void MatrixMode::apply_rips(double delta) {
  // A delta of 0 uploads without ageing, so a new impact or roll shows at once. The room and the
  // backdrops get the same lists and count, which keeps a rip continuous across them; the style
  // goes to the room alone.
  if (delta > 0.0) rips_.age(delta);
  const std::vector<Vec4> impacts(rips_.impacts().begin(), rips_.impacts().end());
  const std::vector<Vec4> profiles(rips_.profiles().begin(), rips_.profiles().end());
  auto room = room_material();
  if (room) (void)Geometry::set_uniform(*room, "rip_style", std::int32_t(rip_style_));
  std::vector<ShaderMaterial*> all;
  for (const auto& m : backdrops_) all.push_back(m.get());
  all.push_back(room.get());
  for (ShaderMaterial* m : all) {
    if (!m) continue;
    (void)Geometry::set_uniform(*m, "rip_impacts", impacts);
    (void)Geometry::set_uniform(*m, "rip_profiles", profiles);
    (void)Geometry::set_uniform(*m, "rip_count", std::int32_t(rips_.count()));
  }
}

}  // namespace orv::shell
