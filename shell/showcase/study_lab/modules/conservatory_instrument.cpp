/*
 * Assembles the microscope from tables of profiles and paths, collected in Brasswork builders and
 * then installed as meshes under a small node tree. The foot and the draw stand fill separate
 * builders, so the stand's node can move while the foot and pillar stay put; each focus wheel gets
 * a node of its own for the same reason. The frame functions at the end place the tables, and they
 * share the EYE point, the AXIS direction and the wheel axle's position, so a change to one of
 * these has to be carried through all of them.
 */
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"

#include <cmath>
#include <tuple>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {
namespace {

using Row = Brasswork::Row;

Transform3D at(const Vec3& origin) { return Transform3D::from_origin(origin); }

// The pillar's frame: the column stands 0.064 m in front of the origin.
const Vec3 kColumn(0.0f, 0.0f, 0.064f);
Transform3D column_frame() { return at(kColumn); }

// The scale of heights engraved on the fixed pillar, one arc per centimetre
// from 0.09 m, every fifth longer and bolder.
void height_scale(Brasswork& foot) {
  // The marks float 0.09 mm outside the pillar, whose radius is 0.0232, so the two surfaces do not
  // coincide.
  constexpr float kRadius = 0.02329f;
  for (const float s : {-1.0f, 1.0f})
    for (int i = 0; i < 24; ++i) {
      const bool major = i % 5 == 0;
      const float y = 0.09f + 0.01f * float(i);
      // Angles count from +z, the viewer's side. Long marks run from 0.83 to 1.26 rad and short
      // ones to 1.08, away from the front on both flanks.
      const float from = s * 0.83f;
      const float span = s * (major ? 0.43f : 0.25f);
      const auto point = [&](float a) { return kColumn + Vec3(kRadius * std::sin(a), y, kRadius * std::cos(a)); };
      // Four chords follow the curve closely enough to stay outside the pillar: a long mark's
      // chord dips about 0.03 mm, while a single chord would dip 0.5 mm and sink into the metal.
      for (int k = 0; k < 4; ++k) {
        const float a0 = from + span * float(k) / 4.0f;
        const float a1 = from + span * float(k + 1) / 4.0f;
        const float mid = 0.5f * (a0 + a1);
        foot.mark(point(a0), point(a1), Vec3(std::sin(mid), 0.0f, std::cos(mid)), major ? 0.00056f : 0.00032f,
                  ConservatoryInstrument::INCISED);
      }
    }
}

// Knots listed from the left tip to the back, mirrored onto the right.
template <class V, class F>
std::vector<V> mirrored(const std::vector<V>& half, F mirror) {
  std::vector<V> out(half);
  // Starting at size - 2 leaves out the last knot, which lies on the mirror plane and would
  // otherwise appear twice: 8 knots become 15. An empty list or a single knot comes back
  // unchanged.
  for (int i = static_cast<int>(half.size()) - 2; i >= 0; --i) out.push_back(mirror(half[i]));
  return out;
}

}  // namespace

void ConservatoryInstrument::_build_foot(Brasswork& foot) {
  const std::vector<Vec3> shoe = mirrored<Vec3>(
      {{-0.109f, 0.02f, 0.17f}, {-0.111f, 0.025f, 0.162f}, {-0.12f, 0.03f, 0.138f}, {-0.128f, 0.035f, 0.075f},
       {-0.125f, 0.037f, -0.045f}, {-0.103f, 0.035f, -0.143f}, {-0.044f, 0.031f, -0.207f}, {0.0f, 0.031f, -0.221f}},
      [](const Vec3& v) { return Vec3(-v.x, v.y, v.z); });
  // These entries pair with the shoe's knots one to one, so a knot added above needs a section
  // here too.
  const std::vector<Vec2> shoe_sections = mirrored<Vec2>(
      {{0.001f, 0.001f}, {0.024f, 0.013f}, {0.032f, 0.024f}, {0.029f, 0.029f}, {0.027f, 0.03f}, {0.031f, 0.029f},
       {0.039f, 0.026f}, {0.046f, 0.026f}},
      [](const Vec2& v) { return v; });
  foot.sweep(Transform3D(), shoe, shoe_sections, Vec3(0, 1, 0), ENAMEL, 0.63f);
  foot.sweep(Transform3D(),
             {{0, 0.031f, -0.236f}, {0, 0.034f, -0.177f}, {0, 0.037f, -0.1f}, {0, 0.039f, 0.019f}, {0, 0.037f, 0.087f},
              {0, 0.031f, 0.108f}},
             {{0.009f, 0.009f}, {0.05f, 0.021f}, {0.044f, 0.024f}, {0.051f, 0.028f}, {0.047f, 0.024f}, {0.001f, 0.001f}},
             Vec3(0, 1, 0), ENAMEL, 0.7f);
  // Rows read as height along the pose's y, then radius. Starting and ending at radius 0 closes
  // the pad below and above.
  const std::vector<Row> sole = {{0, 0, 0},         {0, 0.023f, 0.08f},     {0.001f, 0.026f, 0.14f},
                                 {0.004f, 0.028f, 0.36f}, {0.007f, 0.026f, 0.12f}, {0.009f, 0.022f, 0.05f},
                                 {0.009f, 0, 0}};
  for (const Vec3& p : {Vec3(-0.119f, 0, 0.134f), Vec3(0.119f, 0, 0.134f), Vec3(0, 0, -0.22f)})
    foot.lathe(at(p), sole, BLACK, 36);
  foot.lathe(column_frame(),
             {{0.037f, 0.046f, 0.36f}, {0.043f, 0.0455f, 0.62f}, {0.055f, 0.041f, 0.28f}, {0.07f, 0.034f, 0.2f},
              {0.081f, 0.031f, 0.45f}},
             ENAMEL, 72);
  foot.lathe(column_frame(), {{0.062f, 0.042f, 0.4f}, {0.065f, 0.042f, 0.66f}, {0.07f, 0.038f, 0.3f}, {0.074f, 0.033f, 0.52f}},
             BRONZE, 72);
  // The pillar starts inside the collars at 0.062 and ends closed at 0.36, well up inside the
  // stand's sleeve.
  foot.lathe(column_frame(),
             {{0.062f, 0.0232f, 0.1f}, {0.077f, 0.0232f, 0.18f}, {0.351f, 0.0232f, 0.22f}, {0.357f, 0.0205f, 0.6f},
              {0.36f, 0.012f, 0.4f}, {0.36f, 0.0f, 0.12f}},
             BRONZE, 72);
  height_scale(foot);
  _screw(foot, at(Vec3(0, 0.06f, -0.154f)), 0.007f, 0.046f, BLUE_STEEL);
  _screw(foot, at(Vec3(0, 0.06f, -0.098f)), 0.007f, 0.102f, BLUE_STEEL);
}

void ConservatoryInstrument::_build_stand(Brasswork& stand) {
  // The sleeve's mouth, radius 0.0242 at height 0.235, clears the pillar by 1 mm. At rest it
  // overlaps the pillar by 0.125 m and covers the scale from the 0.24 m mark upward.
  stand.lathe(column_frame(),
              {{0.235f, 0.0242f, 0.55f}, {0.235f, 0.031f, 0.7f}, {0.245f, 0.0335f, 0.42f}, {0.5f, 0.0312f, 0.2f},
               {0.522f, 0.027f, 0.48f}, {0.531f, 0.02f, 0.62f}, {0.531f, 0.0f, 0.15f}},
              ENAMEL, 72);
  stand.lathe(column_frame(),
              {{0.2355f, 0.024f, 0.5f}, {0.2355f, 0.03225f, 0.8f}, {0.242f, 0.03225f, 0.62f}, {0.242f, 0.028f, 0.3f}},
              BRASS, 72);
  stand.lathe(column_frame(), {{0.249f, 0.0273f, 0.5f}, {0.251f, 0.0276f, 0.82f}, {0.253f, 0.0273f, 0.5f}}, BRONZE, 72);
  // The second loop lies wholly inside the first, with as many points and the same turning
  // direction.
  stand.cast_web({{0.604f, 0.105f}, {0.588f, 0.145f}, {0.541f, 0.173f}, {0.479f, 0.17f}, {0.409f, 0.142f},
                  {0.35f, 0.101f}, {0.329f, 0.056f}, {0.364f, 0.024f}, {0.416f, 0.025f}, {0.488f, 0.045f},
                  {0.548f, 0.07f}, {0.581f, 0.078f}},
                 {{0.553f, 0.11f}, {0.552f, 0.127f}, {0.535f, 0.145f}, {0.502f, 0.148f}, {0.467f, 0.13f},
                  {0.443f, 0.096f}, {0.434f, 0.075f}, {0.448f, 0.06f}, {0.471f, 0.066f}, {0.501f, 0.078f},
                  {0.527f, 0.09f}, {0.542f, 0.1f}});
  // This arm runs back from the column at z 0.064 toward the stage, whose centre is near y 0.404,
  // z -0.152.
  stand.sweep(Transform3D(),
              {{0, 0.338f, 0.066f}, {0, 0.353f, 0.04f}, {0, 0.361f, -0.024f}, {0, 0.371f, -0.064f}, {0, 0.388f, -0.104f}},
              {{0.022f, 0.027f}, {0.033f, 0.032f}, {0.022f, 0.033f}, {0.017f, 0.036f}, {0.012f, 0.029f}}, Vec3(1, 0, 0),
              ENAMEL, 0.6f);
  // The shift is in the stand's coordinates, not the tube's own: it puts the yoke near y 0.582, z
  // 0.097, at the top of the web.
  const Transform3D yoke = tube_frame().translated(-0.194f * AXIS);
  stand.lathe(yoke, {{-0.016f, 0.039f, 0.3f}, {-0.016f, 0.052f, 0.7f}, {0.017f, 0.052f, 0.7f}, {0.017f, 0.039f, 0.3f}},
              ENAMEL, 72);
  stand.lathe(yoke, {{-0.018f, 0.04f, 0.3f}, {-0.018f, 0.0465f, 0.6f}, {0.02f, 0.0465f, 0.6f}, {0.02f, 0.04f, 0.3f}},
              BRONZE, 72);
  for (const int side : {1, -1}) {
    const float s = float(side);
    stand.lathe(hinge_frame(side),
                {{-0.015f, 0.025f, 0.4f}, {0.008f, 0.025f, 0.5f}, {0.012f, 0.023f, 0.82f}, {0.014f, 0.015f, 0.42f},
                 {0.014f, 0.0f, 0.1f}},
                ENAMEL, 56);
    // Heights run outward along x here. The cap ends 0.017 from the hinge origin at 0.025, which
    // is x 0.042, exactly where the next screw is seated.
    stand.lathe(hinge_frame(side), {{0.01f, 0.021f, 0.5f}, {0.015f, 0.02f, 0.8f}, {0.017f, 0.014f, 0.5f}, {0.017f, 0.0f, 0.2f}},
                BRONZE, 56);
    _screw(stand, _axis_transform(Vec3(0.042f * s, 0.351f, 0.054f), Vec3(s, 0, 0)), 0.01f, 0.72f * s, SPRING);
    stand.lathe(bearing_frame(side), {{-0.008f, 0.04f, 0.4f}, {0.006f, 0.04f, 0.62f}, {0.012f, 0.032f, 0.7f}, {0.014f, 0.025f, 0.4f}},
                ENAMEL, 72);
    // The axle's end is at 0.026 + 0.062 = 0.088, so it reaches 3 mm past the wheel node's origin
    // at 0.085.
    stand.lathe(bearing_frame(side),
                {{0.01f, 0.035f, 0.5f}, {0.016f, 0.035f, 0.72f}, {0.02f, 0.022f, 0.4f}, {0.03f, 0.022f, 0.3f},
                 {0.034f, 0.014f, 0.5f}, {0.062f, 0.014f, 0.64f}},
                BRONZE, 72);
    stand.sweep(Transform3D(),
                {{0.03f * s, 0.441f, 0.091f}, {0.043f * s, 0.455f, 0.091f}, {0.067f * s, 0.463f, 0.091f},
                 {0.096f * s, 0.465f, 0.091f}, {0.117f * s, 0.4617f, 0.091f}},
                {{0.005f, 0.004f}, {0.005f, 0.0037f}, {0.0045f, 0.0032f}, {0.003f, 0.0025f}, {0.0011f, 0.0014f}},
                Vec3(0, 0, 1), BRONZE, 0.75f, true);
    stand.mark(Vec3(0.1185f * s, 0.462f, 0.091f), Vec3(0.1135f * s, 0.464f, 0.091f), Vec3(0.7f * s, 0.714f, 0.0f),
               0.0013f, BRASS);
    // Both plaque screws are cut with the same twist, so they do not mirror.
    _screw(stand, _axis_transform(Vec3(0.029f * s, 0.533f, 0.144f), Vec3(s, 0, 0)), 0.0075f, 0.48f, BRASS);
  }
}

Node3D* ConservatoryInstrument::build(const Node* room, Node& parent) {
  auto* root = parent.make_child<Node3D>("Microscope");
  std::shared_ptr<Shader> finish_shader;
  std::shared_ptr<Shader> glass_shader;
  // A parent outside a tree leaves both shaders null; the geometry is still built.
  if (const SceneTree* tree = parent.tree()) {
    finish_shader = Geometry::package_shader(*tree, kFinishShader);
    glass_shader = Geometry::package_shader(*tree, kGlassShader);
  }
  const auto finish = Geometry::material(finish_shader);
  const std::uint32_t layers = room ? STUDIO_LAYER : 1u;
  auto* stand_node = root->make_child<Node3D>("DrawStand");

  Brasswork foot;
  Brasswork stand;
  _build_foot(foot);
  _build_stand(stand);
  // OcularSeat and Specimen carry no mesh; they mark the eyepiece and the stage centre as nodes
  // that move with the stand.
  stand_node->make_child<Node3D>("OcularSeat")->set_transform(tube_frame());
  _build_optics(stand);
  stand_node->make_child<Node3D>("Specimen")->set_transform(stage_frame());
  const auto glass = Geometry::material(glass_shader);
  // Thickness lies along the optical axis. The slide's top is at -0.0007 and the coverslip's
  // underside at -0.00063, so their faces never share a plane; the specimen's origin falls within
  // the coverslip.
  for (const auto& [name, size, centre] :
       {std::tuple{"GlassSlide", Vec3(0.124f, 0.0032f, 0.031f), Vec3(0.0f, -0.0023f, 0.0f)},
        std::tuple{"Coverslip", Vec3(0.023f, 0.0009f, 0.021f), Vec3(0.0f, -0.00018f, 0.0f)}}) {
    MeshInstance* pane = Geometry::box(*stand_node, size, Vec3(0.0f), glass);
    pane->set_name(name);
    pane->set_transform(stage_frame().translated_local(centre));
    pane->set_layers(layers);
    pane->set_cast_shadow(ShadowCasting::Off);
    pane->set_gi_mode(GiMode::Disabled);
  }
  _build_stage(stand);
  _build_mirror(stand);

  // Installing waits until every part above has been added to its builder.
  foot.install(*root, "FoundryAndFixedColumn", finish, layers);
  stand.install(*stand_node, "DrawColumnStageAndOptics", finish, layers);
  for (const int side : {-1, 1}) {
    auto* wheel_node = stand_node->make_child<Node3D>(side < 0 ? "FocusLeft" : "FocusRight");
    // The node sits on the axle, so turning it about x spins the wheel in place.
    wheel_node->set_position(wheel_origin(side));
    Brasswork wheel;
    _build_wheel(wheel, side);
    wheel.install(*wheel_node, "EngravedFlutedWheel", finish, layers);
  }
  return root;
}

Transform3D ConservatoryInstrument::tube_frame() {
  // The third column is x cross AXIS written out as numbers, so it must be updated whenever AXIS
  // changes.
  return Transform3D(Basis(Vec3(1, 0, 0), AXIS, Vec3(0.0f, -0.8139361f, 0.5809544f)), EYE);
}
Transform3D ConservatoryInstrument::stage_frame() { return tube_frame().translated(-0.5f * AXIS); }

Transform3D ConservatoryInstrument::mirror_frame() {
  // This normal leans about 21.6 degrees from vertical and the optical axis 54.5, so a flat face
  // across it sends light from nearly overhead, about 11 degrees toward the back, up the tube.
  const Vec3 y = normalized(Vec3(0.0f, 0.93f, 0.368f));
  return Transform3D(Basis(Vec3(1, 0, 0), y, glm::cross(Vec3(1, 0, 0), y)), EYE - 0.601f * AXIS);
}

Transform3D ConservatoryInstrument::plate_frame() {
  const Transform3D t = tube_frame();
  // Mixing only the tube's x and z keeps the normal square to AXIS, so the plate faces straight
  // out from the barrel, to the right and a little toward the viewer.
  const Vec3 n = normalized(0.86f * t.basis.cols[0] + 0.51f * t.basis.cols[2]);
  const Vec3 right = normalized(glm::cross(AXIS, n));
  return Transform3D(Basis(right, n, -AXIS), EYE - 0.274f * AXIS + 0.0402f * n);
}

Transform3D ConservatoryInstrument::hinge_frame(int side) {
  const float s = float(side);
  // Negating z along with y keeps the frame right-handed on both sides, a half turn and not a
  // reflection, so faces are not turned inside out on the left.
  return Transform3D(Basis(Vec3(0, 1, 0), Vec3(s, 0, 0), Vec3(0, 0, -s)), Vec3(0.025f * s, 0.351f, 0.054f));
}
Transform3D ConservatoryInstrument::bearing_frame(int side) {
  Transform3D t = hinge_frame(side);
  // Height and depth match wheel_origin, which keeps bearing and wheel on one axle; change them
  // together.
  t.origin = Vec3(0.026f * float(side), 0.406f, 0.091f);
  return t;
}
Transform3D ConservatoryInstrument::wheel_frame(int side) {
  const float s = float(side);
  // The origin stays at zero because the wheel's node already carries wheel_origin.
  return Transform3D(Basis(Vec3(0, 0, -s), Vec3(s, 0, 0), Vec3(0, -1, 0)), Vec3(0.0f));
}

}  // namespace orv::shell
