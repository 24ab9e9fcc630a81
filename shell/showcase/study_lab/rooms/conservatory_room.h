#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/image.h"
#include "engine/render/render_settings.h"
#include "engine/scene/decal.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/study_lab/modules/conservatory_audio_v5.h"
#include "shell/showcase/study_lab/modules/conservatory_host.h"
#include "shell/showcase/study_lab/modules/conservatory_weather_v4.h"
#include "shell/showcase/study_lab/study_room_link.h"

namespace orv {
class Light;
class Material;
class Mesh;
class MeshInstance;
class Shader;
class VoxelGI;
class StandardMaterial;
struct SurfaceArrays;
}  // namespace orv

namespace orv::shell {

// A rain-swept glasshouse at night, lit by a moon shaft through its western
// fanlight with moving caustics, a hooded lantern, candles and the
// naturalist's workbench, with the muse beside the bench.
class ConservatoryRoom : public ConservatoryHost {
 public:
  using ConservatoryHost::BENCH_YAW;
  using ConservatoryHost::SCOPE;
  static constexpr Vec3 MUSE_AT{-0.54f, 0.0f, -0.2f};
  static constexpr Vec3 MOON{2.2f, 4.3f, -17.0f};
  static constexpr Vec3 SHAFT_ENTRY{1.75f, 3.98f, -2.98f};
  static constexpr Vec3 SHAFT_FOOT{-1.88f, 0.07f, 1.14f};
  static constexpr std::array<Vec2, 2> ROOF_LEAKS{Vec2(-1.31f, 0.74f), Vec2(1.64f, 0.74f)};
  static constexpr float MOON_ENERGY = 8.0f;
  static constexpr float LANTERN_ENERGY = 1.46f;
  static constexpr int CAUSTIC_FRAMES = 32;
  static constexpr double CAUSTIC_HZ = 12.0;
  static constexpr int CAUSTIC_SIZE = 128;
  static constexpr float LANTERN_BAY = -0.74f;
  static constexpr float EAST_POST = 2.859f;
  static constexpr float RAIN_PERIOD = 5.8f;
  static constexpr Vec3 RAIN_PATH{0.105f, 1.0f, 0.045f};

  static constexpr std::uint32_t OPTICS_LAYER = 1u << 12;
  static constexpr std::uint32_t SLATE_LAYER = 1u << 14;
  static constexpr std::uint32_t CAPTURE_LAYER = 1u << 18;
  static constexpr std::uint32_t ROOM_LAYERS =
      STUDIO_LAYER | CAPTURE_LAYER | OPTICS_LAYER | SLATE_LAYER | ConservatoryWeatherV4::EXTERIOR_LAYER;

  static constexpr const char* RainShader = "showcase/study_lab/shaders/conservatory_rain_glass";
  static constexpr const char* FloorShader = "showcase/study_lab/shaders/conservatory_wet_stone";
  static constexpr const char* SkyShader = "showcase/study_lab/shaders/conservatory_sky";
  static constexpr const char* ClocheShader = "showcase/study_lab/shaders/conservatory_cloche";
  static constexpr const char* MistShader = "showcase/study_lab/shaders/conservatory_mist";
  static constexpr const char* MasonryShader = "showcase/study_lab/shaders/conservatory_masonry";
  static constexpr const char* BenchShader = "showcase/study_lab/shaders/conservatory_bench";
  static constexpr const char* LeafShader = "showcase/study_lab/shaders/conservatory_leaf";
  static constexpr const char* AirShader = "showcase/study_lab/shaders/conservatory_air";

  ConservatoryRoom();
  ~ConservatoryRoom() override;

  std::string get_room_id() const override { return "conservatory"; }
  std::string get_room_title() const override { return "Moonlit Glasshouse Conservatory"; }
  CameraPresets get_camera_presets() const override;
  CameraPreset get_flythrough_pose(float t) const override;
  void build_room() override;
  // What `build_room` does, as stages to run in order, one a frame or all
  // at once: the same room either way.
  std::vector<std::function<void()>> build_stages();
  void tick(double delta) override;

  // Whether the soundscape's loops start when it is built.
  bool autoplay_audio = true;

  void apply_xr_quality(Viewport* viewport, bool from_ultra = true);
  void restore_xr_quality();
  bool xr_quality_applied() const { return xr_.viewport.get() != nullptr; }
  Node3D* get_microscope_node() const;
  void set_audio_active(bool active);
  void set_audio_gain(float linear_gain);
  float audio_gain() const { return audio_gain_; }
  void sync_world_transform();

  // Textured standard surface of the texture folder `dir` of the asset folder.
  std::shared_ptr<StandardMaterial> _pbr(const std::string& dir, const Color& tint, float tiling, float metal = 0.0f);

  // One byte of caustic frame `frame` (0..31) at pixel (x, y) of 128 x 128.
  [[nodiscard]] static std::uint8_t caustic_pixel(int frame, int x, int y);
  // One frame of the projected caustics, its mipmaps made.
  [[nodiscard]] static Image caustic_image(int frame);
  // Every frame, in order; made once per process (on the tree's workers
  // when there is a tree) and kept.
  static const std::vector<Image>& caustic_images(SceneTree* tree);
  // The lightning's flash at room time `time`: 0 .. 1.
  [[nodiscard]] static float lightning_flash(double time);
  // What the glasshouse's renderer settings change of the study base: a
  // smaller subsurface scale for its leaves and stone.
  static void render_over_base(RenderSettings& rs);
  // What its environment changes of the study base (the night sky's
  // material aside): a moonlit colour ambient, a flatter grade, longer and
  // thinner fog, shorter reflections and tighter occlusion.
  static void environment_over_base(Environment& env);
  int caustic_frame() const { return caustic_index_; }
  const std::shared_ptr<Texture2D>& caustic_texture(int frame) const { return caustics_[std::size_t(frame)]; }
  // The unplaced decal holding caustic frame `frame` for a renderer with a
  // rendering device (null otherwise, and after the room left the tree).
  const Decal* caustic_decal(int frame) const { return caustic_decals_[std::size_t(frame)].get(); }

  // ---- Builders ----------------------------------------------------------
  Node3D* _prop(const std::string& id, const Vec3& at, float yaw, const Vec3& size = Vec3(1.0f),
                const std::string& only = "", float pitch = 0.0f, float roll = 0.0f) override;
  void _cloche(const Vec3& at, float size, const std::string& species) override;
  void _plate(const Vec3& at, float yaw, float width, const std::string& illustration) override;
  Node3D* _plant(const std::string& id, const Vec3& at, float yaw, float size) override;
  void _finish_prop_surface(const std::string& id, MeshInstance& piece, int i, const std::shared_ptr<Material>& material);
  // A flame at the room-local wick; above zero energy its practical light,
  // whose wick joins the practical positions.
  void _practical(const Vec3& wick, float energy, float reach);
  void _candles(const Vec3& at, float yaw, float scale_by, const std::string& variety, float energy);
  MeshInstance* _reagent(const Vec3& at, const std::string& kind, int number, float yaw, float size);
  MeshInstance* _turned(const std::vector<Vec2>& profile, std::shared_ptr<Material> material, const Vec3& at,
                        float scale_by);
  void _ground_floor();
  // A forged iron bar through `points` (x, y in the plane z = LANTERN_BAY):
  // a ten-sided open tube of `radius` along the smooth curve through them.
  static std::shared_ptr<Mesh> _forged_bar(const std::vector<Vec2>& points, float radius);
  // The lantern's wall bracket on the east post and its chain down to the
  // lantern hanging at `hang`: one iron mesh "LanternColumnBracket".
  MeshInstance* _lantern_bracket(const Vec3& hang);
  // The hooded lantern on its bracket, its sheltered flame and two lights.
  void _dangle();
  // Rain, specimen board, cobweb, ivy, trees and ground mist.
  void _weather();
  void _rain();
  void _specimen_board();
  void _silk();
  void _airborne();
  // One sagging thread from a to b, appended to `silk`.
  static void _web_arc(SurfaceArrays& silk, const Vec3& a, const Vec3& b, float sag, float half_width);

  // ---- Shared with the modules ------------------------------------------
  ModelTable _models;
  std::shared_ptr<ShaderMaterial> _cloche_glass;
  std::shared_ptr<ShaderMaterial> _amber_glass;
  std::vector<Ref<Node3D>> _showers;
  float _last_flash = 0.0f;
  // The storm cycle whose flash last passed its thunder point (-1: none yet).
  double _last_flash_cycle = -1.0;
  std::map<MeshInstance*, std::shared_ptr<StandardMaterial>> _voxel_surfaces;
  // One leaf material per model material.
  std::map<const Material*, std::shared_ptr<ShaderMaterial>> _leaf_materials;
  // The leaf shader of the trees outside: the leaf source under
  // "DISTANT_CANOPY", compiled at most once per room; null until a tree
  // asks for it (or when the leaf shader is missing).
  const std::shared_ptr<Shader>& distant_leaf_shader() const { return distant_leaf_shader_; }

  // The room as the weather and the soundscape reach it.
  WeatherRoom& weather_side() { return modules_; }
  SoundRoom& sound_side() { return modules_; }

  // The conservatory's folder: "ORVANE_CONSERVATORY_ASSETS" when set, else
  // "conservatory_v2" beside the shared props.
  std::string asset_folder() const;

 protected:
  void _build_world() override;
  void _build_world_start();
  std::vector<std::function<void()>> _build_world_stages();
  void _exit_tree() override;

 private:
  void build_night_sky();
  void build_glasshouse();
  void bake_indirect_light();
  void tune_baked_light();
  void light_the_room();
  // The same in stages: the bench's lights, the caustics in CAUSTIC_STAGES,
  // the moon and the rest.
  std::vector<std::function<void()>> light_stages();
  void light_the_bench();
  void light_the_moon();
  void make_caustics();
  // Each decal's texture is sent to the GPU in the frame its decal is held:
  // a handful a frame keeps that frame's drawing short.
  static constexpr int CAUSTIC_STAGES = 4;
  // The frames' textures with the decals [first_decal, end_decal) when the
  // first is 0; the further decals otherwise.
  void make_caustics(int first_decal, int end_decal);
  void set_layers();
  void tick_lightning();
  void tick_rain();
  void _table_dressing();
  void _botany();
  Transform3D pose_in_room(const Node3D& node) const;
  std::shared_ptr<Shader> distant_canopy_shader(const std::shared_ptr<Shader>& leaf);

  // The weather's and the soundscape's view of this room. A side object
  // rather than bases, since the views' `environment()` would shadow the
  // room's own environment member.
  class Modules final : public WeatherRoom, public SoundRoom {
   public:
    explicit Modules(ConservatoryRoom& room) : room_(room) {}
    Node3D& room_node() override;
    ModelTable& models() override;
    std::string asset_dir() const override;
    std::shared_ptr<Texture2D> texture(const std::string& path) override;
    std::shared_ptr<StandardMaterial> pbr(const std::string& dir, const Color& tint, float tiling) override;
    std::shared_ptr<ShaderMaterial> module_material(const char* shader_path) override;
    void animate(std::shared_ptr<ShaderMaterial> material) override;
    Environment* environment() override;
    std::shared_ptr<ShaderMaterial> rain_glass() override;
    std::vector<MultiMeshInstance*> showers() override;
    float last_flash() const override;
    Vec3 wick_position(std::string_view emitter) override;
    std::optional<bool> autoplay_audio() const override;

   private:
    ConservatoryRoom& room_;
  };
  Modules modules_{*this};

  struct XrSaved {
    Ref<Viewport> viewport;
    bool from_ultra = true;
    bool forward = false;
    Viewport::VrsMode vrs = Viewport::VrsMode::Disabled;
    int msaa = 0;
    Viewport::ScreenSpaceAA ssaa{};
    float lod_threshold = 1.0f;
    int shadow_atlas = 0;
    bool ssr = false;
    RenderSettings renderer;  // as it stood before the apply
  };
  XrSaved xr_;
  float audio_gain_ = 1.0f;
  bool eaves_synced_ = false;
  std::array<std::shared_ptr<Texture2D>, CAUSTIC_FRAMES> caustics_{};
  int caustic_index_ = 0;
  Ref<Light> moon_;
  Ref<Light> lantern_;
  Ref<Node3D> specimen_;
  std::shared_ptr<Shader> distant_leaf_shader_;
  Ref<VoxelGI> gi_;
  bool gi_tuned_ = false;
  std::array<std::unique_ptr<Decal>, CAUSTIC_FRAMES> caustic_decals_;
  // The caustic frames' shares, asked of workers by the build's first stage.
  std::vector<Job<std::vector<Image>>> caustic_ahead_;
};

// The conservatory as its hosts ask for it: the room is this node's only
// child, made when this node is.
class ConservatoryRoomNode : public Node3D, public ConservatoryRoomLink {
 public:
  ConservatoryRoomNode();
  ConservatoryRoom* room() const { return room_.get(); }

  void hand_gate(PortalGate* gate) override;
  void build_room() override;
  std::vector<std::function<void()>> build_stages() override;
  void tick(float delta) override;
  std::shared_ptr<Environment> environment() const override;
  std::shared_ptr<CameraAttributes> camera_attributes() const override;
  CameraPresets camera_presets() const override;
  Node3D* muse() const override;
  float room_time() const override;
  std::unique_ptr<Node3D> warmup_shield(std::uint32_t layer) const override;
  void set_autoplay_audio(bool on) override;
  void set_audio_active(bool active) override;
  void set_audio_gain(float linear_gain) override;
  void set_door_mix(float mix) override;
  void sync_world_transform() override;
  void apply_xr_quality(Viewport& viewport, bool from_ultra) override;
  void restore_xr_quality() override;
  std::uint32_t room_layers() const override { return ConservatoryRoom::ROOM_LAYERS; }
  Record apply_table_match(const Record& request) override;

 private:
  Ref<ConservatoryRoom> room_;
};

// Registers the conservatory with the tree's study rooms.
void register_conservatory_room(SceneTree& tree);

}  // namespace orv::shell
