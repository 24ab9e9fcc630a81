#pragma once

// The field reader behind the simulated runtime's script parsers: every
// reader records the first bad field with where it is and why, so one
// message names the mistake. Internal to the xr module.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/field_reader.h"
#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/xr/simulated_script.h"

namespace orv::sim_detail {

class Reader : public FieldReader {
 public:
  bool boolean(const Record& v, const std::string& where, bool& out) {
    if (!v.is_boolean()) {
      fail(where, "expected true or false");
      return false;
    }
    out = v.get<bool>();
    return true;
  }

  std::optional<std::string> text(const Record& v, const std::string& where) {
    if (!v.is_string()) {
      fail(where, "expected a string");
      return std::nullopt;
    }
    return v.get<std::string>();
  }

  // A number the runtime keeps as a float (a coordinate, a length, a
  // weight), from -1e9 to 1e9: the differences, sums and squares of two
  // such values, which moving between keys, aiming and velocities take,
  // then stay finite as floats.
  static constexpr double kMaxReal = 1e9;
  std::optional<float> real(const Record& v, const std::string& where) {
    auto n = number(v, where);
    if (!n) return std::nullopt;
    if (!(std::abs(*n) <= kMaxReal)) {
      fail(where, "expected a number from -1e9 to 1e9");
      return std::nullopt;
    }
    return float(*n);
  }

  // A fixed-size list of such numbers.
  template <std::size_t N>
  std::optional<std::array<float, N>> reals(const Record& v, const std::string& where) {
    if (!v.is_array() || v.size() != N) {
      fail(where, "expected a list of " + std::to_string(N) + " numbers");
      return std::nullopt;
    }
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto n = real(v[i], where + "[" + std::to_string(i) + "]");
      if (!n) return std::nullopt;
      out[i] = *n;
    }
    return out;
  }

  std::optional<Vec3> vec3(const Record& v, const std::string& where) {
    auto n = reals<3>(v, where);
    if (!n) return std::nullopt;
    return Vec3((*n)[0], (*n)[1], (*n)[2]);
  }

  // Milliseconds of script time, not negative, as microseconds.
  std::optional<std::int64_t> time_ms(const Record& v, const std::string& where) {
    auto n = number(v, where);
    if (!n) return std::nullopt;
    if (*n < 0.0 || *n > 1e12) {
      fail(where, "expected milliseconds from 0");
      return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround(*n * 1000.0));
  }

  std::optional<std::int64_t> key_time(const Record& key, const std::string& where) {
    const Record* at = rec::find(key, "at_ms");
    if (!at) {
      fail(where, "missing \"at_ms\"");
      return std::nullopt;
    }
    return time_ms(*at, where + ".at_ms");
  }

  std::optional<Quat> rotation(const Record& pose, const std::string& where) {
    if (const Record* r = rec::find(pose, "rotation")) {
      auto q = reals<4>(*r, where + ".rotation");
      if (!q) return std::nullopt;
      Quat out{(*q)[0], (*q)[1], (*q)[2], (*q)[3]};
      if (!(out.length() > 1e-6f)) {
        fail(where + ".rotation", "a rotation must not be the zero quaternion");
        return std::nullopt;
      }
      return out.normalized();
    }
    if (const Record* e = rec::find(pose, "euler_deg")) {
      auto d = vec3(*e, where + ".euler_deg");
      if (!d) return std::nullopt;
      return Quat::from_euler(*d * (kPiF / 180.0f));
    }
    return std::nullopt;
  }

  // {"position": [x, y, z], and one of "rotation" [x, y, z, w],
  //  "euler_deg" [x, y, z] or "look_at" [x, y, z]}
  std::optional<Transform3D> pose(const Record& v, const std::string& where) {
    if (!v.is_object()) {
      fail(where, "expected a pose object");
      return std::nullopt;
    }
    Vec3 position(0.0f);
    if (const Record* p = rec::find(v, "position")) {
      auto pv = vec3(*p, where + ".position");
      if (!pv) return std::nullopt;
      position = *pv;
    }
    int rotations = rec::has(v, "rotation") + rec::has(v, "euler_deg") + rec::has(v, "look_at");
    if (rotations > 1) {
      fail(where, "give only one of \"rotation\", \"euler_deg\" and \"look_at\"");
      return std::nullopt;
    }
    if (const Record* l = rec::find(v, "look_at")) {
      auto target = vec3(*l, where + ".look_at");
      if (!target) return std::nullopt;
      if (length_squared(*target - position) < 1e-12f) {
        fail(where + ".look_at", "the target must differ from the position");
        return std::nullopt;
      }
      return Transform3D::looking_at_from(position, *target);
    }
    Quat q;
    if (rotations == 1) {
      auto r = rotation(v, where);
      if (!r) return std::nullopt;
      q = *r;
    }
    return Transform3D(q, position);
  }

  std::vector<SimSpan> spans(const Record& v, const std::string& where) {
    std::vector<SimSpan> out;
    if (!v.is_array()) {
      fail(where, "expected a list of [from_ms, to_ms] pairs");
      return out;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::string w = where + "[" + std::to_string(i) + "]";
      if (!v[i].is_array() || v[i].size() != 2) {
        fail(w, "expected [from_ms, to_ms]");
        return out;
      }
      auto a = time_ms(v[i][0], w + "[0]");
      auto b = time_ms(v[i][1], w + "[1]");
      if (!a || !b) return out;
      if (*b < *a) {
        fail(w, "a span must not end before it starts");
        return out;
      }
      out.push_back(SimSpan{*a, *b});
    }
    return out;
  }

  const Record* list(const Record& owner, const char* key, const std::string& where) {
    const Record* v = rec::find(owner, key);
    if (!v) return nullptr;
    if (!v->is_array()) {
      fail(where + "." + key, "expected a list");
      return nullptr;
    }
    return v;
  }

  // Keys must come in time order: a scenario out of order is a mistake in
  // the scenario, not something to sort silently.
  bool ordered(std::int64_t prev, std::int64_t t, const std::string& where) {
    if (t < prev) {
      fail(where, "keys must be in time order");
      return false;
    }
    return true;
  }
};

// {"keys": [{"at_ms", pose, "hold"}], "lost": [[from_ms, to_ms]]}
std::optional<SimPoseTrack> read_pose_track(Reader& r, const Record& v, const std::string& where);

// The script's "spatial" section: the offered features and behaviours into
// `config`, the room's QR codes, planes and submeshes into `out`.
void read_spatial(Reader& r, const Record& spatial, SimSpatialConfig& config, SimSpatialScript& out);

}  // namespace orv::sim_detail
