/*
 * Turns a JSON script into a SimScript, starting from a base configuration that the script
 * overrides field by field. One Reader passes through every section and carries the error state,
 * so many helpers simply return after a failure and leave the verdict to a later failed() check.
 * Tracks share each_key, which walks the keys in time order and hands each to a lambda that fills
 * in the track's own key type. Once all sections are read, parse_sim_script checks the chosen
 * modes against the offered ones, and on any error gives back an empty script with the message.
 */
#include "engine/xr/sim_script_parser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/record.h"
#include "engine/xr/sim_reader.h"

namespace orv {

// ---- Parsing ---------------------------------------------------------------

namespace {

using sim_detail::Reader;


// Unknown is refused even when the name lookup yields it, so a script cannot select it or list it
// as offered.
std::optional<PlayAreaMode> play_area(Reader& r, const Record& v, const std::string& where) {
  auto name = r.text(v, where);
  if (!name) return std::nullopt;
  auto m = play_area_mode_from_name(*name);
  if (!m || *m == PlayAreaMode::Unknown) {
    r.fail(where, "expected VIEW, LOCAL, LOCAL_FLOOR or STAGE");
    return std::nullopt;
  }
  return m;
}

// The order of the test matters: n is looked up as a blend mode after whole_int64 has accepted the
// value and stored it.
std::optional<EnvironmentBlendMode> blend(Reader& r, const Record& v, const std::string& where) {
  std::int64_t n = 0;
  if (!rec::whole_int64(v, n) || !blend_mode_from_number(n)) {
    r.fail(where, "expected 0 (opaque), 1 (additive) or 2 (alpha blend)");
    return std::nullopt;
  }
  return blend_mode_from_number(n);
}

// Zero is allowed for the configured "refresh_rate" but not for an entry of "refresh_rates" or for
// a rate event, so the caller says which applies and the message follows.
std::optional<float> positive_rate(Reader& r, const Record& v, const std::string& where, bool allow_zero) {
  auto n = r.real(v, where);
  if (!n) return std::nullopt;
  if (*n < 0.0f || (!allow_zero && *n == 0.0f)) {
    r.fail(where, allow_zero ? "expected 0 or a rate in Hz" : "expected a rate in Hz above 0");
    return std::nullopt;
  }
  return *n;
}

// Fields the script leaves out keep the value already in c, which the caller has filled from the
// base. A bad field may leave c half changed; that is acceptable because the caller drops the
// whole script once the reader has failed.
void read_config(Reader& r, const Record& root, SimulatedXRConfig& c) {
  if (const Record* rt = rec::find(root, "runtime")) {
    if (!rt->is_object()) return r.fail("runtime", "expected an object");
    if (const Record* v = rec::find(*rt, "name")) {
      if (auto s = r.text(*v, "runtime.name")) c.runtime_name = *s;
    }
    if (const Record* v = rec::find(*rt, "version")) {
      if (auto s = r.text(*v, "runtime.version")) c.runtime_version = *s;
    }
    if (const Record* v = rec::find(*rt, "api_version")) {
      if (auto s = r.text(*v, "runtime.api_version")) c.api_version = *s;
    }
  }
  if (const Record* v = r.list(root, "blend_modes", "")) {
    // A list in the script replaces the base's list instead of adding to it. An empty list
    // therefore offers nothing, and the check at the end of parse_sim_script then refuses whatever
    // blend_mode is set.
    c.blend_modes.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (auto m = blend(r, (*v)[i], "blend_modes[" + std::to_string(i) + "]")) c.blend_modes.push_back(*m);
    }
  }
  if (const Record* v = rec::find(root, "blend_mode")) {
    if (auto m = blend(r, *v, "blend_mode")) c.blend_mode = *m;
  }
  if (const Record* v = r.list(root, "play_area_modes", "")) {
    c.play_area_modes.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (auto m = play_area(r, (*v)[i], "play_area_modes[" + std::to_string(i) + "]")) c.play_area_modes.push_back(*m);
    }
  }
  if (const Record* v = rec::find(root, "play_area")) {
    if (auto m = play_area(r, *v, "play_area")) c.play_area = *m;
  }
  if (const Record* v = r.list(root, "refuse_play_areas", "")) {
    c.refused_play_areas.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (auto m = play_area(r, (*v)[i], "refuse_play_areas[" + std::to_string(i) + "]")) {
        c.refused_play_areas.push_back(*m);
      }
    }
  }
  if (const Record* v = rec::find(root, "refresh_rate")) {
    if (auto hz = positive_rate(r, *v, "refresh_rate", true)) c.refresh_rate = *hz;
  }
  if (const Record* v = r.list(root, "refresh_rates", "")) {
    c.refresh_rates.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (auto hz = positive_rate(r, (*v)[i], "refresh_rates[" + std::to_string(i) + "]", false)) {
        c.refresh_rates.push_back(*hz);
      }
    }
  }
  if (const Record* v = rec::find(root, "render_target_size")) {
    auto n = r.numbers<2>(*v, "render_target_size");
    if (n) {
      // The range is tested on the doubles, before the casts to int, so a huge number cannot
      // overflow. The floor comparison refuses fractions: 1024.5 floors to 1024, which differs.
      if ((*n)[0] < 1 || (*n)[1] < 1 || (*n)[0] > 16384 || (*n)[1] > 16384 || std::floor((*n)[0]) != (*n)[0] ||
          std::floor((*n)[1]) != (*n)[1]) {
        r.fail("render_target_size", "expected two whole numbers of pixels from 1 to 16384");
      } else {
        c.render_target_size = Vec2i(int((*n)[0]), int((*n)[1]));
      }
    }
  }
  if (const Record* v = rec::find(root, "ipd")) {
    auto n = r.real(*v, "ipd");
    if (n && *n < 0.0f) r.fail("ipd", "expected metres from 0");
    else if (n) c.ipd = *n;
  }
  if (const Record* v = rec::find(root, "fov_deg")) {
    auto n = r.numbers<4>(*v, "fov_deg");
    if (n) {
      // All four angles are given as positive half-angles, left and down included, and stored as
      // tangents: 45 degrees becomes 1. The limits keep each tangent above zero and finite, since
      // it grows without bound towards 90 degrees. The array order must match the order in the
      // message.
      float* out[4] = {&c.fov.tan_left, &c.fov.tan_right, &c.fov.tan_up, &c.fov.tan_down};
      for (int i = 0; i < 4; ++i) {
        double deg = (*n)[i];
        if (deg <= 0.0 || deg >= 89.0) {
          r.fail("fov_deg", "expected [left, right, up, down] half-angles between 0 and 89 degrees");
          break;
        }
        *out[i] = float(std::tan(deg * std::numbers::pi / 180.0));
      }
    }
  }
  if (const Record* d = rec::find(root, "devices")) {
    if (!d->is_object()) return r.fail("devices", "expected an object");
    for (auto& [key, value] : d->items()) {
      bool on = false;
      if (!r.boolean(value, "devices." + key, on)) return;
      // An unlisted key is an error, so a misspelt device name does not silently leave the device
      // at its base setting.
      if (key == "eyes") c.eyes = on;
      else if (key == "hands") c.hands = on;
      else if (key == "controllers") c.controllers = on;
      else if (key == "body") c.body = on;
      else if (key == "face") c.face = on;
      else return r.fail("devices." + key, "unknown device (eyes, hands, controllers, body, face)");
    }
  }
  if (const Record* p = rec::find(root, "permissions")) {
    if (!p->is_object()) return r.fail("permissions", "expected an object of permission names");
    // The script's permissions replace the base's as a whole, so a name found in the base alone is
    // gone afterwards.
    c.permissions.clear();
    for (auto& [name, value] : p->items()) {
      if (name.empty()) return r.fail("permissions", "a permission name must not be empty");
      bool granted = false;
      if (!r.boolean(value, "permissions." + name, granted)) return;
      c.permissions[name] = granted;
    }
  }
  if (const Record* p = rec::find(root, "performance")) {
    if (!p->is_object()) return r.fail("performance", "expected an object");
    // The result of boolean() can be ignored here: on a bad value it leaves the setting as it was
    // and records the error in the reader.
    if (const Record* v = rec::find(*p, "offered")) r.boolean(*v, "performance.offered", c.performance_offered);
    if (const Record* v = rec::find(*p, "enabled")) r.boolean(*v, "performance.enabled", c.performance_enabled);
    if (const Record* list = r.list(*p, "counters", "performance")) {
      c.counters.clear();
      for (std::size_t i = 0; i < list->size(); ++i) {
        std::string w = "performance.counters[" + std::to_string(i) + "]";
        const Record& e = (*list)[i];
        if (!e.is_object()) return r.fail(w, "expected an object");
        PerfCounter pc;
        const Record* path = rec::find(e, "path");
        if (!path) return r.fail(w, "missing \"path\"");
        if (auto s = r.text(*path, w + ".path")) pc.path = *s;
        // Shared by the unit, flags and int fields below. Each use goes through whole_int64 first,
        // and a failure leaves the function, so no field picks up the number of the one before.
        std::int64_t n = 0;
        if (const Record* u = rec::find(e, "unit")) {
          if (!rec::whole_int64(*u, n) || n < 0 || n > 4) return r.fail(w + ".unit", "expected a unit number 0..4");
          // The cast comes after the 0..4 check, which keeps other numbers out of the enum.
          pc.unit = static_cast<PerfCounterUnit>(n);
        }
        if (const Record* f = rec::find(e, "flags")) {
          if (!rec::whole_int64(*f, n) || n < 0 || n > 7) return r.fail(w + ".flags", "expected flag bits 0..7");
          pc.flags = static_cast<std::uint32_t>(n);
        }
        // Counter values are the runtime's to report, odd ones included,
        // so they are taken as given.
        if (const Record* f = rec::find(e, "float")) {
          if (!f->is_number()) return r.fail(w + ".float", "expected a number");
          pc.float_value = float(f->get<double>());
        }
        if (const Record* iv = rec::find(e, "int")) {
          if (!rec::whole_int64(*iv, n)) return r.fail(w + ".int", "expected a whole number");
          pc.int_value = n;
        }
        c.counters.push_back(pc);
      }
    }
  }
}

// Hands each key of a track's "keys" (with its place for messages and its
// time, checked to never go back) to `read`, which answers false to stop.
// False when a key time is wrong or `read` stopped.
template <class ReadKey>
bool each_key(Reader& r, const Record& track, const std::string& where, ReadKey&& read) {
  const Record* keys = r.list(track, "keys", where);
  // Both a missing "keys" and one that is not a list end up here. The second has already been
  // recorded by list(), so the callers must still ask failed() before they return their track.
  if (!keys) return true;
  // Times cannot be negative, so starting at 0 lets any valid first key through. Equal times pass
  // as well: 100, 100 is accepted, while 100, 50 stops at the second key.
  std::int64_t prev = 0;
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const std::string w = where + ".keys[" + std::to_string(i) + "]";
    const Record& k = (*keys)[i];
    auto at = r.key_time(k, w);
    if (!at || !r.ordered(prev, *at, w)) return false;
    prev = *at;
    if (!read(k, w, *at)) return false;
  }
  return true;
}

// A track without "after_file" is fine: the cue stays as it was and the answer is true. False
// means that an error has been recorded.
bool read_cue(Reader& r, const Record& v, const std::string& where, SimCue& cue) {
  const Record* f = rec::find(v, "after_file");
  if (!f) return true;
  auto path = r.text(*f, where + ".after_file");
  if (!path) return false;
  if (path->empty()) {
    r.fail(where + ".after_file", "expected a file path");
    return false;
  }
  cue.file = *path;
  return true;
}

std::optional<SimPoseTrack> pose_track(Reader& r, const Record& v, const std::string& where) {
  if (!v.is_object()) {
    r.fail(where, "expected an object with \"keys\"");
    return std::nullopt;
  }
  SimPoseTrack t;
  const bool keys_read = each_key(r, v, where, [&](const Record& k, const std::string& w, std::int64_t at) {
    auto p = r.pose(k, w);
    if (!p) return false;
    // The key starts with hold off, and the optional "hold" below overwrites that if it is a
    // proper boolean.
    SimPoseKey key{at, *p, false};
    if (const Record* h = rec::find(k, "hold")) r.boolean(*h, w + ".hold", key.hold);
    t.keys.push_back(key);
    return true;
  });
  if (!keys_read) return std::nullopt;
  if (const Record* lost = rec::find(v, "lost")) t.lost = r.spans(*lost, where + ".lost");
  if (!read_cue(r, v, where, t.cue)) return std::nullopt;
  // Catches the errors that did not return at once, such as a bad "hold" or a bad span, after
  // which spans() hands back just the pairs read so far. The reader is shared by the whole script,
  // so an error in an earlier section also ends here.
  if (r.failed()) return std::nullopt;
  return t;
}

// The position of a name is its index into SimHandKey's gaps, so the order must not change on its
// own. The thumb is not in the list and is refused as an unknown finger.
const char* kFingerNames[4] = {"index", "middle", "ring", "little"};

std::optional<SimHandStream> hand_stream(Reader& r, const Record& v, const std::string& where) {
  if (!v.is_object()) {
    r.fail(where, "expected an object");
    return std::nullopt;
  }
  SimHandStream s;
  if (const Record* source = rec::find(v, "source")) {
    auto name = r.text(*source, where + ".source");
    if (!name) return std::nullopt;
    auto parsed = hand_tracking_source_from_name(*name);
    if (!parsed || *parsed == HandTrackingSource::Unknown) {
      r.fail(where + ".source", "expected unobstructed or controller");
      return std::nullopt;
    }
    s.source = *parsed;
  }
  if (const Record* hz = rec::find(v, "hz")) {
    // Read with number() to stay a double, with its own range check in place of the one in real().
    auto n = r.number(*hz, where + ".hz");
    if (!n) return std::nullopt;
    if (*n <= 0.0 || *n > 1000.0) {
      r.fail(where + ".hz", "expected a sample rate above 0 and at most 1000");
      return std::nullopt;
    }
    s.hz = *n;
  }
  // Either end may be left out and then keeps the default of SimHandStream. Times are stored in
  // microseconds, so 250 in the script becomes 250000.
  if (const Record* f = rec::find(v, "from_ms")) {
    auto t = r.time_ms(*f, where + ".from_ms");
    if (!t) return std::nullopt;
    s.span.from_us = *t;
  }
  if (const Record* f = rec::find(v, "to_ms")) {
    auto t = r.time_ms(*f, where + ".to_ms");
    if (!t) return std::nullopt;
    s.span.to_us = *t;
  }
  if (const Record* g = rec::find(v, "gaps")) s.gaps = r.spans(*g, where + ".gaps");
  if (!read_cue(r, v, where, s.cue)) return std::nullopt;
  const bool keys_read = each_key(r, v, where, [&](const Record& k, const std::string& w, std::int64_t at) {
    SimHandKey key;
    key.at_us = at;
    if (const Record* wr = rec::find(k, "wrist")) {
      auto p = r.pose(*wr, w + ".wrist");
      if (!p) return false;
      key.wrist = *p;
    }
    if (const Record* gaps = rec::find(k, "finger_gaps")) {
      if (!gaps->is_object()) {
        r.fail(w + ".finger_gaps", "expected an object of finger names");
        return false;
      }
      for (auto& [name, value] : gaps->items()) {
        // Stays at -1 when no name matches, which the test after the loop turns into an error
        // before f is used as an index.
        int f = -1;
        for (int j = 0; j < 4; ++j) {
          if (name == kFingerNames[j]) f = j;
        }
        if (f < 0) {
          r.fail(w + ".finger_gaps." + name, "unknown finger (index, middle, ring, little)");
          return false;
        }
        auto g = r.real(value, w + ".finger_gaps." + name);
        if (!g) return false;
        if (*g < 0.0f) {
          r.fail(w + ".finger_gaps." + name, "expected metres from 0");
          return false;
        }
        key.gaps[f] = *g;
      }
    }
    if (const Record* joints = rec::find(k, "joints")) {
      if (!joints->is_object()) {
        r.fail(w + ".joints", "expected an object of joint names");
        return false;
      }
      for (auto& [name, value] : joints->items()) {
        std::string jw = w + ".joints." + name;
        auto j = hand_joint_from_name(name);
        if (!j) {
          r.fail(jw, "unknown hand joint");
          return false;
        }
        if (!value.is_object()) {
          r.fail(jw, "expected an object");
          return false;
        }
        // Each part of an override is optional by itself, so a key can change a joint's radius and
        // leave its position and rotation unset.
        SimJointOverride o;
        if (const Record* p = rec::find(value, "position")) {
          o.position = r.vec3(*p, jw + ".position");
          if (!o.position) return false;
        }
        // rotation() gives nullopt both for a bad value and when neither field is there. Testing
        // for the fields first is what lets an empty result below count as an error.
        if (rec::has(value, "rotation") || rec::has(value, "euler_deg")) {
          o.rotation = r.rotation(value, jw);
          if (!o.rotation) return false;
        }
        if (const Record* rad = rec::find(value, "radius")) {
          o.radius = r.real(*rad, jw + ".radius");
          if (!o.radius) return false;
        }
        if (const Record* fl = rec::find(value, "flags")) {
          std::int64_t n = 0;
          // Four flag bits fit in 0..15, so 16 is refused. The check also rules out negative
          // numbers, which the cast to unsigned would turn into large ones.
          if (!rec::whole_int64(*fl, n) || n < 0 || n > 15) {
            r.fail(jw + ".flags", "expected joint flag bits 0..15");
            return false;
          }
          o.flags = static_cast<std::uint32_t>(n);
        }
        key.joints[static_cast<int>(*j)] = o;
      }
    }
    if (const Record* h = rec::find(k, "hold")) r.boolean(*h, w + ".hold", key.hold);
    s.keys.push_back(std::move(key));
    return true;
  });
  if (!keys_read) return std::nullopt;
  if (r.failed()) return std::nullopt;
  return s;
}

std::optional<SimControllerTrack> controller_track(Reader& r, const Record& v, const std::string& where) {
  if (!v.is_object()) {
    r.fail(where, "expected an object");
    return std::nullopt;
  }
  SimControllerTrack t;
  const bool keys_read = each_key(r, v, where, [&](const Record& k, const std::string& w, std::int64_t at) {
    SimControllerKey key;
    key.at_us = at;
    if (const Record* poses = rec::find(k, "poses")) {
      if (!poses->is_object()) {
        r.fail(w + ".poses", "expected an object of pose names");
        return false;
      }
      for (auto& [name, value] : poses->items()) {
        // Pose names are taken as they come and not checked against a list, unlike the joint names
        // of hands and bodies.
        auto p = r.pose(value, w + ".poses." + name);
        if (!p) return false;
        key.poses[name] = *p;
      }
    }
    if (const Record* tr = rec::find(k, "trigger")) {
      key.trigger = r.real(*tr, w + ".trigger");
      if (!key.trigger) return false;
    }
    if (const Record* inputs = rec::find(k, "inputs")) {
      if (!inputs->is_object()) {
        r.fail(w + ".inputs", "expected an object of input paths");
        return false;
      }
      for (auto& [path, value] : inputs->items()) {
        const std::string iw = w + ".inputs." + path;
        // The JSON type decides what is stored: true gives a bool, [0.5, -1] a Vec2 and 0.7 a
        // float. Whatever is neither a boolean nor a list has to read as a number.
        if (value.is_boolean()) {
          key.inputs[path] = value.get<bool>();
        } else if (value.is_array()) {
          auto xy = r.numbers<2>(value, iw);
          if (!xy) return false;
          key.inputs[path] = Vec2(float((*xy)[0]), float((*xy)[1]));
        } else {
          auto n = r.number(value, iw);
          if (!n) return false;
          key.inputs[path] = float(*n);
        }
      }
    }
    if (const Record* h = rec::find(k, "hold")) r.boolean(*h, w + ".hold", key.hold);
    t.keys.push_back(std::move(key));
    return true;
  });
  if (!keys_read) return std::nullopt;
  if (const Record* lost = rec::find(v, "lost")) t.lost = r.spans(*lost, where + ".lost");
  if (const Record* profile = rec::find(v, "profile")) {
    // A wrong type does not return here; the failed() check just below drops the track.
    if (auto p = r.text(*profile, where + ".profile")) t.profile = *p;
  }
  if (r.failed()) return std::nullopt;
  return t;
}

std::optional<SimBodyTrack> body_track(Reader& r, const Record& v, const std::string& where) {
  if (!v.is_object()) {
    r.fail(where, "expected an object");
    return std::nullopt;
  }
  SimBodyTrack t;
  const bool keys_read = each_key(r, v, where, [&](const Record& k, const std::string& w, std::int64_t at) {
    SimBodyKey key;
    key.at_us = at;
    if (const Record* joints = rec::find(k, "joints")) {
      if (!joints->is_object()) {
        r.fail(w + ".joints", "expected an object of joint names");
        return false;
      }
      for (auto& [name, value] : joints->items()) {
        std::string jw = w + ".joints." + name;
        auto j = body_joint_from_name(name);
        if (!j) {
          r.fail(jw, "unknown body joint");
          return false;
        }
        // pose() also refuses a value that is not an object, so the search for "flags" below can
        // rely on having one.
        auto p = r.pose(value, jw);
        if (!p) return false;
        XRJoint joint;
        joint.transform = *p;
        // A joint listed without "flags" counts as having every flag set. The script has to give a
        // smaller number to take some away, and 0 clears them all.
        joint.flags = kJointAllFlags;
        if (const Record* fl = rec::find(value, "flags")) {
          std::int64_t n = 0;
          if (!rec::whole_int64(*fl, n) || n < 0 || n > 15) {
            r.fail(jw + ".flags", "expected joint flag bits 0..15");
            return false;
          }
          joint.flags = static_cast<std::uint32_t>(n);
        }
        key.joints[static_cast<int>(*j)] = joint;
      }
    }
    t.keys.push_back(std::move(key));
    return true;
  });
  if (!keys_read) return std::nullopt;
  if (const Record* lost = rec::find(v, "lost")) t.lost = r.spans(*lost, where + ".lost");
  if (r.failed()) return std::nullopt;
  return t;
}

// The result is a bare list of keys, as a face has no "lost" spans or cue here. Shape names are
// stored unchecked, and weights need only pass real(), with no clamp to 0..1.
std::optional<std::vector<SimFaceKey>> face_track(Reader& r, const Record& v, const std::string& where) {
  std::vector<SimFaceKey> out;
  if (!v.is_object()) {
    r.fail(where, "expected an object");
    return std::nullopt;
  }
  const bool keys_read = each_key(r, v, where, [&](const Record& k, const std::string& w, std::int64_t at) {
    SimFaceKey key;
    key.at_us = at;
    if (const Record* weights = rec::find(k, "weights")) {
      if (!weights->is_object()) {
        r.fail(w + ".weights", "expected an object of blend-shape names");
        return false;
      }
      for (auto& [name, value] : weights->items()) {
        auto n = r.real(value, w + ".weights." + name);
        if (!n) return false;
        key.weights[name] = *n;
      }
    }
    out.push_back(std::move(key));
    return true;
  });
  if (!keys_read) return std::nullopt;
  if (r.failed()) return std::nullopt;
  return out;
}

// Events follow the same time rule as track keys, but in their own loop, since a bad event leaves
// the function directly. Errors travel in the reader; events read before the bad one stay in out
// until the caller discards the script.
void read_events(Reader& r, const Record& root, std::vector<SimEvent>& out) {
  const Record* events = r.list(root, "events", "");
  if (!events) return;
  std::int64_t prev = 0;
  for (std::size_t i = 0; i < events->size(); ++i) {
    std::string w = "events[" + std::to_string(i) + "]";
    const Record& e = (*events)[i];
    if (!e.is_object()) return r.fail(w, "expected an object");
    auto at = r.key_time(e, w);
    if (!at || !r.ordered(prev, *at, w)) return;
    prev = *at;
    SimEvent ev;
    ev.at_us = *at;
    // Counts the kinds found, because each branch overwrites ev.kind and a second one would
    // quietly win. An event with both "session" and "recenter" reaches 2 and is refused, and so is
    // one with just a time, which stays at 0.
    int kinds = 0;
    if (const Record* s = rec::find(e, "session")) {
      ++kinds;
      auto name = r.text(*s, w + ".session");
      if (!name) return;
      auto st = session_state_from_name(*name);
      if (!st || *st == SessionState::Unknown) {
        return r.fail(w + ".session",
                      "expected idle, ready, synchronized, visible, focused, stopping, loss_pending or exiting");
      }
      ev.kind = SimEvent::Kind::Session;
      ev.session = *st;
    }
    if (const Record* rc = rec::find(e, "recenter")) {
      ++kinds;
      bool on = false;
      if (!r.boolean(*rc, w + ".recenter", on)) return;
      // The kind is set whatever the flag says, so without this test "recenter": false would
      // recentre too.
      if (!on) return r.fail(w + ".recenter", "a recentre event says true");
      ev.kind = SimEvent::Kind::Recenter;
    }
    if (const Record* pa = rec::find(e, "play_area")) {
      ++kinds;
      auto m = play_area(r, *pa, w + ".play_area");
      if (!m) return;
      ev.kind = SimEvent::Kind::PlayArea;
      ev.play_area = *m;
    }
    if (const Record* hz = rec::find(e, "refresh_rate")) {
      ++kinds;
      auto n = positive_rate(r, *hz, w + ".refresh_rate", false);
      if (!n) return;
      ev.kind = SimEvent::Kind::RefreshRate;
      ev.refresh_rate = *n;
    }
    if (kinds != 1) return r.fail(w, "an event is exactly one of session, recenter, play_area, refresh_rate");
    out.push_back(ev);
  }
}

}  // namespace

namespace sim_detail {
// pose_track is private to this source file; this wrapper gives it the external name that
// sim_reader.h declares for other parsers.
std::optional<SimPoseTrack> read_pose_track(Reader& r, const Record& v, const std::string& where) {
  return pose_track(r, v, where);
}
}  // namespace sim_detail

SimParseResult parse_sim_script(std::string_view json_text, const SimulatedXRConfig& base) {
  SimParseResult result;
  auto root = rec::parse(json_text);
  if (!root) {
    result.error = Error::ParseError;
    result.message = "the script is not JSON";
    return result;
  }
  if (!root->is_object()) {
    result.error = Error::ParseError;
    result.message = "the script must be a JSON object";
    return result;
  }
  Reader r;
  SimScript& s = result.script;
  // The base has to be copied in before read_config, which writes over just the fields the script
  // names.
  s.config = base;
  read_config(r, *root, s.config);
  read_events(r, *root, s.events);
  // A section that is absent leaves its optional as it was. Reading goes on after a failure in an
  // earlier section, and the outcome is settled at the end.
  if (const Record* v = rec::find(*root, "head")) s.head = pose_track(r, *v, "head");
  if (const Record* v = rec::find(*root, "eyes")) s.eyes = pose_track(r, *v, "eyes");
  if (const Record* c = rec::find(*root, "controllers")) {
    if (!c->is_object()) r.fail("controllers", "expected an object with \"left\" and/or \"right\"");
    else {
      for (auto& [side, value] : c->items()) {
        if (side != "left" && side != "right") {
          r.fail("controllers." + side, "expected left or right");
          break;
        }
        // Slot 0 is left and slot 1 is right, for the hands below as well.
        s.controllers[side == "left" ? 0 : 1] = controller_track(r, value, "controllers." + side);
      }
    }
  }
  if (const Record* h = rec::find(*root, "hands")) {
    if (!h->is_object()) r.fail("hands", "expected an object with \"left\" and/or \"right\"");
    else {
      for (auto& [side, value] : h->items()) {
        if (side != "left" && side != "right") {
          r.fail("hands." + side, "expected left or right");
          break;
        }
        s.hands[side == "left" ? 0 : 1] = hand_stream(r, value, "hands." + side);
      }
    }
  }
  if (const Record* v = rec::find(*root, "body")) s.body = body_track(r, *v, "body");
  if (const Record* v = rec::find(*root, "face")) s.face = face_track(r, *v, "face");
  // This section fills two places, the settings inside the config and the room's contents in the
  // script, so it needs the config already copied from the base.
  if (const Record* v = rec::find(*root, "spatial")) sim_detail::read_spatial(r, *v, s.config.spatial, s.spatial);

  // The chosen modes must be among the offered ones.
  const SimulatedXRConfig& c = s.config;
  // This has to wait until the config is complete, as the list and the choice may come from
  // different sources. If the base chooses mode 0 and the script sets "blend_modes" to [1] without
  // a "blend_mode", the pair no longer fits and the script is refused.
  if (!r.failed() && std::find(c.blend_modes.begin(), c.blend_modes.end(), c.blend_mode) == c.blend_modes.end()) {
    r.fail("blend_mode", "not among blend_modes");
  }
  if (!r.failed() &&
      std::find(c.play_area_modes.begin(), c.play_area_modes.end(), c.play_area) == c.play_area_modes.end()) {
    r.fail("play_area", "not among play_area_modes");
  }
  if (r.failed()) {
    result.error = Error::ParseError;
    result.message = r.error;
    // Clears out everything read so far, the base's settings included, so a caller that overlooks
    // the error does not run a half-read script. The reference c still points into this config,
    // but nothing reads it after this.
    result.script = SimScript();
  }
  return result;
}

}  // namespace orv
