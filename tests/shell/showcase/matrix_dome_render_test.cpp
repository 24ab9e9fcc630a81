// Fun Mode's void dome drawn for real through EGL over a white world: its
// sweep mask darkens the heading's side first and all of it from radius 9,
// the table wave's mask ramps, and a rip opens a window around the sight
// line to its impact, but not for an impact behind the eye.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/file_io.h"

#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/matrix_rips.h"
#include "shell/showcase/matrix_wave.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::pixel;

constexpr Vec3 kEye{0.0f, 1.6f, 0.0f};

class DomeRender : public test::ShowcaseRender {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(48, 48), Color(1.0f, 1.0f, 1.0f), 60.0f));
    look(Vec3(0.0f, 0.0f, -1.0f));
    auto* holder = t.tree().root()->make_child<Node3D>("Mode");
    dome = matrix_wave::build_dome(*holder, MatrixMode::shared_dome_shader(t.tree()));
    ASSERT_NE(dome, nullptr);
    dome->set_position(kEye);
    dome->show();
    material = std::dynamic_pointer_cast<ShaderMaterial>(dome->active_material(0));
    ASSERT_NE(material, nullptr);
    set("blackout", 1.0f);
    set("wave_origin", Vec3(0.0f));
    set("wave_heading", Vec2(0.0f, -1.0f));
    set("rip_count", std::int32_t(0));
  }
  template <class T>
  void set(const char* name, const T& value) {
    ASSERT_TRUE(Geometry::set_uniform(*material, name, value)) << name;
  }
  void look(const Vec3& direction) {
    camera->look_at_from_position(kEye, kEye + direction);
    camera->make_current();
  }
  void rips(const MatrixRips& r) {
    set("rip_impacts", std::vector<Vec4>(r.impacts().begin(), r.impacts().end()));
    set("rip_profiles", std::vector<Vec4>(r.profiles().begin(), r.profiles().end()));
    set("rip_count", std::int32_t(r.count()));
  }
  void keep_picture(const Image& img) {
    const std::string dir = ORVANE_TEST_OUTPUT_DIR;
    ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
    ASSERT_EQ(img.save_png(fs::join(dir, "matrix_dome_rip_window.png")), Error::Ok);
  }
  // The brightness (0..255) of the middle pixel and of a corner.
  int centre(const Image& img) const { return pixel(img, Vec2(24, 24)).g; }
  int corner(const Image& img) const { return pixel(img, Vec2(2, 2)).g; }

  MeshInstance* dome = nullptr;
  std::shared_ptr<ShaderMaterial> material;
};

TEST_F(DomeRender, TheSweepDarkensTheHeadingFirstAndEverythingFromRadiusNine) {
  const struct {
    float radius;
    Vec3 view;
    bool dark;
  } cases[] = {
      {0.5f, {0, 0, -1}, false},  // too young to show anywhere
      {2.0f, {0, 0, -1}, true},   // along the heading
      {2.0f, {0, 0, 1}, false},   // behind the origin it has not closed yet
      {9.0f, {0, 0, 1}, true},    // from 9 on the mask is whole
      {10.0f, {1, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " view z " << c.view.z);
    set("wave_radius", c.radius);
    look(c.view);
    const Image img = draw();
    if (c.dark) {
      EXPECT_LT(centre(img), 10);
    } else {
      EXPECT_GT(centre(img), 245);
    }
  }
  // Without blackout nothing is drawn at all.
  set("blackout", 0.0f);
  EXPECT_GT(centre(draw()), 245);
}

TEST_F(DomeRender, TheTableWaveRampsTheWholeDome) {
  set("table_wave", true);
  set("wave_radius", 5.0f);
  EXPECT_GT(centre(draw()), 245);
  set("wave_radius", 6.6f);
  const int half = centre(draw());
  EXPECT_GT(half, 20);
  EXPECT_LT(half, 235);
  set("wave_radius", 8.0f);
  EXPECT_LT(centre(draw()), 10);
}

TEST_F(DomeRender, ARipOpensAWindowTowardItsImpactOnly) {
  set("wave_radius", 10.0f);
  MatrixRips r;
  r.impact(kEye + Vec3(0.0f, 0.0f, -4.0f), 1.0f);
  r.age(0.5);
  rips(r);
  const Image window = draw();
  keep_picture(window);
  EXPECT_GT(centre(window), 245) << "the sight line to the impact is open";
  EXPECT_LT(corner(window), 10) << "the rest of the dome stays dark";
  // The same rip behind the eye leaves the dome whole.
  look(Vec3(0.0f, 0.0f, 1.0f));
  EXPECT_LT(centre(draw()), 10);
  // An old rip has closed again.
  look(Vec3(0.0f, 0.0f, -1.0f));
  r.age(1.2);
  rips(r);
  EXPECT_LT(centre(draw()), 10);
}

}  // namespace
}  // namespace orv::shell
