#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/viewport.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv {
class Light;
class Material;
class MeshBuilder;
class MeshInstance;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

// The timber attic of a bell tower at midnight in rain, dressed as a
// naturalist's workroom: a turned desk with microscopes, globe and writing
// things, cabinets and shelves of scanned props, lanterns, a clock's gear
// train with escapement and pendulum on the back wall, the town's roofs
// outside. Built once under the study launcher, then animated.
// (belfry_room.cpp: folders, build order, surfaces, scans; belfry_furnishing.cpp:
// the furniture and practical lights; belfry_clockwork.cpp: skyline, wheels
// and their motion; belfry_weather.cpp: light rig, draughts, webs, rain.)
class BelfryRoom : public StudyRoomBase {
 public:
  static constexpr float TABLE_Y = 0.78f;
  static constexpr float BENCH_ANGLE = 0.51f;
  static constexpr Vec3 BENCH_CENTRE{-0.34f, 0.0f, 1.72f};
  static constexpr Vec3 MUSE_AT{-1.01f, 0.0f, 1.36f};
  static constexpr const char* MOON = "#a6cbff";
  // The rain streaks' own shader text (no file).
  static const char* const RAIN_SHADER;

  struct Finish {
    const char* folder;
    const char* tint;
  };
  // Surface finishes of the attic shell by key.
  static const std::map<std::string, Finish, std::less<>>& FINISHES();
  // What the attic's environment changes of the study base (the moonlit
  // sky's material aside): a faint colour ambient, depth fog, thicker
  // volumetric fog, and shorter reflections in the headset (`in_headset`).
  static void environment_over_base(Environment& env, bool in_headset);

  struct Wheel {
    Ref<Node3D> wheel;
    float phase = 0.0f;  // resting angle about its own z, radians
    float ratio = 0.0f;  // its turn per turn of the escape arbor
  };

  BelfryRoom() : StudyRoomBase("BelfryRoom") {}
  ~BelfryRoom() override;
  std::string get_room_id() const override { return "belfry"; }
  std::string get_room_title() const override { return "Veruz Belfry Attic in Midnight Rain"; }
  CameraPresets get_camera_presets() const override;
  CameraPreset get_flythrough_pose(float t) const override;
  void tick(double delta) override;

  // A desk point: BENCH_CENTRE + the turn by BENCH_ANGLE of (x, TABLE_Y + lift, z).
  static Vec3 _desk(float x, float z, float lift = 0.0f);
  // The resting phases of the three wheels, from their centres and teeth.
  static std::array<float, 3> wheel_phases();
  // The escape arbor's angle at room time t (radians; steps of -6 degrees
  // per 1.46 s beat, each eased over its first 0.056 of the beat).
  static float arbor_angle(double t);

  // The belfry asset folder and its version-3 sibling, from the room's
  // environment and shared folder.
  std::string belfry_folder() const;
  static std::string v3_folder_of(const std::string& belfry_folder);

  // ---- State read by tests and the launcher ---------------------------------
  std::string _asset_dir;
  std::string _v3_dir;
  std::map<std::string, Ref<Node3D>, std::less<>> _scan_templates;
  std::map<bool, std::shared_ptr<ShaderMaterial>> _glass_finishes;
  Ref<Viewport> _xr_viewport;
  int _previous_msaa = 0;
  Viewport::VrsMode _previous_vrs = Viewport::VrsMode::Disabled;
  std::vector<Wheel> _train;
  float _shaft_angle = 0.0f;
  Ref<Node3D> _escapement;
  Ref<Node3D> _anchor;
  Ref<Node3D> _pendulum;
  std::shared_ptr<ShaderMaterial> _rain;
  // Imports of an id's scan file so far: one once it has loaded, one per
  // use while its file is missing.
  int scan_imports(std::string_view id) const {
    const auto hit = scan_imports_.find(id);
    return hit == scan_imports_.end() ? 0 : hit->second;
  }

  Node3D* _scan(const std::string& id, const Vec3& at, float yaw = 0.0f, float scale_factor = 1.0f);
  void _silk_span(MeshBuilder& mesh, const Vec3& a, const Vec3& b, float brightness);
  MeshInstance* _leaf(const std::string& label, const Vec3& at, float yaw, const Vec2& size,
                      std::shared_ptr<Material> mat, float curl);
  void _batch_brass(Node3D* prop);

 protected:
  void _build_world() override;
  void _exit_tree() override;

 private:
  void take_xr_viewport();
  std::shared_ptr<ShaderMaterial> _patina(const std::string& path, const Color& tint, const Vec2& uv_repeat = Vec2(1.0f));
  std::shared_ptr<ShaderMaterial> _surface(const std::string& finish);
  std::shared_ptr<ShaderMaterial> belfry_material(const char* name);
  void _dress_surfaces(Node3D& shell);
  void _distance_mesh(Node3D& scan, const std::string& id);
  void _dress_bottle(Node3D& bottle, bool amber);
  Node3D* _writing(const std::string& id, const Vec3& at, float yaw, float size);
  Node3D* _practical(const std::string& id, const Vec3& at, float yaw, float size, const Vec3& wick_at, float energy,
                     float reach, float phase);
  Light* _spot(const std::string& label, const Vec3& at, const Vec3& aim, const Color& tint, float energy, float reach,
               float angle, float fog, bool shadows);
  Node3D* v3_model(const std::string& file, const Vec3& at, float yaw = 0.0f, float scale = 1.0f,
                   const std::string& name = "");

  void _furnish_attic();
  void _gear_lantern();
  void _dress_desk();
  void _specimen_optics();
  void _window_bench();
  void _play_ambience();

  void _build_skyline();
  void _clockwork();
  void _light_room();
  void _build_rain();
  void _sill_splashes();
  void _draught(const Vec3& from, const Vec3& to, float width, int count, const Color& tint);
  void _web(const Vec3& anchor, const Vec3& eave, const Vec3& brace, int seed_value);
  void move_clock();

  std::map<std::string, int, std::less<>> scan_imports_;
};

}  // namespace orv::shell
