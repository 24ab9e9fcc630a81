// Fun Mode's parts made ahead of the first start: the arms, the zipper, the
// lounge outlines and the ball parked under the guide, and every shader of
// the mode drawn once behind an invisible shield.
#include "engine/core/process_mode.h"
#include "engine/core/scene_tree.h"
#include "engine/core/task.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/core/fun_mode.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/matrix_lounge.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/matrix_tesseract.h"
#include "shell/showcase/matrix_zipper.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/verith_hologram.h"

namespace orv::shell {

namespace {

// A holdout: the background where it stands, and its depth keeps whatever
// is drawn behind it this frame unseen.
const char* kShieldProgram = R"(shader_type spatial;
render_mode unshaded, holdout, cull_disabled, shadows_disabled, fog_disabled;

void fragment() {
  ALBEDO = vec3(0.0);
}
)";

// The room shader's samples need some geometry but not the room's own mesh, so one triangle with
// normals and UVs is enough.
std::shared_ptr<Mesh> one_triangle() {
  SurfaceArrays a;
  a.positions = {Vec3(0.0f), Vec3(0.0f, 1.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)};
  a.normals = {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1)};
  a.uvs = {Vec2(0.0f), Vec2(0.0f, 1.0f), Vec2(1.0f, 0.0f)};
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(a));
  return mesh;
}

// Waits for one drawn frame, then puts the guide back and frees the samples. The guide and holder
// are held as Refs because either may be gone by the time the frame is drawn.
Task<> restore_after_draw(Viewport* viewport, Ref<VerithHologram> guide, Transform3D pose, bool visible,
                          Ref<Node3D> holder) {
  co_await frame_drawn(*viewport);
  if (VerithHologram* g = guide.get()) {
    g->set_visible(visible);
    g->set_transform(pose);
  }
  if (Node3D* h = holder.get()) h->queue_free();
}

}  // namespace

// Works in two parts. It first parks a hidden, disabled set of Fun Mode's pieces under the guide,
// then, if asked and a camera exists, draws the shaders for one frame. A guide that already has
// the set is left alone, even when draw is true.
void MatrixMode::prewarm_render(VerithHologram& guide, bool draw) {
  if (guide.find_child(MatrixPrepared::NODE_NAME)) return;
  const SceneTree* tree = guide.tree();
  auto made = std::make_unique<MatrixPrepared>(tree ? MatrixHands::default_variant(*tree) : MatrixHands::Variant::Reach);
  made->hide();
  made->set_process_mode(ProcessMode::Disabled);
  made->ball->set_freeze(true);
  MatrixPrepared* set = guide.add_child(std::move(made));
  // Frozen above and given an empty collision mask here, the parked ball neither falls nor looks
  // for contacts.
  set->ball->set_collision_mask(0);
  SceneTree* t = guide.tree();
  if (!t) return;
  if (t->os().has_feature("pcvr_ad")) (void)shared_table_letters(*t);

  Viewport* viewport = Viewport::of(&guide);
  Camera* camera = viewport ? viewport->camera() : nullptr;
  // The parked set is kept even when nothing can be drawn, so a headless run still has its parts
  // ready.
  if (!draw || !camera || RenderServer::of(*t).is_headless()) return;

  // The holder stands in world space, shown although the set is hidden: it
  // lives beside the guide's parent rather than in the hidden set.
  Node* stage = guide.parent() ? guide.parent() : t->root();
  auto* holder = stage->make_child<Node3D>("MatrixPrewarmDraw");
  const Transform3D eye = camera->global_transform().orthonormalized();
  const Vec3 ahead = glm::normalize(-eye.basis[2]);
  // Samples stand 1.5 m ahead of the eye, inside the view but behind the shield at 0.3 m.
  const Transform3D pose(eye.basis, eye.origin + ahead * 1.5f);
  auto shield = Geometry::material(Shader::from_code(kShieldProgram), {});
  // The shield's depth has to be in place before the samples draw, hence the lowest priority.
  shield->set_render_priority(kRenderPriorityMin);
  primitives::QuadShape full;
  // At 0.3 m, the 2 m from centre to edge covers about 81 degrees to each side, so nothing behind
  // the shield shows around it.
  full.size = Vec2(4.0f, 4.0f);
  MeshInstance* wall = Geometry::mesh(*holder, primitives::quad(full), shield);
  wall->set_name("WarmupShield");
  wall->set_layers(1u);
  wall->set_global_transform(Transform3D(eye.basis, eye.origin + ahead * 0.3f));

  ShaderLibrary& library = ShaderLibrary::of(*t);
  GravityCore* ball = set->ball;
  struct Sample {
    std::shared_ptr<Shader> shader;
    std::shared_ptr<Mesh> mesh;
  };
  const std::shared_ptr<Mesh> triangle = one_triangle();
  const Sample samples[] = {
      {library.load(FunMode::ROOM_SHADER), triangle},
      {library.load(FunMode::ROOM_SHADER), triangle},  // the portal cut lives in the same program
      {library.load(std::string(matrix_wave::CURTAIN_SHADER) + ".shader"), primitives::cylinder()},
      {shared_dome_shader(*t), primitives::sphere()},
      {ball->alloy() ? ball->alloy()->shader() : nullptr, ball->orb() ? ball->orb()->mesh() : nullptr},
      {ball->wake_material() ? ball->wake_material()->shader() : nullptr, ball->wake() ? ball->wake()->mesh() : nullptr},
  };
  for (const Sample& s : samples) {
    // The ball may lack a material or mesh, and its entries are then null and skipped.
    if (!s.shader || !s.mesh) continue;
    // Each sample gets its own material around the shared shader, so the ball's real materials are
    // not touched.
    MeshInstance* m = Geometry::mesh(*holder, s.mesh, std::make_shared<ShaderMaterial>(s.shader));
    m->set_cast_shadow(ShadowCasting::Off);
    m->set_global_transform(pose);
  }
  if (MultiMeshInstance* glyphs = set->lounge->glyphs()) {
    auto* streams = holder->make_child<MultiMeshInstance>(glyphs->multimesh(), "LoungeSample");
    streams->set_material_override(set->lounge->ink());
    streams->set_cast_shadow(ShadowCasting::Off);
    streams->set_global_transform(pose);
  }

  // Pose and visibility are saved before the guide is moved. The saved pose is relative to its
  // parent, and restore_after_draw puts it back the same way.
  const Transform3D was = guide.transform();
  const bool shown = guide.is_visible();
  // The guide is drawn 2 m ahead and 0.65 m down, so it too is behind the shield.
  guide.set_global_transform(Transform3D(eye.basis, pose.origin - Vec3(0.0f, 0.65f, 0.0f) + ahead * 0.5f));
  guide.show();
  guide.spawn(restore_after_draw(viewport, Ref<VerithHologram>(&guide), was, shown, Ref<Node3D>(holder)));
}

}  // namespace orv::shell
