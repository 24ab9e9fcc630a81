// The walnut slide case of the workbench.
#include <array>
#include <cmath>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"

namespace orv::shell {
namespace {

// The finishes of the case, made once per build.
struct CaseFinishes {
  // Shared by all parts of the case, so changing one finish changes every piece that wears it.
  std::shared_ptr<Material> walnut, baize, brass, glass, paper, mount, pencil;
};

// One slide of the case: its slot, its turn and the pencil strokes (offset
// across the label, own turn) that write its numeral.
struct SlideSlot {
  // Place in the row from 0 to 4, with 2 in the middle. The numeral written on the label is the
  // slot plus one.
  int slot;
  float turn;
  std::vector<Vec2> strokes;
};

// Slot 2 has no entry, which leaves the middle place empty. The strokes write I, II, IV and V:
// slot 3 has one upright and two strokes leaning together.
const std::array<SlideSlot, 4> kSlides = {{
    {0, -0.028f, {{0.0f, 0.0f}}},
    {1, 0.019f, {{-0.0006f, 0.0f}, {0.0006f, 0.0f}}},
    {3, -0.018f, {{-0.0014f, 0.0f}, {0.0002f, 0.36f}, {0.0011f, -0.36f}}},
    {4, 0.03f, {{-0.0005f, 0.36f}, {0.0005f, -0.36f}}},
}};

void add_slide(Node3D& case_node, const SlideSlot& s, const CaseFinishes& f) {
  // Slots are 0.03 apart around the centre: slot 0 lies at -0.06 and slot 4 at 0.06.
  const float x = float(s.slot - 2) * 0.03f;
  // The glass reaches from 0.009 to 0.0108 in height, so it rests exactly on the baize, whose top
  // is at 0.009.
  MeshInstance* glass = ConservatoryTableV4::_case_box(case_node, "SpecimenGlass", Vec3(0.024f, 0.0018f, 0.064f),
                                                       Vec3(x, 0.0099f, 0.0f), f.glass, 0.00035f, s.turn);
  glass->set_cast_shadow(ShadowCasting::Off);
  // The label sits 0.023 in front of the slide's centre and has to follow its turn. For such small
  // angles the sideways shift is about distance times angle: slot 4 gives 0.023 * 0.03 = 0.00069.
  MeshInstance* label = ConservatoryTableV4::_case_box(case_node, "Label", Vec3(0.019f, 0.0005f, 0.01f),
                                                       Vec3(x + 0.023f * s.turn, 0.011f, 0.023f), f.paper, 0.00015f,
                                                       s.turn);
  for (const Vec2& stroke : s.strokes) {
    // Strokes are children of the label and inherit its turn. Their centre at 0.00027 is just
    // above the paper's surface at 0.00025, so they are not buried in it.
    MeshInstance* line = Geometry::box(*label, Vec3(0.00048f, 0.000035f, 0.0027f), Vec3(stroke.x, 0.00027f, 0.0f), f.pencil);
    line->set_rotation(Vec3(0.0f, stroke.y, 0.0f));
    line->set_cast_shadow(ShadowCasting::Off);
  }
  // The mounts' sizes vary with the slot so no two stains match.
  primitives::CylinderShape disc;
  // The remainder keeps the radius between 0.0043 and 0.0068. Slots 0, 1, 3 and 4 give 0.0043,
  // 0.006, 0.0044 and 0.0061.
  disc.top_radius = 0.0043f + std::fmod(0.0017f * float(s.slot), 0.0025f);
  disc.bottom_radius = disc.top_radius + 0.0005f;
  disc.height = 0.0007f;
  disc.radial_segments = 24;
  disc.rings = 1;
  auto* mount = case_node.make_child<MeshInstance>(primitives::cylinder(disc), "StainedMount");
  mount->set_material_override(f.mount);
  mount->set_position(Vec3(x, 0.0105f, -0.003f));
  // Stretching along x makes the stains slightly oval: 0.86 for slot 0 up to 1.1 for slot 4.
  mount->set_scale(Vec3(0.86f + 0.06f * float(s.slot), 1.0f, 1.0f));
}

}  // namespace

std::shared_ptr<StandardMaterial> ConservatoryTableV4::_case_finish(const Color& tint, float roughness, float metal) {
  auto m = std::make_shared<StandardMaterial>();
  m->albedo_color = tint;
  m->roughness = roughness;
  m->metallic = metal;
  return m;
}

// Builds a box with cut edges from four stacked rings of eight points. The size is the outer size,
// bevel included, and "at" is the centre. The bevel must stay below half the height, or the two
// middle rings would cross.
MeshInstance* ConservatoryTableV4::_case_box(Node& case_node, const std::string& label, const Vec3& size,
                                             const Vec3& at, std::shared_ptr<Material> finish, float bevel, float yaw) {
  const Vec3 h = size * 0.5f;
  // The sideways cut is smaller than the vertical one: a bevel of 0.0012 takes 0.00054 off the
  // sides.
  const float c = 0.45f * bevel;
  const std::array<float, 4> heights = {-h.y, -h.y + bevel, h.y - bevel, h.y};
  std::array<std::array<Vec3, 8>, 4> rings;
  for (int r = 0; r < 4; ++r) {
    const bool middle = r == 1 || r == 2;
    const float x = middle ? h.x : h.x - c;
    const float z = middle ? h.z : h.z - c;
    const float y = heights[r];
    // Every ring lists its points in the same order around the box, so equal indices lie above one
    // another and the bands can be joined index by index.
    rings[r] = {Vec3(-x + c, y, -z), Vec3(x - c, y, -z), Vec3(x, y, -z + c), Vec3(x, y, z - c),
                Vec3(x - c, y, z),   Vec3(-x + c, y, z), Vec3(-x, y, z - c), Vec3(-x, y, -z + c)};
  }
  MeshBuilder b;
  const auto tri = [&b](const Vec3& p, const Vec3& q, const Vec3& r) {
    b.add_vertex(p);
    b.add_vertex(q);
    b.add_vertex(r);
  };
  for (int i = 0; i < 8; ++i) {
    // Wraps from the last point to the first, closing the ring.
    const int next = (i + 1) % 8;
    for (int band = 0; band < 3; ++band) {
      const auto& low = rings[band];
      const auto& high = rings[band + 1];
      tri(low[i], low[next], high[i]);
      tri(low[next], high[next], high[i]);
    }
    // The caps are fans around a centre point. Bottom and top take their ring points in opposite
    // order, so that both face outward.
    tri(Vec3(0, -h.y, 0), rings[0][next], rings[0][i]);
    tri(Vec3(0, h.y, 0), rings[3][i], rings[3][next]);
  }
  (void)b.generate_normals(MeshBuilder::NormalMode::Smooth);
  auto* node = case_node.make_child<MeshInstance>(b.commit(), label);
  node->set_material_override(std::move(finish));
  node->set_position(at);
  node->set_rotation(Vec3(0.0f, yaw, 0.0f));
  node->set_gi_mode(GiMode::Disabled);
  return node;
}

void ConservatoryTableV4::_build_slide_case(Node& props) {
  auto* case_node = props.make_child<Node3D>("SlideCase");
  // Only the turn is set here; the case stays at the origin of its parent.
  case_node->set_rotation(Vec3(0.0f, CASE_YAW, 0.0f));
  std::shared_ptr<Shader> shader;
  if (const SceneTree* tree = props.tree()) shader = Geometry::package_shader(*tree, kCaseShader);
  CaseFinishes f;
  f.walnut = Geometry::material(shader, {{"tint", color_from_hex_or("#593224")}});
  f.baize = Geometry::material(shader, {{"tint", color_from_hex_or("#405c4a")}, {"baize", true}});
  f.brass = _case_finish(color_from_hex_or("#9c7852"), 0.38f, 0.78f);
  auto glass = _case_finish(color_from_hex_or("#a7beb1").with_alpha(0.35f), 0.21f);
  // The tint's alpha of 0.35 needs alpha transparency switched on to show.
  glass->transparency = Transparency::Alpha;
  glass->specular = 0.42f;
  f.glass = glass;
  f.paper = _case_finish(color_from_hex_or("#c4aa82"), 0.88f);
  f.mount = _case_finish(color_from_hex_or("#76526a"), 0.48f);
  f.pencil = _case_finish(color_from_hex_or("#6b5143"), 0.94f);

  // The parts overlap slightly in height: the base ends at 0.008 and the baize starts at 0.0076,
  // so no gap opens between them.
  _case_box(*case_node, "WalnutBase", Vec3(0.17f, 0.008f, 0.084f), Vec3(0, 0.004f, 0), f.walnut, 0.0012f);
  _case_box(*case_node, "BaizeWell", Vec3(0.159f, 0.0014f, 0.073f), Vec3(0, 0.0083f, 0), f.baize, 0.0003f);
  // Mirrors rims and hinges to both sides. The rims end flush with the base, for example 0.0395 +
  // 0.0025 = 0.042, half its depth.
  for (const float s : {-1.0f, 1.0f}) {
    _case_box(*case_node, "LongRim", Vec3(0.17f, 0.009f, 0.005f), Vec3(0, 0.0115f, s * 0.0395f), f.walnut, 0.0011f);
    _case_box(*case_node, "EndRim", Vec3(0.005f, 0.009f, 0.074f), Vec3(s * 0.0825f, 0.0115f, 0), f.walnut, 0.0011f);
    _case_box(*case_node, "Hinge", Vec3(0.015f, 0.0035f, 0.002f), Vec3(s * 0.055f, 0.012f, -0.042f), f.brass, 0.0005f);
  }
  auto* lid = case_node->make_child<Node3D>("Lid");
  // The lid's origin is the hinge line, at the rims' top (0.0115 + 0.0045 = 0.016) and the back
  // edge. Its boxes are centred 0.042 in front of that line, so turning the node swings the lid
  // about its hinges.
  lid->set_position(Vec3(0.0f, 0.016f, -0.042f));
  lid->set_rotation(Vec3(float(deg_to_rad(LID_TURN_DEGREES)), 0.0f, 0.0f));
  _case_box(*lid, "Walnut", Vec3(0.17f, 0.007f, 0.084f), Vec3(0, 0.0035f, 0.042f), f.walnut, 0.0013f);
  // The fillet and the baize hang below the lid in touching layers, from 0 to -0.001 and from
  // there to -0.003.
  _case_box(*lid, "BrassFillet", Vec3(0.159f, 0.001f, 0.073f), Vec3(0, -0.0005f, 0.042f), f.brass, 0.0002f);
  _case_box(*lid, "Baize", Vec3(0.156f, 0.002f, 0.07f), Vec3(0, -0.002f, 0.042f), f.baize, 0.0006f);
  _case_box(*lid, "Catch", Vec3(0.017f, 0.004f, 0.002f), Vec3(0, 0.002f, 0.084f), f.brass, 0.0006f);
  _case_box(*case_node, "Clasp", Vec3(0.017f, 0.0054f, 0.002f), Vec3(0, 0.01f, 0.042f), f.brass, 0.0006f);
  // The dividers stand at -0.045, -0.015, 0.015 and 0.045, halfway between neighbouring slots, so
  // the spacing must match the 0.03 in add_slide.
  for (int i = 0; i < 4; ++i)
    _case_box(*case_node, "Divider", Vec3(0.0029f, 0.004f, 0.068f), Vec3((float(i) - 1.5f) * 0.03f, 0.0106f, 0),
              f.walnut, 0.00065f);
  for (const SlideSlot& s : kSlides) add_slide(*case_node, s, f);
}

}  // namespace orv::shell
