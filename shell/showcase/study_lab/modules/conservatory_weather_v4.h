#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/lod_chain.h"
#include "engine/render/mesh.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv {
class Environment;
class Material;
class Mesh;
class MultiMeshInstance;
class Node;
class Node3D;
class ShaderMaterial;
class StandardMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

// Model parts records of the conservatory by file name; a file that did not
// load holds an empty record.
using ModelTable = std::map<std::string, ModelParts, std::less<>>;

// What the weather and garden module needs of the conservatory room: its
// node, folders, model table, loaders and the few lists and values it reads.
// The conservatory room offers it; the module sees nothing else.
class WeatherRoom {
 public:
  virtual ~WeatherRoom() = default;

  // The room node; the garden and the module's nodes go under it, and its
  // metadata keeps what the module must find again.
  virtual Node3D& room_node() = 0;
  virtual ModelTable& models() = 0;
  // The conservatory's main asset folder; sibling folders hang off its parent.
  virtual std::string asset_dir() const = 0;
  // A picture through the room's texture cache; null when it does not load.
  virtual std::shared_ptr<Texture2D> texture(const std::string& path) = 0;
  // `texture` of asset_dir/dir/file.
  std::shared_ptr<Texture2D> map(const std::string& dir, const std::string& file);
  // The room's textured stone of `dir` tinted `tint` at that tiling.
  virtual std::shared_ptr<StandardMaterial> pbr(const std::string& dir, const Color& tint, float tiling) = 0;
  // A new material of the package shader; null with the loader's warning.
  virtual std::shared_ptr<ShaderMaterial> module_material(const char* shader_path) = 0;
  // Joins the room's animated materials, whose time uniform follows the room.
  virtual void animate(std::shared_ptr<ShaderMaterial> material) = 0;

  // The room's constants, room coordinates (metres).
  static inline const Vec3 MUSE_AT{-0.54f, 0.0f, -0.2f};
  static inline const Vec3 SHAFT_ENTRY{1.75f, 3.98f, -2.98f};
  static inline const Vec3 SHAFT_FOOT{-1.88f, 0.07f, 1.14f};

  // The room's environment; its sky material is the conservatory sky shader.
  virtual Environment* environment() = 0;
  // The glasshouse's rain glass; null without the glasshouse.
  virtual std::shared_ptr<ShaderMaterial> rain_glass() = 0;
  // The four rain curtain batches, each with its `rest` metadata.
  virtual std::vector<MultiMeshInstance*> showers() = 0;
  // The lightning flash level, 0 to 1.
  virtual float last_flash() const = 0;
  // Where that practical flame ("oil_emitter", "taper_emitter",
  // "lantern_emitter") is now, room-local; all +infinity while unknown.
  virtual Vec3 wick_position(std::string_view emitter) = 0;
};

// The night outside the conservatory's glass. Static operations on the room;
// what must be found again lives on the room node and in nodes under it.
class ConservatoryWeatherV4 {
 public:
  static constexpr std::uint32_t EXTERIOR_LAYER = 1u << 15;
  static constexpr std::uint32_t CAPTURE_LAYER = 1u << 18;
  static constexpr float SKY_BOUNCE = 0.086f;
  static inline const Vec2 LAMP_AT{-0.94f, -7.7f};
  static inline const Vec2 BEND{5.28f, -11.17f};
  static constexpr float WALK_START = -5.11f;
  static constexpr float WALK_LENGTH = 9.05f;
  static constexpr const char* kHouseWalkShader = "showcase/study_lab/shaders/conservatory_house_walk";
  // Room children carrying this metadata are the dressing's stand-in trees,
  // cleared once the woodland is planted.
  static constexpr const char* kPlaceholderTreeKey = "weather_placeholder_tree";

  static bool is_enabled() { return true; }

  // A mound of height h centred at (x, z).
  struct RootBank {
    float x = 0.0f;
    float h = 0.0f;
    float z = 0.0f;
  };
  using Banks = std::vector<RootBank>;

  // ---- The room's build and frames ------------------------------------------
  static constexpr const char* kRainCurtainShader = "showcase/study_lab/shaders/conservatory_rain_curtain";
  // The fanlight's entry point on the glass, room coordinates.
  static inline const Vec3 FANLIGHT_ENTRY{0.38f, 2.86f, -3.7f};

  // Last step of the room's build: the moon re-aimed at the teacher, depth
  // fog, the fanlight, its spores, and the garden with its estate, shown
  // once its render layers are set at the end of the frame.
  static void finalize(WeatherRoom& room);
  // The same in the parts a build spread over frames runs one a frame, in
  // order: the moon, fog, fanlight and woodland; the garden floor; the rest
  // of the garden and its lights.
  static std::vector<std::function<void()>> finalize_stages(WeatherRoom& room);
  // Mid-build: exterior models, storm clouds, rain glass, wet floor and
  // sills, thinner mist, rain curtains moved out, the sill spray.
  static void enhance(WeatherRoom& room);
  // Every room frame, elapsed in room seconds (delta unused).
  static void tick(WeatherRoom& room, double delta, double elapsed);

  // The shaft foot on the teacher's line from the fanlight entry.
  static Vec3 shaft_foot_for(const Vec3& entry, const Vec3& muse_at);
  static void _aim_shaft_spores(WeatherRoom& room, const Vec3& entry, const Vec3& foot);
  static void _estate_border(WeatherRoom& room, Node3D& garden, const Banks& banks);
  static void _estate_lights(WeatherRoom& room, Node3D& garden, const Vec3& moon_dir, float lamp_soil);
  static void _rain_at_lamp(Node3D& garden, const Vec3& mantle);
  static void _set_exterior_masks(Node3D& garden);
  static void _sync_practicals(WeatherRoom& room);
  static void _add_sill_spray(WeatherRoom& room);
  static void _floor_reflections(WeatherRoom& room);
  // A point kept as metadata ([x, y, z]); none for anything else.
  static std::optional<Vec3> record_point(const Record& r);

  // ---- Batches and wet levels of detail -----------------------------------
  // Generated levels per source mesh for one planting pass.
  struct LodEntry {
    std::vector<LodChain> surfaces;  // one per surface of the source
  };
  using LodCache = std::map<const Mesh*, LodEntry>;

  // Compass sector of a pose's origin: 0 around +x (east), 1 +z, 2 -x, 3 -z.
  static int sector_of(const Vec3& origin);
  // Batches "<part>Ring<band + 1>Sector<k>" under `garden`, one per part and
  // occupied sector; nothing for no poses or an empty model.
  static void _woodland_ring(Node& garden, const ModelParts& model, const std::vector<Transform3D>& poses, int band,
                             int lod, LodCache& lod_sources);
  // The part's mesh, wet, starting at level `lod` (0: full detail; k >= 1:
  // generated level k - 1, or the coarsest), farther levels by distance.
  static std::shared_ptr<Mesh> _wet_lod_mesh(const ModelPart& part, int lod, LodCache& lod_sources);
  // Keeps only the vertices the index lists use, numbered by first use
  // (the distance levels first, then the own list); rewrites both.
  static void _compact_lod_vertices(SurfaceArrays& arrays, std::vector<SurfaceLod>& distance_lods);
  // One batch named `label` with instance i = transforms[i] * mesh_pose.
  static MultiMeshInstance* _instance_exterior(Node& parent, const std::string& label, std::shared_ptr<Mesh> mesh,
                                               const std::vector<Transform3D>& transforms,
                                               const Transform3D& mesh_pose = Transform3D());
  // Estate batches "<label>_<part>" with damp sandstone and dithered lamp glass.
  static void _instance_estate_model(Node& garden, const ModelParts& model, const std::string& label,
                                     const std::vector<Transform3D>& poses);
  // The rain-tuned copy of a part's material (null stays null).
  static std::shared_ptr<Material> wet_material(const std::shared_ptr<Material>& source);
  static std::shared_ptr<Material> estate_material(const std::shared_ptr<Material>& source);

  // ---- Ground ---------------------------------------------------------------

  static float _garden_height(const Vec2& at);
  static float _root_mound(const Vec2& at, const RootBank& bank);
  static float _soil_height(const Vec2& at, const Banks& banks);
  static bool _on_garden_walk(const Vec2& at);
  static Vec2 _north_walk(float t);
  static float _east_walk_z(float t);

  // ---- Layout ---------------------------------------------------------------
  static void _woodland(WeatherRoom& room, Node3D& garden, const Vec3& entry, const Vec3& moon_dir, Banks& banks);
  // `woodland_floor`: the floor's arrays made ahead from the same banks.
  static void _garden_floor(WeatherRoom& room, Node3D& garden, const Banks& banks,
                            std::optional<SurfaceArrays> woodland_floor = std::nullopt);
  // The woodland floor's height field over the banks' mounds; no nodes, so
  // a worker can make it.
  static std::optional<SurfaceArrays> _woodland_floor_arrays(const Banks& banks);
  static void _north_terrace(WeatherRoom& room, Node3D& garden, const Banks& banks);
  static void _garden_beds(WeatherRoom& room, Node3D& garden, const Banks& banks);

  // Stone builders: a chamfered stone of four corners at their heights, and
  // one flat face of it, appended to `paving`.
  static void _flag(SurfaceArrays& paving, const std::vector<Vec2>& corners, const std::vector<float>& heights,
                    float tone);
  static void _stone_face(SurfaceArrays& paving, const Vec3& a, const Vec3& b, const Vec3& c, float tone);
};

}  // namespace orv::shell
