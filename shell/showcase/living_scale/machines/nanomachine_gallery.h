#pragma once

// The nanomachine gallery's own mesh builder and shape functions: swept
// tubes, crystals, pearls and protein domains whose every vertex records
// the motion role its shaders animate it by.
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/shader.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class NanomachineGallery : public Node3D {
 public:
  // What the gallery's shaders do with a vertex; stored as uv.x.
  enum Motion { STILL, FEED, SHARD, INTAKE, PRODUCT, HYDROGEL, ANCHOR, COLLAR, SCAFFOLD, FIBRIL };

  // Radius factors of a hydrogel sweep's last four rings, from the tip back.
  static constexpr std::array<float, 4> TIP_RADII{0.23f, 1.32f, 1.64f, 1.25f};

  // Shapes set their own normals, never smoothed afterwards. Channels: uv =
  // `motion` (role, index), uv2 = (row along a sweep, pin), colour linear.
  class Sculpt {
   public:
    Sculpt() = default;
    Sculpt(const Sculpt&) = delete;
    Sculpt& operator=(const Sculpt&) = delete;

    MeshBuilder st;
    int count = 0;
    Vec2 motion{0.0f};  // (role, index), set before adding shapes

    void vertex(const Vec3& p, const Vec3& n, const Color& tint, float row, float pin);
    void tri(int a, int b, int c);
    // A tube of elliptic section (width along the guide, depth across it)
    // along the path, capped unless the path closes on itself; its surface
    // follows the current role. An infinite pin stores each ring's path y.
    void sweep(const std::vector<Vec3>& path, const Vec3& guide, float width, float depth, const Color& tint,
               int sides = 10, float tip = 1.0f, float swell = 0.0f,
               float pin = std::numeric_limits<float>::infinity());
    // A hexagonal bipyramid of flat facets; sector 1's facets are gold.
    void crystal(const Vec3& p, const Vec3& size, const Color& tint, const Color& gold, float pin = 0.0f);
    // The committed surface as built, vertices not merged.
    std::shared_ptr<Mesh> mesh() const;
  };

  explicit NanomachineGallery(std::string name = "NanomachineGallery") : Node3D(std::move(name)) {}

  // The cargo timetable every gallery shader carries ("seconds",
  // "pore_activity" and its functions), and the three shaders' bodies.
  static const char* const PORE_FLOW;
  static const char* const SHADER_BODY;
  static const char* const PORE_BODY;
  static const char* const TRANSPORT_BODY;
  // SHADER: the enamel of the cycles and anchors; PORE: the collar and gel;
  // TRANSPORT: the cargo traffic.
  enum class GalleryShader { Enamel, Pore, Transport };
  static std::string shader_code(GalleryShader which);
  static std::shared_ptr<Shader> gallery_shader(GalleryShader which, const std::string& package_dir);

  // Cylindrical coordinates about y: (r cos a, y, r sin a).
  static Vec3 polar(float a, float r, float y);
  static std::vector<Vec3> curve(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int segments);
  // An ellipsoid of `spans` bands and `sides` around: 2 + (spans - 1) sides
  // vertices.
  static void _cargo_pearl(Sculpt& g, const Vec3& center, const Vec3& radii, const Color& tint, float pin = 0.0f,
                           int sides = 6, int spans = 3);
  // A swollen tube from tail to head bowed toward `bend`.
  static void _domain(Sculpt& g, const Vec3& tail, const Vec3& bend, const Vec3& head, float radius, const Color& tint,
                      int steps = 12);
};

}  // namespace orv::shell
