#pragma once

// The rough ER terraces: six banks of flattened cisternae fanned about the
// macro z axis between the nucleus and the cell wall, studded with
// polysomes along their inner margins. Its meshes are in macro units.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {
class MeshInstance;
class Rng;
}  // namespace orv

namespace orv {
class Mesh;
}

namespace orv::shell {

class Sculpt;

class RoughER : public Node3D {
 public:
  static constexpr int ROWS = 50;
  static constexpr int SIDES = 28;
  static constexpr std::uint64_t SEED = 42053;

  struct Bank {
    float yaw, centre, extent, span, near_edge;
    int cisternae;
    float turn;
  };
  static const std::array<Bank, 6> BANKS;
  static const std::array<Color, 6> TINTS;  // sRGB

  struct Cistern {
    float phase, yaw, turn, centre, extent, span, near_edge, offset;
    Cistern(int bank, int row);
    // The macro point at u along (0 the high end) and a around (0 outer margin, pi inner).
    Vec3 point(float u, float a) const;
  };

  // Uniform floats in [a, b]; the layout's only source of chance.
  class Draws {
   public:
    virtual ~Draws() = default;
    virtual float uniform(float a, float b) = 0;
  };

  explicit RoughER(std::string name = "RoughER") : Node3D(std::move(name)) {}

  // The walls' and the polysomes' meshes: pure, so a host may make them on
  // a worker ahead of `build`.
  struct Shapes {
    std::shared_ptr<Mesh> walls, studs;
  };
  static Shapes shapes();
  // Builds from `made` when given (what `shapes()` made), else makes them.
  void build(std::optional<Shapes> made = std::nullopt);
  // The wall and the two polysome tracks of one cisterna.
  static void _cisterna(Sculpt& walls, Sculpt& studs, const Cistern& c, const Color& tint, Draws& draws);
  // Every cisterna in bank order.
  static void _terraces(Sculpt& walls, Sculpt& studs, Draws& draws);

  MeshInstance* cisternae() const { return cisternae_; }
  MeshInstance* polysomes() const { return polysomes_; }

 private:
  MeshInstance* cisternae_ = nullptr;
  MeshInstance* polysomes_ = nullptr;
};

}  // namespace orv::shell
