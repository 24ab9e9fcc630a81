// The order a camera draws opaque items in, and the runs drawn as one:
// planned on the CPU from the items and their programs alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gl/detail/gl_draw_order.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"

namespace orv {
namespace {

using gl::DrawOrder;
using gl::Program;

// Builds small lists of opaque items, has gl::plan_opaque order them, and compares the result with
// a readable string. Each test fills a scene through add, may alter the returned item, then calls
// plan and passes the order to drawn. The planned entries point into the scene's own item vector,
// so that vector must not change between plan and drawn. Items and names grow in step, and drawn
// relies on this to turn an entry back into its name.
struct Scene {
  Program a, b;  // two programs, a built before b
  std::shared_ptr<StandardMaterial> red = std::make_shared<StandardMaterial>();
  std::shared_ptr<StandardMaterial> blue = std::make_shared<StandardMaterial>();
  std::shared_ptr<Mesh> cube = primitives::box({Vec3(0.2f)});
  std::shared_ptr<Mesh> slab = primitives::box({Vec3(0.4f, 0.1f, 0.4f)});  // made after the cube
  std::vector<DrawItem> items;

  Scene() {
    for (Program* p : {&a, &b}) p->ok = true, p->info.instancing_safe = true;
    // Red items use a and the others b, so with the lower serial here red groups are expected
    // ahead of blue ones within a pass and priority.
    a.serial = 1;
    b.serial = 2;
  }

  // An opaque item of `material` on the shared cube, the next in depth.
  DrawItem& add(const std::shared_ptr<StandardMaterial>& material, const std::string& name) {
    // The reference returned points into the vector, so it holds only until the next add, which
    // may reallocate.
    DrawItem& i = items.emplace_back();
    i.source = ObjectId(items.size());
    i.mesh = cube;
    i.material = material.get();
    // The size already includes this item, so depths run 1, 2, 3 and the order of adding is front
    // to back.
    i.depth = float(items.size());
    i.transform.origin = Vec3(float(items.size()), 0.0f, 0.0f);
    names.push_back(name);
    return i;
  }

  DrawOrder plan(std::uint32_t cull_mask = 0xFFFFFFFFu) {
    DrawOrder order;
    gl::plan_opaque(items, cull_mask,
                    [this](const DrawItem& i) { return i.material == red.get() ? &a : &b; }, order);
    return order;
  }

  // The names in drawing order, runs in brackets: "[a1 a2] [b1]".
  std::string drawn(const DrawOrder& order) const {
    std::string out;
    for (const DrawOrder::Run& r : order.runs) {
      out += out.empty() ? "[" : " [";
      for (std::uint32_t k = 0; k < r.count; ++k) {
        if (k) out += " ";
        // Subtracting the vector's start from the entry's pointer gives the item's index: the
        // third item added yields 2, hence names[2].
        out += names[std::size_t(order.items[r.first + k].item - items.data())];
      }
      out += "]";
    }
    return out;
  }

  std::vector<std::string> names;
};

TEST(GlDrawOrder, OpaqueItemsGroupByProgramAndMaterialKeepingDepthInsideEachGroup) {
  struct Case {
    const char* what;
    void (*build)(Scene&);
    const char* drawn;
  };
  const Case cases[] = {
      {"two materials interleaved in depth are two runs, each front to back",
       [](Scene& s) {
         for (int i = 0; i < 3; ++i) {
           s.add(s.red, "r" + std::to_string(i));
           s.add(s.blue, "b" + std::to_string(i));
         }
       },
       "[r0 r1 r2] [b0 b1 b2]"},
      {"two meshes of one material interleaved in depth are two runs",
       [](Scene& s) {
         for (int i = 0; i < 2; ++i) {
           s.add(s.red, "c" + std::to_string(i));
           s.add(s.red, "s" + std::to_string(i)).mesh = s.slab;
         }
       },
       "[c0 c1] [s0 s1]"},
      {"a low render priority draws first however far it is",
       [](Scene& s) {
         s.add(s.red, "r0");
         s.add(s.blue, "b0");
         s.add(s.blue, "shield").priority = -128;
       },
       "[shield] [r0] [b0]"},
      {"a next pass draws after every first pass",
       [](Scene& s) {
         s.add(s.blue, "b0");
         s.add(s.red, "r0").pass = 1;  // its program sorts first, its pass later
         s.add(s.blue, "b1");
       },
       "[b0 b1] [r0]"},
      {"an item that writes no depth keeps its place between the groups",
       [](Scene& s) {
         s.add(s.blue, "b0");
         s.add(s.red, "r0");
         // Glass splits the list: b0 and r0 are grouped before it, b1 and r1 after it, so the two
         // red items never join across it.
         s.add(s.red, "glass").state.depth_write = false;
         s.add(s.blue, "b1");
         s.add(s.red, "r1");
       },
       "[r0] [b0] [glass] [r1] [b1]"},
      {"an item that tests the stencil keeps its place too",
       [](Scene& s) {
         s.add(s.blue, "b0");
         s.add(s.red, "masked").state.stencil.compare = StencilCompare::Equal;
         s.add(s.blue, "b1");
       },
       "[b0] [masked] [b1]"},
      {"mirrored, lit otherwise or with its own values, an item draws alone",
       [](Scene& s) {
         s.add(s.red, "r0");
         // Negating one component of the identity basis flips its handedness, which reverses
         // triangle winding.
         s.add(s.red, "mirrored").transform.basis[0].x = -1.0f;
         s.add(s.red, "r1");
         DrawItem& lamp = s.add(s.red, "lamp");
         lamp.light_count = 1;
         s.add(s.red, "r2");
         // The item keeps only a pointer to these values, so they are static to outlive this
         // lambda until the plan is made.
         static const ShaderParams own{{"tint", ShaderValue(1.0f)}};
         s.add(s.red, "own").instance_params = &own;
       },
       "[r0] [mirrored] [r1] [lamp] [r2] [own]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    c.build(s);
    EXPECT_EQ(s.drawn(s.plan()), c.drawn);
  }
}

TEST(GlDrawOrder, RunsNeedAProgramThatReadsNothingOfTheNodeAndItemsTheCameraSees) {
  Scene s;
  for (int i = 0; i < 3; ++i) s.add(s.red, "r" + std::to_string(i));
  // Layer bits 2 and camera mask 1 share no bit, so r1 drops out and r0 and r2 become neighbours
  // in one run.
  s.items[1].layers = 2;
  EXPECT_EQ(s.drawn(s.plan(1)), "[r0 r2]") << "an item on no layer of the camera is not drawn";
  // The next plan uses the default mask with every bit set, so r1 is back and three single runs
  // are expected.
  s.a.info.instancing_safe = false;
  EXPECT_EQ(s.drawn(s.plan()), "[r0] [r1] [r2]") << "a program that reads its node draws each node alone";
}

}  // namespace
}  // namespace orv
