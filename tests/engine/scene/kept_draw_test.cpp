// The draw list's entries kept per node: a frame where nothing changed
// makes none of them again and does not sort, a change makes again the
// entries of exactly the nodes it touched, and whatever the edits, the
// list comes out as a build that keeps nothing makes it.
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/camera.h"
#include "engine/scene/draw_list_builder.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"

using namespace orv;

namespace {

// The alpha in the colour does not make a material see-through by itself; only the flag sets the
// transparency mode, so callers must pass both.
std::shared_ptr<StandardMaterial> material(const Color& c, bool transparent, int priority = 0) {
  auto m = std::make_shared<StandardMaterial>();
  m->albedo_color = c;
  if (transparent) m->transparency = Transparency::Alpha;
  m->set_render_priority(priority);
  return m;
}

// Writes the three basis vectors and then the origin, with the precision the caller has set on the
// stream.
void put(std::ostringstream& o, const Transform3D& t) {
  for (int c = 0; c < 3; ++c) o << t.basis[c].x << ',' << t.basis[c].y << ',' << t.basis[c].z << ',';
  o << t.origin.x << ',' << t.origin.y << ',' << t.origin.z;
}

void put(std::ostringstream& o, const Aabb& b) {
  o << b.position.x << ',' << b.position.y << ',' << b.position.z << '+' << b.size.x << ',' << b.size.y << ','
    << b.size.z;
}

// Everything a backend reads of the list, one line per item and caster.
// Batches show their instances' transforms, not their pooled sets.
std::string describe(const DrawList& list) {
  std::ostringstream o;
  // Nine significant digits are enough to tell any two different floats apart, so equal text means
  // the float values are equal, not just close.
  o << std::setprecision(9) << "opaque " << list.opaque_count << " culled " << list.culled << " lights "
    << list.lights.size() << '\n';
  for (const DrawItem& i : list.items) {
    // Meshes, texts and materials are compared by identity. That works because both builders read
    // the same scene in the same process; descriptions from two different rooms would not match.
    o << "item " << i.source << " kind " << int(i.kind) << " mesh " << i.mesh.get() << " surface " << i.surface
      << " lod " << i.lod << " material " << i.material << " transparent " << i.state.transparent << " depth test " << i.state.depth_test << " depth write "
      << i.state.depth_write << " cull " << int(i.state.cull) << " layers "
      << i.layers << " priority " << i.priority << " pass " << i.pass << " depth " << i.depth << " key "
      << i.sort_key << " text " << i.text.get() << " billboard " << int(i.text_style.billboard) << " colour "
      << i.text_style.color.r << ',' << i.text_style.color.g << ',' << i.text_style.color.b << ','
      << i.text_style.color.a << " edge " << i.text_style.edge << " params " << i.instance_params << " probe " << i.probe
      << " lights";
    for (int l = 0; l < i.light_count; ++l) o << ' ' << i.lights[std::size_t(l)];
    o << " at ";
    put(o, i.transform);
    o << " batched";
    // Batched entries of all items lie in one shared array, and each item owns a run of it: a
    // first index of 3 with a count of 2 reads entries 3 and 4.
    for (int b = 0; b < i.batched_count; ++b) o << ' ' << list.batched[std::size_t(i.first_batched + b)];
    if (i.batched_count > 0)
      for (int k = 0; k < i.multimesh->instance_count(); ++k) {
        o << " [";
        put(o, i.multimesh->instance_transform(k));
        o << ']';
      }
    o << '\n';
  }
  for (const ShadowCaster& c : list.casters) {
    // A caster that is not batched has no instance set, so the pointer is tested before its count
    // is read and 0 is written instead.
    o << "caster " << c.source << " mesh " << c.mesh.get() << " surface " << c.surface << " layers " << c.layers
      << " material " << c.material << " instances " << (c.multimesh ? c.multimesh->instance_count() : 0)
      << " at ";
    put(o, c.transform);
    o << " bounds ";
    put(o, c.bounds);
    o << '\n';
  }
  return o.str();
}

// A room of boxes, spheres and labels under a shadowed sun and a lamp, seen
// by the main viewport's camera; two groups hold some of the things.
struct Room {
  SceneTree tree{std::make_unique<ManualClock>()};
  DrawListBuilder kept;
  // Draws the same viewport without keeping anything, as the reference that the keeping builder's
  // list is compared with. Each builder fills its own list, so neither overwrites the other's
  // result.
  DrawListBuilder fresh;
  DrawList kept_list, fresh_list;
  Camera* cam = nullptr;
  Node3D* left = nullptr;
  Node3D* right = nullptr;
  Light* lamp = nullptr;
  std::shared_ptr<Mesh> box_mesh = primitives::box({Vec3(0.3f)});
  std::shared_ptr<Mesh> sphere_mesh = primitives::sphere({0.15f, 0.3f, 12, 6});
  // Looks 0 and 1 are opaque; 2 and 3 are see-through with priorities 2 and -1, so the order among
  // see-through things depends on priority as well as depth. Tests pick them by index.
  std::vector<std::shared_ptr<StandardMaterial>> looks{
      material(Color(0.8f, 0.2f, 0.2f), false), material(Color(0.2f, 0.7f, 0.3f), false),
      material(Color(1, 1, 1, 0.5f), true, 2), material(Color(0.2f, 0.2f, 1, 0.4f), true, -1)};

  Room() {
    fresh.set_keep(false);
    cam = tree.root()->make_child<Camera>("Head");
    cam->look_at_from_position(Vec3(0, 1.6f, 3), Vec3(0, 1.0f, -3));
    cam->make_current();
    auto* sun = tree.root()->make_child<Light>(Light::Kind::Directional, "Sun");
    sun->look_at_from_position(Vec3(2, 4, 1), Vec3(0.0f));
    sun->shadow_enabled = true;
    lamp = tree.root()->make_child<Light>(Light::Kind::Omni, "Lamp");
    lamp->set_position(Vec3(-1, 2, -2));
    lamp->range = 2.0f;
    left = tree.root()->make_child<Node3D>("Left");
    left->set_position(Vec3(-1.5f, 0, 0));
    right = tree.root()->make_child<Node3D>("Right");
    right->set_position(Vec3(1.5f, 0, 0));
  }
  Viewport* main() { return RenderServer::of(tree).main_viewport(); }
  World3D& world() { return *main()->world(); }

  MeshInstance* box(const std::string& name, Node* parent, const Vec3& at, int look) {
    auto* mi = parent->make_child<MeshInstance>(box_mesh, name);
    // The look is set on the node, not on the shared mesh, so boxes of different looks still share
    // one mesh and can be batched as shadow casters.
    mi->set_material_override(looks[std::size_t(look)]);
    mi->set_position(at);
    return mi;
  }
  TextLabel* label(const std::string& name, Node* parent, const Vec3& at) {
    auto* l = parent->make_child<TextLabel>(name);
    l->set_text(name);
    l->set_position(at);
    return l;
  }

  // The names of the nodes whose entries the next build makes again.
  std::set<std::string> due() {
    // Has to be asked before a build, since building brings the kept entries up to date and
    // empties this set. The kept entries run parallel to the world's geometry, so one index serves
    // both.
    std::set<std::string> out;
    World3D& w = world();
    for (std::size_t i = 0; i < w.geometry().size(); ++i) {
      const KeptDraw& k = w.kept_draw(i);
      if (k.dirty || k.live || k.mesh_edited()) out.insert(w.geometry()[i]->name());
    }
    return out;
  }
  // Builds with both builders; the keeping one's list, described.
  std::string build() {
    // The keeping builder goes first, so it meets the pending changes before the second build has
    // run over the same world.
    kept.build(*main(), kept_list);
    fresh.build(*main(), fresh_list);
    return describe(kept_list);
  }
  // Builds with both; whether their lists differ, and how.
  ::testing::AssertionResult builds_alike() {
    // The order of these two matters: build() refills both lists, and only then is the fresh one
    // described. The other way round would compare against the list of the previous build.
    const std::string mine = build(), theirs = describe(fresh_list);
    if (mine == theirs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "kept:\n" << mine << "fresh:\n" << theirs;
  }
};

// Five boxes (one of them see-through) and a label over two groups, and a
// sphere on its own; drawn once so every entry is kept.
struct SettledRoom : Room {
  // The base Room is complete before these members are made, so the groups, meshes and looks they
  // use already exist. Positions are local to the group: A stands at x = -1.5 in the world because
  // Left does.
  MeshInstance* a = box("A", left, Vec3(0, 0.5f, -1), 0);
  MeshInstance* b = box("B", left, Vec3(0, 1.0f, -1.5f), 1);
  MeshInstance* c = box("C", right, Vec3(0, 0.5f, -1), 2);
  MeshInstance* d = box("D", right, Vec3(0.4f, 1.2f, -2), 0);
  MeshInstance* e = box("E", tree.root(), Vec3(0, 0.3f, -2.5f), 1);
  TextLabel* t = label("T", right, Vec3(0, 1.8f, -1));
  // The sphere gets no override, so it shows the material of the mesh's own surface. Being the
  // sphere mesh's only user here, it is the one node an edit of that mesh should touch.
  MeshInstance* s = tree.root()->make_child<MeshInstance>(sphere_mesh, "S");

  SettledRoom() {
    s->set_position(Vec3(0.5f, 0.8f, -0.5f));
    s->mesh()->surface_set_material(0, looks[1]);
    // The step and the build come last, after all set-up changes, so a test starts with nothing
    // due and whatever it finds due later is its own doing.
    tree.step(16.0);
    (void)build();
  }
};

TEST(KeptDraw, AFrameWhereNothingChangedMakesNoEntryAndDoesNotSort) {
  SettledRoom room;
  const std::string first = describe(room.kept_list);
  // Guards the comparisons below: two nearly empty lists would also be equal from frame to frame.
  EXPECT_GT(room.kept_list.items.size(), 6u);
  EXPECT_FALSE(room.kept_list.casters.empty());
  for (int frame = 0; frame < 3; ++frame) {
    room.tree.step(16.0);
    EXPECT_TRUE(room.due().empty());
    EXPECT_EQ(room.build(), first);
    // This counts the entries made by the latest build alone, not a running total, so it reads
    // zero even though the set-up build made them all.
    EXPECT_EQ(room.kept.entries_made(), 0u);
    EXPECT_FALSE(room.kept.sorted());
  }
  // The camera moving changes depths, which changes keys; still no entry.
  room.cam->look_at_from_position(Vec3(0.5f, 1.6f, 2), Vec3(0, 1.0f, -3));
  EXPECT_TRUE(room.builds_alike());
  EXPECT_EQ(room.kept.entries_made(), 0u);
  EXPECT_TRUE(room.kept.sorted());
  // A lamp moving and reaching further lights other things; still no entry.
  const std::string before_lamp = describe(room.kept_list);
  room.lamp->set_position(Vec3(1.5f, 1, -1.5f));
  room.lamp->range = 3.0f;
  EXPECT_TRUE(room.builds_alike());
  // Shows that the lamp really changed the list. Without this, zero entries made could also mean
  // that the lamp's change was not noticed at all.
  EXPECT_NE(describe(room.kept_list), before_lamp);
  EXPECT_EQ(room.kept.entries_made(), 0u);
}

// The instance sets of batched shadow casters (the five boxes share a mesh).
std::vector<std::pair<const MultiMesh*, std::uint64_t>> batch_versions(const DrawList& list) {
  // The address tells whether the same set object is still in use, the version whether its
  // contents were written since. Both are needed to tell a set rewritten in place from one that
  // was replaced.
  std::vector<std::pair<const MultiMesh*, std::uint64_t>> out;
  for (const ShadowCaster& c : list.casters)
    if (c.multimesh) out.emplace_back(c.multimesh.get(), c.multimesh->version());
  return out;
}

TEST(KeptDraw, ACalmFrameLeavesTheBatchesInstanceSetsAsTheyWereAndAMoveRewritesThem) {
  SettledRoom room;
  const auto settled = batch_versions(room.kept_list);
  ASSERT_EQ(settled.size(), 1u);
  room.tree.step(16.0);
  (void)room.build();
  EXPECT_EQ(batch_versions(room.kept_list), settled);
  room.a->set_position(Vec3(0.1f, 0.5f, -1));
  EXPECT_TRUE(room.builds_alike());
  const auto moved = batch_versions(room.kept_list);
  ASSERT_EQ(moved.size(), 1u);
  // The moved box is written into the same pooled set: the address stays and only the version
  // differs.
  EXPECT_EQ(moved[0].first, settled[0].first);
  EXPECT_NE(moved[0].second, settled[0].second);
}

TEST(KeptDraw, EachChangeMakesAgainTheEntriesOfExactlyTheNodesItTouched) {
  struct Case {
    const char* change;
    std::function<void(SettledRoom&)> apply;
    std::set<std::string> made;
  };
  // Each case names the nodes that must be due, no more and no fewer. Moving Right makes C, D and
  // T due because they hang below it, and a removal makes nothing due, as the removed node has no
  // entry left to make. A failed ASSERT_EQ inside one of these functions leaves only that
  // function, not the test.
  const std::vector<Case> cases = {
      {"a move", [](SettledRoom& r) { r.a->set_position(Vec3(0.2f, 0.6f, -1.2f)); }, {"A"}},
      {"a turn", [](SettledRoom& r) { r.b->rotate_y(0.5f); }, {"B"}},
      {"a group's move", [](SettledRoom& r) { r.right->set_position(Vec3(1.0f, 0.1f, 0)); }, {"C", "D", "T"}},
      {"a hide", [](SettledRoom& r) { r.d->hide(); }, {"D"}},
      {"a group hidden", [](SettledRoom& r) { r.left->hide(); }, {"A", "B"}},
      {"a new material", [](SettledRoom& r) { r.a->set_material_override(r.looks[3]); }, {"A"}},
      {"a surface's material on the node",
       [](SettledRoom& r) { ASSERT_EQ(r.s->try_set_surface_override_material(0, r.looks[2]), Error::Ok); }, {"S"}},
      {"an overlay", [](SettledRoom& r) { r.e->set_material_overlay(r.looks[3]); }, {"E"}},
      {"another mesh", [](SettledRoom& r) { r.c->set_mesh(r.sphere_mesh); }, {"C"}},
      {"an edit of the mesh", [](SettledRoom& r) { r.s->mesh()->surface_set_material(0, r.looks[2]); }, {"S"}},
      {"other layers", [](SettledRoom& r) { r.e->set_layers(2); }, {"E"}},
      {"a layer turned off", [](SettledRoom& r) { ASSERT_EQ(r.b->set_layer_value(1, false), Error::Ok); }, {"B"}},
      {"no shadow", [](SettledRoom& r) { r.d->set_cast_shadow(ShadowCasting::Off); }, {"D"}},
      {"a cull margin", [](SettledRoom& r) { r.e->set_extra_cull_margin(0.5f); }, {"E"}},
      {"a label's new text", [](SettledRoom& r) { r.t->set_text("Another text"); }, {"T"}},
      {"a label turned to the camera", [](SettledRoom& r) { r.t->set_billboard(BillboardMode::Enabled); }, {"T"}},
      {"a label's colour", [](SettledRoom& r) { r.t->set_modulate(Color(1, 0.5f, 0, 1)); }, {"T"}},
      {"a label without outline", [](SettledRoom& r) { r.t->set_outline_size(0); }, {"T"}},
      {"a label drawn later", [](SettledRoom& r) { r.t->set_render_priority(5); }, {"T"}},
      {"a label seen through", [](SettledRoom& r) { r.t->set_no_depth_test(true); }, {"T"}},
      {"a move to another group", [](SettledRoom& r) { r.a->reparent(r.right); }, {"A"}},
      {"a removal", [](SettledRoom& r) { r.b->free_now(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case gets a room of its own, so edits do not add up and the expected names hold
    // whatever the order of the cases.
    SettledRoom room;
    const std::string before = describe(room.kept_list);
    c.apply(room);
    EXPECT_EQ(room.due(), c.made);
    EXPECT_TRUE(room.builds_alike());
    // Together with the names checked before the build, the count shows that the builder made the
    // due entries and no others.
    EXPECT_EQ(room.kept.entries_made(), c.made.size());
    // An edit that left the list as it was would prove little about keeping, so each case must
    // also change what is drawn.
    EXPECT_NE(describe(room.kept_list), before);
    room.tree.step(16.0);
    // Once built, the change is settled: an entry still due here would be made again on every
    // frame.
    EXPECT_TRUE(room.due().empty());
  }
}

TEST(KeptDraw, AnySequenceOfEditsDrawsWhatABuildThatKeepsNothingDraws) {
  Room room;
  // The fixed seed repeats the same run of edits each time, so the step named in a failure can be
  // reached again.
  Rng rng(55);
  // Freed things stay in this list and their references then give null, which is why the edits
  // below test the pointer before using it.
  std::vector<Ref<Node3D>> things;
  Node3D* groups[] = {room.left, room.right, room.tree.root()->make_child<Node3D>("Middle")};
  auto any_group = [&]() -> Node3D* { return groups[rng.bounded(3)]; };
  auto random_at = [&] {
    return Vec3(float(rng.randf_range(-1.5, 1.5)), float(rng.randf_range(0.0, 2.0)), float(rng.randf_range(-4.0, 1.0)));
  };
  auto add_thing = [&] {
    // The list only grows, even when things are freed, so its size gives each thing a name not
    // used before.
    const std::string name = "Thing" + std::to_string(things.size());
    // About one thing in four is a label and the rest are boxes. The cast gives both branches of
    // the choice a common type.
    Node3D* n = rng.bounded(4) == 0 ? static_cast<Node3D*>(room.label(name, any_group(), random_at()))
                                    : room.box(name, any_group(), random_at(), int(rng.bounded(4)));
    things.emplace_back(n);
  };
  for (int i = 0; i < 30; ++i) add_thing();
  std::size_t made_in_calm = 0;
  for (int step = 0; step < 300; ++step) {
    Node3D* n = things[rng.bounded(std::uint32_t(things.size()))].get();
    // Null for labels and for freed things, so the mesh edits below do nothing on those steps.
    auto* mi = dynamic_cast<MeshInstance*>(n);
    switch (rng.bounded(14)) {
      case 0:
        if (n) n->set_position(random_at());
        break;
      case 1:
        if (n) n->set_visible(!n->is_visible());
        break;
      case 2:
        // Groups end up shown three times out of four, so long stretches with nearly everything
        // hidden stay rare.
        groups[rng.bounded(3)]->set_visible(rng.bounded(4) != 0);
        break;
      case 3:
        groups[rng.bounded(3)]->set_position(Vec3(float(rng.randf_range(-1.0, 1.0)), 0.0f, 0.0f));
        break;
      case 4:
        if (mi) mi->set_material_override(room.looks[rng.bounded(4)]);
        break;
      case 5:
        if (mi) mi->set_mesh(rng.bounded(2) ? room.box_mesh : room.sphere_mesh);
        break;
      case 6:
        if (auto* g = dynamic_cast<GeometryInstance*>(n)) g->set_layers(rng.bounded(3) ? 1u : 2u);
        break;
      case 7:
        if (n) n->free_now();
        break;
      case 8:
        add_thing();
        break;
      case 9:
        if (n) n->reparent(any_group());
        break;
      case 10:
        // The boxes' bounds change under them, and with them depths and culling.
        room.box_mesh->set_custom_aabb(rng.bounded(2) ? std::optional<Aabb>(Aabb(Vec3(-2.0f), Vec3(4.0f)))
                                                      : std::nullopt);
        break;
      case 11:
        room.cam->look_at_from_position(Vec3(float(rng.randf_range(-1.0, 1.0)), 1.6f, 3), Vec3(0, 1.0f, -3));
        break;
      case 12:
        if (auto* l = dynamic_cast<TextLabel*>(n)) {
          l->set_modulate(Color(float(rng.randf()), 0.5f, 0.5f, 1.0f));
          // Gives an outline of 0, 6 or 12, so labels both lose and regain their outline during
          // the run.
          l->set_outline_size(int(rng.bounded(3)) * 6);
        }
        break;
      case 13:
        room.lamp->set_position(random_at());
        room.lamp->range = float(rng.randf_range(0.5, 4.0));
        break;
    }
    SCOPED_TRACE("after step " + std::to_string(step));
    room.tree.step(16.0);
    // Stops at the first difference, since the steps after it would only report the same fault
    // again.
    ASSERT_TRUE(room.builds_alike());
    // True at steps 9, 19 and so on up to 299, which gives 30 calm builds. No edit and no tree
    // step lies between the two builds.
    if (step % 10 == 9) {
      // A calm frame between edits makes nothing.
      ASSERT_TRUE(room.builds_alike());
      made_in_calm += room.kept.entries_made();
    }
  }
  EXPECT_EQ(made_in_calm, 0u);
  EXPECT_GT(room.kept_list.items.size(), 10u);
}

// A calm frame keeps the last build's shadow casters, batches and all,
// instead of making them again; whatever changes what they would be (a
// move, the camera, a material's shader that now draws, a light's shadow
// turned off and on) makes them again, as a build that keeps nothing
// makes them.
TEST(KeptDraw, ACalmFrameKeepsTheShadowCastersAndAnyChangeToThemMakesThemAgain) {
  SettledRoom room;
  // A material with no shader yet. The shader is set later on the material itself, so the node is
  // not edited and the kept casters must notice the change by way of the material.
  auto unset = std::make_shared<ShaderMaterial>();
  MeshInstance* coded = room.tree.root()->make_child<MeshInstance>(room.box_mesh, "Coded");
  coded->set_material_override(unset);
  coded->set_position(Vec3(-0.5f, 0.5f, -1.5f));
  room.tree.step(16.0);
  ASSERT_TRUE(room.builds_alike());
  const std::size_t casters = room.kept_list.casters.size();
  ASSERT_GT(casters, 0u);
  // Unlike the count of entries made, this is a running total over builds, so the checks compare
  // it with a value read beforehand.
  const std::size_t kept_before = room.kept.casters_kept();
  for (int frame = 0; frame < 3; ++frame) {
    room.tree.step(16.0);
    ASSERT_TRUE(room.builds_alike());
  }
  EXPECT_EQ(room.kept.casters_kept(), kept_before + 3) << "three calm frames kept them";

  struct Case {
    const char* change;
    std::function<void()> apply;
  };
  Light* sun = dynamic_cast<Light*>(room.tree.root()->find_child("Sun"));
  ASSERT_NE(sun, nullptr);
  // These run in order on one room, and the last two depend on it: turning the shadow on changes
  // something only because the case before turned it off.
  const Case cases[] = {
      {"a move", [&] { room.a->set_position(Vec3(0.3f, 0.5f, -1)); }},
      {"the camera", [&] { room.cam->look_at_from_position(Vec3(0.4f, 1.5f, 2.5f), Vec3(0, 1.0f, -3)); }},
      {"a shader that now draws",
       [&] { unset->set_shader(Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(1.0); }")); }},
      {"the shadow turned off", [&] { sun->shadow_enabled = false; }},
      {"the shadow turned on", [&] { sun->shadow_enabled = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string before = describe(room.kept_list);
    const std::size_t kept = room.kept.casters_kept();
    c.apply();
    room.tree.step(16.0);
    ASSERT_TRUE(room.builds_alike());
    // An unchanged total means that this build did not reuse the casters.
    EXPECT_EQ(room.kept.casters_kept(), kept) << "made again";
    EXPECT_NE(describe(room.kept_list), before);
    room.tree.step(16.0);
    ASSERT_TRUE(room.builds_alike());
    // With the sun's shadow off there are no casters, as the sun is the only light given a shadow,
    // and a calm frame then adds nothing to the total. In the other cases it adds one.
    EXPECT_EQ(room.kept.casters_kept(), room.kept_list.casters.empty() ? kept : kept + 1) << "kept on the calm frame after";
  }
}

}  // namespace
