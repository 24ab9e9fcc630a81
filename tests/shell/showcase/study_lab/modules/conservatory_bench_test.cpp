// The workbench built on fixture models in the stand-in conservatory: its
// node tree and room keys, the finishes its models are given by material
// name, the field kit's stack and flames, and the fit to a wearer's table
// with the contact prints it repaints.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/render/shader.h"
#include "shell/showcase/study_lab/modules/conservatory_clockwork_v4.h"
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "shell/showcase/study_lab/study_room_link.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_stand_in.h"

namespace orv::shell {
namespace {

using Table = ConservatoryTableV4;
using test::PropModel;
using test::PropPart;

// Builds the workbench from small models written to disk and checks the node tree, materials, book
// stack and table fit that come out. A Bench writes the files and hands the room its build step;
// build() runs it, and the tests then reach the result through the room's meta keys and through
// names. The helpers here search the tree depth first and read materials, giving null for what is
// not there. Matches are applied after the build, some in a row on one bench, so they also show
// that each fit starts from the bench's own measures.
Node3D* find_deep(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    // A match that is not a Node3D gives null and leaves the rest of this child list unsearched,
    // while the call one level up goes on with its next child.
    if (child->name() == name) return dynamic_cast<Node3D*>(child);
    if (Node3D* deeper = find_deep(*child, name)) return deeper;
  }
  return nullptr;
}

MeshInstance* mesh_deep(Node& root, std::string_view name) { return dynamic_cast<MeshInstance*>(find_deep(root, name)); }

// A negative surface reads the override for the whole mesh, any other the override of that one
// surface. The bench uses both ways, so a test has to ask for the right one. Null comes back for a
// missing mesh as well as for a material that is no shader.
ShaderMaterial* shader_of(MeshInstance* m, int surface = -1) {
  if (m == nullptr) return nullptr;
  return dynamic_cast<ShaderMaterial*>(surface < 0 ? m->material_override().get()
                                                   : m->surface_override_material(surface).get());
}

void expect_near(const Vec3& a, const Vec3& b, float tol = 1e-4f) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << "component " << k;
}

// Every bench model, the library's table, books and frond, the shared
// folio and the oak maps, with the material names the bench looks for.
struct Bench : test::ConservatoryScene {
  std::string table_dir = fs::join(fs::parent_dir(assets), "conservatory_v4/table");

  // Passing false leaves out only the library's table model; the iron frame, the props and the oak
  // maps are still written.
  explicit Bench(bool with_table = true) {
    PropModel::write(table_dir, "bench_iron.glb", {{"IronFrame"}});
    // Two surfaces in one mesh, glass as surface 0 and spirit as surface 1, so the finish test can
    // compare their draw order. The aqua jar below has one surface and shows the other shadow
    // rule.
    PropModel::write(table_dir, "olive.glb", {{.name = "Jar", .material = "Glass_olive", .more_surfaces = {"Liquid_spirit"}}});
    PropModel::write(table_dir, "aqua.glb", {{.name = "Jar", .material = "glass"}});
    PropModel::write(table_dir, "amber.glb", {{.name = "Jar", .material = "Glass"}, {"Cork"}});
    PropModel::write(table_dir, "hand_lens.glb", {{.name = "Lens", .material = "Loupe lens"}, {"Handle"}});
    PropModel::write(table_dir, "writing.glb", {{"Inkwell"}});
    PropModel::write(table_dir, "candelabrum.glb", {{"Tallow"}, {"Stem"}});
    PropModel::write(table_dir, "wax_pool.glb", {{"Pool"}});
    PropModel::write(table_dir, "porcelain_lamp.glb",
                     {{.name = "Body", .material = "vintage_oil_lamp"},
                      {.name = "Burner", .material = "Burnished burner brass"},
                      {.name = "Chimney", .material = "chimney"},
                      {.name = "Wick", .material = "Glowing wick edge"}});
    for (const char* map : {"oak_diffuse.jpg", "oak_normal.jpg", "oak_arm.jpg", "bench_wear.png"})
      test::write_picture(fs::join(table_dir, map));
    if (with_table) {
      PropModel::write(library, "wooden_table_02.glb",
                       {{.name = "TableTop", .lo = {-0.55f, 0.77f, -0.35f}, .hi = {0.55f, 0.799f, 0.35f}},
                        {.name = "TableLegs", .lo = {-0.5f, 0.0f, -0.3f}, .hi = {0.5f, 0.77f, 0.3f}}});
    }
    // Books 02, 04 and 06 are thin in x and tall in y, 0.04 by 0.25 for the first, so a book laid
    // on its side can be told from a standing one by its bounds.
    PropModel::write(library, "book_encyclopedia_set_01.glb",
                     {{.name = "Set_book02", .lo = {-0.02f, 0.0f, -0.1f}, .hi = {0.02f, 0.25f, 0.1f}},
                      {.name = "Set_book04", .lo = {-0.018f, 0.0f, -0.09f}, .hi = {0.018f, 0.24f, 0.09f}},
                      {.name = "Set_book06", .lo = {-0.015f, 0.0f, -0.08f}, .hi = {0.015f, 0.22f, 0.08f}},
                      {.name = "Set_book01", .lo = {-0.1f, 0.0f, -0.1f}, .hi = {0.1f, 0.3f, 0.1f}}});
    PropModel::write(library, "pressed_frond.glb", {{"Frond"}});
    PropModel::write(shared, "open_folio.glb", {{"OpenPages"}, {"Binding"}});
    test::write_picture(fs::join(library, "table_joinery.png"));
    // The bench is made inside the room's own build, so the files above must be written before
    // build() is called.
    room->world = [](test::ConservatoryStandIn& r) { Table::build_hero_bench(r); };
  }
  void build() { room->build_room(); }
  Node3D* props() { return room->get_meta_node_as<Node3D>("bench_props_pivot"); }
  Node3D* body() { return room->get_meta_node_as<Node3D>("bench_body_pivot"); }
};

TEST(ConservatoryBench, TheFixtureBenchLeavesEveryRoomKeyAndTheNamesOthersFind) {
  Bench b;
  b.build();
  for (const char* key : {"bench_body_pivot", "bench_props_pivot", "bench_table_node", "microscope_node",
                          "oil_emitter_node", "oil_emitter", "taper_emitter", Table::kFlameMaterialsKey,
                          Table::kWickLightsKey})
    EXPECT_TRUE(b.room->has_meta(key)) << key;
  auto* frame = dynamic_cast<Node3D*>(b.room->find_child("NaturalistsWorkbench"));
  ASSERT_NE(frame, nullptr);
  // Compared exactly, not within a tolerance: the frame node must carry the shared bench frame as
  // it is, because other tests here place points with that same function.
  EXPECT_EQ(frame->transform(), ConservatoryHost::_bench_frame());
  Node3D* props = b.props();
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->parent(), frame);
  EXPECT_EQ(b.body()->parent(), frame);
  for (const char* name : {"Microscope", "FieldKit", "PorcelainLamp", "OpenFolio", "SlideCase", "OilFlame", "OilWickLight"})
    EXPECT_NE(props->find_child(name), nullptr) << name;
  auto* table = b.room->get_meta_node_as<Node3D>("bench_table_node");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->parent(), b.body());
  EXPECT_NE(b.body()->find_child("BenchIron"), nullptr);
  Node* kit = props->find_child("FieldKit");
  for (const char* name : {"Olive", "Aqua", "Amber", "HandLens", "Writing", "Candelabrum", "WaxPool", "WorkbenchBook1",
                           "WorkbenchBook2", "WorkbenchBook3", "TaperFlame0", "TaperFlame1", "TaperFlame2",
                           "CandelabrumWickLight", "ClocheDome", "HerbariumPlate", "pressed_frond"})
    EXPECT_NE(kit->find_child(name), nullptr) << name;
  EXPECT_NE(find_deep(*kit->find_child("Olive"), "ThickGlassFootShadow"), nullptr);
  // The whole list is compared, so an extra request or a changed order fails as well as a missing
  // one.
  EXPECT_EQ(b.room->dressing, (std::vector<std::string>{"cloche fern_02_d", "plate herbarium_mount.jpg"}));

  // Tapers first, then the oil flame; only the middle taper is lit.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(kit->find_child("TaperFlame" + std::to_string(i))->get_meta("practical_index"), i);
  EXPECT_EQ(props->find_child("OilFlame")->get_meta("practical_index"), 3);
  ASSERT_EQ(b.room->_practical_positions.size(), 4u);
  // Four flames but two lights: one for the candelabrum and one for the oil lamp.
  EXPECT_EQ(b.room->get_meta_objects<Table::WickLight>(Table::kWickLightsKey).size(), 2u);
  // The oil flame stands on the lamp's wick, its light 0.02145 m above.
  auto* lamp = dynamic_cast<Node3D*>(props->find_child("PorcelainLamp"));
  expect_near(dynamic_cast<Node3D*>(props->find_child("OilFlame"))->global_position(), lamp->to_global(Table::OIL_WICK));
  // The 0.02145 is added after the wick is taken to world space, so the light sits straight above
  // the flame whatever the lamp's own turn.
  expect_near(dynamic_cast<Node3D*>(props->find_child("OilWickLight"))->global_position(),
              lamp->to_global(Table::OIL_WICK) + Vec3(0.0f, 0.02145f, 0.0f));
  // The energies below are what the lights hold after this one tick, so its arguments belong to
  // the expected numbers.
  Table::tick(*b.room, 0.016, 0.0);
  EXPECT_NEAR(dynamic_cast<Light*>(kit->find_child("CandelabrumWickLight"))->energy, 1.2163f, 1e-4f);
  EXPECT_NEAR(dynamic_cast<Light*>(props->find_child("OilWickLight"))->energy, 1.0511f, 1e-4f);
  // The table's feet left the room's list for the table node.
  EXPECT_TRUE(b.room->_floor_feet.empty());
  ASSERT_NE(table->get_meta_object<Table::FloorFeet>("bench_floor_feet"), nullptr);
  // One foot for each table leg would be four; the list now hangs on the table node, where a later
  // match can find it.
  EXPECT_EQ(table->get_meta_object<Table::FloorFeet>("bench_floor_feet")->feet.size(), 4u);
}

TEST(ConservatoryBench, ModelsAreRefinishedByMaterialNameAndGlassByKind) {
  Bench b;
  b.build();
  Node3D* props = b.props();
  auto* body = mesh_deep(*props, "Body");
  ShaderMaterial* porcelain = shader_of(body, 0);
  ASSERT_NE(porcelain, nullptr);
  EXPECT_TRUE(StudyRoomBase::uses_shader(porcelain, Table::kBrassShader));
  EXPECT_EQ(value_as_bool(porcelain->get_parameter("porcelain")), true);
  EXPECT_EQ(value_as_bool(porcelain->get_parameter("machined")), false);
  // The shader is given the flame's centre in the body mesh's own space. Both sides are taken to
  // world space to compare them, so the test holds wherever the mesh sits inside the lamp.
  const Vec3 centre = *value_as_vec3(porcelain->get_parameter("wick_center"));
  expect_near(body->to_global(centre), find_deep(*props, "PorcelainLamp")->to_global(Table::OIL_FLAME_CENTER));
  EXPECT_EQ(value_as_bool(shader_of(mesh_deep(*props, "Burner"), 0)->get_parameter("machined")), true);
  auto* wick = mesh_deep(*props, "Wick");
  EXPECT_EQ(value_as_bool(shader_of(wick, 0)->get_parameter("ember")), true);
  EXPECT_EQ(wick->cast_shadow(), ShadowCasting::Off);
  ShaderMaterial* chimney = shader_of(mesh_deep(*props, "Chimney"), 0);
  ASSERT_NE(chimney, nullptr);
  EXPECT_EQ(value_as_bool(chimney->get_parameter("heated_chimney")), true);
  EXPECT_EQ(value_as_float(chimney->get_parameter("distortion")), 0.0022f);
  // The porcelain, the chimney, four flame tips and the tallow are animated.
  EXPECT_EQ(b.room->get_meta_objects<ShaderMaterial>(Table::kFlameMaterialsKey).size(), 7u);

  Node* kit = props->find_child("FieldKit");
  // Glass and spirit in one mesh: the spirit draws first, the jar still casts.
  auto* olive = mesh_deep(*kit->find_child("Olive"), "Jar");
  // Lower priorities draw first, so the spirit at 0 is already on screen when the glass at 2 is
  // blended over it.
  EXPECT_EQ(shader_of(olive, 0)->render_priority(), 2);
  EXPECT_EQ(shader_of(olive, 1)->render_priority(), 0);
  EXPECT_EQ(value_as_color(shader_of(olive, 1)->get_parameter("tint")), Color::from_hex("#bc8e49"));
  EXPECT_EQ(value_as_color(shader_of(olive, 0)->get_parameter("tint")), Color::from_hex("#81953d"));
  EXPECT_EQ(olive->get_meta("lens_slot"), 1);
  EXPECT_EQ(olive->cast_shadow(), ShadowCasting::On);
  // A one-surface glass casts no shadow.
  auto* aqua = mesh_deep(*kit->find_child("Aqua"), "Jar");
  EXPECT_EQ(aqua->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(*value_as_vec3(shader_of(aqua, 0)->get_parameter("cavity")), Table::JAR_CAVITIES[1]);
  // The cork shares a model with the glass but gets no shader, so the finish is chosen for each
  // part and not for the whole file.
  EXPECT_EQ(shader_of(mesh_deep(*kit->find_child("Amber"), "Cork"), 0), nullptr);
  EXPECT_EQ(value_as_float(shader_of(mesh_deep(*kit->find_child("HandLens"), "Lens"), 0)->get_parameter("optical_depth")),
            0.94f);
  // The tallow and the cooled pool.
  EXPECT_TRUE(StudyRoomBase::uses_shader(shader_of(mesh_deep(*kit, "Tallow")), Table::kWaxShader));
  EXPECT_EQ(value_as_bool(shader_of(mesh_deep(*kit, "Pool"))->get_parameter("cooled")), true);
  // The folio's pages print nothing while the package has no plate.
  ShaderMaterial* pages = shader_of(mesh_deep(*props, "OpenPages"));
  ASSERT_NE(pages, nullptr);
  EXPECT_TRUE(StudyRoomBase::uses_shader(pages, Table::kPaperShader));
}

TEST(ConservatoryBench, TheBooksStackEachOnTheTopOfTheOneBelow) {
  Bench b;
  b.build();
  Node3D* kit = dynamic_cast<Node3D*>(b.props()->find_child("FieldKit"));
  // Bounds are taken in the field kit's space, which cancels the bench's turn and place in the
  // room, so y is the height above the kit's base. The book's first child must be its mesh.
  auto bounds = [&](const char* name) {
    Node3D* book = dynamic_cast<Node3D*>(kit->find_child(name));
    auto* part = dynamic_cast<MeshInstance*>(book->children().front());
    return part->mesh()->aabb().transformed(kit->global_transform().affine_inverse() * part->global_transform());
  };
  const Aabb one = bounds("WorkbenchBook1"), two = bounds("WorkbenchBook2"), three = bounds("WorkbenchBook3");
  EXPECT_NEAR(one.position.y, 0.0f, 1e-5f);
  EXPECT_NEAR(two.position.y, one.position.y + one.size.y, 1e-5f);
  EXPECT_NEAR(three.position.y, two.position.y + two.size.y, 1e-5f);
  // The second book is not squarely on the first: its centre lies 0.007 along x and 0.002 along z
  // from the one below.
  const Vec3 c1 = one.position + one.size * 0.5f, c2 = two.position + two.size * 0.5f;
  EXPECT_NEAR(c2.x - c1.x, 0.007f, 1e-5f);
  EXPECT_NEAR(c2.z - c1.z, 0.002f, 1e-5f);
  // Each book is its own part of the set, lying on its side.
  EXPECT_EQ(dynamic_cast<Node3D*>(kit->find_child("WorkbenchBook2"))->children().front()->name(), "Set_book04");
  // The model stands taller than it is wide, so being wider than high here shows that the book was
  // laid down.
  EXPECT_GT(one.size.x, one.size.y);
}

TEST(ConservatoryBench, TheRehearsalTableShiftsScalesAndSetsTheEyepieceOverTheFrontEdge) {
  Bench b;
  b.build();
  const Table::TableFit fit =
      Table::apply_table_match(*b.room, Table::table_measure(Record{{"width", 1.4341}, {"depth", 0.8202}, {"height", 0.736}}));
  const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), Table::BODY_YAW);
  // The shift is given along the body's own turned axes, so it goes through the yaw before it is
  // added to the resting offset.
  expect_near(b.body()->position(), Table::BODY_OFFSET + turn * Vec3(-0.06795f, 0.0f, -0.04488f));
  // Each axis is the asked measure over the bench's own. For the height, 0.736 over 0.8 is 0.92.
  expect_near(b.body()->scale(), Vec3(0.76155f, 0.92f, 0.91474f));
  // The props take the body's shift but not its scale, so a smaller table does not shrink the
  // microscope, lamp and books standing on it.
  expect_near(b.props()->position(), b.body()->position());
  expect_near(b.props()->scale(), Vec3(1.0f));
  auto* scope = b.room->get_meta_node_as<Node3D>("microscope_node");
  const Vec3 eye = b.props()->to_local(scope->to_global(ConservatoryInstrument::EYE));
  // Half the depth of 0.8202 is 0.4101, and the eyepiece sits 0.07 inside that front edge, at
  // 0.3401. Its height is the table's 0.736 plus 0.695, which is 1.431.
  expect_near(eye, Vec3(-0.152f, 0.736f + 0.695f, 0.3401f));
  // The height in the world equals the one in the props' space, so the pivot is neither raised nor
  // sunk by the match.
  EXPECT_NEAR(scope->to_global(ConservatoryInstrument::EYE).y, 1.431f, 1e-4f);
  EXPECT_NEAR(fit.width, 1.4341f, 1e-6f);
  // The lamp went to the back edge and its flame followed it.
  auto* lamp = dynamic_cast<Node3D*>(b.props()->find_child("PorcelainLamp"));
  // The back edge is at minus 0.4101 and the lamp stands 0.144 in from it, at minus 0.2661, with
  // its foot at the new table height.
  expect_near(lamp->position(), Vec3(-0.56f, 0.736f, -0.4101f + 0.144f));
  expect_near(dynamic_cast<Node3D*>(b.props()->find_child("OilFlame"))->global_position(), lamp->to_global(Table::OIL_WICK));
  // Entry 3 is the oil flame, after the three tapers. The list is held in the room's space and
  // must be rewritten when a match moves the lamp, or its readers would keep the old place.
  expect_near(b.room->_practical_positions[3], b.room->to_local(lamp->to_global(Table::OIL_WICK)));
  const Transform3D matched = Table::get_matched_table_transform(*b.room);
  EXPECT_NEAR(matched.origin.y, 0.0f, 1e-6f);
  // The body is stretched by now, yet the reported pose has unit scale and lies on the floor, so
  // whoever places things by it gets no stretch.
  expect_near(matched.basis.get_scale(), Vec3(1.0f));
  EXPECT_EQ(fit.table_in_conservatory, matched);

  // The record the portal reads carries the same pose.
  const Record record = Table::apply_table_match(*b.room, Record{{"width", 1.4341}, {"depth", 0.8202}, {"height", 0.736}});
  const auto pose = fit_pose(record);
  ASSERT_TRUE(pose.has_value());
  expect_near(pose->origin, matched.origin);
  EXPECT_NEAR(record["depth"].get<double>(), 0.8202, 1e-6);

  // An empty spec puts everything back.
  const Table::TableFit own = Table::apply_table_match(*b.room, Table::table_measure(Record::object()));
  expect_near(b.body()->scale(), Vec3(1.0f));
  expect_near(b.body()->position(), Table::BODY_OFFSET);
  const Transform3D want = ConservatoryHost::_bench_frame() * Transform3D(turn, Table::BODY_OFFSET);
  expect_near(own.table_in_conservatory.origin, want.origin);
  expect_near(own.table_in_conservatory.basis[0], want.basis[0]);
  EXPECT_FLOAT_EQ(own.height, ConservatoryHost::BENCH);
}

TEST(ConservatoryBench, AMeasureThatIsNotAPositiveNumberIsTheBenchsOwnAndHugeOnesAreHeld) {
  // Zero, a negative number and a number written as text fall back to the bench's own width. Real
  // but extreme numbers are held instead: 1e9 becomes MATCH_MAX and 0.01 becomes MATCH_MIN, while
  // 1.6 passes unchanged.
  const struct {
    Record value;
    float width;
  } cases[] = {{0, Table::BENCH_WIDTH},
               {-1, Table::BENCH_WIDTH},
               {"1.2", Table::BENCH_WIDTH},
               {1e9, Table::MATCH_MAX},
               {0.01, Table::MATCH_MIN},
               {1.6, 1.6f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // A fresh bench for each case, so a scale left by one value cannot hide a failure in the next.
    Bench b;
    b.build();
    const Table::TableFit fit = Table::apply_table_match(*b.room, Table::table_measure(Record{{"width", c.value}}));
    EXPECT_FLOAT_EQ(fit.width, c.width);
    EXPECT_TRUE(std::isfinite(b.body()->scale().x));
  }
  // Not a number, from a caller that builds the spec itself.
  Bench b;
  b.build();
  // Filled in directly, this measure skips table_measure, so apply_table_match has to turn down
  // bad numbers itself. Infinity falls back to the bench's own height; it is not held at the
  // maximum as 1e9 was.
  Table::TableMeasure nan;
  nan.width = std::numeric_limits<float>::quiet_NaN();
  nan.height = std::numeric_limits<float>::infinity();
  const Table::TableFit fit = Table::apply_table_match(*b.room, nan);
  EXPECT_FLOAT_EQ(fit.width, Table::BENCH_WIDTH);
  EXPECT_FLOAT_EQ(fit.height, ConservatoryHost::BENCH);
  expect_near(b.body()->scale(), Vec3(1.0f));
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// Compiles each shader through the room without building a bench, then looks up the uniforms
// listed for it. A parameter newly set by the bench or the clockwork is covered only once its name
// is added to the list.
TEST(ConservatoryBench, EveryBenchAndClockworkShaderDeclaresWhatItIsGivenAndTheClock) {
  const struct {
    const char* shader;
    std::vector<const char*> uniforms;
  } cases[] = {
      {ConservatoryTableV4::kWaxShader, {"cooled", "charred", "ember"}},
      {ConservatoryTableV4::kBrassShader,
       {"alloy", "porcelain", "machined", "roughness", "patina", "tool_marks", "mapped_relief", "finish", "wick_center"}},
      {ConservatoryTableV4::kFlameShader, {"height", "width", "phase", "shelter"}},
      {ConservatoryTableV4::kGlassShader,
       {"cavity", "liquid", "chimney", "loupe", "tint", "distortion", "optic_center", "optical_depth", "absorption",
        "imperfections", "relief", "heated_chimney", "wick_center"}},
      {ConservatoryTableV4::kPaperShader, {"print_pigment"}},
      {ConservatoryTableV4::kWoodShader,
       {"joinery", "timber", "grain", "arm", "mesh_to_wear", "wear", "contact", "lamp_foot", "has_lamp", "mesh_to_bench"}},
      {ConservatoryClockworkV4::kMetalShader, {"perimeter", "finish_atlas"}},
      {ConservatoryClockworkV4::kSteamShader, {}},
      {ConservatoryClockworkV4::kClocheShader, {"smoked_reservoir", "glass_color", "mineral_map"}},
  };
  test::ConservatoryScene s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shader);
    const auto material = s.room->module_material(c.shader);
    ASSERT_NE(material->shader(), nullptr);
    // Stops the test before the lookups, since a shader that failed to compile could not say which
    // uniform is missing.
    ASSERT_TRUE(material->shader()->ok());
    // Asked of every shader in the table, so the steam shader, with an empty list, is still
    // checked for compiling and for its clock.
    EXPECT_NE(material->shader()->find_uniform("time_override"), nullptr);
    for (const char* u : c.uniforms) EXPECT_NE(material->shader()->find_uniform(u), nullptr) << u;
  }
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// The fit works on the body and props pivots, which exist without the table model, so scale and
// layout must come out as with it. Only the contact print needs the table node.
TEST(ConservatoryBench, WithoutTheTableAMatchStillScalesAndLaysOutButPaintsNoContacts) {
  Bench b(false);
  b.build();
  EXPECT_FALSE(b.room->has_meta("bench_table_node"));
  ASSERT_NE(b.body(), nullptr);
  EXPECT_NE(b.body()->find_child("BenchIron"), nullptr);
  const auto fit = ConservatoryTableV4::apply_table_match(
      *b.room, ConservatoryTableV4::table_measure(Record{{"width", 1.4341}, {"depth", 0.8202}, {"height", 0.736}}));
  EXPECT_NEAR(b.body()->scale().y, 0.92f, 1e-5f);
  auto* lamp = dynamic_cast<Node3D*>(b.props()->find_child("PorcelainLamp"));
  // The lamp stands at the asked height of 0.736 although no table top was loaded, so the layout
  // goes by the measure and not by a mesh.
  EXPECT_NEAR(lamp->position().y, 0.736f, 1e-6f);
  EXPECT_NEAR(dynamic_cast<Node3D*>(b.props()->find_child("OilFlame"))->global_position().y,
              lamp->to_global(ConservatoryTableV4::OIL_WICK).y, 1e-5f);
  EXPECT_FLOAT_EQ(fit.depth, 0.8202f);
  // The print is kept as meta on the table node when there is one; here no child of the body may
  // have been given it in its place.
  for (Node* n : b.body()->children()) EXPECT_FALSE(n->has_meta("oak_contact")) << n->name();
}

}  // namespace
}  // namespace orv::shell
