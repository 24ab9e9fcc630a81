#pragma once

#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace orv {
class Light;
}  // namespace orv

namespace orv::shell {

class ConservatoryHost;

// Where the conservatory's practical flames are now (the bench's oil lamp
// and lit taper, the hanging lantern), for the rain glass and the
// soundscape that follow them. Static operations; what it learns per flame
// is cached on the room.
class House {
 public:
  // The room metadata holding the cache.
  static constexpr const char* kSourcesKey = "house_wick_sources";

  // What is known of one flame. A component of +infinity means unknown.
  struct WickSource {
    Ref<Light> light;  // bound once, when the source is made
    Vec3 published{kUnknown};
    Vec3 measured{kUnknown};
    Vec3 position{kUnknown};
  };
  struct Sources : Object {
    std::map<std::string, WickSource, std::less<>> by_emitter;
  };
  static constexpr float kUnknown = std::numeric_limits<float>::infinity();

  // The flame `emitter` ("oil_emitter", "taper_emitter", "lantern_emitter";
  // any other id binds like the taper) in room coordinates: a position its
  // owner newly published wins, converted when first seen; between
  // publications the answer follows its light when that moves within the
  // room. All +infinity while nothing is known.
  static Vec3 wick_position(ConservatoryHost& room, std::string_view emitter);
};

}  // namespace orv::shell
