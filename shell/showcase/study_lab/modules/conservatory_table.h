#pragma once

#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"

namespace orv {
class Image;
class Light;
class Material;
class MeshInstance;
class Node;
class Node3D;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

class ConservatoryHost;

// The naturalist's workbench of the conservatory: its practical flames (the
// oil lamp's wick and the candelabrum's tapers, each a shader tip with an
// optional flickering light, their places published on the room), the soft
// contact stamps that ground its props, and the open walnut slide case: a
// baize-lined tray with rims, brass hinges and clasp, a lid thrown back past
// the vertical and four glass slides with stained mounts and pencilled
// labels, the middle slot empty. Static operations; what it must find again
// is kept on the room.
class ConservatoryTableV4 {
 public:
  // ---- Flames ---------------------------------------------------------------
  static constexpr const char* kFlameShader = "showcase/study_lab/shaders/conservatory_table_flame";
  // Room metadata: the animated materials (objects) and the wick lights.
  static constexpr const char* kFlameMaterialsKey = "table_flame_materials";
  static constexpr const char* kWickLightsKey = "table_wick_lights";
  // An entry of the room's wick lights: the light, its base energy and
  // flicker phase (radians), and whether it is the oil lamp's.
  struct WickLight : Object {
    Ref<Light> light;
    float energy = 0.0f;
    float phase = 0.0f;
    bool oil = false;
  };
  static bool is_enabled() { return true; }
  // One flame tip at the world point `world` (its wick), `height` and
  // `width` in metres, under `parent` (the room when null): "OilFlame" for
  // the oil lamp, else "TaperFlame<n>" by the room's practical positions so
  // far. With `energy` above 0 it also gets its light at the flame centre,
  // half the height above the wick along the room's up axis, and publishes
  // that centre as "oil_emitter" or "taper_emitter".
  static MeshInstance* _wick(ConservatoryHost& room, const Vec3& world, float height, float width, float phase,
                             bool oil, float energy, Node3D* parent = nullptr);
  // Once a frame: republishes the oil light's place, hands `elapsed`
  // (seconds) to the flame materials and flickers every wick light that
  // still exists by three sines of its phase. `delta` is not used.
  static void tick(ConservatoryHost& room, double delta, double elapsed);
  // The flicker factor's sway at `elapsed` for that phase, within +-1.
  static float sway(double elapsed, float phase);

  // ---- Contact prints ---------------------------------------------------------
  // The bench print's area in the props pivot (x, z), metres.
  static inline const Vec2 PRINT_MIN{-1.12f, -0.65f};
  static inline const Vec2 PRINT_SIZE{2.24f, 1.3f};
  // One soft footprint at `at` (x, z in the image's area from `origin` over
  // `span`), radii in metres, turned `yaw`: a rectangle when `box`, else an
  // ellipse; 0.16 inside, easing to 1.0 one fringe out (the fringe widened
  // by `spread`). It only darkens: the red of a colour image (green kept,
  // blue 1), the grey of a one-channel one. Clipped to the image.
  static void _stamp(Image& img, const Vec2& at, const Vec2& radii, float yaw, bool box = false,
                     const Vec2& origin = PRINT_MIN, const Vec2& span = PRINT_SIZE, float spread = 1.0f);
  // One spirit jar's coloured shadow in the bench print's green, cast away
  // from a flame at `wick` (x, z) burning `wick_height` above the top by a
  // jar of that sole, radii, height and turn.
  static void _spirit_shadow(Image& img, const Vec2& sole, const Vec2& radii, float height, float yaw,
                             const Vec2& wick, float wick_height);

  // ---- Slide case -------------------------------------------------------------
  // Footprint of the case (x along its long side, z across), metres.
  static inline const Vec2 CASE_SIZE{0.17f, 0.084f};
  // Turn of the case about the vertical under the props pivot.
  static constexpr float CASE_YAW = -0.16f;
  // Turn of the lid about its hinge line (x).
  static constexpr float LID_TURN_DEGREES = -112.0f;
  static constexpr const char* kCaseShader = "showcase/study_lab/shaders/conservatory_table_case";

  // Builds "SlideCase" as the last child of `props`, with its origin at the
  // bottom centre of the case, +z toward the clasp side.
  static void _build_slide_case(Node& props);
  // A bevelled box of full `size` centred at `at` under `case_node`, named
  // `label`, drawn with `finish`, turned `yaw` about the vertical, out of
  // global illumination. Its 64 triangles carry smooth normals averaged where
  // positions coincide, so the narrow bevels catch soft highlights.
  static MeshInstance* _case_box(Node& case_node, const std::string& label, const Vec3& size, const Vec3& at,
                                 std::shared_ptr<Material> finish, float bevel, float yaw = 0.0f);
  // A plain physically based material of that albedo, roughness and metal.
  static std::shared_ptr<StandardMaterial> _case_finish(const Color& tint, float roughness, float metal = 0.0f);
};

}  // namespace orv::shell
