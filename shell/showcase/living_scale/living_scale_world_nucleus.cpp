// The nucleus's outer skin: an ellipsoid opened by the pore at its top and
// by the eighteen mouths where the ER sheets leave it, each mouth welded to
// its lip ring, and around the pore a mantle of crowned craters and small
// protein chains. Also the two textures the nucleus and the cell's dye share.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/delaunay.h"
#include "engine/render/shader.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/cell_math.h"

namespace orv::shell {
namespace {

using Geometry = LivingScaleWorld::Geometry;

// Column 96 repeats column 0 at angle tau, so there are 96 cells around and a whole row of indices
// is 97 long. The 49 rows likewise give 48 steps from the pore to the far pole.
constexpr int kGridColumns = 97;
constexpr int kGridRows = 49;
constexpr float kPoreRadius = 0.0165f * static_cast<float>(Journey::INNER_UNIT);  // 0.000528

constexpr auto ss = cell_math::smooth;

Vec3 norm(const Vec3& v) { return glm::normalize(v); }

using cell_math::hex;
using cell_math::mix;
Vec2 from_angle(float a) { return Vec2(std::cos(a), std::sin(a)); }

// Each call advances the generator, so adding, removing or reordering draws changes everything
// placed after it.
float draw(Rng& rng, double a, double b) { return static_cast<float>(rng.randf_range(a, b)); }

// C++ keeps the sign of the dividend in %, so n is added back before the second remainder:
// wrap(-1, 64) gives 63 and wrap(64, 64) gives 0.
int wrap(int v, int n) { return ((v % n) + n) % n; }

}  // namespace

// ---- Shared textures ----------------------------------------------------

float LivingScaleWorld::_slope_value(int x, int y) {
  // x and y enter only through whole multiples of a and b, so the pattern repeats every 128 texels
  // without a seam. The weights 0.61 and 0.39 add up to 1, which keeps the result within -1 to 1.
  const float a = static_cast<float>(kTau) * static_cast<float>(x) / 128.0f, b = static_cast<float>(kTau) * static_cast<float>(y) / 128.0f;
  return 0.61f * std::cos(a + 0.73f * std::sin(b)) + 0.39f * std::cos(2.0f * a - b + 0.3f * std::sin(2.0f * b));
}

// Returns 64 x 64 x 64 values in 0 to 1, with x running fastest, then y, then z. Sampling with a
// period of 64 on each axis lets the volume repeat without a visible edge.
std::vector<float> LivingScaleWorld::_dye_noise() {
  NoiseSettings s;
  s.type = NoiseType::Gradient;
  s.seed = 21029;
  s.frequency = 0.078f;
  s.fractal = NoiseFractal::Fbm;
  const Noise noise(s);
  std::vector<float> v(64 * 64 * 64);
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const Vec3 at(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(z) + 0.5f);
        v[(z * 64 + y) * 64 + x] = std::clamp((noise.sample_tiled(at, Vec3(64.0f)) + 1.0f) * 0.5f, 0.0f, 1.0f);
      }
  return v;
}

// Returns every mip level in one list, largest first: 64 slices, then 32, 16, 8, 4, 2 and 1, which
// makes 127. The input must hold the full 64 x 64 x 64 values in the order _dye_noise writes them.
std::vector<Image> LivingScaleWorld::_dye_levels(const std::vector<float>& volume) {
  // The arguments come in the order z, x, y, unlike the storage order. Wrapping each one lets the
  // skewed lookups below run past 63.
  const auto v = [&](int z, int x, int y) { return volume[(wrap(z, 64) * 64 + wrap(y, 64)) * 64 + wrap(x, 64)]; };
  // Rounds to a multiple of 1/255, the step an 8-bit channel can hold; 0.5 becomes 128/255.
  const auto byte = [](float f) { return static_cast<float>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)) / 255.0f; };
  std::vector<Image> slices;
  for (int z = 0; z < 64; ++z) {
    Image slice(64, 64, ImageFormat::RGBA8);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        // All channels come from the one volume: b and c read it along sheared, shifted axes so
        // that they look unrelated to a. The factors are whole numbers, so each channel still
        // repeats every 64 texels.
        const float a = v(z, x, y), b = v(z + x + 19, y + 23, 2 * x + z), c = v(2 * z + 37, x + 2 * y, 2 * y + z + 7);
        (void)slice.set_pixel(x, y, Color(byte(a), byte(b), byte(0.61f * a + 0.39f * c), byte(c)));
      }
    slices.push_back(std::move(slice));
  }
  // Each smaller level is the 2 x 2 x 2 box mean of the one above it.
  int first = 0;
  // first is the index where the level above begins. At size 32 it is 0; adding 64 then makes it
  // 64, where the 32-slice level starts, and size 16 reads from there.
  for (int size = 32; size >= 1; size /= 2) {
    for (int z = 0; z < size; ++z) {
      Image slice(size, size, ImageFormat::RGBA8);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          Vec4 sum(0.0f);
          for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx) {
                const Color c = slices[first + 2 * z + dz].get_pixel(2 * x + dx, 2 * y + dy);
                sum += Vec4(c.r, c.g, c.b, c.a);
              }
          sum /= 8.0f;
          (void)slice.set_pixel(x, y, Color(byte(sum.x), byte(sum.y), byte(sum.z), byte(sum.w)));
        }
      slices.push_back(std::move(slice));
    }
    first += size * 2;
  }
  return slices;
}

// The two textures are kept in _slopes and _dye and shared by later calls, while each call makes a
// new material.
std::shared_ptr<ShaderMaterial> LivingScaleWorld::_nucleus_material() {
  if (!_slopes) {
    Image tile(128, 128, ImageFormat::R32F);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) (void)tile.set_pixel(x, y, Color(_slope_value(x, y), _slope_value(x, y), _slope_value(x, y), 1.0f));
    _slopes = Texture2D::from_image(std::move(tile));
  }
  // Levels already waiting in _dye_ahead are moved out and used once; otherwise they are computed
  // here. If creating the texture fails, _dye keeps its former value and a later call tries again.
  if (!_dye || _dye->width() != 64) {
    std::shared_ptr<Texture3D> dye;
    std::vector<Image> levels = _dye_ahead ? std::move(*_dye_ahead) : _dye_levels(_dye_noise());
    _dye_ahead.reset();
    if (Texture3D::create(ImageFormat::RGBA8, 64, 64, 64, true, std::move(levels), dye) == Error::Ok)
      _dye = std::move(dye);
  }
  std::shared_ptr<Shader> shader;
  // Without a scene tree the package's own directory serves as the root.
  const std::string root = tree() ? tree()->paths().package_dir() : package_.package_dir();
  if (Shader::load(root, NUCLEUS_SHADER, shader) != Error::Ok || !shader) {
    log::warn("living scale: the nucleus shader is missing");
    // A bare spatial shader stands in when loading fails, so the caller still gets a usable
    // material object.
    shader = Shader::from_code("shader_type spatial;\n");
  }
  auto material = std::make_shared<ShaderMaterial>(shader);
  material->set_parameter("pore_r", kPoreRadius);
  material->set_parameter("slope_tile", std::static_pointer_cast<Texture>(_slopes));
  if (_dye) material->set_parameter("dye_volume", std::static_pointer_cast<Texture>(_dye));
  return material;
}

// ---- The envelope -------------------------------------------------------

Vec3 LivingScaleWorld::_mantle_site(const Vec2& p) {
  // p is in thousandths of a world unit, measured from the z axis. The result is the point on the
  // upper half of the ellipsoid above p, plus a fine wrinkle.
  const Vec3& c = NUCLEUS_CENTER;
  const Vec3& r = NUCLEUS_RADII;
  const Vec2 u = 0.001f * p / Vec2(r.x, r.y);
  // The max keeps the square root real when p falls outside the ellipsoid's outline; the height is
  // then that of the centre.
  const float height = c.z + r.z * std::sqrt(std::max(0.0f, 1.0f - glm::dot(u, u)));
  const float wrinkle = 0.000052f * std::sin(2.7f * p.y + 1.2f * std::cos(p.x)) * std::cos(2.05f * p.x - 0.7f * p.y);
  const float l = glm::length(p);
  // The wrinkle fades in between 0.66 and 1.28 and out again between 6.1 and 8.2, so the sheet
  // meets the smooth ellipsoid at both ends.
  const float weight = ss(0.66f, 1.28f, l) * (1.0f - ss(6.1f, 8.2f, l));
  return Vec3(0.001f * p.x, 0.001f * p.y, height + weight * wrinkle);
}

// Each site packs a circle as x, y and radius, so s.z is a radius and not a height. A circle that
// just touches a site counts as clear, and an empty list is always clear.
bool LivingScaleWorld::_mantle_clear(const std::vector<Vec3>& sites, const Vec2& p, float r) {
  for (const Vec3& s : sites)
    if (glm::length(p - Vec2(s.x, s.y)) < s.z + r) return false;
  return true;
}

// Fills the gap between a four-cornered hole in the grid and the lip ring. Both rings are sorted
// by angle around the mouth's centre and then zipped together, one triangle per step, so 4 corners
// and 18 lip points give 22 triangles. The lip must not be empty, since its size is used as a
// divisor.
void LivingScaleWorld::_weld_mouth(Geometry& envelope, const std::array<int, 4>& corners,
                                   const std::vector<Vec3>& lip, const Vec3& direction) {
  const Vec3& c = NUCLEUS_CENTER;
  const Vec3& r = NUCLEUS_RADII;
  const Vec3 m = c + r * direction;
  const Vec3 p0 = envelope.points[corners[0]], p1 = envelope.points[corners[1]], p2 = envelope.points[corners[2]];
  const Vec3 x = norm(p0 - m);
  // The plane comes from the first three corners, so their order sets the sense in which angles
  // grow and with it the winding of every triangle below.
  const Vec3 n = norm(glm::cross(p1 - p0, p2 - p0));
  const Vec3 y = glm::cross(n, x);
  const auto angle = [&](const Vec3& p) { return std::atan2(glm::dot(p - m, y), glm::dot(p - m, x)); };
  std::vector<std::pair<float, int>> outer, inner;
  for (int k : corners) outer.emplace_back(angle(envelope.points[k]), k);
  for (const Vec3& q : lip) {
    // The size is read before the vertex is added, so it is the index that vertex is about to get.
    inner.emplace_back(angle(q), envelope.size());
    // Dividing by the radii turns a direction on the unit sphere into the ellipsoid's normal
    // there; all lip points share it.
    envelope.vertex(q, norm(direction / r), hex(0xD4B4FF));
  }
  std::stable_sort(outer.begin(), outer.end());
  std::stable_sort(inner.begin(), inner.end());
  const int no = static_cast<int>(outer.size()), ni = static_cast<int>(inner.size());
  // Past the last entry the ring starts over one full turn later, which keeps the comparison of
  // the two rings valid across the wrap.
  const auto next_angle = [](const std::vector<std::pair<float, int>>& ring, int at) {
    const int n = static_cast<int>(ring.size());
    return at + 1 < n ? ring[at + 1].first : ring[0].first + static_cast<float>(kTau);
  };
  const auto tri = [&](int a, int b, int cc) {
    envelope.indices.insert(envelope.indices.end(),
                            {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(cc)});
  };
  int a = 0, b = 0;
  // The ring whose next point comes first by angle advances, which keeps the triangles narrow.
  // Once one ring is used up the other runs on alone, and the remainders close the last triangle
  // back onto the start.
  while (a < no || b < ni) {
    const bool inner_done = b >= ni;
    if (inner_done || (a < no && next_angle(outer, a) < next_angle(inner, b))) {
      tri(outer[a % no].second, outer[(a + 1) % no].second, inner[b % ni].second);
      ++a;
    } else {
      tri(outer[a % no].second, inner[(b + 1) % ni].second, inner[b % ni].second);
      ++b;
    }
  }
}

// Runs the stepwise build to its end in one call, for callers that can wait.
std::vector<LivingScaleWorld::MouthRecord> LivingScaleWorld::_nuclear_envelope() {
  std::vector<MouthRecord> mouths;
  Resumable making = _making_envelope(mouths);
  making.finish();
  return mouths;
}

// Builds the skin in stages with a pause between them. mouths is held by reference, so it must
// outlive the Resumable. The vertex order matters to later stages: first the grid, then the lip
// points, then whatever the mantle adds.
Resumable LivingScaleWorld::_making_envelope(std::vector<MouthRecord>& mouths) {
  const Vec3& c = NUCLEUS_CENTER;
  const Vec3& r = NUCLEUS_RADII;
  Geometry skin;
  for (int i = 0; i < kGridRows; ++i)
    for (int j = 0; j < kGridColumns; ++j) {
      const float a = static_cast<float>(kTau) * static_cast<float>(j) / 96.0f;
      const Vec2 d = from_angle(a) * kPoreRadius / Vec2(r.x, r.y);
      const Vec3 u = norm(Vec3(d.x, d.y, 0.0f));
      // Row 0 starts at the polar angle whose sine is the pore radius in ellipsoid units, so its
      // ring lies on the pore's edge. The power 1.4 crowds rows towards the pore: halfway through
      // the rows, only about 0.38 of the remaining arc is covered.
      const float start = std::asin(glm::length(d));
      const float theta = start + (kPiF - start) * std::pow(static_cast<float>(i) / 48.0f, 1.4f);
      Vec3 n = u * std::sin(theta) + Vec3(0, 0, 1) * std::cos(theta);
      // The uneven pore edge dies out by row 3, so row 4, where the mantle joins the grid, lies on
      // the plain ellipsoid.
      const float softness = 1.0f - ss(0.0f, 3.0f, static_cast<float>(i));
      const float squeeze = 1.0f - softness * (0.035f * std::cos(2.0f * a - 0.62f) + 0.022f * std::sin(3.0f * a));
      n.x *= squeeze;
      n.y *= squeeze;
      n.z += static_cast<float>(Journey::INNER_UNIT) * softness *
             (0.0022f * std::cos(a + 0.8f) + 0.0009f * std::sin(4.0f * a));
      skin.vertex(c + n * r, norm(n / r), Color(1, 1, 1, 1));
    }
  // Takes 96 points and leaves out the repeated seam column.
  _pore_rim.assign(skin.points.begin(), skin.points.begin() + 96);

  mouths.clear();
  std::set<int> open;
  // The offsets stagger the six mouths of one band against those of the next. The largest column
  // is 80 + 10 = 90, so no mouth straddles the seam, and all rows lie beyond the mantle's edge at
  // row 4.
  static constexpr int kBandRows[] = {11, 24, 36};
  static constexpr int kBandOffsets[] = {0, 5, 10};
  for (int band = 0; band < 3; ++band)
    for (int sheet = 0; sheet < 6; ++sheet) {
      const int row = kBandRows[band], col = (16 * sheet + kBandOffsets[band]) % 96;
      const int a = kGridColumns * row + col;
      // The corners go around the cell: along this row, then back along the next one. _weld_mouth
      // depends on that order.
      const std::array<int, 4> corners{a, a + 1, a + 98, a + 97};
      Vec3 sum(0.0f);
      // The average is taken in unit-sphere space, so that scaling the normalized result by the
      // radii lands on the ellipsoid again.
      for (int k : corners) sum += (skin.points[k] - c) / r;
      MouthRecord mouth;
      mouth.direction = norm(sum);
      for (int k = 0; k < 4; ++k) mouth.corners[k] = skin.points[corners[k]];
      mouth.lip = OrganelleCanyon::mouth_lip(mouth.direction);
      _weld_mouth(skin, corners, mouth.lip, mouth.direction);
      mouths.push_back(mouth);
      // The same key, row * 96 + col, lets the quad loop below leave this cell open.
      open.insert(row * 96 + col);
    }
  // Gives every vertex so far a uv entry. The mantle appends one per vertex it adds, and the
  // mobility loop relies on the two arrays staying in step.
  skin.uv.assign(skin.points.size(), Vec2(0.0f));

  co_yield 0;
  Sculpt proteins;
  {
    Resumable patching = _mantle_patch(skin, 4 * kGridColumns, proteins);
    while (patching.resume()) co_yield 0;
  }

  // Starts at row 4 because the mantle's own triangles cover everything between the pore and that
  // row.
  for (int row = 4; row < 48; ++row)
    for (int col = 0; col < 96; ++col) {
      if (open.contains(row * 96 + col)) continue;
      const auto a = static_cast<std::uint32_t>(kGridColumns * row + col), b = a + kGridColumns;
      skin.indices.insert(skin.indices.end(), {a, a + 1, b, a + 1, b + 1, b});
    }

  // Vertices from grid up to welds are the lip points, 18 for each of 18 mouths. If the lip size
  // changes, this count must follow, or lip points and mantle vertices get mixed up.
  const int grid = kGridRows * kGridColumns, welds = grid + 18 * 18;
  // Stores a weight in uv.x: 0 at the pore's edge and on the lips, the mantle's own value on its
  // vertices, and 1 elsewhere before the fades. uv.y is left alone because the mantle keeps its
  // row code there.
  for (int v = 0; v < skin.size(); ++v) {
    float mobility;
    if (v < kGridColumns || (v >= grid && v < welds)) {
      mobility = 0.0f;
    } else if (v >= welds) {
      mobility = skin.uv[v].x;
    } else {
      mobility = 1.0f;
    }
    const Vec3& p = skin.points[v];
    // Distance from the z axis cannot tell the top of the skin from its bottom, so the height is
    // tested as well.
    if (p.z > 0.31f) mobility *= ss(0.014f, 0.039f, glm::length(Vec2(p.x, p.y)));
    for (const MouthRecord& mouth : mouths)
      mobility = std::min(mobility, ss(0.008f, 0.028f, glm::length(p - (c + r * mouth.direction))));
    skin.uv[v].x = mobility;
  }

  co_yield 0;
  _envelope = skin;
  _prophase = _geometry_node(*macro_root, "PerforatedNuclearEnvelope", skin, _nucleus_material());
  _prophase->set_extra_cull_margin(0.005f);
}

// Covers the ring between the pore and the grid row starting at outer. Craters are built as
// separate bowls, and a flat Delaunay triangulation then fills the space around them, sharing
// their rim vertices. The fixed seed gives the same layout on every run.
Resumable LivingScaleWorld::_mantle_patch(Geometry& skin, int outer, Sculpt& proteins) {
  Rng rng(652917);
  std::vector<Vec2> points;
  // These run parallel to points: vertex_of leads back to the skin vertex, and group names the
  // ring a point belongs to, 0 for the pore, the site number for a crater and -1 for neither.
  std::vector<int> vertex_of, group;
  const auto point = [&](const Vec2& p, int v, int g) {
    points.push_back(p);
    vertex_of.push_back(v);
    group.push_back(g);
  };
  // Stops at 96 because the seam column would enter the same point twice.
  for (int k = 0; k < 96; ++k) {
    const Vec3& p = skin.points[k];
    point(Vec2(p.x, p.y) * 1000.0f, k, 0);
  }
  for (int k = 0; k < 96; ++k) {
    const Vec3& p = skin.points[outer + k];
    point(Vec2(p.x, p.y) * 1000.0f, outer + k, -1);
  }

  // The first site stands for the pore and keeps craters off it; the crater loop therefore starts
  // at 1.
  std::vector<Vec3> sites{Vec3(0.0f, 0.0f, 0.92f)};
  for (int attempt = 0; attempt < 530; ++attempt) {
    // s is a squared distance, so its square root spreads the attempts evenly by area, from about
    // 2.1 to 11.8 from the axis. Most of the surplus attempts fail the spacing test, which wants
    // 1.01 between neighbouring edges.
    const float theta = draw(rng, 0.0, kTau), s = draw(rng, 4.6, 140.0), radius = draw(rng, 0.64, 1.03);
    const Vec2 p = from_angle(theta) * std::sqrt(s);
    if (_mantle_clear(sites, p, radius + 1.01f)) sites.emplace_back(p, radius);
  }
  _crater_sites = sites;

  const Vec3 up(0, 0, 1);
  for (int g = 1; g < static_cast<int>(sites.size()); ++g) {
    const Vec2 centre(sites[g].x, sites[g].y);
    const float rho = sites[g].z;
    const int detail = glm::length(centre) < 4.1f ? 1 : 0;
    // The golden angle in radians turns each crater differently, so their patterns do not line up.
    const float phi = 2.39996f * static_cast<float>(g);
    const int first = skin.size();
    // Radius and height of the four rings as fractions of rho, from the rim down into the bowl.
    // The entries for row 1 are not read; that ring is shaped by sector instead.
    static constexpr float kScale[] = {1.0f, 0.0f, 0.54f, 0.4f};
    static constexpr float kHeight[] = {0.0f, 0.0f, 0.005f, -0.34f};
    for (int row = 0; row < 4; ++row)
      for (int j = 0; j < 32; ++j) {
        const float alpha = phi + static_cast<float>(kTau) * static_cast<float>(j) / 32.0f;
        const Vec2 ray = from_angle(alpha);
        // Eight lobes per turn. sector is 1 at j = 0, 4, 8 and so on, where the crown reaches
        // radius 0.865 and height 0.24, and 0 halfway between, at 0.78 and 0.16.
        const float sector = 0.5f + 0.5f * std::cos(8.0f * alpha - 8.0f * phi);
        const float scale = row == 1 ? 0.78f + 0.085f * sector : kScale[row];
        const float height = row == 1 ? 0.16f + 0.08f * sector : kHeight[row];
        const Vec2 p = centre + rho * scale * ray;
        const Vec3 position = _mantle_site(p) + Vec3(0, 0, 0.001f * height * rho);
        const Vec3 normal = row < 2 ? up : norm(Vec3(-ray.x, -ray.y, 0.32f));
        skin.vertex(position, normal, mix(hex(0x297E91), hex(0xB46F4B), 0.8f * sector));
        skin.uv.emplace_back(0.0f, row == 0 ? 0.0f : 1.0f + static_cast<float>(row));
        // Only the rim joins the triangulation; the inner rings are stitched separately below.
        if (row == 0) point(p, skin.size() - 1, g);
        // Every fourth step is a crest of the crown, so the protein clusters sit on the eight
        // lobes.
        if (row == 1 && j % 4 == 0) {
          const Vec3 t(-ray.y, ray.x, 0.0f);
          const Color ink = mix(hex(0x1B6477), hex(0x595693), 0.5f + 0.47f * std::cos(alpha));
          const float size = 0.000222f * rho * (1.0f + 0.13f * std::cos(3.0f * alpha));
          proteins.oval(position, Vec3(size, size, 1.28f * size), detail, ink, 0.2f, true);
          proteins.oval(position + 1.05f * size * t, Vec3(0.85f * size), detail, ink.lightened(0.12f), 0.27f, true);
          const bool gold = (g + j / 4) % 3 == 0;
          proteins.oval(position + size * (0.62f * up - 0.75f * glm::cross(up, t)), Vec3(0.58f * size), detail,
                        hex(gold ? 0xC08857 : 0x4BAEAB), 0.18f, true);
        }
      }
    for (int k = 0; k < 8; ++k) {
      const float arm = static_cast<float>(kTau) * static_cast<float>(k) / 8.0f + phi;
      std::vector<Vec3> path;
      // Each arm curls inwards from 0.765 to 0.165 of the radius while sinking from 0.16 to -0.24,
      // with a sine hump on the way.
      for (int s = 0; s <= 5; ++s) {
        const float v = 0.2f * static_cast<float>(s);
        path.push_back(_mantle_site(centre + from_angle(arm + 0.67f * v + 0.21f * std::sin(phi + 6.7f * v)) * rho *
                                                 (0.765f - 0.6f * v)) +
                       Vec3(0, 0, (0.2f * std::sin(kPiF * v) + 0.16f - 0.4f * v) * 0.001f * rho));
      }
      proteins.tube(path, 0.000021f * rho, 4, hex(k % 2 == 1 ? 0x439B95 : 0x695789));
      if ((k + g) % 3 != 0) proteins.oval(path[2], Vec3(0.000078f * rho), 0, hex(0x4A7691), 0.2f, true);
    }
    // Two craters in three get a plug at the centre.
    if (g % 3 != 0) {
      const float size = 0.000134f * rho;
      const Color tint = hex(g % 2 == 1 ? 0x3F9EAF : 0xB86E4B);
      const Vec3 top = _mantle_site(centre);
      proteins.oval(top, Vec3(size, size, 1.35f * size), 1, tint, 0.4f, true);
      proteins.oval(top + Vec3(0.45f, 0.1f, 1.0f) * size, Vec3(0.82f * size), 0, tint, 0.21f, true);
    }
    const int floor = skin.size();
    skin.vertex(_mantle_site(centre) - Vec3(0, 0, 0.0004f), up, Color(0, 0, 0, 1));
    skin.uv.emplace_back(0.0f, 5.0f);
    for (int j = 0; j < 32; ++j) {
      // The remainder joins the last column to the first, so a crater needs no repeated seam
      // vertex.
      auto a = static_cast<std::uint32_t>(first + j), b = static_cast<std::uint32_t>(first + (j + 1) % 32);
      for (int band = 0; band < 3; ++band) {
        skin.indices.insert(skin.indices.end(), {a, b, a + 32, b, b + 32, a + 32});
        a += 32;
        b += 32;
      }
      // After three bands a and b have moved down to the innermost ring, which this fan closes
      // onto the floor vertex.
      skin.indices.insert(skin.indices.end(), {static_cast<std::uint32_t>(floor), b, a});
    }
    if (g % 8 == 0) co_yield 0;
  }
  co_yield 0;

  for (int i = 0; i < 610; ++i) {
    // Here the distance itself is drawn evenly, so the small details crowd towards the pore.
    const float theta = draw(rng, 0.0, kTau), distance = draw(rng, 0.97, 8.7);
    const Vec2 p = from_angle(theta) * distance;
    if (!_mantle_clear(sites, p, 0.095f)) continue;
    // Two clear attempts in three also add a vertex to the sheet and a speckle; the protein chain
    // below is made for all of them.
    if (i % 3 != 0) {
      skin.vertex(_mantle_site(p), Vec3(0, 0, 1), Color(1, 1, 1, 1));
      skin.uv.emplace_back(0.0f, 0.0f);
      point(p, skin.size() - 1, -1);
      _speckles.push_back(p);
    }
    const float w = draw(rng, 0.0, 1.0), reach = draw(rng, 0.00003, 0.000104);
    float beta = draw(rng, 0.0, kTau);
    // Four beads climb in a loose helix, each turned by 1.48 radians and smaller than the last,
    // from 1.08 down to 0.705 of reach.
    for (int k = 0; k < 4; ++k) {
      const Vec3 at = _mantle_site(p) + reach * Vec3(0.74f * std::cos(beta), 0.74f * std::sin(beta), 0.24f + 0.55f * k);
      proteins.oval(at, Vec3(reach * (1.08f - 0.125f * k)), glm::length(p) < 1.86f ? 1 : 0,
                    mix(hex(0x463779), hex(0x15799A), w).lightened(0.055f * k), 0.28f, true);
      beta += 1.48f;
    }
    if (i % 100 == 99) co_yield 0;
  }
  co_yield 0;

  const std::vector<int> triangles = delaunay_triangulate(points);
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const int a = triangles[t], b = triangles[t + 1], cc = triangles[t + 2];
    // No other point lies inside a crater or the pore, so a triangle with all corners on one such
    // ring spans its opening and is dropped. With groups 5, 5, 5 it goes; 5, 5, -1 and -1, -1, -1
    // stay.
    if (group[a] >= 0 && group[a] == group[b] && group[b] == group[cc]) continue;
    skin.indices.insert(skin.indices.end(), {static_cast<std::uint32_t>(vertex_of[a]),
                                             static_cast<std::uint32_t>(vertex_of[b]),
                                             static_cast<std::uint32_t>(vertex_of[cc])});
  }

  co_yield 0;
  std::shared_ptr<Shader> shader;
  const std::string root = tree() ? tree()->paths().package_dir() : package_.package_dir();
  if (Shader::load(root, RIM_PROTEIN_SHADER, shader) != Error::Ok || !shader) {
    log::warn("living scale: the rim protein shader is missing");
    shader = Shader::from_code("shader_type spatial;\n");
  }
  // All ovals and tubes were gathered into one Sculpt, so they become a single mesh, made once the
  // last of them is in.
  auto* node = macro_root->make_child<MeshInstance>(proteins.mesh(), "RimProteins");
  node->set_material_override(std::make_shared<ShaderMaterial>(shader));
  node->set_cast_shadow(ShadowCasting::Off);
  _rim_proteins = node;
}

}  // namespace orv::shell
