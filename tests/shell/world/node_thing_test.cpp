// Node things as records make them: shapes and bodies, sizes, the grab
// scale, room pauses, build status and the build orb, and models that
// collide as their hulls and play their first animation.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/world/node_handler.h"
#include "shell/world/world_thing.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/model_assets.h"
#include "scripts/sample_assets/rigged_gltf.h"

using namespace orv;
using namespace orv::shell;
using orv::test::GltfFixture;

namespace {

// Fills in what the cases leave out: the kind, and the id "t" unless one is given. The record is
// taken by value, so the caller's copy stays as it was.
HubThing typed(Record thing) {
  if (!thing.contains("id")) thing["id"] = "t";
  thing["kind"] = "node";
  HubRead<HubThing> read = HubThing::read(thing);
  EXPECT_TRUE(read) << read.error;
  return read.value.value_or(HubThing());
}

// Null when the child is missing or of another type. Most callers use the result unchecked, so
// they rely on the body having a HitShape.
CollisionShape* hit_of(Node* body) { return dynamic_cast<CollisionShape*>(body->find_child("HitShape")); }
MeshInstance* mesh_of(Node* body) { return dynamic_cast<MeshInstance*>(body->find_child("Mesh")); }

// Takes the direct children only, in their order, so two lists from one body can be compared entry
// by entry.
std::vector<Transform3D> child_transforms(Node* body) {
  std::vector<Transform3D> out;
  for (Node* c : body->children())
    if (auto* n = dynamic_cast<Node3D*>(c)) out.push_back(n->transform());
  return out;
}

}  // namespace

// Covers the way from a record to a body: the shape's dimensions, the defaults for missing sizes,
// and the body kind with its layer and mask.
TEST(NodeThing, ShapesAndBodiesFollowTheRecord) {
  struct Case {
    const char* name;
    Record thing;
    ShapeKind kind;
    float radius;
    float height;
    double primitive_width;  // 0: none
  };
  // The primitive width is the largest of the three sizes, even one that the shape does not use:
  // the sphere is 0.3 across but records 1.0. The capsule's height of 0.2 is raised to its
  // diameter of 0.4.
  const std::vector<Case> cases{
      {"a capsule is never shorter than its diameter", Record{{"shape", {{"type", "capsule"}, {"size", {0.4, 0.2, 0.1}}}}},
       ShapeKind::Capsule, 0.2f, 0.4f, 0.4},
      {"a sphere takes x as its diameter", Record{{"shape", {{"type", "sphere"}, {"size", {0.3, 1, 1}}}}}, ShapeKind::Sphere,
       0.15f, 0, 1.0},
      {"a cylinder: x across, y tall", Record{{"shape", {{"type", "cylinder"}, {"size", {0.3, 0.5, 2}}}}},
       ShapeKind::Cylinder, 0.15f, 0.5f, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = WorldThing::make(typed(c.thing));
    ASSERT_TRUE(body);
    const Shape& s = hit_of(body.get())->shape();
    EXPECT_EQ(s.kind, c.kind);
    if (c.kind == ShapeKind::Box) {
      EXPECT_TRUE(is_equal_approx(s.size, Vec3(0.2f)));
    }
    // A radius or height of 0 in the table means that the case does not check it.
    if (c.radius > 0) {
      EXPECT_NEAR(s.radius, c.radius, 1e-6f);
    }
    if (c.height > 0) {
      EXPECT_NEAR(s.height, c.height, 1e-6f);
    }
    EXPECT_NEAR(rec::to_double(body->get_meta("primitive_width")), c.primitive_width, 1e-6);
    EXPECT_NE(mesh_of(body.get()), nullptr);
  }

  // An app's box without a size (its records skip the hub's checks).
  HubThing app_box;
  // Filled by hand and not through HubThing::read, so the size really is missing when the body is
  // made.
  app_box.id = "app:a/b";
  app_box.shape = ThingShape();
  auto unsized = WorldThing::make(app_box);
  ASSERT_TRUE(unsized);
  EXPECT_TRUE(is_equal_approx(hit_of(unsized.get())->shape().size, Vec3(0.2f)));
  EXPECT_NEAR(rec::to_double(unsized->get_meta("primitive_width")), 0.2, 1e-6);

  // An empty text still has something to point at.
  auto text = WorldThing::make(typed(Record{{"shape", {{"type", "text"}, {"text", ""}, {"height", 0.1}}}}));
  ASSERT_TRUE(text);
  const Vec3 box = hit_of(text.get())->shape().size;
  // No letters means no width, so the collider falls back to 0.02; its height still follows the
  // text height of 0.1.
  EXPECT_NEAR(box.x, 0.02f, 1e-6f);
  EXPECT_GE(box.y, 0.1f - 1e-6f);
  EXPECT_NEAR(box.z, 0.03f, 1e-6f);
  EXPECT_FALSE(text->has_meta("primitive_width"));

  // Bodies by "physics": layer 2 always; the room and things as the mask
  // of every real body; a dynamic one bounces and sweeps its moves.
  struct Body {
    const char* physics;
    BodyKind kind;
    std::uint32_t mask;
  };
  // The mask 3 joins bit 1 for the room and bit 2 for things. An area has mask 0 and looks for
  // nothing itself, yet it stays on the things' layer, where others can find it.
  for (const Body& b : {Body{"none", BodyKind::Area, 0}, Body{"static", BodyKind::Static, 3},
                        Body{"kinematic", BodyKind::Kinematic, 3}, Body{"dynamic", BodyKind::Rigid, 3}}) {
    auto body = WorldThing::make(typed(Record{{"physics", b.physics}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}}));
    ASSERT_TRUE(body) << b.physics;
    EXPECT_EQ(body->kind(), b.kind) << b.physics;
    EXPECT_EQ(body->collision_layer(), 2u) << b.physics;
    EXPECT_EQ(body->collision_mask(), b.mask) << b.physics;
    EXPECT_EQ(body->get_meta("thing_id"), "t");
    EXPECT_EQ(body->get_meta("hand_grabbable"), true);
  }
  auto dynamic = WorldThing::make(typed(Record{{"physics", "dynamic"}, {"mass", 2.5}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}}));
  auto* rigid = dynamic_cast<DynamicBody*>(dynamic.get());
  ASSERT_NE(rigid, nullptr);
  // Sweeping the move keeps a fast body from passing through a thin one between two steps.
  EXPECT_TRUE(rigid->is_continuous_collision());
  EXPECT_NEAR(rigid->bounce(), WorldThing::DYNAMIC_BOUNCE, 1e-6f);
  EXPECT_NEAR(rigid->mass(), 2.5f, 1e-6f);
  EXPECT_FALSE(WorldThing::make(typed(Record{{"shape", {{"type", "model"}, {"url", "/packs/m.glb"}}}})))
      << "a model without its asset";
}

// Physics needs a finite mass above zero. Anything else is replaced by 1 kg, and the log names the
// thing.
TEST(NodeThing, AMassThatIsNoPositiveNumberWeighsOneKilogramWithAWarning) {
  HubThing base = typed(Record{{"physics", "dynamic"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}});
  // The last two need checks of their own: NaN makes every comparison false, so a test for zero or
  // less would let it pass, and infinity is a positive number.
  for (double mass : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(mass);
    HubThing thing = base;
    thing.mass = mass;  // as an app's record may carry it
    // Opened before the body is made, since the warning comes from make; a new capture each round
    // keeps the count at one line per mass.
    log::Capture lines(true);
    auto body = WorldThing::make(thing);
    auto* rigid = dynamic_cast<RigidBody*>(body.get());
    ASSERT_NE(rigid, nullptr);
    EXPECT_NEAR(rigid->mass(), 1.0f, 1e-6f);
    EXPECT_EQ(lines.matching("WARNING: thing t: mass").size(), 1u);
  }
}

// The grab scale belongs to the children while the body keeps unit scale. It has to be reversible
// without drift, and a rebuilt child must not take it on twice.
TEST(NodeThing, PicturesTakeTheirAspectAndTheGrabScaleScalesEveryChildAndBackAgain) {
  auto picture = WorldThing::make(typed(Record{{"shape", {{"type", "image"}, {"url", "/packs/p.png"}, {"width", 0.8}}}}));
  ASSERT_TRUE(picture);
  Image image(1600, 900, ImageFormat::RGBA8);
  // The height follows from the pixels: 0.8 x 900 / 1600 = 0.45.
  WorldThing::set_image(picture.get(), image, 0.8f);
  EXPECT_TRUE(is_equal_approx(hit_of(picture.get())->shape().size, Vec3(0.8f, 0.45f, WorldThing::IMAGE_DEPTH), 1e-6f));
  // The visible picture is flat; only its collider gets a depth, so that it has a volume to hit.
  EXPECT_TRUE(is_equal_approx(mesh_of(picture.get())->mesh()->aabb().size, Vec3(0.8f, 0.45f, 0.0f), 1e-6f));

  auto box = WorldThing::make(typed(Record{{"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}}));
  // Taken before any scaling, as the reference for the way back.
  const std::vector<Transform3D> first = child_transforms(box.get());
  WorldThing::set_grab_scale(box.get(), 2.0f);
  // The 0.2 box reaches 0.1 to each side, so at scale 2 it runs from -0.2 to 0.2.
  EXPECT_TRUE(WorldThing::bounds(box.get()).is_equal_approx(Aabb(Vec3(-0.2f), Vec3(0.4f)), 1e-6f));
  EXPECT_TRUE(is_equal_approx(box->transform().basis.get_scale(), Vec3(1.0f))) << "the body keeps unit scale";
  WorldThing::set_grab_scale(box.get(), 1.0f);
  const std::vector<Transform3D> back = child_transforms(box.get());
  // Checked first because the loop below indexes both lists by the same number.
  ASSERT_EQ(back.size(), first.size());
  for (std::size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i].is_equal_approx(first[i], 1e-6f)) << i;

  // A text resized at grab scale 2 is scaled once, by its collider's transform.
  auto text = WorldThing::make(typed(Record{{"scale", 2.0}, {"shape", {{"type", "text"}, {"text", "Hi"}}}}));
  const Vec3 before = WorldThing::bounds(text.get()).size;
  // The same words again, so any change in the bounds would come from the scale. Measuring the
  // text at its scaled size and then scaling the collider as well would double them.
  WorldThing::set_text(text.get(), "Hi");
  EXPECT_TRUE(is_equal_approx(WorldThing::bounds(text.get()).size, before, 1e-6f));
}

// A pause freezes the body but must give back the state it found, so that state is stored with the
// first pause and read on the resume.
TEST(NodeThing, RoomPausesRememberTheFreezeTheyFound) {
  struct Case {
    const char* name;
    bool frozen;
    bool hidden;
    bool frozen_after;
  };
  const Case cases[] = {
      {"a free body, paused twice, comes back free", false, false, false},
      {"a hidden frozen body resumed while hidden stays frozen", true, true, true},
      {"a frozen body comes back frozen", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = WorldThing::make(typed(Record{{"physics", "dynamic"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}}));
    auto* rigid = dynamic_cast<RigidBody*>(body.get());
    // The body's own state is set before the pause, because this is what the pause has to
    // remember.
    rigid->set_freeze(c.frozen);
    rigid->set_visible(!c.hidden);
    WorldThing::pause_for_room(rigid, true);
    // A second pause finds a body that the first one froze. Storing that state would leave a free
    // body frozen for good.
    WorldThing::pause_for_room(rigid, true);
    EXPECT_TRUE(rigid->is_frozen());
    // One resume ends both pauses: they are not counted, and the mark is gone afterwards.
    WorldThing::pause_for_room(rigid, false);
    EXPECT_EQ(rigid->is_frozen(), c.frozen_after);
    EXPECT_FALSE(rigid->has_meta("room_paused"));
  }
  auto body = WorldThing::make(typed(Record{{"physics", "dynamic"}, {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}}}));
  // A restored thing is held where it was and not lifted onto a support, so hold_restored takes
  // this mark away as it pauses the body.
  body->set_meta("create_drop", true);
  WorldThing::hold_restored(dynamic_cast<RigidBody*>(body.get()));
  EXPECT_FALSE(body->has_meta("create_drop"));
  EXPECT_EQ(body->get_meta("restore_hold"), true);
  EXPECT_TRUE(body->has_meta("room_paused"));
}

// Follows an orb from its looks through its breathing to the fade. Later paints with the build
// status keep its material, and opacity 0 is what starts the fade.
TEST(NodeThing, ABuildStatusSphereIsAGlowingPulsingOrbThatFadesOnlyWhenToldTo) {
  SceneTree tree(std::make_unique<ManualClock>());
  const Record building{{"build_status", true}, {"opacity", 1.0}};
  auto made = WorldThing::make(typed(Record{{"material", building}, {"shape", {{"type", "sphere"}, {"size", {0.1, 0.1, 0.1}}}}}));
  ASSERT_TRUE(made);
  // The orb only shows progress: with its collider off and grabbing refused, a hand goes through
  // it.
  EXPECT_TRUE(hit_of(made.get())->is_disabled());
  EXPECT_EQ(made->get_meta("hand_grabbable"), false);
  MeshInstance* orb = mesh_of(made.get());
  // Kept to compare with after the repaint below: the same pointer then means that the orb was not
  // painted anew.
  auto glow = std::dynamic_pointer_cast<StandardMaterial>(orb->material_override());
  ASSERT_TRUE(glow);
  EXPECT_TRUE(glow->emission_enabled);
  EXPECT_NEAR(glow->emission_energy, 0.45f, 1e-6f);
  EXPECT_EQ(glow->transparency, Transparency::Alpha);
  EXPECT_EQ(orb->cast_shadow(), ShadowCasting::Off);

  // The halo hangs below the orb and not below the body, so it breathes along with it.
  auto* halo = dynamic_cast<MeshInstance*>(orb->find_child("Halo"));
  ASSERT_NE(halo, nullptr);
  // 1.6 times the orb's diameter of 0.1, on a flat square.
  EXPECT_TRUE(is_equal_approx(halo->mesh()->aabb().size, Vec3(0.16f, 0.16f, 0.0f), 1e-6f));
  auto halo_material = std::dynamic_pointer_cast<StandardMaterial>(halo->material_override());
  ASSERT_TRUE(halo_material);
  EXPECT_EQ(halo_material->billboard, BillboardMode::Enabled);
  // The halo turns to the viewer each frame and must keep the orb's changing scale while doing so.
  EXPECT_TRUE(halo_material->billboard_keep_scale);
  EXPECT_EQ(halo_material->shading, ShadingMode::Unshaded);
  auto gradient = std::dynamic_pointer_cast<Texture2D>(halo_material->albedo_texture);
  ASSERT_TRUE(gradient);
  const Image& g = gradient->image();
  // The glow runs from 0.56 at the centre to nothing at the edges and corners, so the square it is
  // painted on cannot be seen.
  EXPECT_NEAR(g.get_pixel(g.width() / 2, g.height() / 2).a, 0.56f, 0.02f);
  EXPECT_NEAR(g.get_pixel(0, g.height() / 2).a, 0.0f, 0.02f);
  EXPECT_NEAR(g.get_pixel(0, 0).a, 0.0f, 1e-6f);

  // It breathes once it is in a tree: to 0.88 in 1.3 s and back, endlessly.
  CollisionObject* body = tree.root()->add_child(std::move(made));
  // A step of no time starts the breathing, so that the next 1300 ms count in full.
  tree.step(0);
  tree.step(1300);
  EXPECT_NEAR(orb->scale().x, 0.88f, 1e-3f);
  tree.step(1300);
  EXPECT_NEAR(orb->scale().x, 1.0f, 1e-3f);
  // Four half breaths of 1300 ms bring the orb back to full size, and 650 ms more put it halfway
  // down. One long step must cross several rounds, and the loose limits leave the easing open.
  tree.step(1300 * 4 + 650);
  EXPECT_LT(orb->scale().x, 0.99f);
  EXPECT_GT(orb->scale().x, 0.89f);

  // Another build-status paint leaves it as it is; opacity 0 fades it out.
  WorldThing::paint(body, Record{{"build_status", true}, {"opacity", 0.5}, {"color", "#ff0000"}});
  EXPECT_EQ(orb->material_override(), glow);
  // The fade takes about 0.3 s: half gone after 150 ms and finished by 350 ms.
  WorldThing::paint(body, Record{{"build_status", true}, {"opacity", 0.0}});
  tree.step(150);
  // Read again after the paint, because a fade may have given the orb another material than the
  // one held in glow.
  auto fading = std::dynamic_pointer_cast<StandardMaterial>(orb->material_override());
  auto halo_fading = std::dynamic_pointer_cast<StandardMaterial>(halo->material_override());
  ASSERT_TRUE(fading && halo_fading);
  EXPECT_NEAR(fading->albedo_color.a, 0.5f, 0.05f);
  tree.step(200);
  EXPECT_NEAR(fading->albedo_color.a, 0.0f, 1e-6f);
  // The halo has a material of its own, so it has to be faded along with the orb or its glow would
  // stay behind.
  EXPECT_NEAR(halo_fading->albedo_color.a, 0.0f, 1e-6f);

  // A build-status label faces the viewer with a thin outline.
  auto label = WorldThing::make(typed(Record{{"material", building}, {"shape", {{"type", "text"}, {"text", "Making"}}}}));
  auto* text = dynamic_cast<TextLabel*>(label->find_child("Label"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->billboard(), BillboardMode::Enabled);
  EXPECT_EQ(text->outline_size(), WorldThing::BUILD_OUTLINE);
  EXPECT_TRUE(hit_of(label.get())->is_disabled());
}

// Equal looks share one material, so a change for one thing must swap its material and not write
// to the shared one. Pointer comparisons show the sharing, and the colours of b show that it was
// left alone.
TEST(NodeThing, ThingsThatLookAlikeShareAMaterialThatNoRepaintOrFadeChangesForTheOthers) {
  SceneTree tree(std::make_unique<ManualClock>());
  const Record red{{"color", "#ff0000"}};
  // Puts each box into the tree, which owns it from then on; a box that could not be made gives
  // null and is caught by the assertion below.
  auto box = [&](const char* id, const Record& material) {
    auto made = WorldThing::make(typed(Record{{"id", id}, {"material", material}, {"shape", {{"type", "box"}, {"size", {0.1, 0.1, 0.1}}}}}));
    EXPECT_TRUE(made);
    return made ? tree.root()->add_child(std::move(made)) : nullptr;
  };
  CollisionObject* a = box("a", red);
  CollisionObject* b = box("b", red);
  CollisionObject* c = box("c", Record{{"color", "#ff0000"}, {"emission", "#00ff00"}});
  ASSERT_TRUE(a && b && c);
  // Asks the mesh each time, since a paint may replace the material and an older pointer would
  // show the former look.
  auto material = [](Node* body) { return std::dynamic_pointer_cast<StandardMaterial>(mesh_of(body)->material_override()); };
  ASSERT_TRUE(material(a));
  EXPECT_EQ(material(a), material(b)) << "the same look is one material";
  EXPECT_NE(material(a), material(c)) << "a glow is another look";

  WorldThing::paint(a, Record{{"color", "#0000ff"}});
  EXPECT_NE(material(a), material(b));
  EXPECT_TRUE(material(a)->albedo_color.is_equal_approx(Color(0, 0, 1, 1)));
  EXPECT_TRUE(material(b)->albedo_color.is_equal_approx(Color(1, 0, 0, 1))) << "repainting one leaves the other red";

  WorldThing::paint(a, red);
  // The material is found by its look and not by its history, so going back to red leads to the
  // one b still uses.
  EXPECT_EQ(material(a), material(b)) << "painted back, it shares again";
  tree.step(0);
  // Starts the fade on an ordinary box whose material is shared at this moment, the case in which
  // fading in place would take b along.
  WorldThing::paint(a, Record{{"build_status", true}, {"opacity", 0.0}});
  tree.step(350);
  EXPECT_NEAR(material(a)->albedo_color.a, 0.0f, 1e-6f);
  EXPECT_NEAR(material(b)->albedo_color.a, 1.0f, 1e-6f) << "a fade never reaches the shared material";
  // A fade needs alpha blending; had it been switched on in the shared material, b would be drawn
  // as transparent too.
  EXPECT_EQ(material(b)->transparency, Transparency::Disabled);
}

// The marker that stands in while a model loads is built without a thing record, but has to match
// the build orb in its halo size and its rhythm.
TEST(NodeThing, AModelsLoadingMarkerIsTheSameHaloedOrbBreathing) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node3D* marker = tree.root()->add_child(WorldThing::make_loading_marker("m"));
  // Holds the id of the thing being loaded, so the marker can be matched to it.
  EXPECT_EQ(marker->get_meta("model_loading"), "m");
  auto* orb = dynamic_cast<MeshInstance*>(marker->find_child("Mesh"));
  ASSERT_NE(orb, nullptr);
  auto* halo = dynamic_cast<MeshInstance*>(orb->find_child("Halo"));
  ASSERT_NE(halo, nullptr);
  EXPECT_TRUE(is_equal_approx(halo->mesh()->aabb().size, Vec3(0.16f, 0.16f, 0.0f), 1e-6f));
  auto halo_material = std::dynamic_pointer_cast<StandardMaterial>(halo->material_override());
  ASSERT_TRUE(halo_material);
  EXPECT_EQ(halo_material->billboard, BillboardMode::Enabled);
  EXPECT_EQ(halo_material->shading, ShadingMode::Unshaded);
  tree.step(0);
  tree.step(1300);
  EXPECT_NEAR(orb->scale().x, 0.88f, 1e-3f);
  tree.step(1300);
  EXPECT_NEAR(orb->scale().x, 1.0f, 1e-3f);
}

// Checks that the colliders together cover the model, both in the file's own frame and normalised,
// and that the reported bounds agree with them.
TEST(NodeThing, AModelCollidesAsItsHullsInItsOwnFrameOrInTheUnitFrame) {
  // Two cubes 2 m apart, the model standing 1 m up in its file.
  GltfFixture pair = GltfFixture::cubes(2, 1.0f, 3.0f);
  // Raises the model in its file, which shows whether the hulls take the node's placement into
  // account: without it the base would lie at 0.
  pair.doc["nodes"][0]["translation"] = Record::array({0, 1, 0});
  auto asset = orv::test::cooked_asset(pair.glb());
  ASSERT_TRUE(asset);
  ASSERT_GE(asset->hulls.size(), 2u);
  // At its own size the model spans 0 to 4 in x and 1 to 2 in y, and both double. Normalised, it
  // shrinks by 4 to 1 x 0.25 x 0.25, stands centred on the origin and then doubles.
  for (bool normalize : {false, true}) {
    SCOPED_TRACE(normalize ? "normalised" : "own size");
    Record thing{{"scale", 2.0}, {"shape", {{"type", "model"}, {"url", "/packs/m.glb"}, {"normalize", normalize}}}};
    auto body = WorldThing::make(typed(thing), asset);
    ASSERT_TRUE(body);
    std::vector<CollisionShape*> colliders = body->shape_nodes();
    // One collider for each hull. The first bears the name HitShape, so code that looks for the
    // collider by name finds one on models as well.
    ASSERT_EQ(colliders.size(), asset->hulls.size());
    EXPECT_EQ(colliders[0]->name(), "HitShape");
    Aabb covered;
    bool first = true;
    for (CollisionShape* c : colliders) {
      EXPECT_EQ(c->shape().kind, ShapeKind::ConvexHull);
      for (const Vec3& p : c->shape().points) {
        // The points are stored unscaled and the size sits in the collider's transform, so they
        // have to pass through it before they are compared.
        const Vec3 at = c->transform() * p;
        // The first point starts the box. Growing a default box at the origin would pull the
        // origin in, and the own-size model, whose base is at 2, would seem to reach the ground.
        covered = first ? Aabb(at, Vec3(0.0f)) : covered.expand(at);
        first = false;
      }
    }
    // Own size: 4 m long and 1 m up, times the grab scale; normalised: 1 m long on the origin, times 2.
    const Aabb expected = normalize ? Aabb(Vec3(-1.0f, 0.0f, -0.25f), Vec3(2.0f, 0.5f, 0.5f))
                                    : Aabb(Vec3(0.0f, 2.0f, 0.0f), Vec3(8.0f, 2.0f, 2.0f));
    EXPECT_TRUE(covered.is_equal_approx(expected, 1e-4f));
    EXPECT_TRUE(WorldThing::bounds(body.get()).is_equal_approx(expected, 1e-4f));
  }
}

// The model starts its animation without being told to. The test reads the skinned vertices at
// several times, as the node transforms alone would not show the bending.
TEST(NodeThing, AnAnimatedSkinnedModelPlaysItsFirstAnimationRoundAndRound) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto asset = orv::test::cooked_asset(orv::test::rigged_box().glb());
  ASSERT_TRUE(asset);
  // With two animations in the file, the choice of the first one can be told from a choice by
  // name.
  ASSERT_EQ(asset->scene->animation_names.size(), 2u);
  auto made = WorldThing::make(typed(Record{{"shape", {{"type", "model"}, {"url", "/packs/arm.glb"}}}}), asset);
  ASSERT_TRUE(made);
  CollisionObject* body = tree.root()->add_child(std::move(made));
  auto* player = body->get_node_as<AnimationPlayer>("Model/Scene/AnimationPlayer");
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->is_playing());
  EXPECT_EQ(player->current_animation(), "wave") << "the file's first, not the library's first by name";

  // The far end of the box swings up as the lower bone turns.
  MeshInstance* mesh = nullptr;
  // The search ends at the first mesh found: the callback gives false from then on.
  body->walk_descendants([&](Node* n) {
    if (auto* m = dynamic_cast<MeshInstance*>(n)) mesh = m;
    return mesh == nullptr;
  });
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->skin());
  // The highest vertex after skinning, worked out afresh on each call, so it follows the pose of
  // the latest step.
  auto far_end = [&] {
    float top = -1e9f;
    for (const Vec3& p : mesh->deformed_surface(0).positions) top = std::max(top, p.y);
    return top;
  };
  tree.step(0);
  const float rest = far_end();
  tree.step(500);
  const float half = far_end();
  // 900 ms in all, close enough to the end of the clip for the bar to stand higher than at 500 ms.
  tree.step(400);
  const float most = far_end();
  EXPECT_GT(half, rest + 0.3f);
  EXPECT_GT(most, half + 0.1f);
  // Past its end it starts again.
  tree.step(300);
  EXPECT_TRUE(player->is_playing());
  EXPECT_LT(far_end(), most);
}

// A blend shape is driven through the weights path of a channel and not through a bone, so the
// test looks at vertices that no turning bone moves.
TEST(NodeThing, AModelsFirstAnimationMaySwellItsBlendShape) {
  // The rigged box with a first animation that takes its blend shape "Swell"
  // from 0 to full over one second.
  GltfFixture g = orv::test::rigged_box();
  // The keys lie at 0 and 1 second, and the weights below run over the same numbers. With glTF's
  // default linear interpolation the weight equals the time in seconds.
  const int times = orv::test::add_floats(g, {0.0f, 1.0f}, "SCALAR", 1);
  const int weights = orv::test::add_floats(g, {0.0f, 1.0f}, "SCALAR", 1);
  Record swell{{"name", "swell"},
               {"samplers", {{{"input", times}, {"output", weights}}}},
               {"channels", {{{"sampler", 0}, {"target", {{"node", 3}, {"path", "weights"}}}}}}};
  // The new clip goes ahead of those already in the file, because a model plays its first one;
  // appended at the end it would not run.
  Record clips = Record::array({swell});
  for (const Record& clip : g.doc["animations"]) clips.push_back(clip);
  g.doc["animations"] = clips;
  SceneTree tree(std::make_unique<ManualClock>());
  auto asset = orv::test::cooked_asset(g.glb());
  ASSERT_TRUE(asset);
  auto made = WorldThing::make(typed(Record{{"shape", {{"type", "model"}, {"url", "/packs/swell.glb"}}}}), asset);
  ASSERT_TRUE(made);
  CollisionObject* body = tree.root()->add_child(std::move(made));
  MeshInstance* mesh = nullptr;
  body->walk_descendants([&](Node* n) {
    if (auto* m = dynamic_cast<MeshInstance*>(n)) mesh = m;
    return mesh == nullptr;
  });
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->blend_shape_count(), 1);
  // The near corners follow the unmoving upper bone: only the shape lifts them.
  auto near_top = [&] {
    // Only vertices with x below 1 count: the far half swings with the lower bone and would hide
    // the small lift.
    float top = -1e9f;
    const DeformedVertices d = mesh->deformed_surface(0);
    for (const Vec3& p : d.positions)
      if (p.x < 1.0f) top = std::max(top, p.y);
    return top;
  };
  tree.step(0);
  const float rest = near_top();
  EXPECT_NEAR(rest, 0.1f, 1e-3f);
  tree.step(500);
  EXPECT_NEAR(mesh->blend_shape_value(0), 0.5f, 0.05f);
  // At half weight the corners rise by 0.1, half of what the full shape would give.
  EXPECT_NEAR(near_top(), rest + 0.1f, 0.01f);
}

// Goes one step further than the vertex tests: the pose has to reach the pixels, so the model is
// rendered without a window and its outline is measured before and after.
TEST(NodeThing, TheDrawnSilhouetteOfAnAnimatedSkinnedModelChangesBetweenFrames) {
  SceneTree tree(std::make_unique<ManualClock>());
  // Installed before the first render; without EGL there is no backend and the test stops at the
  // next line.
  gl::GlRenderBackend* gl = gl::install_headless(tree, Vec2i(96, 96));
  ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
  Viewport* viewport = RenderServer::of(tree).main_viewport();
  // The outline is read from alpha, so the background has to be clear or every pixel would count
  // as drawn.
  viewport->set_transparent_background(true);
  auto* camera = tree.root()->make_child<Camera>("Camera");
  // Looks straight along z at the middle of the bar, so that a swing in the xy plane shows at full
  // size.
  camera->look_at_from_position(Vec3(1.0f, 0.5f, 4.0f), Vec3(1.0f, 0.5f, 0.0f));
  camera->make_current();
  auto asset = orv::test::cooked_asset(orv::test::rigged_box().glb());
  ASSERT_TRUE(asset);
  auto made = WorldThing::make(typed(Record{{"shape", {{"type", "model"}, {"url", "/packs/arm.glb"}}}}), asset);
  ASSERT_TRUE(made);
  tree.root()->add_child(std::move(made));
  // The silhouette's box: the drawn (opaque) pixels over the clear background.
  struct Box {
    // Starts inside out, so that the first drawn pixel sets all four sides. An empty picture
    // leaves bottom at -1, which the check after the first render catches.
    int top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
  };
  auto silhouette = [](const Image& img) {
    // Rows count from the top down, so a smaller top value means higher in the picture.
    Box b;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        if (img.get_pixel(x, y).a < 0.5f) continue;
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
      }
    return b;
  };
  const Box rest = silhouette(render_viewport(tree, *viewport));
  ASSERT_GE(rest.bottom, 0) << "the model is drawn";
  EXPECT_LT(rest.bottom - rest.top, 10) << "a flat bar at rest";
  // 600 ms is well into the swing, where the far end stands clearly above its rest.
  tree.step(600);
  const Box raised = silhouette(render_viewport(tree, *viewport));
  EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
  // The far end has swung up: the drawn outline is taller and narrower.
  EXPECT_LT(raised.top, rest.top - 10);
  // As the bar turns upward its far end comes nearer to the fixed one, so the right edge moves in
  // while the left one stays.
  EXPECT_LT(raised.right, rest.right - 3);
  EXPECT_NEAR(raised.left, rest.left, 1) << "the near end stays on the unmoving bone";
}
