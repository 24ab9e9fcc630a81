// The wearer's table before a room mesh exists: found under the aim, set by
// the hub or by voice, touched out with the fingertips, and kept in the
// room's table file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "shell/core/link.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_host.h"
#include "shell/core/scene_view.h"
#include "shell/core/zmp.h"
#include "shell/room/file_numbers.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/room.h"

namespace orv::shell {

namespace {

// Farthest distance along the gaze at which set_table_at_gaze still accepts a tabletop.
constexpr float kRayRange = 10.0f;
constexpr float kDragProbe = 1.0f;  // how far below a carried thing a table is looked for
constexpr double kNoticeMs = 2500.0;
// Limits for the touch setup in room units: a corner pinch may differ from the center pinch by at
// most 0.08 in height, must lie at least 0.04 from it on the flat, and each half side must reach
// 0.02.
constexpr float kCornerLift = 0.08f;
constexpr float kCornerMin = 0.04f;
constexpr float kTableHalfMin = 0.02f;

// A failure carries "msg" even when it is empty; a success has the key only when there is
// something to say.
Record op_result(bool ok, const std::string& msg = "") {
  Record r{{"ok", ok}};
  if (!msg.empty() || !ok) r["msg"] = msg;
  return r;
}

// The pattern must hold exactly one %s, for the hand's name; text beyond 159 characters is cut
// off.
std::string with_hand(const char* pattern, Hand hand) {
  char out[160];
  std::snprintf(out, sizeof out, pattern, hand_name(hand));
  return out;
}

std::optional<Vec2> vec2_of(const Record& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  const auto x = file_float(v[0]), y = file_float(v[1]);
  if (!x || !y) return std::nullopt;
  return Vec2(*x, *y);
}

// The full side is tested, not just the half, because a finite half such as 2e38 overflows a float
// once doubled. NaN fails too.
bool valid_table(const Vec3& center, const Vec2& half) {
  return is_finite(center) && std::isfinite(half.x * 2.0f) && std::isfinite(half.y * 2.0f) && half.x > 0.0f &&
         half.y > 0.0f;
}

bool same_height(float a, float b) { return std::abs(a - b) <= std::max(0.00001f, 0.00001f * std::max(std::abs(a), std::abs(b))); }

}  // namespace

// ---- Candidates -------------------------------------------------------------------------------

AimRay Room::table_ray() const {
  // Desktop and gaze pointing use the pointer's own ray, other modes the head ray. An empty ray
  // means no usable aim, which includes an XR session that is not focused; callers must test for
  // it.
  PointerView* pointer = PointerView::of(tree());
  if (!pointer) return AimRay();
  if (mode_ == Mode::Desktop || pointer->mode() == PointerMode::Gaze) return pointer->ray();
  XRInterface* xr = xr_.get();
  if (xr && xr->session_state() != SessionState::Focused) return AimRay();
  return pointer->head_ray();
}

// Takes a world-space ray but compares everything in room space. The physics hit is looked at
// first, since it can settle the answer by itself or limit how far away a tracked plane may lie.
std::optional<TableCandidate> Room::table_candidate(const AimRay& ray, float reach, const Exclusions& exclude) const {
  if (!ray || direction_to_room(ray.direction).y >= 0.0f) return std::nullopt;
  PointerView* pointer = PointerView::of(tree());
  if (!pointer) return std::nullopt;
  RayQuery q;
  q.from = ray.origin;
  q.to = ray.origin + ray.direction * reach;
  q.mask = 1 | 2;
  q.collide_with_areas = true;
  q.exclude = exclude;
  // The QR wall's collider would otherwise stop the ray before it reached a table.
  q.exclude.add(surfaces_->qr_wall_rid());
  const PointerHit hit = pointer->cast_with_strip(PhysicsWorld::of(*tree()), q);
  const Vec3 from = world_to_room(ray.origin);
  const Vec3 direction = direction_to_room(ray.direction);
  float nearest = reach;
  if (hit) {
    const Vec3 point = world_to_room(hit.position);
    // The small margin lets a plane lying at the struck surface still count despite rounding,
    // while planes well behind it are out of reach.
    nearest = glm::length(point - from) + 0.002f;
    const Node* collider = hit.collider.get();
    const Record kind = collider ? collider->get_meta("surface_kind", "") : Record("");
    // A hit without a normal becomes a zero vector and so fails the upward test below, which
    // accepts tilts up to about 18 degrees.
    const Vec3 normal = hit.normal ? direction_to_room(*hit.normal) : Vec3(0.0f);
    // A desk or table proxy answers alone, even with no candidate.
    if ((kind == "desk" || kind == "table") && normal.y > 0.95f) return desk_table_at(point);
  }
  const auto floor = mesh_->floor_plane();
  std::optional<TableCandidate> best;
  for (const PlaneRecord& plane : tracked_planes()) {
    if (plane.seen != "live" || (plane.kind != "table" && plane.kind != "unknown")) continue;
    // A plane of unknown kind counts only when the floor is known and the plane's origin is at
    // least 0.3 from it, so that the floor itself or a low step is not taken for a table.
    if (plane.kind == "unknown" && (!floor || floor->distance_to(plane.room_from_plane.origin) < 0.3f)) continue;
    auto c = Surfaces::table_candidate(plane.room_from_plane, plane.extents * 0.5f, from, direction, nearest,
                                       plane.boundary);
    if (!c) continue;
    // Each accepted plane shortens the limit passed for the next one, so the candidate left at the
    // end is the nearest.
    nearest = glm::length(c->hit - from);
    best = std::move(c);
  }
  return best;
}

std::optional<TableCandidate> Room::desk_table_at(const Vec3& hit) const {
  for (const SurfaceFace& face : surfaces()) {
    if ((face.kind != "desk" && face.kind != "table") || !same_height(face.center.y, hit.y)) continue;
    // A probe starts 1 above the hit and goes straight down for 1.01. For a hit at height 0.74 it
    // runs from 1.74 to 0.73, enough to meet a face at the same height, and the face's extent
    // decides whether the point lies on it.
    auto c = Surfaces::table_candidate(Transform3D(Basis(), face.center), face.extent, hit + Vec3(0, 1, 0),
                                       Vec3(0, -1, 0), 1.01f);
    if (c) return c;
  }
  return std::nullopt;
}

// Keeps the newest candidates, with one entry per center, so that set_table_at_hit can later
// recover the measured size from the center alone. A repeated center moves to the end, and when
// the list is full the oldest entry goes.
void Room::remember_table_hit(const TableCandidate& c) {
  auto same = [&](const TableCandidate& held) { return held.center == c.center; };
  captured_table_hits_.erase(std::remove_if(captured_table_hits_.begin(), captured_table_hits_.end(), same),
                             captured_table_hits_.end());
  if (captured_table_hits_.size() >= CAPTURED_TABLES) captured_table_hits_.erase(captured_table_hits_.begin());
  captured_table_hits_.push_back(c);
}

// Writes the aimed table into the pointer's current capture: a point in room space, or null with a
// reason in "table_retry". A stale surface frame or an unmapped capture is left untouched.
void Room::capture_table_plane() {
  PointerView* pointer = PointerView::of(tree());
  if (!pointer || !surface_frame_fresh()) return;
  Record& capture = pointer->capture_record();
  if (!capture.is_object() || !capture.contains("ray") || rec::get_bool(capture, "unmapped")) return;
  Record& ray = capture["ray"];
  // With a room mesh the scan alone answers; neither tracked planes nor the saved table are
  // consulted.
  if (mesh_available()) {
    const MeshHit hit = aimed_table_hit();
    ray["table"] = hit.ok ? ZMP::xyz(hit.point) : Record();
    if (!hit.ok) ray["table_retry"] = hit.reason;
    return;
  }
  const auto candidate = table_candidate(table_ray());
  // The saved table wins.
  for (const SurfaceFace& face : surfaces()) {
    if (face.kind == "table") {
      ray["table"] = ZMP::xyz(face.center);
      return;
    }
  }
  if (!candidate) {
    ray["table"] = nullptr;
    ray["table_retry"] = table_retry();
    return;
  }
  // Only a tracked candidate needs remembering. The center of a saved table is found again by
  // desk_table_at, because its face is still among the surfaces.
  remember_table_hit(*candidate);
  ray["table"] = ZMP::xyz(candidate->center);
}

bool Room::mesh_coming() const {
  const RoomMeshSource* source = mesh_source();
  return source && !RoomMeshSource::blocked(source->status());
}

MeshHit Room::aimed_table_hit() const {
  const AimRay ray = table_ray();
  if (!ray || !room_tracked()) return RoomMeshTypes::miss(RoomMeshTypes::TABLE_MISS);
  return surface_hit(world_to_room(ray.origin), direction_to_room(ray.direction), "table");
}

void Room::show_drag_table() {
  SceneView* scene = SceneView::of(tree());
  if (!scene) return;
  const std::vector<Node3D*> held = scene->dragged_things();
  Exclusions exclude;
  // Held bodies are left out of the cast, or the probe would strike the carried thing itself.
  for (Node3D* node : held)
    if (auto* body = dynamic_cast<CollisionObject*>(node)) exclude.add(body->body_id());
  std::optional<TableCandidate> found;
  // With a room mesh its own tabletop outline shows the table instead.
  MeshHit hit = RoomMeshTypes::miss(RoomMeshTypes::TABLE_MISS);
  std::optional<MeshSegment> probe;
  if (mesh_available()) {
    // The mesh is queried in room space, so down stays a room vector here; the branch without a
    // mesh turns it into world space because table_candidate expects a world ray.
    const Vec3 down = -mesh_->up();
    for (Node3D* node : held) {
      const Vec3 from = world_to_room(node->global_position());
      hit = mesh_->surface_hit(from, down, RoomMeshTypes::KIND_TABLE, kDragProbe, exclude);
      // The probe segment is kept on a miss as well, so after a loop without a hit it is that of
      // the last held thing.
      probe = MeshSegment(from, from + down * kDragProbe);
      if (hit.ok) break;
    }
  } else {
    const Vec3 down = global_transform().basis.xform(-mesh_->up());
    for (Node3D* node : held) {
      found = table_candidate(AimRay::of(node->global_position(), normalized(down)), kDragProbe, exclude);
      if (found) break;
    }
  }
  // Both displays are updated on each call, with a miss or an empty candidate when nothing was
  // found, so an earlier result is not simply left standing.
  mesh_->show_hit(hit, probe);
  surfaces_->show_table_preview(found);
}

// ---- Setting and keeping the table --------------------------------------------------------------

std::string Room::table_retry() const {
  // The reasons are tried in order of what blocks first: the scene permission, then tracking
  // support, then the general miss.
  if (mode_ == Mode::Headset) {
    if (RoomHost* startup = this->startup(); startup && !startup->scene_permission_granted())
      return startup->scene_permission_prompt();
    if (!probe_.native() || !probe_.native()->trackables_supported())
      return "Tabletop tracking unavailable. Say \"set the table\" to set it by hand.";
  }
  return TABLE_MISS;
}

// With a mesh this only checks that the point is supported and saves nothing. Otherwise the point
// must equal a remembered center exactly or lie on a known desk or table face, which supplies the
// size.
Record Room::set_table_at_hit(const Vec3& hit) {
  if (mesh_available()) {
    const MeshHit support = support_at(hit, "table");
    return Record{{"ok", support.ok}, {"msg", support.ok ? std::string() : support.reason}};
  }
  std::optional<TableCandidate> candidate;
  for (const TableCandidate& held : captured_table_hits_)
    if (held.center == hit) candidate = held;
  if (!candidate) candidate = desk_table_at(hit);
  if (!candidate) return op_result(false, table_retry());
  return save_table(candidate->center, candidate->half);
}

// Saves a table of the given half size where the aim meets a horizontal plane at the tabletop
// height. The height comes from the argument, measured from the floor, or else from the table
// already known.
Record Room::set_table_at_gaze(const Vec2& half, std::optional<double> height) {
  if (!locked()) return op_result(false, "room not locked");
  if (mesh_available()) return op_result(false, "Look at the scanned tabletop, or open Room and choose Refresh mesh.");
  // A half size of 1 by 1 doubles as a command when paired with height 0 (start the touch setup)
  // or -1 (cancel it). These tests must precede the height check, which refuses both values.
  if (half == Vec2(1.0f, 1.0f) && height && *height == 0.0) return start_table_touch();
  if (half == Vec2(1.0f, 1.0f) && height && *height == -1.0) {
    if (table_deadline_ != 0) end_table_setup("Table setup cancelled");
    return op_result(true);
  }
  PointerView* pointer = PointerView::of(tree());
  const AimRay aim = pointer ? pointer->ray() : AimRay();
  if (!aim) return op_result(false, "No live aim; look at the table center");
  const std::vector<SurfaceFace> faces = surfaces();
  auto first = [&](const char* kind) -> const SurfaceFace* {
    for (const SurfaceFace& f : faces)
      if (f.kind == kind) return &f;
    return nullptr;
  };
  float top = 0.0f;
  if (!height) {
    const SurfaceFace* table = first("table");
    if (!table) return op_result(false, "For first calibration, supply --height in metres above the floor");
    top = table->center.y;
  } else {
    if (!std::isfinite(*height) || *height <= 0.0)
      return op_result(false, "Expected a positive finite tabletop height above the floor");
    const SurfaceFace* floor = first("floor");
    if (!floor) return op_result(false, "Room floor unavailable; cannot resolve tabletop height");
    // The argument is relative to the floor face: a floor at 0.1 and a height of 0.75 give a top
    // at 0.85.
    top = floor->center.y + float(*height);
  }
  const Vec3 from = world_to_room(aim.origin);
  const Vec3 dir = direction_to_room(aim.direction);
  // Besides refusing a level or upward look, this keeps the division below away from zero.
  if (dir.y >= -0.001f) return op_result(false, "Look down at the table center");
  // From 1.6 down to a top at 0.75 with a downward part of -0.5, the distance is -0.85 / -0.5 =
  // 1.7. A top above the eye gives a negative distance; the negated test below refuses that and
  // NaN alike.
  const float distance = (top - from.y) / dir.y;
  if (!(distance > 0.0f) || distance > kRayRange) return op_result(false, "Gaze does not reach the tabletop height");
  Vec3 center = from + dir * distance;
  // The check stops 0.01 short of the center so that whatever lies at the tabletop itself does not
  // count as an obstruction.
  if (distance > 0.01f && table_aim_obstructed(from, center - dir * 0.01f)) return op_result(false, "The table aim is obstructed");
  // Restores the exact height, which the multiplication may have rounded.
  center.y = top;
  Record saved = save_table(center, half);
  // A running touch setup ends only once this table is saved; after a failure it goes on.
  if (rec::get_bool(saved, "ok")) clear_table_touch();
  return saved;
}

bool Room::table_aim_obstructed(const Vec3& from, const Vec3& to) const {
  RayQuery q;
  q.from = room_to_world(from);
  q.to = room_to_world(to);
  q.mask = 1 | 2;
  q.collide_with_areas = true;
  // The present table must not block the aim that is meant to replace it.
  for (BodyId id : surfaces_->table_rids()) q.exclude.add(id);
  return PhysicsWorld::of(*tree()).cast_ray(q).has_value();
}

// The file holds x and z under "center" and y under "height"; load_table puts them together the
// same way. The surfaces change only after the save succeeds, so a refused or failed save leaves
// the previous table in use.
Record Room::save_table(const Vec3& center, const Vec2& half) {
  if (!valid_table(center, half)) return op_result(false, "Expected finite table dimensions greater than zero");
  Settings s;
  (void)s.set("table", "center", Record::array({double(center.x), double(center.z)}));
  (void)s.set("table", "half_extents", Record::array({double(half.x), double(half.y)}));
  (void)s.set("table", "height", double(center.y));
  RoomRecord& record = table_record();
  if (!record.save(s, record.table_path())) return op_result(false, "Could not save the table config");
  surfaces_->table(center, half);
  return op_result(true);
}

void Room::load_table() {
  RoomRecord& record = table_record();
  // The headset's record already belongs to the room and is not redirected here; the table-only
  // record must be pointed at the room before its path is used.
  if (mode_ != Mode::Headset) record.set_room(tree()->paths().user_dir(), room_id_);
  Settings s;
  const Error e = s.load(record.table_path());
  const auto c = vec2_of(s.get("table", "center"));
  const auto h = vec2_of(s.get("table", "half_extents"));
  const auto height = file_float(s.get("table", "height"));
  if (e == Error::Ok && c && h && height) {
    const Vec3 top(c->x, *height, c->y);
    if (valid_table(top, *h)) {
      surfaces_->table(top, *h);
      return;
    }
  }
  // Any unusable file clears the table, so one from an earlier load does not linger. A missing
  // file is normal and stays silent, while one that reads but holds bad values is warned about.
  surfaces_->clear_table();
  if (e != Error::FileNotFound) log::warn("Invalid table config for room %s", log::escape(room_id_).c_str());
}

// The headset's table file goes through the room record's writer, which
// holds it back while a failed forget is put right; elsewhere a record of
// its own names the file and leaves the room's record alone.
RoomRecord& Room::table_record() { return mode_ == Mode::Headset ? record_ : table_only_record_; }

// ---- Touch setup ------------------------------------------------------------------------------------

Hand Room::table_hand() const {
  PointerView* pointer = PointerView::of(tree());
  return pointer ? pointer->action_hand() : Hand::Right;
}

// Begins again from the center pinch, dropping earlier touches. The single deadline set here
// covers the whole sequence; later pinches do not extend it.
Record Room::start_table_touch() {
  RoomHost* host = startup();
  if (mode_ == Mode::Desktop || !host || !host->origin())
    return op_result(false, "Touch calibration needs XR hand tracking; use --size/--height on desktop");
  clear_table_touch();
  // The caption is created once and reused by later setups.
  if (!table_caption_.get()) {
    auto label = std::make_unique<TextLabel>("TableCaption");
    label->set_top_level(true);
    label->set_billboard(BillboardMode::Enabled);
    label->set_no_depth_test(true);
    label->set_font_size(32);
    label->set_outline_size(10);
    label->set_pixel_size(0.00065f);
    label->set_width(420.0f);
    label->set_autowrap(WrapMode::WordSmart);
    label->hide();
    table_caption_ = Ref<TextLabel>(add_child(std::move(label)));
  }
  const Hand hand = table_hand();
  table_caption_->set_text(with_hand(TABLE_CENTER_PROMPT, hand));
  table_deadline_ = tree()->now_ms() + TABLE_TIMEOUT_MS;
  return op_result(true, with_hand("Touch calibration started; use your %s hand at the center, then a corner", hand));
}

// Zero in both times is the idle state, in which step_table_setup does nothing.
void Room::clear_table_touch() {
  table_deadline_ = 0;
  table_center_.reset();
  table_corner_.reset();
  table_notice_until_ = 0;
  if (TextLabel* caption = table_caption_.get()) caption->hide();
}

void Room::end_table_setup(const std::string& notice) {
  // Clearing must come first, since it also resets the notice time and hides the caption. The
  // notice becomes visible when step_table_setup next places the caption.
  clear_table_touch();
  if (TextLabel* caption = table_caption_.get()) caption->set_text(notice);
  table_notice_until_ = tree()->now_ms() + std::int64_t(kNoticeMs);
}

// True means the pinch is used up here, even when it arrives too late or cannot be recorded.
// Pinches of the other hand pass through.
bool Room::claim_table_select(Hand hand, const Vec3& point, std::int64_t now) {
  if (pcvr_aligning_) return claim_alignment_hand(hand);
  if (table_deadline_ == 0 || hand != table_hand()) return false;
  if (now > table_deadline_) {
    end_table_setup("Table setup timed out");
    return true;
  }
  PointerView* pointer = PointerView::of(tree());
  // While the wearer talks, tracking is lost or the point is not finite, the pinch is swallowed
  // without advancing the setup.
  if ((!pointer || !pointer->talking()) && room_tracked() && is_finite(point)) record_table_touch(world_to_room(point));
  return true;
}

// Takes three steps: the center, one corner, then an adjacent corner, with corners kept as flat
// offsets from the center. A pinch that does not fit leaves the step where it was, so the wearer
// can simply try again.
void Room::record_table_touch(const Vec3& point) {
  const Hand hand = table_hand();
  TextLabel* caption = table_caption_.get();
  auto say = [&](const char* pattern) {
    if (caption) caption->set_text(with_hand(pattern, hand));
  };
  if (!table_center_) {
    table_center_ = point;
    say(TABLE_CORNER_PROMPT);
    return;
  }
  const Vec3 offset = point - *table_center_;
  const Vec2 flat(offset.x, offset.z);
  if (std::abs(offset.y) > kCornerLift || glm::length(flat) < kCornerMin) {
    say("Pinch at a tabletop corner with your %s hand");
    return;
  }
  if (!table_corner_) {
    table_corner_ = flat;
    say("Pinch at an adjacent corner with your %s hand");
    return;
  }
  // The same corner again, or the opposite one, says nothing of the other side.
  if (glm::length(flat - *table_corner_) < kCornerMin || glm::length(flat + *table_corner_) < kCornerMin) return;
  // Each side takes the larger reach of the two corners along a room axis: offsets (0.60, 0.40)
  // and (-0.58, 0.42) give a half size of (0.60, 0.42).
  const Vec2 half(std::max(std::abs(flat.x), std::abs(table_corner_->x)),
                  std::max(std::abs(flat.y), std::abs(table_corner_->y)));
  if (half.x < kTableHalfMin || half.y < kTableHalfMin) return;
  const Record saved = save_table(*table_center_, half);
  // The setup ends even when saving fails, and the caption then shows the reason.
  end_table_setup(rec::get_bool(saved, "ok") ? std::string("Table saved") : rec::get_string(saved, "msg"));
}

void Room::step_table_setup() {
  if (table_deadline_ == 0 && table_notice_until_ == 0) return;
  const std::int64_t now = tree()->now_ms();
  // After a timeout control goes on to place the caption, so the notice appears in the same step.
  if (table_deadline_ != 0 && now > table_deadline_) {
    end_table_setup("Table setup timed out");
  } else if (table_deadline_ == 0 && now >= table_notice_until_) {
    clear_table_touch();
    return;
  }
  place_table_caption();
}

void Room::place_table_caption() {
  TextLabel* caption = table_caption_.get();
  if (!caption) return;
  PointerView* pointer = PointerView::of(tree());
  // No pinch position reads as a point that is not finite.
  const Vec3 pinch = pointer ? pointer->pinch_position(table_hand()).value_or(Vec3(NAN)) : Vec3(NAN);
  // The caption floats 0.1 above the pinching fingers when they can be located; otherwise it sits
  // in view, a little right of and below the camera's center.
  if (room_tracked() && is_finite(pinch)) {
    caption->set_global_position(pinch + Vec3(0.0f, 0.1f, 0.0f));
    caption->show();
    return;
  }
  const Viewport* vp = Viewport::of(this);
  const Camera* camera = vp ? vp->camera() : nullptr;
  if (!camera) {
    caption->hide();
    return;
  }
  caption->set_global_position(camera->global_transform() * Vec3(0.16f, -0.2f, -0.75f));
  caption->show();
}

// Expects trimmed lower-case text, as the pattern matches only at the start and in lower case.
// "can you tell me what this is" and "can we start" are questions; "can you move it" is a request
// and is not.
bool Room::reads_as_question(const std::string& said) {
  static const std::regex question(
      R"(^(please[ ,]+)?((can|could|will|would) you )?(tell me )?((what|which|how|who|where|when|why|is|are|do|does|did|has|have)\b|(can|could|should|will|would) (?!you\b)))");
  return std::regex_search(said, question);
}

// A spoken command ends a waiting touch setup, but a question leaves it running. Empty text is no
// question and therefore cancels too.
void Room::cancel_table_on_command(const Record& say) {
  if (table_deadline_ == 0) return;
  std::string text = rec::get_string(say, "text");
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  // The unsigned type matters: tolower is undefined for negative values, which bytes outside ASCII
  // can have as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  if (!reads_as_question(text)) end_table_setup("Table setup cancelled");
}

}  // namespace orv::shell
