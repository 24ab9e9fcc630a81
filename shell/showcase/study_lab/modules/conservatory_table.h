#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/render/image.h"
#include "engine/math/transform.h"
#include "shell/showcase/study_lab/modules/conservatory_host.h"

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
class Texture2D;
}  // namespace orv

namespace orv::shell {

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
  // ---- The bench ------------------------------------------------------------
  // Table top size at scale 1, metres.
  static constexpr float BENCH_WIDTH = 1.883131f;
  static constexpr float BENCH_DEPTH = 0.896652f;
  // Pose of both pivots in the bench frame: a turn about the vertical and
  // an offset.
  static constexpr float BODY_YAW = -0.14f;
  static constexpr Vec3 BODY_OFFSET{0.37f, 0.0f, 0.14f};
  static constexpr float SCOPE_X = -0.152f, EYE_FRONT_INSET = 0.07f, SCOPE_YAW = 0.37f;
  static constexpr float OIL_X = -0.56f, OIL_BACK_INSET = 0.144f, OIL_SCALE = 1.1f;
  static constexpr Vec3 OIL_WICK{0.0f, 0.418f, 0.0f};
  static constexpr float OIL_FLAME_HEIGHT = 0.039f, OIL_FLAME_PHASE = 2.72f;
  static constexpr Vec3 OIL_FLAME_CENTER{0.0f, 0.4375f, 0.0f};
  static constexpr float FOLIO_X = 0.174f, FOLIO_FRONT_INSET = 0.178f, FOLIO_YAW = -0.09f, FOLIO_SCALE = 0.91f;
  // The study's specimen plate the folio's own pages show.
  static constexpr int FOLIO_PLATE_INDEX = 3;
  static constexpr float CASE_X = 0.127f, CASE_FRONT_INSET = 0.421f;
  // Field kit places (x, z) in kit coordinates.
  static constexpr Vec2 CANDLES{0.213f, -0.207f}, CLOCHE{0.526f, -0.039f}, BOOKS{0.502f, -0.291f},
      LENS{0.506f, 0.252f}, INK{0.281f, 0.007f};
  static constexpr Vec2 JARS[3] = {{-0.132f, -0.269f}, {-0.051f, -0.192f}, {-0.106f, -0.163f}};
  static constexpr float JAR_YAW[3] = {-0.03f, -0.26f, -0.11f};
  static constexpr Vec2 JAR_SOLES[3] = {{0.041f, 0.039f}, {0.032f, 0.024f}, {0.023f, 0.017f}};
  static constexpr Vec3 JAR_CAVITIES[3] = {{0.039f, 0.113f, 0.037f}, {0.028f, 0.084f, 0.022f}, {0.023f, 0.0587f, 0.017f}};
  static constexpr const char* JAR_IDS[3] = {"olive", "aqua", "amber"};
  static constexpr const char* kFolioPlate = "showcase/study_lab/plates/cell.png";
  static constexpr const char* kWaxShader = "showcase/study_lab/shaders/conservatory_table_wax";
  static constexpr const char* kBrassShader = "showcase/study_lab/shaders/conservatory_table_brass";
  static constexpr const char* kGlassShader = "showcase/study_lab/shaders/conservatory_table_glass";
  static constexpr const char* kPaperShader = "showcase/study_lab/shaders/conservatory_table_paper";
  static constexpr const char* kWoodShader = "showcase/study_lab/shaders/conservatory_table_wood";
  // The table's floor feet, moved from the room's list onto the table node
  // as "bench_floor_feet".
  struct FloorFeet : Object {
    std::vector<FloorFoot> feet;
  };

  // Builds the bench under the conservatory room: frames, table and iron,
  // microscope, field kit, lamp, folio, slide case, their layout, the lamp's
  // wick, and the table's finish and contact prints.
  static void build_hero_bench(ConservatoryHost& room);
  // The same build in parts to run in order (a frame each, say).
  static std::vector<std::function<void()>> hero_bench_stages(ConservatoryHost& room);
  // The table assets folder, "conservatory_v4/table" beside the room's.
  static std::string _asset_dir(const ConservatoryHost& room);
  // A bench model by id under `parent`, its materials rewritten by name;
  // null when its file is missing or unreadable.
  static Node3D* _model(ConservatoryHost& room, Node3D& parent, const std::string& id, const Vec3& at,
                        float yaw = 0.0f, float size = 1.0f);
  // Glass of `kind` ("olive", "aqua", "amber", "chimney", "loupe" ...) on
  // every glass, liquid, chimney or lens surface under `root`.
  static void _fit_glass(ConservatoryHost& room, Node3D& root, const std::string& kind, const Vec3& cavity = Vec3(0.0f));
  static void _field_kit(ConservatoryHost& room, Node3D& kit);
  static void _build_folio(ConservatoryHost& room, Node3D& props);
  // The pages of a spawned folio get the printed plate.
  static void _print_folio(ConservatoryHost& room, Node3D& folio, std::shared_ptr<Texture2D> plate);
  // The packaged cell plate as a mipmapped texture; null when it will not decode.
  static std::shared_ptr<Texture2D> _folio_texture(const ConservatoryHost& room);
  // The plate's picture at `path`, decoded with its mipmaps (pure data, for
  // a worker); its texture.
  static std::optional<Image> _folio_image(const std::string& path);
  static std::shared_ptr<Texture2D> _folio_texture(std::optional<Image> image);
  static void _finish_wood(ConservatoryHost& room, Node3D& frame, Node3D& table);

  // ---- Table match -------------------------------------------------------------
  // The wearer's table: width, depth and height in metres; absent (or not a
  // positive finite number) takes the bench's own, and each is held within
  // MATCH_RANGE.
  struct TableMeasure {
    std::optional<float> width, depth, height;
  };
  static constexpr float MATCH_MIN = 0.3f, MATCH_MAX = 3.0f;
  struct TableFit {
    Transform3D table_in_conservatory;
    float width = 0.0f, depth = 0.0f, height = 0.0f;
  };
  // Reads "width", "depth" and "height" of a match record.
  static TableMeasure table_measure(const Record& request);
  // Fits the bench to the wearer's table: scales the body, shifts both
  // pivots, lays the props out and follows them with the oil flame and the
  // practical positions; repaints the contacts that changed.
  static TableFit apply_table_match(ConservatoryHost& room, const TableMeasure& request);
  // The same from a match record, answering the table fit record the portal
  // reads: {"table_in_conservatory": 12 numbers, "width", "depth", "height"}.
  static Record apply_table_match(ConservatoryHost& room, const Record& request);
  // The matched table on the floor, in room coordinates: +z toward its front.
  static Transform3D get_matched_table_transform(const ConservatoryHost& room);
  static void _place_props(ConservatoryHost& room, Node3D& props, float height, float depth);
  static void _sync_oil(ConservatoryHost& room, Node3D& props);
  static void _update_wood_contacts(Node3D& body, Node3D& props, Node3D& table);
  static void _update_floor_contacts(ConservatoryHost& room, Node3D& table);
  // The bench print's size in pixels.
  static constexpr int PRINT_W = 1536, PRINT_H = 896;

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
