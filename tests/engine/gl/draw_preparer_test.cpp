// Geometry prepared ahead of its first drawing: the drawing that then shows
// it links no program and uploads nothing, and shows the same picture as a
// drawing that did all of that itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/render/multimesh.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/draw_preparer.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

std::shared_ptr<Texture2D> checker() {
  Image img(8, 8, ImageFormat::RGBA8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      (void)img.set_pixel(x, y, (x + y) % 2 ? Color(0.9f, 0.3f, 0.1f, 1.0f) : Color(0.1f, 0.4f, 0.9f, 1.0f));
  return Texture2D::from_image(img);
}

// A lit, textured box; a shader material's sphere; a transparent quad; a
// cut-out quad; and a multimesh of small quads: the kinds of program and geometry a build makes.
// Under `parent`, which the caller may keep hidden.
void build(GlScene& s, Node* parent) {
  auto lit = std::make_shared<StandardMaterial>();
  lit->albedo_texture = checker();
  primitives::BoxShape box;
  auto* b = parent->make_child<MeshInstance>(primitives::box(box, lit), "Box");
  b->set_position(Vec3(-0.6f, 0.3f, 0.0f));
  b->set_rotation(Vec3(0.35f, 0.5f, 0.0f));

  auto shader = Shader::from_code(
      "shader_type spatial;\n"
      "uniform vec3 tint = vec3(0.2, 0.9, 0.4);\n"
      "void fragment() { ALBEDO = tint * (0.5 + 0.5 * NORMAL.y); }\n");
  primitives::SphereShape ball;
  ball.radius = 0.35f;
  auto* sphere = parent->make_child<MeshInstance>(primitives::sphere(ball, std::make_shared<ShaderMaterial>(shader)));
  sphere->set_position(Vec3(0.6f, 0.3f, 0.0f));

  auto glass = GlScene::unshaded(Color(1.0f, 1.0f, 1.0f, 0.5f));
  glass->transparency = Transparency::Alpha;
  s.quad(glass, Vec3(0.0f, 0.0f, 0.4f), Vec2(0.8f), parent);

  // A cut-out leaf: its shadow has a program of its own.
  auto leaf = std::make_shared<StandardMaterial>();
  leaf->albedo_texture = checker();
  leaf->transparency = Transparency::AlphaScissor;
  leaf->cull = CullMode::Disabled;
  s.quad(leaf, Vec3(0.0f, 0.7f, -0.3f), Vec2(0.5f), parent)->set_rotation(Vec3(-1.2f, 0.0f, 0.0f));

  auto mm = std::make_shared<MultiMesh>();
  primitives::QuadShape cell;
  cell.size = Vec2(0.1f);
  mm->set_mesh(primitives::quad(cell, GlScene::unshaded(Color(1.0f, 0.9f, 0.2f))));
  ASSERT_EQ(mm->try_set_instance_count(5), Error::Ok);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(mm->try_set_instance_transform(i, Transform3D::from_origin(Vec3(-0.8f + 0.4f * float(i), -0.6f, 0.2f))),
              Error::Ok);
  parent->make_child<MultiMeshInstance>(mm);
}

void light_and_camera(GlScene& s) {
  auto env = std::make_shared<Environment>();
  env->ambient_source = AmbientSource::Color;
  env->ambient_color = Color(0.3f, 0.3f, 0.3f);
  s.root()->make_child<WorldEnvironment>(env);
  auto* sun = s.root()->make_child<Light>(Light::Kind::Directional);
  sun->look_at_from_position(Vec3(1, 2, 2), Vec3(0.0f));
  sun->shadow_enabled = true;
  s.camera(Vec3(0.0f, 0.0f, 2.5f));
}

// Pixels of `a` more than `tolerance` a channel from those of `b`.
int differing_pixels(const Image& a, const Image& b, int tolerance) {
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!orv::test::near_rgba(orv::test::rgba8(a, x, y), orv::test::rgba8(b, x, y), tolerance)) ++differing;
  return differing;
}

// The build under a node of its own, hidden: in the tree, not drawn.
Node3D* hidden_build(GlScene& s) {
  auto* hidden = s.root()->make_child<Node3D>("Build");
  hidden->set_visible(false);
  build(s, hidden);
  return hidden;
}

// A blue box drawn once, so its mesh is on the GPU.
MeshInstance* drawn_blue_box(GlScene& s) {
  primitives::BoxShape box;
  auto* b = s.root()->make_child<MeshInstance>(primitives::box(box, GlScene::unshaded(Color(0.2f, 0.2f, 0.8f))));
  s.render();
  return b;
}

// A material of one colour, to swap in later.
std::shared_ptr<ShaderMaterial> albedo_material(const std::string& rgb) {
  return std::make_shared<ShaderMaterial>(
      Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(" + rgb + "); }\n"));
}

}  // namespace

TEST(GlDrawPreparer, PreparedGeometryDrawsTheSamePictureWithoutLinkingOrUploading) {
  // As it is first drawn, unprepared: the drawing does the work.
  GlScene plain;
  ASSERT_NE(plain.gl, nullptr);
  light_and_camera(plain);
  plain.render();  // the room without the build: its own programs made
  build(plain, plain.root());
  const Image unprepared = plain.render();
  const gl::DrawStats first = plain.gl->stats(plain.main()->id());
  EXPECT_GT(first.programs_linked, 0);
  EXPECT_GT(first.meshes_uploaded, 0);

  // Built hidden, prepared, then shown.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  s.render();
  auto* hidden = hidden_build(s);
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.queue(hidden);
  EXPECT_EQ(prep.pending(), 5u);
  EXPECT_EQ(prep.prepare_all(), 5);  // one surface and pass each
  EXPECT_EQ(prep.pending(), 0u);
  hidden->set_visible(true);
  const Image prepared = s.render();
  const gl::DrawStats shown = s.gl->stats(s.main()->id());
  EXPECT_EQ(shown.programs_linked, 0);
  EXPECT_EQ(shown.meshes_uploaded, 0);
  EXPECT_EQ(shown.textures_created, 0);
  EXPECT_EQ(shown.draws_failed, 0);
  EXPECT_EQ(shown.draw_calls, first.draw_calls);

  ASSERT_EQ(prepared.width(), unprepared.width());
  EXPECT_EQ(differing_pixels(prepared, unprepared, 1), 0);
  // The build is really in the picture: not the bare room.
  EXPECT_GT(orv::test::brightness(prepared, 32, 40), 0.1f);
}

TEST(GlDrawPreparer, GeometryAlreadyDrawnOrGoneIsNotDrawnAgain) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  auto* group = s.root()->make_child<Node3D>("Build");
  build(s, group);
  s.render();
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.queue(group);
  EXPECT_EQ(prep.prepare_all(), 0);

  // Queued, then freed before its turn.
  auto* later = s.root()->make_child<Node3D>("Later");
  build(s, later);
  prep.queue(later);
  later->free_now();
  EXPECT_EQ(prep.prepare_all(), 0);
  EXPECT_EQ(prep.pending(), 0u);
}

TEST(GlDrawPreparer, WatchedTreePreparesNewGeometryInTheFramesAfterItEnters) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  s.render();
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.watch_tree(true);
  auto* hidden = hidden_build(s);
  EXPECT_EQ(prep.pending(), 5u);
  // A frame takes a slice of the nodes, whole nodes until the slice is full.
  build(s, hidden);
  build(s, hidden);
  EXPECT_EQ(prep.pending(), 15u);
  // The first slice needs programs: one frame starts their links, the next
  // draws it.
  EXPECT_EQ(prep.step(), 0);
  EXPECT_EQ(prep.linking(), DrawPreparer::ITEMS_PER_SLICE);
  EXPECT_EQ(prep.pending(), 15u);
  EXPECT_EQ(prep.step(), int(DrawPreparer::ITEMS_PER_SLICE));
  EXPECT_EQ(prep.linking(), 0u);
  EXPECT_EQ(prep.pending(), 15u - DrawPreparer::ITEMS_PER_SLICE);
  for (int frame = 0; frame < 10 && prep.pending() > 0; ++frame) s.render();
  EXPECT_EQ(prep.pending(), 0u);
  EXPECT_EQ(prep.items_prepared(), 15);
  hidden->set_visible(true);
  s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).programs_linked, 0);
  EXPECT_EQ(s.gl->stats(s.main()->id()).meshes_uploaded, 0);

  prep.watch_tree(false);
  build(s, s.root());
  EXPECT_EQ(prep.pending(), 0u);
}

TEST(GlDrawPreparer, AMaterialSwappedInLaterIsPreparedOnTheNodesMesh) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  auto* b = drawn_blue_box(s);
  auto later = albedo_material("0.9, 0.5, 0.1");
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.queue_with(b, later);
  EXPECT_EQ(prep.prepare_all(), 1);
  // What it draws now is still its own material, made already.
  prep.queue(b);
  EXPECT_EQ(prep.prepare_all(), 0);
  b->set_material_override(later);
  const Image img = s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).programs_linked, 0);
  EXPECT_GT(img.get_pixel(32, 32).r, img.get_pixel(32, 32).b);  // the swapped-in look is drawn
}

// A frame's slice only starts the links of programs not made yet, and asks
// the driver nothing about them; the next frame's slice reads them, made
// meanwhile, and draws. The build then shows as a build drawn unprepared does,
// and its first showing links nothing.
TEST(GlDrawPreparer, ASliceStartsItsLinksInOneFrameAndDrawsWithThemInTheNext) {
  GlScene plain;
  ASSERT_NE(plain.gl, nullptr);
  light_and_camera(plain);
  plain.render();
  build(plain, plain.root());
  const Image unprepared = plain.render();

  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  s.render();
  auto* hidden = hidden_build(s);
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.queue(hidden);
  EXPECT_EQ(s.gl->programs_linking(), 0);
  EXPECT_EQ(prep.step(), 0);
  EXPECT_EQ(prep.linking(), 3u);
  EXPECT_GT(s.gl->programs_linking(), 0);  // started, not read back yet
  s.render();  // the frame after: the slice is drawn with the links made
  EXPECT_EQ(prep.linking(), 0u);
  EXPECT_EQ(s.gl->programs_linking(), 0);
  EXPECT_EQ(prep.items_prepared(), 3);
  for (int frame = 0; frame < 6 && prep.pending() > 0; ++frame) s.render();
  EXPECT_EQ(prep.pending(), 0u);
  EXPECT_EQ(prep.items_prepared(), 5);

  hidden->set_visible(true);
  const Image prepared = s.render();
  const gl::DrawStats shown = s.gl->stats(s.main()->id());
  EXPECT_EQ(shown.programs_linked, 0);
  EXPECT_EQ(shown.meshes_uploaded, 0);
  EXPECT_EQ(shown.draws_failed, 0);
  EXPECT_EQ(differing_pixels(prepared, unprepared, 1), 0);
  EXPECT_GT(orv::test::brightness(prepared, 32, 40), 0.1f);
}

// A node that leaves the tree while its slice's links are made is not
// drawn; the others of the slice are, and a started link that no draw
// finishes is finished when a drawing first asks for its program.
TEST(GlDrawPreparer, ANodeGoneWhileItsSliceLinksIsLeftOut) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  s.render();
  auto* hidden = hidden_build(s);
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.queue(hidden);
  EXPECT_EQ(prep.step(), 0);
  ASSERT_EQ(prep.linking(), 3u);
  hidden->child(0)->free_now();  // the lit box
  EXPECT_EQ(prep.step(), 2);
  // The box's program was started and is not drawn by the preparer: a
  // drawing that shows such a box finishes it and draws it.
  const Image bare = s.render();
  EXPECT_GT(s.gl->programs_linking(), 0);
  primitives::BoxShape box;
  auto lit = std::make_shared<StandardMaterial>();
  lit->albedo_texture = checker();
  auto* b = s.root()->make_child<MeshInstance>(primitives::box(box, lit), "Box");
  b->set_position(Vec3(-0.6f, 0.3f, 0.0f));
  const Image img = s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).draws_failed, 0);
  EXPECT_EQ(s.gl->stats(s.main()->id()).programs_linked, 0);  // started ahead, finished by this drawing
  EXPECT_EQ(s.gl->programs_linking(), 0);
  EXPECT_GT(differing_pixels(img, bare, 8), 50);  // the box is drawn
}

// A material swapped in later on a mesh already on the GPU: only its program
// is new. Started one frame, it is still drawn the next, so the driver makes
// its code for that state ahead too.
TEST(GlDrawPreparer, AStartedLinkOnAMeshAlreadyUpIsStillDrawnTheNextFrame) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  auto* b = drawn_blue_box(s);
  auto later = albedo_material("0.1, 0.8, 0.3");
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.queue_with(b, later);
  EXPECT_EQ(prep.step(), 0);
  EXPECT_EQ(prep.linking(), 1u);
  EXPECT_EQ(prep.step(), 1);
  EXPECT_EQ(prep.pending(), 0u);
  b->set_material_override(later);
  const Image img = s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).programs_linked, 0);
  EXPECT_GT(img.get_pixel(32, 32).g, img.get_pixel(32, 32).b);
}

TEST(GlDrawPreparer, AMultimeshWithNoInstanceYetIsPreparedForItsFirstInstances) {
  // Particles behind a closed door have emitted nothing: the frame their
  // first instances show must find the program made.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  light_and_camera(s);
  s.render();
  auto mm = std::make_shared<MultiMesh>();
  primitives::QuadShape cell;
  cell.size = Vec2(0.3f);
  mm->set_mesh(primitives::quad(cell, albedo_material("0.9, 0.8, 0.1")));
  auto* node = s.root()->make_child<MultiMeshInstance>(mm);
  ASSERT_EQ(mm->draw_count(), 0);
  DrawPreparer& prep = DrawPreparer::of(s.tree);
  prep.queue(node);
  EXPECT_EQ(prep.prepare_all(), 1);
  ASSERT_EQ(mm->try_set_instance_count(1), Error::Ok);
  EXPECT_EQ(mm->try_set_instance_transform(0, Transform3D::from_origin(Vec3(0.0f))), Error::Ok);
  const Image img = s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).programs_linked, 0);
  EXPECT_EQ(s.gl->stats(s.main()->id()).draws_failed, 0);
  EXPECT_GT(img.get_pixel(32, 32).r, 0.5f) << "the instance is drawn";
}

namespace {

// A room that a later moment shows in a look of its own: a shader sky
// (orange above, blue below) and a fog volume of a fog shader that glows
// green, both kept from the view until `give` hands the look over.
struct LaterLook {
  GlScene s;
  Camera* cam = nullptr;
  Node3D* fog_root = nullptr;
  std::shared_ptr<Environment> look = std::make_shared<Environment>();

  LaterLook() {
    if (!s.gl) return;
    light_and_camera(s);
    cam = s.main()->camera();
    s.render();
    look->background = BackgroundMode::Sky;
    look->sky = std::make_shared<Sky>();
    look->sky->material = std::make_shared<ShaderMaterial>(Shader::from_code(
        "shader_type sky;\nvoid sky() { COLOR = EYEDIR.y > 0.0 ? vec3(0.9, 0.5, 0.1) : vec3(0.1, 0.2, 0.8); }\n"));
    fog_root = s.root()->make_child<Node3D>("FogRoot");
    fog_root->set_visible(false);
    auto* fog = fog_root->make_child<FogVolume>();
    fog->size = Vec3(0.8f, 0.8f, 0.8f);
    fog->material = std::make_shared<ShaderMaterial>(Shader::from_code(
        "shader_type fog;\nvoid fog() { DENSITY = 3.0; ALBEDO = vec3(0.0); EMISSION = vec3(0.0, 0.8, 0.0); }\n"));
  }
  Image give() {
    fog_root->set_visible(true);
    cam->set_environment(look);
    return s.render();
  }
  gl::DrawStats shown() { return s.gl->stats(s.main()->id()); }
};

}  // namespace

TEST(GlDrawPreparer, ALookGivenLaterFindsItsSkyAndFogProgramsMadeAndShowsTheSamePicture) {
  // Unprepared, the frame that gives the look links the sky's program and
  // the fog's.
  LaterLook plain;
  ASSERT_NE(plain.s.gl, nullptr);
  const Image unprepared = plain.give();
  EXPECT_EQ(plain.shown().programs_linked, 2);

  LaterLook later;
  ASSERT_NE(later.s.gl, nullptr);
  DrawPreparer& prep = DrawPreparer::of(later.s.tree);
  prep.queue_environment(later.look, later.fog_root);
  EXPECT_EQ(prep.pending(), 1u);
  EXPECT_EQ(prep.prepare_all(), 2) << "the sky and the one fog volume, drawn once";
  EXPECT_EQ(prep.prepare_all(), 0);
  const Image prepared = later.give();
  EXPECT_EQ(later.shown().programs_linked, 0);
  EXPECT_EQ(later.shown().draws_failed, 0);
  EXPECT_EQ(differing_pixels(prepared, unprepared, 1), 0);
  // What the look shows: the sky's orange over the top edge, its blue at
  // the bottom, and the fog's green where the volume stands.
  const Color top = prepared.get_pixel(32, 1), bottom = prepared.get_pixel(32, 62), middle = prepared.get_pixel(32, 32);
  EXPECT_GT(top.r, top.b + 0.3f);
  EXPECT_GT(bottom.b, bottom.r + 0.3f);
  EXPECT_GT(middle.g, middle.r + 0.2f);
  EXPECT_GT(middle.g, middle.b + 0.2f);
}

TEST(GlDrawPreparer, AFogVolumeEnteringAWatchedTreeIsPreparedLikeGeometry) {
  LaterLook s;
  ASSERT_NE(s.s.gl, nullptr);
  DrawPreparer& prep = DrawPreparer::of(s.s.tree);
  prep.watch_tree(true);
  auto* fog = s.fog_root->make_child<FogVolume>();
  fog->material = static_cast<FogVolume*>(s.fog_root->child(0))->material;
  EXPECT_EQ(prep.pending(), 1u);
  EXPECT_EQ(prep.prepare_all(), 1);
  s.fog_root->set_visible(true);
  s.s.render();
  EXPECT_EQ(s.shown().programs_linked, 0) << "the fog's program was made ahead";
  EXPECT_EQ(s.shown().draws_failed, 0);
}

