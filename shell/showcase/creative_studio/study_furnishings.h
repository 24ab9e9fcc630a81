#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/study_patina.h"

namespace orv {
class Light;
class Material;
class MeshInstance;
class Node3D;
class Rng;
class Shader;
class ShaderMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class PortalGate;

// Dresses an empty room node as the candle-lit study behind a portal door:
// a timber-framed plaster room with oak panelling, rafters, an arched
// leaded window and a carved doorway around the door, furniture and props
// from the study asset library, plates, a rug, candles and floating dust.
// Every material it makes is registered with the gate, which clips the
// study to the door's opening.
//
// Room frame (metres, in the room node): x across (-W/2 .. W/2), y up from
// the floor, z from the entry wall at 0 (the door stands in it, centred on
// x = 0) to the back wall at D. A yaw turns +z toward +x.
//
// A plain object, not a node: the room that owns the study makes it with
// its interior node (already in the scene, since candle positions are taken
// through world transforms), calls `build` once and `tick` every frame. The
// pieces are children of that node and go with it. Missing library models
// and textures are left out silently (or replaced by procedural stand-ins).
class StudyFurnishings {
 public:
  // The study surface and glass shaders.
  static constexpr const char* kOpaque = "showcase/creative_studio/studio_surface";
  static constexpr const char* kGlass = "showcase/creative_studio/study_glass";
  // Library ids with a role of their own.
  static constexpr const char* BOOKS = "book_encyclopedia_set_01";
  static constexpr const char* CANDLES = "brass_candleholders";
  // Cover colours by leather index.
  static const std::vector<Color>& LEATHER();
  // Wick points of the library candleholders, in each part's own frame.
  static const std::map<std::string, std::vector<Vec3>, std::less<>>& WICKS();

  struct CandleLight {
    Light* light = nullptr;
    float base_energy = 0.0f;
  };

  // Takes the asset library from ORVANE_STUDY_ASSETS, else "study" of the
  // home folder's advert assets. `layer` is the render-layer mask every
  // light of the study lights.
  StudyFurnishings(Node3D& room, PortalGate* gate, std::uint32_t layer);
  ~StudyFurnishings();

  // `dimensions` (W, H, D); `table_at` the floor point under the middle of
  // the workbench, `table_size` its full size (width along x, height, depth
  // along z). Builds the architecture, the workbench, the room's dressing and
  // the dust, in that order. Once.
  void build(const Vec3& dimensions, const Vec3& table_at, const Vec3& table_size);
  // Candle flicker, flames and dust for the lighting clock (seconds).
  void tick(double time);

  // A new study surface material (`surface_color`, `roughness`, `metallic`,
  // `fixture_color` = glow, its fourth component a glow strength),
  // registered with the gate. Null without the shader.
  std::shared_ptr<ShaderMaterial> surface(const Color& color, float roughness, float metallic = 0.0f,
                                          const Vec4& glow = Vec4(0.0f));
  // An omni light under the room: range `reach`, attenuation exponent 1.48,
  // lighting only the study's layers.
  Light* omni(const Vec3& at, const Color& color, float energy, float reach);

  const std::string& assets() const { return assets_; }
  const std::vector<CandleLight>& candle_lights() const { return candle_lights_; }
  Node3D* table() const { return table_; }
  // The model parts of a library id (empty when absent), loaded once.
  const ModelParts& model(const std::string& id);
  const std::shared_ptr<Shader>& opaque() const { return opaque_; }
  const std::shared_ptr<Shader>& glass() const { return glass_; }

 private:
  // ---- Materials and textures (study_furnishings.cpp) ----------------------
  using TextureCache = std::map<std::string, std::shared_ptr<Texture2D>, std::less<>>;
  std::shared_ptr<ShaderMaterial> glass_material(const Geometry::Parameters& parameters);
  std::shared_ptr<ShaderMaterial> room_surface(const std::string& id, const Color& tint, const Vec2& repeats, bool extra);
  std::shared_ptr<Texture2D> texture(const std::string& path, TextureCache& cache);
  void weather(ShaderMaterial& material, const Geometry::Parameters& values);
  void set(ShaderMaterial& material, const std::string& name, ShaderValue value);
  MeshInstance* static_box(Node3D& parent, const Vec3& size, const Vec3& centre, std::shared_ptr<Material> material);
  MeshInstance* prism(Node3D& parent, const std::vector<Vec2>& outline, float depth, float z, std::shared_ptr<Material> material);
  MeshInstance* timber(Node3D& parent, const Vec3& a, const Vec3& b, const Vec2& section, std::shared_ptr<Material> material);
  MeshInstance* arch_segment(Node3D& parent, float a, float b, float spring, const Vec2& inner, const Vec2& outer,
                             float thickness, float z, std::shared_ptr<Material> material);
  MeshInstance* quad(Node3D& parent, const Vec2& size, const Transform3D& at, std::shared_ptr<Material> material);
  void candle(const Vec3& at, float energy, bool shadow);
  void build_dust();

  // ---- Architecture (study_architecture.cpp) --------------------------------
  struct Palette;
  void build_architecture();
  void build_window(const Palette& p);
  void wainscot(const Vec3& at, float span, float yaw, const Palette& p, bool backing);
  void build_rafters(const Palette& p);
  void build_entry(const Palette& p);

  // ---- Props and dressing (study_dressing.cpp) ------------------------------
  Node3D* prop(const std::string& id, Node3D& parent, const Vec3& at, float yaw, float size = 1.0f, const std::string& only = "");
  Node3D* place(const std::string& id, Node3D& parent, const Transform3D& transform, const std::string& only = "");
  std::shared_ptr<Material> asset_material(const std::shared_ptr<Material>& imported, int leather = -1);
  void finish_asset(ShaderMaterial& material, const std::string& name, int leather);
  void build_workbench(const Vec3& at, const Vec3& size);
  void build_quill(const Vec3& top);
  void dress_room(const Vec3& t);
  std::vector<const ModelPart*> book_parts();
  void dress_shelf(const std::vector<const ModelPart*>& books, Node3D& parent, const Vec3& at, float yaw, Rng& rng);
  Vec3 book(const ModelPart& part, Node3D& parent, const Vec3& at, float yaw, float lean, float scale, int leather);
  void stack_books(const std::vector<const ModelPart*>& books, Node3D& parent, const Vec3& at, float yaw, int start,
                   int count, float scale);
  void bottle(Node3D& parent, const Vec3& at, float yaw);
  void hang_chandelier(const Vec3& t);
  void hang_plates();
  MeshInstance* plate(Node3D& parent, const Vec3& at, const Vec2& size, const Vec3& rotation, int index);
  void build_rug(const Vec3& t);
  void add_taper_glow(const Vec3& at, float energy);

  Node3D* table_ = nullptr;
  std::map<std::string, ModelParts, std::less<>> models_;
  Ref<Node3D> room_;
  Ref<PortalGate> gate_;
  std::uint32_t layer_ = 0;
  std::string assets_;
  TextureCache textures_;
  TextureCache extra_textures_;
  Vec3 dimensions_{0.0f};
  Vec3 desk_center_{0.0f};
  std::shared_ptr<Shader> opaque_;
  std::shared_ptr<Shader> glass_;
  // Converted library materials, by the imported one and the leather index.
  std::map<std::pair<const Material*, int>, std::shared_ptr<Material>> materials_;
  std::vector<std::shared_ptr<Material>> imported_alive_;  // keeps the keys' materials from being reused
  std::map<int, std::shared_ptr<ShaderMaterial>> plates_;
  std::vector<std::shared_ptr<ShaderMaterial>> flames_;
  std::vector<CandleLight> candle_lights_;
  Node3D* dust_ = nullptr;
  std::shared_ptr<ShaderMaterial> dust_material_;
};

}  // namespace orv::shell
