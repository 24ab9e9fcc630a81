#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {
class CameraAttributes;
class Environment;
class Light;
struct RenderSettings;
class Material;
class MeshInstance;
class MultiMeshInstance;
class Node;
class ReflectionProbe;
class ShaderMaterial;
class SoundPlayer3D;
class Texture2D;
class Viewport;
class VoxelGI;
}  // namespace orv

namespace orv::shell {

// What every study room shares before its own content: the studio layer its
// visuals live on, the camera presets and the scripted path over them, the
// candle flicker, the choice of gate and the asset folders of the run.

// Render layer 18 (bit 17): a room's visuals, lights and probes sit on it
// alone, so an owner shows a room by adding this bit to its camera.
inline constexpr std::uint32_t kStudioLayer = 1u << 17;

// Where a camera stands and looks, in room coordinates (metres, degrees).
struct CameraPreset {
  Vec3 pos{0.0f};
  Vec3 target{0.0f};
  float fov = 0.0f;
  float dof_dist = 0.0f;  // focus distance; 0 for the headset preset
};

using CameraPresets = std::map<std::string, CameraPreset, std::less<>>;

// The base's own table: "cam_hero", "cam_wide", "cam_optics", "cam_vr_eye".
[[nodiscard]] const CameraPresets& base_camera_presets();

// The renderer look every study room starts from on the forward renderer
// (the compatibility renderer draws none of it): subsurface scattering at
// high quality, scaled for table-top sizes. A room changes only what
// differs after it.
void study_room_render_base(RenderSettings& rs);

// The environment every study room starts from, its sky excepted: sky
// ambient and reflections, the AgX tone map, a gentle grade and glow. On
// the forward renderer (`forward`) also the screen-space occlusion,
// indirect light and reflections and the volumetric fog. A room changes
// only what differs after it.
void study_environment_base(Environment& env, bool forward);

// The scripted flight over a table's "cam_wide", "cam_hero" and
// "cam_optics": wide to hero until t = 0.58, hero to optics after, each
// eased; dof_dist is the distance from position to target. None when the
// table lacks one of the three.
[[nodiscard]] std::optional<CameraPreset> flythrough_pose(const CameraPresets& presets, float t);

// The factor a candle's base energy is multiplied by at room time tau for a
// light of phase phi; it stays within 0.83 .. 1.03.
[[nodiscard]] float candle_flicker(float tau, float phase);

// Whether the room builds its own gate: always when asked to, and when no
// gate was handed in.
[[nodiscard]] constexpr bool builds_own_gate(bool build_internal_gate, bool has_gate) {
  return build_internal_gate || !has_gate;
}

// Puts every visual under `root` (itself included) on exactly the studio
// layer, and makes every light and reflection probe see only that layer.
void put_on_studio_layer(Node& root);

// The two asset folders of the study rooms: the shared props and the
// texture library.
struct StudyFolders {
  std::string shared_assets;
  std::string study_library;
};

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// A variable that is set and not empty wins verbatim; otherwise the folder
// under the project's parent when it exists; otherwise the same folder under
// the home folder's "orvane-reality" when it exists; otherwise the same
// folder under `samples` (a stand-in home, the built package's) when that
// exists; otherwise the home folder's, missing as it is.
[[nodiscard]] StudyFolders resolve_study_folders(const EnvLookup& env, const std::string& project_dir,
                                                 const std::string& samples = "");

// The folders of this run, resolved from the process environment on the
// first call; later changes of the environment are not seen.
[[nodiscard]] const StudyFolders& study_folders();

class CobaltTeacher;
class PortalGate;

// The base of every study room: a candle- and moon-lit interior built in
// code at run time. The owner creates the room, optionally hands in its
// gate, puts the room into the scene, calls `build_room` once, applies
// `environment`, `camera_attributes` and a camera preset, then calls `tick`
// every frame. Everything a room makes lives under it; the lists below hold
// weak handles, and an entry whose node was freed is skipped.
class StudyRoomBase : public Node3D {
 public:
  static constexpr std::uint32_t STUDIO_LAYER = kStudioLayer;
  static constexpr const char* LightmappedPbrShader = "showcase/study_lab/shaders/lightmapped_pbr";
  static constexpr const char* AntiqueBrassShader = "showcase/study_lab/shaders/antique_brass";
  static constexpr const char* RainGlassShader = "showcase/study_lab/shaders/rain_glass";
  static constexpr const char* CandleWaxShader = "showcase/study_lab/shaders/candle_wax_sss";
  static constexpr const char* CandleFlameShader = "showcase/study_lab/shaders/candle_flame";
  static constexpr const char* CrystalGlobeShader = "showcase/study_lab/shaders/crystal_water_globe";
  static constexpr const char* CausticBeamShader = "showcase/study_lab/shaders/caustic_beam";
  static constexpr const char* MoonbeamShaftShader = "showcase/study_lab/shaders/moonbeam_shaft";

  struct CandleRecord {
    Ref<Light> light;
    float base_energy = 0.0f;
    float phase = 0.0f;  // radians
  };
  struct SpinRecord {
    Ref<Node3D> node;
    Vec3 axis{0.0f, 1.0f, 0.0f};  // unit, in the node's parent frame
    float speed = 0.0f;           // radians per second
  };
  struct DustRecord {
    Ref<Node3D> node;
    Vec3 base{0.0f};  // rest position in the parent frame
  };

  explicit StudyRoomBase(std::string name = "StudyRoomBase");
  ~StudyRoomBase() override;

  // ---- Hooks a room fills in ----------------------------------------------
  virtual std::string get_room_id() const { return "base"; }
  virtual std::string get_room_title() const { return "Rizuda Study Base"; }
  virtual CameraPresets get_camera_presets() const { return base_camera_presets(); }
  // The eased path wide -> hero -> optics over this room's presets; t is
  // clamped to 0..1 by the easing.
  virtual CameraPreset get_flythrough_pose(float t) const;
  // Once, with the room in the scene: environment, gate, parked cell, the
  // room's world, then every visual onto the studio layer.
  virtual void build_room();
  // Every frame while shown; delta in seconds.
  virtual void tick(double delta);

  // Places the teacher figure at `at` (room point) turned by `yaw` about the
  // vertical, looking at `look_target` (room point); needs `gate`, which
  // `build_room` guarantees before the world is built.
  CobaltTeacher* spawn_alabaster_muse(const Vec3& at, float yaw, const Vec3& look_target,
                                      float warm_rim_energy = 1.25f);

  // ---- Class-wide -----------------------------------------------------------
  // A new, unparented node that covers the whole view at the nearest depth
  // (clip z = -w in our GL range) in black with alpha 0, drawn first, so a
  // warm-up pass issues every other draw unseen.
  [[nodiscard]] static std::unique_ptr<MeshInstance> warmup_shield(std::uint32_t layer);
  // 16-bit positional shadow atlas subdivided 4, 4, 16, 16 and 16x
  // anisotropic filtering; nothing without a viewport.
  static void apply_study_surface_quality(Viewport* vp);
  // The developer launcher's high-end desktop preset on its root viewport,
  // and, unless the renderer is the compatibility kind, renderer-wide
  // shadow, screen-space and fog quality; nothing without a viewport.
  static void apply_ultra_quality(Viewport* vp);

  // ---- Builders (study_props.cpp, study_lights.cpp) -------------------------
  Node3D* load_glb(const std::string& path, Node3D& parent, const Vec3& at, const Vec3& rot_euler = Vec3(0.0f),
                   float scale_val = 1.0f, const std::string& node_name = "");
  std::shared_ptr<Texture2D> load_texture_cached(const std::string& path);
  std::shared_ptr<ShaderMaterial> make_lightmapped_material(const Color& albedo_tint, const std::string& tex_dir = "",
                                                            const std::string& lightmap_exr = "",
                                                            const Vec2& uv_scale = Vec2(1.0f), float roughness_scale = 1.0f,
                                                            float roughness_min = 0.12f, float metallic_scale = 0.0f,
                                                            float clearcoat = 0.0f, float lightmap_strength = 1.0f,
                                                            float patina = 0.18f);
  std::shared_ptr<ShaderMaterial> make_brass_material(float patina = 0.3f, float roughness = 0.23f,
                                                      const Color& bright = Color::from_rgba8(0xdc, 0xb0, 0x56));
  Node3D* spawn_tessick_microscope(Node3D& parent, const Vec3& at, float yaw = 0.0f, float scale_val = 1.0f);
  Node3D* spawn_orlemund_paddle(Node3D& parent, const Vec3& at, float yaw = 0.0f, float scale_val = 1.0f);
  // `aim_world` is a world point.
  Node3D* spawn_condenser_globe(Node3D& parent, const Vec3& at, const Vec3& aim_world, float scale_val = 1.0f);
  Node3D* spawn_orvane_armillary(Node3D& parent, const Vec3& at, float scale_val = 1.0f, float slow_spin = 0.08f);
  Node3D* spawn_open_folio(Node3D& parent, const Vec3& at, float yaw = 0.0f, float scale_val = 1.0f, int plate_idx = 1);
  Node3D* spawn_candlestick(Node3D& parent, const Vec3& at, float scale_val = 1.0f, float light_energy = 1.35f,
                            float light_range = 4.2f, bool cast_shadow = true, float phase = 0.0f);
  Node3D* spawn_oil_lamp(Node3D& parent, const Vec3& at, float scale_val = 1.0f, float light_energy = 1.65f,
                         float light_range = 4.8f, bool cast_shadow = false, float phase = 1.3f);
  // A flame quad at the wick and, above 0.001 energy, its flickering light.
  void _attach_flame_and_light(Node3D& parent, const Vec3& local_wick, float scale_val, float energy, float reach,
                               bool cast_shadow, float phase);
  Light* add_area_window_light(Node3D& parent, const Vec3& at, const Vec3& look_target, const Vec2& size_xy,
                               const Color& color, float energy, float reach, bool shadows = true,
                               float fog_energy = 2.4f);
  // `from_pos` and `to_pos` are world points.
  MeshInstance* add_moonbeam_shaft(Node3D& parent, const Vec3& from_pos, const Vec3& to_pos, float top_radius,
                                   float bottom_radius, float energy = 0.22f,
                                   const Color& tint = Color::from_rgba8(0x8c, 0xb8, 0xff));
  MultiMeshInstance* add_dust_motes(Node3D& parent, const Vec3& center, const Vec3& extents, int count = 220,
                                    const Color& tint = Color::from_rgba8(0xd8, 0xe4, 0xf5));
  ReflectionProbe* add_reflection_probe(Node3D& parent, const Vec3& at, const Vec3& size_vec, float intensity = 1.0f,
                                        bool interior = true);
  VoxelGI* add_voxel_gi(Node3D& parent, const Vec3& at, const Vec3& size_vec, int subdiv = 128);
  void _enforce_studio_layers(Node& node) { put_on_studio_layer(node); }
  // Whether `material` is a shader material drawn with the package shader
  // `shader_path` (one of the constants above); false for null.
  static bool uses_shader(const Material* material, std::string_view shader_path);

  // ---- State read by rooms, modules and owners ------------------------------
  std::shared_ptr<Environment> environment;
  std::shared_ptr<CameraAttributes> camera_attributes;
  Ref<CobaltTeacher> muse;
  Ref<PortalGate> gate;
  bool build_internal_gate = true;
  int armillary_count = 0;
  Ref<Node3D> _dummy_cell;
  Ref<SoundPlayer3D> _voice;
  std::vector<CandleRecord> _candle_lights;
  std::vector<std::shared_ptr<ShaderMaterial>> _animated_materials;
  std::vector<SpinRecord> _rotating_nodes;
  std::vector<DustRecord> _dust_nodes;
  std::map<std::string, std::shared_ptr<Texture2D>, std::less<>> _tex_cache;
  double _time = 0.0;
  // The asset folders this room reads: the run's, unless an owner points
  // the room elsewhere before building it.
  StudyFolders folders = study_folders();
  // Pictures decoded so far (each path at most once).
  int texture_decodes() const { return texture_decodes_; }
  // What the room could not read while it was built, models, pictures and
  // maps alike: "<files> missing in <folder>" (or "unreadable in" for files
  // that are there but would not load) for each folder, in the order tried,
  // joined by "; "; empty when it read everything it looked for.
  std::string missing_note() const;

 protected:
  virtual void _build_world() {}
  // What `build_room` does before and after `_build_world`: the environment,
  // the gate and the parked cell; then every visual onto the studio layer.
  void begin_build();
  void end_build();
  // Notes a file the room tried to read and could not, for whoever shows
  // the room to say so; `absent`: it is not there at all.
  void note_unread(const std::string& path, bool absent);
  // A shader of the package for the room's materials; null (with the
  // loader's warning) when it is missing.
  std::shared_ptr<ShaderMaterial> study_material(const char* shader_path);

 private:
  struct Unread {
    std::string path;
    bool absent = true;
  };
  std::vector<Unread> unread_;
  void build_environment();
  void build_gate();
  void tick_muse(double delta);
  void add_caustic_beam(Node3D& prop, const Vec3& aim_world, float scale_val);

  int texture_decodes_ = 0;
};

}  // namespace orv::shell
