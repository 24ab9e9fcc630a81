// The simulated headset reads its scenario from a JSON file named on the
// command line: whatever the text, the reader refuses it with where and
// why, or reads a script whose times run forward, and the runtime plays
// that script frame after frame with every tracked pose and joint finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/core/scene_tree.h"
#include "engine/xr/sim_script_parser.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"

using namespace orv;

namespace {

template <typename Keys>
bool in_time_order(const Keys& keys) {
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (keys[i].at_us < keys[i - 1].at_us) return false;
  return true;
}

bool script_is_sound(const SimScript& s) {
  if (!in_time_order(s.events)) return false;
  if (s.head && !in_time_order(s.head->keys)) return false;
  if (s.eyes && !in_time_order(s.eyes->keys)) return false;
  for (const auto& hand : s.hands)
    if (hand && (!(hand->hz > 0.0) || !std::isfinite(hand->hz) || !in_time_order(hand->keys))) return false;
  // Submeshes keep their indices as written, out-of-range ones included:
  // the runtime hands over odd mesh data as a real one may.
  return true;
}

bool finite_tracking(const XRServer& server) {
  for (XRTracker* t : server.trackers()) {
    if (auto* hand = dynamic_cast<XRHandTracker*>(t))
      for (const XRJoint& j : hand->joints())
        if (!j.transform.is_finite() || !std::isfinite(j.radius)) return false;
    if (auto* p = dynamic_cast<XRPositionalTracker*>(t))
      for (const std::string& name : p->pose_names())
        if (!p->pose(name)->transform().is_finite()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SimParseResult parsed = parse_sim_script(text);
  if (parsed.error != Error::Ok) {
    if (parsed.message.empty()) __builtin_trap();
    return 0;
  }
  if (!script_is_sound(parsed.script)) __builtin_trap();

  SceneTree tree(std::make_unique<ManualClock>());
  XRServer* server = XRServer::of(tree);
  auto* sim = server->add_interface(std::make_unique<SimulatedXR>());
  if (sim->load_script(text) != Error::Ok) __builtin_trap();  // the same text reads the same
  if (sim->initialize() != Error::Ok) return 0;
  // Short frames first, then long strides across the keys' times.
  for (int ms : {0, 11, 11, 250, 1000, 4000, 60000}) {
    tree.step(ms);
    if (!finite_tracking(*server)) __builtin_trap();
  }
  return 0;
}
