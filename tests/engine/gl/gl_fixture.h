#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "engine/core/scene_tree.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"

namespace orv::test {

// A tree on a manual clock with the EGL backend and a small main viewport.
struct GlScene {
  SceneTree tree{std::make_unique<ManualClock>()};
  gl::GlRenderBackend* gl = nullptr;

  explicit GlScene(Vec2i size = Vec2i(64, 64)) { gl = gl::install_headless(tree, size); }

  Node* root() { return tree.root(); }
  Viewport* main() { return RenderServer::of(tree).main_viewport(); }

  // A camera at `eye` looking at `target`, under `parent` (the root by default).
  Camera* camera(const Vec3& eye, const Vec3& target = Vec3(0.0f), Node* parent = nullptr) {
    auto* cam = (parent ? parent : root())->make_child<Camera>("Camera");
    cam->look_at_from_position(eye, target);
    cam->make_current();
    return cam;
  }

  static std::shared_ptr<StandardMaterial> unshaded(const Color& c) {
    auto m = std::make_shared<StandardMaterial>();
    m->shading = ShadingMode::Unshaded;
    m->albedo_color = c;
    return m;
  }

  // A quad facing +z at `pos`.
  MeshInstance* quad(const std::shared_ptr<Material>& material, const Vec3& pos, Vec2 size = Vec2(1.0f),
                     Node* parent = nullptr) {
    primitives::QuadShape shape;
    shape.size = size;
    auto* mi = (parent ? parent : root())->make_child<MeshInstance>(primitives::quad(shape), "Quad");
    mi->set_material_override(material);
    mi->set_position(pos);
    return mi;
  }

  // Draws the main viewport; GL must not have complained while it drew.
  Image render() {
    Image img = render_viewport(tree, *main());
    EXPECT_EQ(gl->stats(main()->id()).gl_errors, 0);
    return img;
  }
};

// Hangs every vertex of `a` wholly on one bone.
inline void weigh_to_bone(SurfaceArrays& a, std::uint32_t bone) {
  for (int v = 0; v < a.vertex_count(); ++v) {
    a.bones.insert(a.bones.end(), {bone, 0u, 0u, 0u});
    a.weights.insert(a.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
}

// 8-bit channels of a pixel, for comparisons with a tolerance.
struct Rgba8 {
  int r, g, b, a;
};
inline Rgba8 rgba8(const Image& img, int x, int y) {
  Color c = img.get_pixel(x, y);
  auto q = [](float v) { return int(v * 255.0f + 0.5f); };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}
inline Rgba8 rgba8(const Color& c) {
  auto q = [](float v) { return int(v * 255.0f + 0.5f); };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}
inline ::testing::AssertionResult near_rgba(const Rgba8& got, const Rgba8& want, int tolerance = 2) {
  auto off = [&](int a, int b) { return a - b > tolerance || b - a > tolerance; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || off(got.a, want.a))
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                         << "), want (" << want.r << ", " << want.g << ", " << want.b << ", "
                                         << want.a << ") within " << tolerance;
  return ::testing::AssertionSuccess();
}
inline float brightness(const Image& img, int x, int y) {
  Color c = img.get_pixel(x, y);
  return c.r + c.g + c.b;
}

// Keeps a drawing as a PNG for people to look at: under
// $ORVANE_TEST_ARTEFACTS, else "test-artefacts" in the working directory.
inline void keep_artefact(const Image& img, const std::string& name) {
  const char* dir = std::getenv("ORVANE_TEST_ARTEFACTS");
  const std::filesystem::path base = dir && *dir ? dir : "test-artefacts";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  EXPECT_EQ(img.save_png((base / name).string()), Error::Ok) << "keeping " << name;
}

// Compares a drawing with tests/engine/gl/golden/<name> (a PNG), channel by
// channel in 8-bit steps. Up to `tolerance` steps is rounding; past it a pixel
// differs, and more than `allowed_fraction` of the pixels differing fails the
// test, keeping the drawing and a picture of the differences as artefacts.
// With ORVANE_UPDATE_GOLDEN=1 the drawing becomes the golden file instead.
inline void expect_matches_golden(const Image& drawn, const std::string& name, int tolerance = 2,
                                  double allowed_fraction = 0.001) {
  const std::filesystem::path golden = std::filesystem::path(ORVANE_GL_GOLDEN_DIR) / name;
  ASSERT_FALSE(drawn.is_empty()) << "nothing drawn to compare with " << golden;
  const char* update = std::getenv("ORVANE_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::error_code ec;
    std::filesystem::create_directories(golden.parent_path(), ec);
    ASSERT_EQ(drawn.save_png(golden.string()), Error::Ok) << "writing " << golden;
    std::cout << "[ GOLDEN   ] wrote " << golden.string() << "\n";
    return;
  }
  Image want;
  ASSERT_EQ(Image::load(golden.string(), want), Error::Ok)
      << "no golden picture " << golden << "; draw it with ORVANE_UPDATE_GOLDEN=1 and look at it before committing";
  ASSERT_TRUE(drawn.width() == want.width() && drawn.height() == want.height())
      << name << ": drawn " << drawn.width() << "x" << drawn.height() << ", golden " << want.width() << "x"
      << want.height();
  // What the PNG keeps: clamped to 0..1 and rounded to 8 bits.
  auto q = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  Image diff(drawn.width(), drawn.height(), ImageFormat::RGBA8);
  int differing = 0, largest = 0, worst_x = 0, worst_y = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const Color a = drawn.get_pixel(x, y), b = want.get_pixel(x, y);
      const int d[4] = {std::abs(q(a.r) - q(b.r)), std::abs(q(a.g) - q(b.g)), std::abs(q(a.b) - q(b.b)),
                        std::abs(q(a.a) - q(b.a))};
      const int most = std::max({d[0], d[1], d[2], d[3]});
      if (most > largest) largest = most, worst_x = x, worst_y = y;
      if (most > tolerance) ++differing;
      // Small differences made visible; alpha's shows as grey in all three.
      auto shown = [&](int v) { return std::min(1.0f, float(std::max(v, d[3])) * 8.0f / 255.0f); };
      (void)diff.set_pixel(x, y, Color(shown(d[0]), shown(d[1]), shown(d[2]), 1.0f));
    }
  const int pixels = drawn.width() * drawn.height();
  const bool matches = double(differing) <= allowed_fraction * double(pixels);
  EXPECT_TRUE(matches) << name << ": " << differing << " of " << pixels << " pixels differ by more than "
                       << tolerance << "/255 (at most " << int(allowed_fraction * double(pixels))
                       << " may); the largest difference is " << largest << "/255 at (" << worst_x << ", "
                       << worst_y << ")";
  if (!matches) {
    const std::string stem = std::filesystem::path(name).stem().string();
    keep_artefact(drawn, stem + ".drawn.png");
    keep_artefact(diff, stem + ".diff.png");
  }
}

}  // namespace orv::test
