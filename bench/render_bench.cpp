// CPU of a drawn frame at the showcases' scale, on the EGL backend (Mesa's
// software rasteriser) at 1280 x 720: thousands of separate boxes under a
// few materials, and tens of thousands of instanced quads, once and as a
// stereo pair. Each benchmark reports three CPU figures per frame side by
// side: the benchmark thread's own (`cpu_ms_per_frame`: what the backend
// and the scene's list cost the main thread), the thread Mesa carries the
// GL calls out on (`driver_thread_cpu_ms_per_frame`), and the whole
// process (`process_cpu_ms_per_frame`: the rasteriser's worker threads
// with both), with the 1-minute load average it ran under.
//
// Measured on a shared 15-core machine at load 27-37 (figures move by a
// tenth or more from run to run), per frame, main / driver / process:
//
//   boxes, ten materials   1.43 ms / 3.6 ms / 82 ms   10 draws, 43 GL calls
//   boxes as one batch     0.25 ms / 3.2 ms / 60 ms
//   boxes as one mesh      0.22 ms / 2.7 ms / 58 ms
//   instanced quads        0.12 ms / 14 ms / 48 ms    14 GL calls
//   the same, stereo pair  0.12 ms / 29 ms / 95 ms    28 GL calls
//   quads as one mesh      0.08 ms / 9.6 ms / 43 ms
//   ... fetching texels    0.09 ms / 10.8 ms / 45 ms
//
// The main thread hands its calls to the driver's thread, so its own share
// is small; the rasteriser's workers are most of a frame. Instancing a
// 4-vertex mesh costs the driver's thread half again the one mesh's time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>

#include "bench/bench_cpu.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"

namespace {

using namespace orv;

constexpr Vec2i kViewSize{1280, 720};
constexpr double kFrameMs = 1000.0 / 60.0;

// A lit look with a colour of its own per material, as the study scenery's
// shaders are: one shader, many materials.
const char* const kBoxLook = R"(shader_type spatial;
uniform vec4 tint : source_color = vec4(1.0);
uniform float roughness_value = 0.6;
void fragment() {
  ALBEDO = tint.rgb;
  ROUGHNESS = roughness_value;
}
)";

// Each quantum's own colour rides in its instance's custom numbers.
const char* const kQuantumLook = R"(shader_type spatial;
render_mode unshaded, cull_disabled;
varying vec3 tint;
void vertex() {
  tint = INSTANCE_CUSTOM.rgb;
}
void fragment() {
  ALBEDO = tint;
}
)";

// The same look from the vertices' own colours.
const char* const kQuantaByColour = R"(shader_type spatial;
render_mode unshaded, cull_disabled;
void fragment() {
  ALBEDO = COLOR.rgb;
}
)";

// Where box `i` of the block stands, and quad `i` of the wall with its tint.
constexpr int kBoxes = 3000;
Vec3 box_at(int i) { return Vec3(-12.0f + float(i % 30) * 0.8f, float((i / 30) % 10) * 0.6f, -float(i / 300) * 1.5f); }
constexpr int kSide = 256, kRows = 192, kQuads = kSide * kRows;
constexpr float kQuadSize = 0.12f;
Vec3 quad_at(int i) {
  return Vec3(-20.0f + float(i % kSide) * (40.0f / kSide), -12.0f + float(i / kSide) * (24.0f / kRows),
              std::sin(float(i) * 0.01f));
}
Color quad_tint(int i) { return Color(float(i % kSide) / kSide, float(i / kSide) / kRows, 0.5f, 1.0f); }

struct Drawn {
  SceneTree tree{std::make_unique<ManualClock>()};
  gl::GlRenderBackend* gl = nullptr;

  Drawn() { gl = gl::install_headless(tree, kViewSize); }

  Viewport& main() { return *RenderServer::of(tree).main_viewport(); }

  // The boxes' camera and sun.
  void box_view() {
    camera(Vec3(0, 6, 18), Vec3(0, 0, -6));
    tree.root()->make_child<Light>(Light::Kind::Directional, "Sun")->look_at_from_position(Vec3(2, 4, 1), Vec3(0.0f));
  }

  Camera* camera(const Vec3& eye, const Vec3& target) {
    auto* cam = tree.root()->make_child<Camera>("BenchCamera");
    cam->look_at_from_position(eye, target);
    cam->make_current();
    return cam;
  }

  // Steps frames for as long as the benchmark asks, then reports the CPU
  // per frame side by side: the main thread's (also per item of the last
  // drawing), the driver's thread's and the whole process's (the
  // rasteriser's worker threads with them).
  void run(benchmark::State& state, double items) {
    tree.step(kFrameMs);  // uploads and programs
    const double before = thread_cpu_ms();
    const double driver_before = bench::driver_thread_cpu_ms();
    const double process_before = bench::process_cpu_ms();
    for (auto _ : state) tree.step(kFrameMs);
    const double frames = double(state.iterations());
    const double per_frame = (thread_cpu_ms() - before) / frames;
    state.counters["driver_thread_cpu_ms_per_frame"] = (bench::driver_thread_cpu_ms() - driver_before) / frames;
    state.counters["process_cpu_ms_per_frame"] = (bench::process_cpu_ms() - process_before) / frames;
    state.counters["load_1m"] = bench::load_average_1m();
    const gl::DrawStats st = gl->stats(main().id());
    state.counters["draw_calls"] = double(st.draw_calls);
    state.counters["gl_calls"] = double(st.gl_calls.total());
    state.counters["items"] = items;
    state.counters["cpu_ms_per_frame"] = per_frame;
    state.counters["cpu_us_per_item"] = per_frame * 1000.0 / items;
  }

  static double thread_cpu_ms() { return bench::thread_cpu_ms(); }
};

// 3,000 boxes of one mesh in a block in front of the camera, under a sun,
// each its own node; ten materials of one shader, spread so that neighbours
// in depth rarely share one.
void BM_BoxesOfTenMaterials(benchmark::State& state) {
  Drawn d;
  if (!d.gl) return state.SkipWithError("EGL did not start");
  d.box_view();
  auto shader = Shader::from_code(kBoxLook);
  std::shared_ptr<ShaderMaterial> looks[10];
  for (int m = 0; m < 10; ++m) {
    looks[m] = std::make_shared<ShaderMaterial>(shader);
    looks[m]->set_parameter("tint", Color(0.2f + 0.08f * float(m), 0.9f - 0.07f * float(m), 0.5f, 1.0f));
  }
  auto box = primitives::box({Vec3(0.3f)});
  for (int i = 0; i < kBoxes; ++i) {
    auto* node = d.tree.root()->make_child<MeshInstance>(box, "Box");
    node->set_material_override(looks[(i * 7) % 10]);
    node->set_position(box_at(i));
  }
  d.run(state, kBoxes);
}
BENCHMARK(BM_BoxesOfTenMaterials)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same boxes as the instances of one multimesh, and as one mesh of all
// their triangles: what is left of BM_BoxesOfTenMaterials without its
// per-node work (the scene's list, the backend's plan), and then without
// the rasteriser's per-instance work, its cost for the triangles alone.
void BM_BoxesAsOneBatch(benchmark::State& state) {
  Drawn d;
  if (!d.gl) return state.SkipWithError("EGL did not start");
  d.box_view();
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::box({Vec3(0.3f)}));
  mm->set_instance_count(kBoxes);
  for (int i = 0; i < kBoxes; ++i) mm->set_instance_transform(i, Transform3D(Basis(), box_at(i)));
  auto* batch = d.tree.root()->make_child<MultiMeshInstance>(mm, "Boxes");
  batch->set_material_override(std::make_shared<ShaderMaterial>(Shader::from_code(kBoxLook)));
  d.run(state, kBoxes);
}
BENCHMARK(BM_BoxesAsOneBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BoxesAsOneMesh(benchmark::State& state) {
  Drawn d;
  if (!d.gl) return state.SkipWithError("EGL did not start");
  d.box_view();
  const SurfaceArrays box = primitives::box_arrays({Vec3(0.3f)});
  SurfaceArrays all;
  for (int i = 0; i < kBoxes; ++i) {
    const auto first = std::uint32_t(all.positions.size());
    for (std::size_t v = 0; v < box.positions.size(); ++v) {
      all.positions.push_back(box.positions[v] + box_at(i));
      all.normals.push_back(box.normals[v]);
    }
    for (const std::uint32_t k : box.indices) all.indices.push_back(first + k);
  }
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(all)) != Error::Ok) return state.SkipWithError("no mesh");
  auto* block = d.tree.root()->make_child<MeshInstance>(mesh, "Boxes");
  block->set_material_override(std::make_shared<ShaderMaterial>(Shader::from_code(kBoxLook)));
  d.run(state, kBoxes);
}
BENCHMARK(BM_BoxesAsOneMesh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 49,152 quads of one instanced batch filling the view, each tinted by its
// custom numbers; Arg(1) draws them as a stereo pair.
void BM_InstancedQuads(benchmark::State& state) {
  Drawn d;
  if (!d.gl) return state.SkipWithError("EGL did not start");
  Camera* cam = d.camera(Vec3(0, 0, 30), Vec3(0.0f));
  if (state.range(0) == 1 && cam->set_stereo(0.064f) != Error::Ok) return state.SkipWithError("no stereo pair");
  primitives::QuadShape shape;
  shape.size = Vec2(kQuadSize);
  auto mm = std::make_shared<MultiMesh>();
  mm->set_use_custom_data(true);
  mm->set_mesh(primitives::quad(shape));
  mm->set_instance_count(kQuads);
  for (int i = 0; i < kQuads; ++i) {
    mm->set_instance_transform(i, Transform3D(Basis(), quad_at(i)));
    const Color c = quad_tint(i);
    mm->set_instance_custom_data(i, Vec4(c.r, c.g, c.b, c.a));
  }
  auto* batch = d.tree.root()->make_child<MultiMeshInstance>(mm, "Quanta");
  batch->set_material_override(std::make_shared<ShaderMaterial>(Shader::from_code(kQuantumLook)));
  d.run(state, kQuads);
}
BENCHMARK(BM_InstancedQuads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same quads' triangles as one plain mesh of 196,608 vertices, each
// quad's tint in its vertex colours: the rasteriser's cost for those
// triangles without its per-instance work, against BM_InstancedQuads/0.
void BM_QuadsAsOneMesh(benchmark::State& state) {
  Drawn d;
  if (!d.gl) return state.SkipWithError("EGL did not start");
  d.camera(Vec3(0, 0, 30), Vec3(0.0f));
  SurfaceArrays a;
  const float h = kQuadSize * 0.5f;
  for (int i = 0; i < kQuads; ++i) {
    const auto first = std::uint32_t(a.positions.size());
    for (const Vec2 corner : {Vec2(-h, -h), Vec2(-h, h), Vec2(h, h), Vec2(h, -h)}) {
      a.positions.push_back(quad_at(i) + Vec3(corner.x, corner.y, 0.0f));
      a.normals.push_back(Vec3(0, 0, 1));
      a.colors.push_back(quad_tint(i));
    }
    a.indices.insert(a.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
  }
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)) != Error::Ok) return state.SkipWithError("no mesh");
  auto* wall = d.tree.root()->make_child<MeshInstance>(mesh, "Quanta");
  wall->set_material_override(std::make_shared<ShaderMaterial>(Shader::from_code(kQuantaByColour)));
  d.run(state, kQuads);
}
BENCHMARK(BM_QuadsAsOneMesh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same one mesh, each vertex reading four texels of a buffer texture
// (its four custom channels, the tint in the last), as a vertex stage that
// fetched its instance's rows and numbers by vertex would: what that
// fetching costs the rasteriser, against the instancing it would replace.
const char* const kQuantaByFetchedTexels = R"(shader_type spatial;
render_mode unshaded, cull_disabled;
varying vec3 tint;
void vertex() {
  VERTEX += (CUSTOM0.xyz + CUSTOM1.xyz + CUSTOM2.xyz) * 0.001;
  tint = CUSTOM3.rgb;
}
void fragment() {
  ALBEDO = tint;
}
)";

void BM_QuadsAsOneMeshFetchingTexels(benchmark::State& state) {
  Drawn d;
  if (!d.gl) return state.SkipWithError("EGL did not start");
  d.camera(Vec3(0, 0, 30), Vec3(0.0f));
  SurfaceArrays a;
  const float h = kQuadSize * 0.5f;
  for (CustomChannel& channel : a.custom) channel.components = 4;
  for (int i = 0; i < kQuads; ++i) {
    const auto first = std::uint32_t(a.positions.size());
    const Color tint = quad_tint(i);
    for (const Vec2 corner : {Vec2(-h, -h), Vec2(-h, h), Vec2(h, h), Vec2(h, -h)}) {
      a.positions.push_back(quad_at(i) + Vec3(corner.x, corner.y, 0.0f));
      a.normals.push_back(Vec3(0, 0, 1));
      for (CustomChannel& channel : a.custom) channel.data.insert(channel.data.end(), {tint.r, tint.g, tint.b, 1.0f});
    }
    a.indices.insert(a.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
  }
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)) != Error::Ok) return state.SkipWithError("no mesh");
  auto* wall = d.tree.root()->make_child<MeshInstance>(mesh, "Quanta");
  wall->set_material_override(std::make_shared<ShaderMaterial>(Shader::from_code(kQuantaByFetchedTexels)));
  d.run(state, kQuads);
}
BENCHMARK(BM_QuadsAsOneMeshFetchingTexels)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
