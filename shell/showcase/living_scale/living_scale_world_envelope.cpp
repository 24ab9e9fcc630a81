// The cell's envelope: its roughened surface and the functions that sample
// it, the membrane film with its gathered lip, the scatter in front of the
// mouth, and the small shape builders every scenery step shares.
#include <algorithm>
#include <cmath>

#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/cell_math.h"

namespace orv::shell {
namespace {

using Geometry = LivingScaleWorld::Geometry;

constexpr int kFilmRows = 63;
constexpr int kFilmColumns = 97;
constexpr float kGoldenAngle = 2.399963229728653f;

constexpr auto ss = cell_math::smooth;

Vec3 norm(const Vec3& v) { return glm::normalize(v); }

Color lerp_colour(const Color& a, const Color& b, float t) {
  return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

const Color kWhite(1, 1, 1, 1);

}  // namespace

// ---- Shape builders -----------------------------------------------------

Transform3D LivingScaleWorld::_put(const Vec3& point, const Basis& basis, float size) {
  const Basis scaled(basis[0] * size, basis[1] * size, basis[2] * size);
  return Transform3D(scaled, point);
}

MeshInstance* LivingScaleWorld::_geometry_node(Node& parent, const std::string& label, const Geometry& geo,
                                               std::shared_ptr<Material> mat) {
  auto* node = parent.make_child<MeshInstance>(geo.mesh(), label);
  node->set_material_override(std::move(mat));
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

// Sets up the instances but not their transforms or custom data, which the caller has to fill in.
// A negative count gives an empty batch.
MultiMeshInstance* LivingScaleWorld::_batch(Node& parent, const std::string& label, std::shared_ptr<Mesh> mesh,
                                            std::shared_ptr<Material> material, int count) {
  auto batch = std::make_shared<MultiMesh>();
  batch->set_use_colors(false);
  batch->set_use_custom_data(true);
  batch->set_mesh(std::move(mesh));
  batch->set_instance_count(std::max(count, 0));
  auto* node = parent.make_child<MultiMeshInstance>(std::move(batch), label);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

MultiMeshInstance* LivingScaleWorld::_molecules(Node& parent, const std::string& label, const std::string& id,
                                                std::shared_ptr<Material> mat,
                                                const std::vector<Transform3D>& transforms, int target,
                                                float amplitude) {
  auto* node = _batch(parent, label, kit.mesh(id, target), std::move(mat), static_cast<int>(transforms.size()));
  MultiMesh& batch = *node->multimesh();
  for (int i = 0; i < static_cast<int>(transforms.size()); ++i) {
    batch.set_instance_transform(i, transforms[i]);
    // One draw from the shared generator per transform, so changing the number of molecules shifts
    // every later draw from it.
    const float r = static_cast<float>(_rng.randf_range(0.0, 1.0));
    batch.set_instance_custom_data(i, Vec4(r, 0.0f, 0.0f, amplitude));
  }
  return node;
}

// Evaluates a cubic Bézier that starts at a, ends at d and is pulled towards b and c. It returns
// steps + 1 points, and a step count below 1 is treated as 1; with two steps the middle point is
// (a + 3b + 3c + d) / 8.
std::vector<Vec3> LivingScaleWorld::_curve(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int steps) {
  std::vector<Vec3> points;
  steps = std::max(steps, 1);
  for (int i = 0; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps), s = 1.0f - t;
    points.push_back(s * s * s * a + 3.0f * s * s * t * b + 3.0f * s * t * t * c + t * t * t * d);
  }
  return points;
}

std::vector<float> LivingScaleWorld::_taper(int count, float first, float last) {
  // At least two radii come back, even for a count of 0 or 1, which also keeps count - 1 from
  // being a zero divisor. A count of 3 from 1 to 0.5 gives 1, 0.75, 0.5.
  count = std::max(count, 2);
  std::vector<float> radii;
  for (int i = 0; i < count; ++i)
    radii.push_back(first + (last - first) * static_cast<float>(i) / static_cast<float>(count - 1));
  return radii;
}

// Spreads points evenly over the unit sphere: heights sit at the middle of count equal slices
// while each index turns by the golden angle. With count = 4 the heights are 0.75, 0.25, -0.25 and
// -0.75, so no point lands on a pole. The count must be positive.
Vec3 LivingScaleWorld::_fibonacci(int i, int count) {
  const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
  const float rho = std::sqrt(std::max(0.0f, 1.0f - y * y));
  const float theta = static_cast<float>(i) * kGoldenAngle;
  return Vec3(rho * std::cos(theta), y, rho * std::sin(theta));
}

// Returns the radial scale in x and the two raw noise values in y and z, which _loft reuses for
// colour so that tone follows the relief. The phase moves only the noise lookup, not the ripple.
Vec3 LivingScaleWorld::_loft_sample(const Vec3& u, float phase, float fine_gain) const {
  const Vec3 shift(phase);
  const float folds = _noise.sample(2.6f * u + shift);
  const float fine = _noise.sample(17.0f * u + shift);
  const float rho = std::hypot(u.x, u.z);
  const float ripple =
      rho > 1e-6f ? 0.055f * std::sin(9.0f * std::atan2(u.z, u.x) + 5.0f * u.y) * rho * ss(0.0f, 0.14f, rho) : 0.0f;
  return Vec3(1.0f + 0.2f * folds + fine_gain * fine + ripple, folds, fine);
}

Geometry LivingScaleWorld::_loft(const Vec3& center, const Vec3& axes, const Color& low, const Color& high,
                                 float phase, int rows, int columns, const Color& middle, float fine_gain) const {
  Geometry geo;
  for (int row = 0; row <= rows; ++row) {
    const float elevation = kPiF * static_cast<float>(row) / static_cast<float>(rows);
    for (int column = 0; column <= columns; ++column) {
      // The last column wraps to angle 0 and repeats the first column's vertices exactly, so the
      // seam has no crack.
      const float a = static_cast<float>(kTau) * static_cast<float>(column % columns) / static_cast<float>(columns);
      Vec3 u(std::sin(elevation) * std::cos(a), std::cos(elevation), std::sin(elevation) * std::sin(a));
      // Set outright because the sine of a rounded pi is not quite zero, which would leave the
      // vertices of a pole row slightly apart.
      if (row == 0) u = Vec3(0, 1, 0);
      if (row == rows) u = Vec3(0, -1, 0);
      const Vec3 s = _loft_sample(u, phase, fine_gain);
      // The reference axis switches near the poles, where y would be almost parallel to u and
      // could not fix a tangent frame.
      const Basis f = Journey::oriented_y(u, std::abs(u.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0));
      auto gradient = [&](const Vec3& t) {
        const Vec3 prev = norm(u - 0.0005f * t), next = norm(u + 0.0005f * t);
        // Differences the displaced surface on either side of u, so the normal includes the folds.
        // The centre is left out because it would cancel.
        return axes * (next * _loft_sample(next, phase, fine_gain).x - prev * _loft_sample(prev, phase, fine_gain).x);
      };
      const Vec3 normal = norm(glm::cross(gradient(f[2]), gradient(f[0])));
      const float tone = std::clamp(0.45f + 0.52f * s.y + 0.25f * s.z, 0.0f, 1.0f);
      Color colour = lerp_colour(low, high, tone);
      // A middle colour with zero alpha means a plain two-colour blend. Otherwise tone 0.25 is
      // halfway from low to middle, 0.5 is middle itself and 0.75 is halfway on to high.
      if (middle.a > 0.0f)
        colour = tone < 0.5f ? lerp_colour(low, middle, 2.0f * tone) : lerp_colour(middle, high, 2.0f * tone - 1.0f);
      geo.vertex(center + axes * u * s.x, normal, colour);
    }
  }
  geo.grid(0, rows, columns);
  return geo;
}

void LivingScaleWorld::_bind_dye(ShaderMaterial& mat) const {
  // Without a dye texture the material still gets the centre, axes and pole; only the volume is
  // left unset.
  if (_dye) mat.set_parameter("dye_volume", std::static_pointer_cast<Texture>(_dye));
  mat.set_parameter("dye_center", NUCLEUS_CENTER);
  mat.set_parameter("dye_axes", DYE_AXES);
  mat.set_parameter("pole", Vec3(static_cast<float>(Journey::H.x), static_cast<float>(Journey::H.y),
                                       static_cast<float>(Journey::H.z)));
}

// ---- Cell surface -------------------------------------------------------

float LivingScaleWorld::_height(const Vec3& u) const {
  // Bends the lookup position with noise before the main sampling, so the bumps look less regular.
  // The three different offsets keep the components of the bend from being equal.
  const Vec3 w = u + 0.13f * Vec3(_noise.sample(2.0f * u + Vec3(11.0f)), _noise.sample(2.0f * u + Vec3(23.0f)),
                                  _noise.sample(2.0f * u + Vec3(37.0f)));
  const float h = 0.09f * _noise.sample(2.3f * w) + 0.047f * _noise.sample(5.5f * w) +
                  0.022f * _noise.sample(13.0f * w) + 0.009f * _noise.sample(29.0f * w);
  // Fades the relief out as u.z goes from 0.9 to 0.997, leaving the plain ellipsoid beyond that.
  return h * (1.0f - ss(0.9f, 0.997f, u.z));
}

// Expects u to be a unit direction; its length would otherwise scale the result along with r.
Vec3 LivingScaleWorld::_surface(const Vec3& u, float r) const { return AXES * u * r * (1.0f + _height(u)); }

Vec3 LivingScaleWorld::_normal(const Vec3& u, float r) const {
  const Basis f = Journey::oriented_y(u, Vec3(0, 1, 0));
  const Vec3 a = _surface(norm(u + 0.002f * f[0]), r) - _surface(norm(u - 0.002f * f[0]), r);
  const Vec3 b = _surface(norm(u + 0.002f * f[2]), r) - _surface(norm(u - 0.002f * f[2]), r);
  // The frame's y axis is u, and z cross x gives +y, so this order makes the normal point
  // outwards. Swapping the operands would turn it inwards.
  return norm(glm::cross(b, a));
}

// Dividing by AXES turns the ellipsoid into a unit sphere, where the pole's rotation keeps points
// on the surface, and multiplying stretches it back. Rotating p directly would push points off the
// ellipsoid. _meridian uses the inverse to recover the angle.
Vec3 LivingScaleWorld::_lip_point(const Vec3& p) const { return AXES * (_pole * (p / AXES)); }

float LivingScaleWorld::_meridian(const Vec3& p) const {
  const Vec3 q = AXES * _pole.xform_inv(p / AXES);
  double angle = std::atan2(static_cast<double>(q.y), static_cast<double>(q.x));
  if (angle < 0.0) angle += kTau;
  // A tiny negative angle such as -1e-20 rounds to exactly kTau once a full turn is added, and is
  // returned as 0 instead.
  return static_cast<float>(angle >= kTau ? 0.0 : angle);
}

// Returns the mouth outline's point in direction phi, at a distance of 0.096 times shape. The wave
// amplitudes add up to 0.403, so shape stays between 0.597 and 1.403 and the outline never
// collapses or crosses itself. Whole-number frequencies make it close after a full turn.
Vec2 LivingScaleWorld::_boundary(float phi) {
  const double f = phi;
  const double shape = 1.0 - 0.16 * std::cos(2.0 * f + 1.16) + 0.14 * std::cos(f + 0.58) +
                       0.06 * std::sin(5.0 * f + 0.4) + 0.043 * std::cos(8.0 * f - 0.7);
  return Vec2(static_cast<float>(std::cos(f) * 0.096 * shape), static_cast<float>(std::sin(f) * 0.096 * shape));
}

Geometry LivingScaleWorld::_leaflet(float r, bool inside) const {
  Geometry geo;
  _leaflet_rows(geo, r, inside, 0, kFilmRows);
  geo.grid(0, kFilmRows - 1, AZIMUTHS, !inside);
  return geo;
}

void LivingScaleWorld::_begin_glass_staged() {
  _glass = Geometry();
  _glass_rows(0);
}

void LivingScaleWorld::_glass_rows(int part) {
  // The glass's rows over a few parts (all of them are most of a frame),
  // then what `_begin_glass` does after them.
  constexpr int kParts = 3;
  // With 63 rows the parts cover rows 0 to 20, 21 to 41 and 42 to 62, without gap or overlap. The
  // grid waits for the last part because it indexes all of them.
  _leaflet_rows(_glass, 1.0f, false, kFilmRows * part / kParts, kFilmRows * (part + 1) / kParts);
  if (part + 1 < kParts) {
    _more_parts = {[this, part] { _glass_rows(part + 1); }};
    return;
  }
  _glass.grid(0, kFilmRows - 1, AZIMUTHS, true);
  _begin_rough_ahead();
}

void LivingScaleWorld::_leaflet_rows(Geometry& geo, float r, bool inside, int first_row, int end_row) const {
  for (int i = first_row; i < end_row; ++i) {
    // The power crowds rows towards the lip: row 1 lies at about 0.004 instead of the even 0.016.
    // The 62 is kFilmRows - 1 and must change with it, or the last row would miss v = 1.
    const float v = std::pow(static_cast<float>(i) / 62.0f, 1.35f);
    for (int j = 0; j < kFilmColumns; ++j) {
      if (j == AZIMUTHS) {
        // The seam twin is its column 0 exactly, so both sides stay welded.
        const int first = i * kFilmColumns;
        // The index counts from the start of geo, so rows have to be appended in order from row 0
        // into an empty geometry.
        geo.points.push_back(geo.points[first]);
        geo.normals.push_back(geo.normals[first]);
        geo.colors.push_back(geo.colors[first]);
        continue;
      }
      const float phi = static_cast<float>(kTau * j / AZIMUTHS);
      const Vec2 e = _boundary(phi);
      const Vec3 equator = norm(Vec3(e.x / AXES.x, e.y / AXES.y, 0.0f));
      // The polar angle at which the ellipsoid of size r is as wide as the mouth outline, so row 0
      // starts on the outline. The cap keeps asin within its domain if the outline is wider than
      // the ellipsoid. From here the rows run to pi, the opposite pole.
      const float start = std::asin(std::min(1.0f, std::hypot(e.x / (r * AXES.x), e.y / (r * AXES.y))));
      const float angle = start + (kPiF - start) * v;
      const Vec3 u = _pole * norm(equator * std::sin(angle) + Vec3(0, 0, 1) * std::cos(angle));
      const Vec3 n = _normal(u, r);
      geo.vertex(_surface(u, r), inside ? -n : n, kWhite);
    }
  }
}

// Raises the film's lip along the pole and pleats it, in place, so a given row may be gathered
// only once. Calls have to go outwards from row 0, since distances are measured from that row and
// normals need their neighbours.
void LivingScaleWorld::_gather_leaflet(int first_row, int end_row) {
  std::vector<Vec3>& p = _glass.points;
  const Vec3 up = _lip_point(Vec3(0, 0, 1));
  const Vec3 axis = norm(up);
  first_row = std::max(first_row, 0);
  end_row = std::min(end_row, kFilmRows);
  for (int row = first_row; row < end_row; ++row) {
    const int seam = row * kFilmColumns, twin = seam + AZIMUTHS;
    // A pin on either seam vertex is extended to both; lifting just one of them would tear the
    // seam open.
    if (_cortical_pins.contains(seam) || _cortical_pins.contains(twin)) _cortical_pins.insert({seam, twin});
  }
  for (int row = first_row; row < end_row; ++row)
    for (int j = 0; j < kFilmColumns; ++j) {
      const int i = row * kFilmColumns + j;
      Vec3 off = p[i] - p[j];
      // Dropping the part along the axis makes d independent of lift, so rows gathered later get
      // the same distances although row 0 has already been raised.
      off -= axis * glm::dot(off, axis);
      const float d = glm::length(off);
      // The seam twin takes column 0's angle, so both lift alike to the bit.
      const float a = static_cast<float>(kTau * (j % AZIMUTHS) / AZIMUTHS);
      const float bend = a + 1.5f * d + 0.11f * std::sin(3.0f * a - 13.0f * d);
      const float pleat =
          0.46f * std::sin(9.0f * bend) + 0.32f * std::cos(14.0f * bend - 1.8f) + 0.22f * std::sin(21.0f * bend);
      const float taper = 1.0f - ss(0.018f, 0.195f, d);
      const float crest = ss(-0.45f, 0.68f, pleat);
      // A broad swell around the mouth plus the pleats, whose strength grows from 0.007 at the lip
      // to 0.028 by d = 0.06 before taper removes them. Past d = 0.195 nothing is left of either.
      const float lift =
          0.029f * (1.0f - ss(-0.028f, 0.103f, d)) + (0.007f + 0.021f * ss(0.0f, 0.06f, d)) * pleat * taper;
      if (!_cortical_pins.contains(i)) p[i] += lift * up;
      // These channels carry data, not a tint: red grows away from the lip, green marks the pleat
      // crests and blue fades from the lip, reaching further on crests. Pinned vertices get them
      // too.
      _glass.colors[i] = Color(1.0f - taper, crest, 1.0f - ss(0.0f, 0.041f + 0.049f * crest, d), 1.0f);
    }
  // A normal needs the gathered row after it, so each call stops one row short and the next begins
  // one row back. Gathering 0 to 2 finishes row 0, then 2 to 11 finishes rows 1 to 9.
  for (int r = std::max(0, first_row - 1); r <= end_row - 2; ++r)
    for (int j = 0; j < kFilmColumns; ++j) {
      const int i = r * kFilmColumns + j;
      // The modulo skips the duplicate column: both column 0 and its twin use columns 1 and
      // AZIMUTHS - 1, so their normals agree and no shading seam appears.
      const Vec3 along = p[r * kFilmColumns + (j + 1) % AZIMUTHS] - p[r * kFilmColumns + (j + AZIMUTHS - 1) % AZIMUTHS];
      const Vec3 across = p[i + kFilmColumns] - p[std::max(r - 1, 0) * kFilmColumns + j];
      _glass.normals[i] = norm(glm::cross(across, along));
    }
}

float LivingScaleWorld::_gel_mobility(int i) const {
  // The first three rows and the pinned vertices must not move at all, which keeps the film
  // attached to the collar. Elsewhere mobility rises with distance from the lip vertex in the same
  // column.
  if (i < 3 * kFilmColumns || _cortical_pins.contains(i)) return 0.0f;
  return ss(0.032f, 0.14f, glm::length(_glass.points[i] - _glass.points[i % kFilmColumns]));
}

// ---- Step 9 -------------------------------------------------------------

void LivingScaleWorld::_cell() {
  _cell_glass();
  _cell_attachments();
}

void LivingScaleWorld::_cell_glass() {
  // Continues from the two rows _channel_film gathered, and has to come before the mobility values
  // and the mesh, which both read the final points.
  _gather_leaflet(2, 11);
  const std::shared_ptr<Shader> glass = _cell_shader("MEMBRANE_GLASS");
  _glass.uv.clear();
  for (int i = 0; i < _glass.size(); ++i) _glass.uv.emplace_back(_gel_mobility(i), 0.0f);

  std::shared_ptr<Mesh> mesh = _glass.mesh();
  auto outer = _cell_material(0, 0.66f, glass);
  _bind_dye(*outer);
  outer->set_render_priority(7);
  // Both faces share one shader and are told apart by inward_face; only the outer material is
  // given the dye.
  auto inward = _cell_material(0, 0.66f, glass);
  inward->set_render_priority(-20);
  inward->set_parameter("inward_face", true);
  if (mesh) {
    mesh->surface_set_material(0, outer);
    SurfaceArrays back = _glass.arrays();
    for (Vec3& n : back.normals) n = -n;
    // Reversing the winding along with the normals makes the second surface face inwards, so a
    // triangle (0, 1, 97) becomes (0, 97, 1).
    for (std::size_t t = 0; t + 2 < back.indices.size(); t += 3) std::swap(back.indices[t + 1], back.indices[t + 2]);
    mesh->add_surface(PrimitiveType::Triangles, std::move(back), inward);
  }
  _membrane = macro_root->make_child<MeshInstance>(mesh, "DualWindingGlassMembrane");
  _membrane->set_cast_shadow(ShadowCasting::Off);
  _membrane->set_extra_cull_margin(0.04f);

  auto scatter = _cell_material(10, 1.0f, _cell_shader("FLUORESCENCE"));
  _bind_dye(*scatter);
  scatter->set_render_priority(8);
  _scatter = _geometry_node(*macro_root, "VestibuleScatter",
                            _loft(_entrance, Vec3(0.21f, 0.21f, 0.12f), kWhite, kWhite, 0.0f, 12, 24), scatter);
}

void LivingScaleWorld::_cell_attachments() {
  // The order fixes which of the world's draws each attachment takes.
  _cell_bilayer();
  _cell_fringes();
}

void LivingScaleWorld::_cell_bilayer() {
  _bilayer();
  _receptor_forest();
}

void LivingScaleWorld::_cell_fringes() {
  _fringe();
  _glycocalyx();
}

}  // namespace orv::shell
