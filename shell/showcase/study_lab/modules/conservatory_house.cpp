/*
 * Works out a flame's place from two readings, the point its owner published and the position of
 * its light, and caches both per emitter on the room. The first request binds the light; later
 * ones compare fresh readings with the cached ones and change the answer when one differs.
 */
#include "shell/showcase/study_lab/modules/conservatory_house.h"

#include <cmath>

#include "engine/scene/light.h"
#include "shell/showcase/study_lab/modules/conservatory_host.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"

namespace orv::shell {

namespace {

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool near(const Vec3& a, const Vec3& b) {
  for (int k = 0; k < 3; ++k) {
    // The tolerance is 1e-5 up to magnitude 1 and grows with `a` beyond it: 0.002 at 200.
    if (std::abs(a[k] - b[k]) > 1e-5f * std::max(1.0f, std::abs(a[k]))) return false;
  }
  return true;
}

Light* bound_light(ConservatoryHost& room, std::string_view emitter) {
  if (emitter == "lantern_emitter") return dynamic_cast<Light*>(room.find_child("HoodedLanternLight"));
  const bool oil = emitter == "oil_emitter";
  for (const auto& wick : room.get_meta_objects<ConservatoryTableV4::WickLight>(ConservatoryTableV4::kWickLightsKey)) {
    if (wick->oil == oil) return wick->light.get();
  }
  return nullptr;
}

}  // namespace

Vec3 House::wick_position(ConservatoryHost& room, std::string_view emitter) {
  auto sources = room.get_meta_object<Sources>(kSourcesKey);
  if (!sources) {
    sources = std::make_shared<Sources>();
    room.set_meta_object(kSourcesKey, sources);
  }
  auto hit = sources->by_emitter.find(emitter);
  if (hit == sources->by_emitter.end()) {
    WickSource fresh;
    // Ask after the light exists: a null result is cached too and not looked up again.
    fresh.light = bound_light(room, emitter);
    hit = sources->by_emitter.emplace(std::string(emitter), fresh).first;
  }
  WickSource& source = hit->second;
  const Vec3 published = ConservatoryHost::record_point(room.get_meta(emitter)).value_or(Vec3(kUnknown));
  const Light* light = source.light.get();
  const Vec3 measured = light != nullptr ? room.to_local(light->global_position()) : Vec3(kUnknown);
  const bool moved = finite(measured) && (!finite(source.measured) || !near(source.measured, measured));
  // Exact on purpose: only a new publication is converted again.
  if (published != source.published) {
    // Publications are in world space; one withdrawn to unknown falls back on the light.
    source.position = finite(published) ? room.to_local(published) : measured;
  } else if (moved) {
    source.position = measured;
  }
  // Moves within tolerance keep the old baseline, so slow drift adds up until it counts.
  if (moved) source.measured = measured;
  source.published = published;
  return source.position;
}

}  // namespace orv::shell
