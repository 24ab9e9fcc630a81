#include "shell/room/pcvr_alignment.h"

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/math/scalar.h"
#include "shell/room/file_numbers.h"
#include "shell/room/room_record.h"

namespace orv::shell {

namespace {

constexpr Vec3 kUp(0.0f, 1.0f, 0.0f);

// Into [-pi, pi).
double wrapped(double radians) { return fposmod(radians + kPi, 2.0 * kPi) - kPi; }

std::optional<Vec3> vec3(const Record& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Vec3 out(0.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = file_float(v[i]);
    if (!n) return std::nullopt;
    out[int(i)] = *n;
  }
  return is_finite(out) ? std::optional<Vec3>(out) : std::nullopt;
}

std::optional<Vec2> vec2(const Record& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  const auto x = file_float(v[0]), y = file_float(v[1]);
  if (!x || !y) return std::nullopt;
  const Vec2 out(*x, *y);
  return std::isfinite(out.x) && std::isfinite(out.y) ? std::optional<Vec2>(out) : std::nullopt;
}

// The horizontal turn from a to b about +y.
double turn_between(const Vec3& a, const Vec3& b) { return std::atan2(a.z * b.x - a.x * b.z, a.x * b.x + a.z * b.z); }

Vec3 turned(const Vec3& v, double turn) { return Basis::from_axis_angle(kUp, float(turn)) * v; }

}  // namespace

std::string PcvrAlignment::path() const { return fs::join(user_dir_, FILE); }
std::string PcvrAlignment::tv_fit_path() const { return fs::join(user_dir_, TV_FIT_FILE); }

void PcvrAlignment::load_saved() {
  yaw_ = 0.0;
  offset_ = Vec3(0.0f);
  dirty_ = false;
  Settings s;
  if (s.load(path()) != Error::Ok) return;
  const Record yaw = s.get("alignment", "yaw_degrees");
  if (rec::is_number(yaw) && std::isfinite(rec::to_double(yaw)))
    yaw_ = deg_to_rad(fposmod(rec::to_double(yaw) + 180.0, 360.0) - 180.0);
  if (auto offset = vec3(s.get("alignment", "offset"))) offset_ = *offset;
}

Transform3D PcvrAlignment::pose() const { return Transform3D(Basis::from_axis_angle(kUp, float(yaw_)), offset_); }

// ---- Dragging -------------------------------------------------------------------------

bool PcvrAlignment::drag(const std::optional<Vec3>& left, const std::optional<Vec3>& right, double delta) {
  const Hands hands = left && right ? Hands::Both : left ? Hands::Left : right ? Hands::Right : Hands::None;
  if (hands == Hands::None) return false;
  const Vec3 grab = hands == Hands::Both ? (*left + *right) * 0.5f : left ? *left : *right;
  std::optional<Vec3> axis;
  if (hands == Hands::Both) {
    Vec3 a = *right - *left;
    a.y = 0.0f;
    if (glm::length(a) >= MIN_HAND_SPAN) axis = a;
  }
  if (hands != hands_ || axis.has_value() != start_axis_.has_value()) {
    hands_ = hands;
    start_grab_ = grab;
    start_axis_ = axis;
    start_offset_ = offset_;
    start_yaw_ = yaw_;
    turn_ = 0.0;
    return false;
  }
  if (axis) {
    // Smoothed: the turn follows the hands along the shorter arc.
    const double target = turn_between(*start_axis_, *axis);
    turn_ += angle_difference(turn_, target) * damp_alpha(TURN_RESPONSE, delta);
  }
  const Vec3 offset = grab + turned(start_offset_ - start_grab_, turn_);
  const double yaw = wrapped(start_yaw_ + turn_);
  if (is_equal_approx(offset, offset_) && is_equal_approx(yaw, yaw_)) return false;
  offset_ = offset;
  yaw_ = yaw;
  dirty_ = true;
  return true;
}

void PcvrAlignment::release() { hands_ = Hands::None; }

// ---- The file ---------------------------------------------------------------------------

Error PcvrAlignment::write(double yaw, const Vec3& offset) const {
  Settings s;
  Error e = s.set("alignment", "yaw_degrees", rad_to_deg(yaw));
  if (e == Error::Ok) e = s.set("alignment", "offset", Record::array({double(offset.x), double(offset.y), double(offset.z)}));
  if (e == Error::Ok) e = fs::make_dirs(user_dir_);
  if (e == Error::Ok) e = s.save_atomic(path(), ".tmp");
  return e;
}

Error PcvrAlignment::save() {
  if (!dirty_) return Error::Ok;
  const Error e = write(yaw_, offset_);
  if (e == Error::Ok) dirty_ = false;
  return e;
}

Error PcvrAlignment::nudge(const Vec3& translation, double turn) {
  const double yaw = wrapped(yaw_ + turn);
  const Vec3 offset = offset_ + translation;
  const Error e = write(yaw, offset);
  if (e != Error::Ok) return e;
  yaw_ = yaw;
  offset_ = offset;
  dirty_ = false;
  return Error::Ok;
}

// ---- The TV fit ---------------------------------------------------------------------------

std::optional<Transform3D> PcvrAlignment::tv_pose(const std::string& room_id, const std::string& binding) {
  if (room_id != ORVANE_ROOM_1_ID || binding != ORVANE_ROOM_1_BINDING) return std::nullopt;
  // On the wall facing the sofa, its screen turned toward the room.
  return Transform3D(Basis::from_axis_angle(kUp, float(deg_to_rad(-12.0))), Vec3(0.42f, 1.18f, -2.86f));
}

bool PcvrAlignment::load_counted_fit(Settings& s, const std::string& binding, const std::string& file) const {
  if (s.load(file) != Error::Ok || s.get_string("fit", "binding", "") != binding) return false;
  const auto alignment = RoomRecord::transform_from(s.get("fit", "alignment"));
  return alignment && alignment->is_equal_approx(pose());
}

PcvrAlignment::TvFit PcvrAlignment::tv_fit(const std::string& room_id, const std::string& binding,
                                           const std::string& file) const {
  TvFit out;
  const auto screen = tv_pose(room_id, binding);
  if (!screen) return out;
  out.pose = screen;
  Settings s;
  if (!load_counted_fit(s, binding, file.empty() ? tv_fit_path() : file)) return out;
  Transform3D moved = *screen;
  if (auto delta = vec2(s.get("fit", "delta"))) moved = *screen * Transform3D::from_origin(Vec3(delta->x, delta->y, 0.0f));
  out.pose = moved;
  const auto frame = RoomRecord::transform_from(s.get("fit", "frame"));
  const auto size = vec2(s.get("fit", "size"));
  if (frame && size && size->x > 0.0f && size->y > 0.0f) {
    // Each number of the frame fits a float, but their products with the
    // TV's turn may not: a frame that puts the window beyond the float
    // range counts as none.
    const Transform3D framed = moved * *frame;
    if (framed.is_finite()) {
      out.pose = framed;
      out.size = size;
    }
  }
  return out;
}

Error PcvrAlignment::save_tv(const std::string& room_id, const std::string& binding, const Vec3& center,
                             const std::string& file, const std::optional<Transform3D>& frame, Vec2 size) {
  const auto screen = tv_pose(room_id, binding);
  if (!screen || !is_finite(center)) return Error::InvalidParameter;
  const std::string target = file.empty() ? tv_fit_path() : file;
  const Vec3 local = screen->affine_inverse() * center;
  Settings s;
  // Only a fit that counts is carried on; any other starts empty.
  if (!load_counted_fit(s, binding, target)) s.clear();
  Error e = s.set("fit", "binding", binding);
  if (e == Error::Ok) e = s.set("fit", "alignment", RoomRecord::transform_value(pose()));
  if (e == Error::Ok) e = s.set("fit", "delta", Record::array({double(local.x), double(local.y)}));
  if (e == Error::Ok && frame) {
    Transform3D relative = screen->affine_inverse() * *frame;
    relative.origin = Vec3(0.0f, 0.0f, local.z);
    e = s.set("fit", "frame", RoomRecord::transform_value(relative));
    if (e == Error::Ok) e = s.set("fit", "size", Record::array({double(size.x), double(size.y)}));
  }
  if (e == Error::Ok) e = s.save(target);
  return e;
}

}  // namespace orv::shell
