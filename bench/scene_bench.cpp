// Per-frame CPU cost of what the scene does for a renderer: building one
// viewport's draw list (culling, light picks, material passes) and sorting
// it, for a room where nothing changes from frame to frame; and what a
// label's first draw costs per glyph: its distance field.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/draw_list_builder.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/text_label.h"

namespace {

using namespace orv;

std::shared_ptr<StandardMaterial> material(const Color& c, bool transparent) {
  auto m = std::make_shared<StandardMaterial>();
  m->albedo_color = c;
  if (transparent) m->transparency = Transparency::Alpha;
  return m;
}

// A room of `count` things in front of the wearer, a third each boxes,
// spheres and text labels (one in four of the shapes see-through), under a
// sun and four lamps; some stand behind the camera and are culled.
void fill_room(SceneTree& tree, int count) {
  auto* cam = tree.root()->make_child<Camera>("Head");
  cam->look_at_from_position(Vec3(0, 1.6f, 0), Vec3(0, 1.2f, -5));
  cam->make_current();
  tree.root()->make_child<Light>(Light::Kind::Directional, "Sun")->look_at_from_position(Vec3(2, 4, 1), Vec3(0.0f));
  for (int i = 0; i < 4; ++i)
    tree.root()->make_child<Light>(Light::Kind::Omni, "Lamp")->set_position(Vec3(-6.0f + 4.0f * float(i), 2.5f, -6));
  auto box = primitives::box({Vec3(0.3f)});
  auto sphere = primitives::sphere({0.15f, 0.3f, 32, 16});
  const std::shared_ptr<StandardMaterial> looks[] = {material(Color(0.8f, 0.2f, 0.2f), false),
                                                     material(Color(0.2f, 0.7f, 0.3f), false),
                                                     material(Color(0.2f, 0.3f, 0.9f), false),
                                                     material(Color(1, 1, 1, 0.5f), true)};
  for (int i = 0; i < count; ++i) {
    const Vec3 at(-8.0f + float(i % 20) * 0.8f, 0.3f + float((i / 20) % 5) * 0.6f, 2.0f - float(i / 100) * 2.0f);
    GeometryInstance* thing = nullptr;
    switch (i % 3) {
      case 0:
        thing = tree.root()->make_child<MeshInstance>(box, "Box");
        break;
      case 1:
        thing = tree.root()->make_child<MeshInstance>(sphere, "Sphere");
        break;
      default: {
        auto* label = tree.root()->make_child<TextLabel>("Label");
        label->set_text("Thing " + std::to_string(i));
        label->set_font_size(24);
        thing = label;
        break;
      }
    }
    if (i % 3 != 2) thing->set_material_override(looks[std::size_t(i % 4)]);
    thing->set_position(at);
  }
}

void BM_DrawListBuildAndSort(benchmark::State& state) {
  SceneTree tree(std::make_unique<ManualClock>());
  fill_room(tree, int(state.range(0)));
  Viewport* main = RenderServer::of(tree).main_viewport();
  tree.step(16.6667);
  DrawListBuilder builder;
  DrawList list;
  builder.build(*main, list);  // lays the labels' glyphs out once, as the first frame does
  for (auto _ : state) {
    builder.build(*main, list);
    benchmark::DoNotOptimize(list.items.data());
  }
  state.counters["items"] = double(list.items.size());
  state.counters["culled"] = double(list.culled);
  // Of a settled room: no node's entry is made again, and nothing is sorted.
  state.counters["entries_made"] = double(builder.entries_made());
  state.counters["sorted"] = builder.sorted() ? 1.0 : 0.0;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrawListBuildAndSort)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One glyph of the pill font at the shell's options (64-pixel glyphs, an
// 8-pixel range) rendered into a fresh font's atlas: single-channel (0) or
// multichannel (1). The glyphs are a straight-edged, a round and a mixed one.
void BM_GlyphDistanceField(benchmark::State& state) {
  std::string bytes;
  if (fs::read_file(fs::join(ORVANE_PACKAGE_DIR, "assets/fonts/OrvaneSans-Bold.ttf"), bytes) != Error::Ok) {
    state.SkipWithError("the pill font is missing");
    return;
  }
  const FontOptions options{.base_size = 64, .spread = 8, .multichannel = state.range(0) == 1};
  const char32_t glyphs[] = {U'E', U'O', U'g'};
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<Font> font;
    (void)Font::from_memory(bytes, font, options);
    const std::uint32_t index = font->glyph_index(glyphs[next++ % 3]);
    state.ResumeTiming();
    benchmark::DoNotOptimize(font->glyph(index).size);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlyphDistanceField)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
