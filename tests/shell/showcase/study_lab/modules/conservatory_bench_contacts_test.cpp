// The workbench's finishes and contact prints on fixture models: the oak
// maps by what the GPU samples, the folio's plate, the bench print kept in
// one texture and repainted only for a new depth, the floor restamped from
// the room's own picture, and the rain glass following the flames.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/render_backend.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_stand_in.h"
#include "tests/support/dds_file.h"

namespace orv::shell {
namespace {

using Table = ConservatoryTableV4;
using test::PropModel;

Node3D* find_deep(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) return dynamic_cast<Node3D*>(child);
    if (Node3D* deeper = find_deep(*child, name)) return deeper;
  }
  return nullptr;
}

// One BC7 block of a flat colour (mode 6, 7-bit endpoints).
std::string flat_bc7(int r7, int g7, int b7) {
  std::string block(16, '\0');
  int pos = 0;
  auto put = [&](int value, int bits) {
    for (int i = 0; i < bits; ++i, ++pos)
      if ((value >> i) & 1) block[std::size_t(pos >> 3)] = char(block[std::size_t(pos >> 3)] | (1 << (pos & 7)));
  };
  put(1 << 6, 7);
  for (int v : {r7, g7, b7, 127}) put(v, 7), put(v, 7);
  put(1, 1), put(1, 1);
  put(0, 3);
  for (int t = 1; t < 16; ++t) put(0, 4);
  return block;
}

// A backend that draws nothing and says whether the GPU samples BC7.
class Bc7StandIn final : public RenderBackend {
 public:
  const char* name() const override { return "bc7-stand-in"; }
  bool is_headless() const override { return true; }
  Vec2i main_view_size() const override { return Vec2i(64, 64); }
  RendererIdentity identity() const override {
    RendererIdentity id;
    id.tier = 1;
    id.renderer_class = RendererClass::Forward;
    id.bc7_sampling = true;
    return id;
  }
  std::optional<double> draw(const DrawList&) override { return std::nullopt; }
  Image read_back(ObjectId) override { return Image(); }
};

// The fixture bench beside a wet slate floor whose contact picture the
// room painted white, with a rain glass, a glasshouse pane and a lantern.
struct Contacts : test::ConservatoryScene {
  std::string table_dir = fs::join(fs::parent_dir(assets), "conservatory_v4/table");
  std::shared_ptr<ShaderMaterial> slate;

  Contacts() {
    for (const char* jar : {"olive", "aqua", "amber"}) PropModel::write(table_dir, std::string(jar) + ".glb", {{"Jar"}});
    PropModel::write(table_dir, "candelabrum.glb", {{"Tallow"}});
    PropModel::write(table_dir, "porcelain_lamp.glb", {{.name = "Body", .material = "vintage_oil_lamp"}});
    test::write_picture(fs::join(table_dir, "oak_diffuse.jpg"), Color(0.2f, 0.6f, 0.2f));
    PropModel::write(library, "wooden_table_02.glb",
                     {{.name = "TableTop", .lo = {-0.55f, 0.77f, -0.35f}, .hi = {0.55f, 0.799f, 0.35f}},
                      {.name = "TableLegs", .lo = {-0.5f, 0.0f, -0.3f}, .hi = {0.5f, 0.77f, 0.3f}}});
    room->world = [this](test::ConservatoryStandIn& r) {
      // The room's slate and rain glass, as far as the bench writes them.
      slate = std::make_shared<ShaderMaterial>(Shader::from_code(
          "shader_type spatial;\nuniform sampler2D floor_contact;\nvoid fragment() { ALBEDO = texture(floor_contact, UV).rgb; }\n"));
      Image white(1024, 1280, ImageFormat::L8);
      white.fill(Color(1.0f, 1.0f, 1.0f));
      slate->set_parameter("floor_contact", std::shared_ptr<Texture>(Texture2D::from_image(std::move(white))));
      auto* floor = r.add_child(std::make_unique<MeshInstance>(primitives::plane(primitives::PlaneShape{}), "WetSlate"));
      floor->set_material_override(slate);
      r._rain_glass = std::make_shared<ShaderMaterial>(Shader::from_code(
          "shader_type spatial;\nuniform vec3 practical_positions[3];\nvoid fragment() { ALBEDO = practical_positions[0]; }\n"));
      auto* pane = r.add_child(std::make_unique<MeshInstance>(primitives::plane(primitives::PlaneShape{}), "ConservatoryGlass"));
      pane->set_position(Vec3(0.0f, 2.0f, -2.0f));
      Table::build_hero_bench(r);
      auto* lantern = r.add_child(std::make_unique<Light>(Light::Kind::Spot, "HoodedLanternLight"));
      lantern->set_position(Vec3(1.64f, 2.3f, 0.74f));
      r.set_meta("lantern_emitter", ConservatoryHost::point_record(lantern->global_position()));
    };
  }
  void build() {
    room->build_room();
    t.tree().step(16.0);  // the deferred floor stamping
  }
  Node3D* table() { return room->get_meta_node_as<Node3D>("bench_table_node"); }
  std::vector<ShaderMaterial*> woods() {
    std::vector<ShaderMaterial*> out;
    for (Node* c : table()->children())
      if (auto* m = dynamic_cast<MeshInstance*>(c)) out.push_back(dynamic_cast<ShaderMaterial*>(m->material_override().get()));
    return out;
  }
  Image floor() {
    const ShaderValue v = slate->get_parameter("floor_contact");
    return std::static_pointer_cast<Texture2D>(std::get<std::shared_ptr<Texture>>(v))->image();
  }
  void match(float width, float depth) {
    (void)Table::apply_table_match(*room, Table::table_measure(Record{{"width", width}, {"depth", depth}}));
  }
};

int darkest(const Image& img) {
  int low = 255;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) low = std::min(low, int(img.get_pixel(x, y).r * 255.0f + 0.5f));
  return low;
}

TEST(ConservatoryBenchContacts, TheBenchPrintIsOneTextureRepaintedOnlyForANewDepth) {
  Contacts c;
  c.build();
  const auto print = c.table()->get_meta_object<Texture2D>("oak_contact");
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->image().size(), Vec2i(Table::PRINT_W, Table::PRINT_H));
  EXPECT_TRUE(print->image().has_mipmaps());
  EXPECT_EQ(darkest(print->image()), 41);  // 0.16 under the footprints
  ASSERT_EQ(c.woods().size(), 2u);
  for (ShaderMaterial* wood : c.woods()) {
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(std::get<std::shared_ptr<Texture>>(wood->get_parameter("contact")), print);
    EXPECT_EQ(value_as_bool(wood->get_parameter("has_lamp")), true);
  }
  EXPECT_NEAR(c.table()->get_meta("bench_print_depth").get<float>(), Table::BENCH_DEPTH, 1e-6f);

  const std::vector<std::uint8_t> first = print->image().data();
  const ShaderValue bench_before = c.woods()[0]->get_parameter("mesh_to_bench");
  c.match(1.5f, Table::BENCH_DEPTH);
  EXPECT_EQ(c.table()->get_meta_object<Texture2D>("oak_contact"), print);
  EXPECT_EQ(print->image().data(), first);
  EXPECT_NE(c.woods()[0]->get_parameter("mesh_to_bench"), bench_before);
  c.match(1.5f, 0.82f);
  EXPECT_EQ(c.table()->get_meta_object<Texture2D>("oak_contact"), print);
  EXPECT_NE(print->image().data(), first);
  EXPECT_NEAR(c.table()->get_meta("bench_print_depth").get<float>(), 0.82f, 1e-5f);
}

TEST(ConservatoryBenchContacts, TheFloorKeepsOnlyTheLastTablesFeetStampedOnTheRoomsOwnPicture) {
  Contacts c;
  c.build();
  const Image built = c.floor();
  EXPECT_LT(darkest(built), 255);  // the bench's feet, stamped after the build
  c.match(1.2f, 0.7f);
  c.match(1.8f, 0.95f);
  const Image after_two = c.floor();

  Contacts once;
  once.build();
  once.match(1.8f, 0.95f);
  EXPECT_EQ(after_two, once.floor());
  EXPECT_NE(after_two, built);
  // The picture the room painted is kept to stamp from.
  ASSERT_TRUE(c.table()->has_meta("bench_floor_contact_base"));
  ASSERT_TRUE(c.table()->has_meta("bench_floor_contact_pose"));
  // The same pose again leaves the floor texture as it is.
  const ShaderValue held = c.slate->get_parameter("floor_contact");
  c.match(1.8f, 0.95f);
  EXPECT_EQ(c.slate->get_parameter("floor_contact"), held);
}

TEST(ConservatoryBenchContacts, TheRainGlassFollowsTheOilTheTaperAndTheLanternInItsOwnFrame) {
  Contacts c;
  c.build();
  // Oil light, lit taper and lantern are all there: the glass takes the
  // three places after the match moved the props.
  c.match(1.5f, 0.85f);
  const ShaderValue v = c.room->_rain_glass->get_parameter("practical_positions");
  const auto* places = std::get_if<std::vector<Vec3>>(&v);
  ASSERT_NE(places, nullptr);
  ASSERT_EQ(places->size(), 3u);
  auto* pane = dynamic_cast<MeshInstance*>(c.room->find_child("ConservatoryGlass"));
  auto* oil = dynamic_cast<Node3D*>(find_deep(*c.room, "OilWickLight"));
  auto* lantern = dynamic_cast<Node3D*>(c.room->find_child("HoodedLanternLight"));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR((*places)[0][k], pane->to_local(oil->global_position())[k], 1e-5f);
    EXPECT_NEAR((*places)[2][k], pane->to_local(lantern->global_position())[k], 1e-5f);
  }
}

TEST(ConservatoryBenchContacts, TheOakTakesItsDdsMapsOnlyWhenTheGpuSamplesBc7) {
  for (const bool bc7 : {false, true}) {
    SCOPED_TRACE(bc7);
    Contacts c;
    if (bc7) (void)install_render_backend(c.t.tree(), std::make_unique<Bc7StandIn>());
    ASSERT_EQ(fs::write_file(fs::join(c.table_dir, "oak_diffuse.dds"), test::dds_file(4, 4, 1, 98, flat_bc7(127, 0, 0))),
              Error::Ok);
    c.build();
    ShaderMaterial* wood = c.woods()[0];
    const auto timber = std::dynamic_pointer_cast<Texture2D>(std::get<std::shared_ptr<Texture>>(wood->get_parameter("timber")));
    ASSERT_NE(timber, nullptr);
    const Color at = timber->image().get_pixel(0, 0);
    // The DDS is red, the JPEG green.
    EXPECT_EQ(at.r > 0.9f, bc7);
    EXPECT_EQ(at.g > 0.5f, !bc7);
    // Missing maps leave their parameters unset; the bench shader left the
    // animated list for the wood.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(wood->get_parameter("grain")) ||
                !std::get<std::shared_ptr<Texture>>(wood->get_parameter("grain")));
    int woods = 0;
    for (const auto& m : c.room->_animated_materials) woods += m.get() == wood ? 1 : 0;
    EXPECT_EQ(woods, 1);
  }
}

TEST(ConservatoryBenchContacts, TheFolioPrintsThePackagedCellPlate) {
  Contacts c;
  // A package of our own: the real shaders and a 4 x 4 plate.
  const std::string package = fs::join(c.t.user_dir(), "package");
  (void)fs::make_dirs(fs::join(package, "showcase/study_lab/plates"));
  std::error_code ec;
  std::filesystem::create_directory_symlink(c.t.tree().paths().package("showcase/study_lab/shaders"),
                                            fs::join(package, "showcase/study_lab/shaders"), ec);
  ASSERT_FALSE(ec);
  Image plate(4, 4, ImageFormat::RGB8);
  plate.fill(Color(0.3f, 0.2f, 0.6f));
  ASSERT_EQ(fs::write_file(fs::join(package, Table::kFolioPlate), plate.encode_png()), Error::Ok);
  c.t.tree().paths().set_package_dir(package);
  test::PropModel::write(c.shared, "open_folio.glb", {{"OpenPages"}, {"Binding"}});
  c.build();
  auto* pages = dynamic_cast<MeshInstance*>(find_deep(*c.room, "OpenPages"));
  ASSERT_NE(pages, nullptr);
  auto* paper = dynamic_cast<ShaderMaterial*>(pages->material_override().get());
  ASSERT_NE(paper, nullptr);
  const auto pigment = std::dynamic_pointer_cast<Texture2D>(std::get<std::shared_ptr<Texture>>(paper->get_parameter("print_pigment")));
  ASSERT_NE(pigment, nullptr);
  EXPECT_TRUE(pigment->image().has_mipmaps());
  EXPECT_EQ(pigment->image().size(), Vec2i(4, 4));
  // The binding keeps the room's own paper.
  EXPECT_EQ(dynamic_cast<ShaderMaterial*>(dynamic_cast<MeshInstance*>(find_deep(*c.room, "Binding"))->material_override().get()),
            nullptr);
}

}  // namespace
}  // namespace orv::shell
