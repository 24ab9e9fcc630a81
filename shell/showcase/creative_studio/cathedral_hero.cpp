// The walking kinesin: two heads stepping hand over hand, the neck linkers,
// the coiled-coil stalk and claw, the cargo vesicle with its lipids and
// proteins, and the ATP cloud that feeds each step.
#include <cmath>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"

namespace orv::shell {

using namespace molecular;

namespace {

const char* const RAFT_PALETTE[4] = {"#199fa6", "#c94d66", "#6c50c4", "#d9873c"};

// The z lean flips with side. _raft_layout places the two docking proteins along this direction
// and _pose_walk ends the tethers on it, so both must keep using the same function.
Vec3 dock_normal(int side) { return glm::normalize(Vec3(-0.04f, -1.0f, side == 0 ? -0.19f : 0.19f)); }

}  // namespace

// Creates the nodes, materials and instance batches once; _pose_walk and _pose_nucleotides then
// move them by fixed instance index. The batch sizes here and the index arithmetic there form one
// layout and have to change together.
void MolecularCathedral::_build_hero() {
  hero = _kinesin_rig->add_child(std::make_unique<Node3D>("WalkingKinesin"));
  const char* tints[2][2] = {{"#ff5d42", "#ffd89e"}, {"#a852ff", "#f2c4ff"}};
  for (int h = 0; h < 2; ++h) {
    _feet[h] = hero->add_child(std::make_unique<Node3D>(h == 0 ? "MotorHeadA" : "MotorHeadB"));
    _head_materials[h] = _protein(tints[h][0], tints[h][1], 0.003f);
    Geometry::set_uniform(*_head_materials[h], "pocket_point", _meshes->atp_pocket);
    Geometry::mesh(*_feet[h], _meshes->kinesin_head, _head_materials[h]);
  }
  auto linker = _protein("#ffffff", "#ffcf9d", 0.014f, 0.32f);
  Geometry::set_uniform(*linker, "surface_emission", 0.04f);
  // Both linkers come first, then both stalk strands, then two tethers of six beads. _pose_walk
  // addresses the last two groups from the literals 20 and 116, which line up only when LINK_BEADS
  // is 10 and STALK_BEADS is 48, 128 beads in total.
  _linkers = Meshes::instances(*hero, "LinkersCoiledCoilAndKLC", _meshes->peptide_bead, linker,
                               2 * (LINK_BEADS + STALK_BEADS + 6));
  _cargo = hero->add_child(std::make_unique<Node3D>("CargoVesicle"));
  auto skin = Geometry::material(_resources.shader(_tree, Vesicle), {{"lipid", srgb("#282566")}});
  // Materials added to _thermal_surfaces receive motion_phase at the end of each _pose_walk; one
  // left out would not follow the walk's phase.
  _thermal_surfaces.push_back(skin);
  MeshInstance* bilayer = Geometry::mesh(*_cargo, Geometry::sphere(64), skin);
  bilayer->set_name("HeroVesicle_Bilayer");
  bilayer->set_scale(Vec3(1.31f));
  bilayer->set_cast_shadow(ShadowCasting::Off);
  _lipid_material = Geometry::material(_resources.shader(_tree, Lipid),
                                       {{"crest_color", srgb("#8077D3")}, {"crevice_color", srgb("#261D54")}});
  _thermal_surfaces.push_back(_lipid_material);
  _lipids = Meshes::instances(*_cargo, "HeroVesicle_Lipids", _meshes->peptide_bead, _lipid_material, 2800);
  for (int i = 0; i < 2800; ++i) {
    const Vec3 d = Meshes::spiral_point(i, 2800);
    const float phase = frac(0.618034f * i);
    const float shade = 0.83f + 0.15f * phase + 0.05f * std::sin(8 * d.x + 4 * d.z);
    _put(_lipids, i, d * VESICLE_RADIUS, Vec3(0.062f * (0.94f + 0.12f * phase)), phase, Color(shade, shade, shade, shade));
    // Packs the unit direction from -1..1 into 0..1, so straight up (0, 1, 0) is stored as (0.5,
    // 1, 0.5), with the phase in the fourth component. It comes after _put so that these values
    // are the ones that remain.
    _lipids->multimesh->set_instance_custom_data(i, Vec4((d + Vec3(1.0f)) * 0.5f, phase));
  }
  // 36 scattered proteins plus the two docking ones that _raft_layout writes at 36 and 37.
  _rafts = Meshes::instances(*_cargo, "HeroVesicle_Proteins", _full_scene ? _meshes->cluster_mid : _meshes->protein_raft,
                             _protein("#ffffff", "#b5b8ae", 0.008f, 0.8f), 38);
  _raft_layout();
  auto golden = _protein("#ffffff", "#fff0b1", 0.013f, 0.5f);
  Geometry::set_uniform(*golden, "surface_emission", 0.27f);
  Geometry::set_uniform(*golden, "flash_color", Vec3(2.1f, 1.4f, 0.26f));
  // The one nucleotide beyond ATP_COUNT is the released product, which _pose_nucleotides writes
  // into the last ATP_BEADS slots.
  _atp = Meshes::instances(*hero, "GoldenATPAndReleasedADPandPi", _meshes->peptide_bead, golden,
                           (ATP_COUNT + 1) * ATP_BEADS);
  _atp_light = _omni(*hero, "ATPCatalyticLight", "#ffba42", 1.52f);
}

// Scatters 36 proteins in seven clusters. Index i joins cluster i % 7 as member i / 7, so cluster
// 0 gets six members and the others five. Each later member turns by the golden angle and sits
// farther from the cluster's core, from 0.075 up to 0.51 for i = 35.
void MolecularCathedral::_raft_layout() {
  const Vec3 m = _full_scene ? Vec3(0.16f, 0.22f, 0.16f) : Vec3(1.0f);
  // Starts above any real size, so the first protein replaces it and a repeated layout does not
  // keep an old minimum.
  _raft_min_scale = 1e9f;
  for (int i = 0; i < 36; ++i) {
    const int domain = i % 7;
    const int member = i / 7;
    const Vec3 core = Meshes::spiral_point(domain, 7);
    const Basis plane = _up_basis(core);
    const float a = 2.399963f * member + 0.83f * domain;
    const float reach = 0.075f + 0.087f * member;
    const Vec3 direction = glm::normalize(core + (plane[0] * std::cos(a) + plane[2] * std::sin(a)) * reach);
    const float seed = frac(0.618034f * (i + 1));
    const Vec3 size = Vec3(0.82f + 0.17f * std::sin(a), 0.6f + 0.2f * std::cos(a), 0.76f + 0.22f * std::sin(0.58f * a)) *
                      mix(0.45f, 1.05f, seed) * m;
    const Basis rotation = _up_basis(direction) * rot_y(a) * rot_x(0.22f * std::sin(a));
    const Color tint = srgb(RAFT_PALETTE[domain % 4]).lerp(srgb(RAFT_PALETTE[(domain + 1) % 4]), 0.21f * seed);
    _put(_rafts, i, direction * mix(1.324f, 1.379f, seed), size, seed, tint.srgb_to_linear(), rotation);
    _raft_min_scale = std::min({_raft_min_scale, size.x, size.y, size.z});
  }
  // The docking pair is not measured for _raft_min_scale and cannot lower it. Protein 12 has seed
  // 0.034 and so a size factor of about 0.47, which already puts it below the pair's smallest axis
  // in both scene modes.
  for (int s = 0; s < 2; ++s) {
    const Vec3 direction = dock_normal(s);
    const Color tint = srgb(RAFT_PALETTE[0]).lerp(srgb(RAFT_PALETTE[3]), 0.25f * s);
    _put(_rafts, 36 + s, direction * 1.39f, Vec3(0.88f, 0.75f, 0.77f) * m, 0.5f * s, tint.srgb_to_linear(),
         _up_basis(direction));
  }
}

// Poses the hero for one moment of a two-step cycle. The order matters: the feet are set first
// because linkers and nucleotides read their transforms, and the cargo is set before the tethers
// that hang from it. With 0.69 s steps, 1.0 s gives step 1.449, so foot 1 is moving and progress
// is 0.449.
void MolecularCathedral::_pose_walk(float seconds, float step_seconds, float travel) {
  time = seconds;
  const float step = fmod_pos(seconds, 2.0f * step_seconds) / step_seconds;
  const float progress = frac(step);
  // The min keeps the index at 1 should rounding bring step up to 2.
  moving_foot = std::min(1, static_cast<int>(std::floor(step)));
  hero->set_position(Vec3(START_X - STRIDE / 2.0f + travel, 0.0f, 0.0f));
  // The foot swings only between progress 0.3 and 0.86 and rests on the track before and after.
  const float swing_p = std::clamp((progress - 0.3f) / 0.56f, 0.0f, 1.0f);
  const float swing = S(0.0f, 1.0f, swing_p);
  // The max is needed because the sine of a float PI comes out slightly negative, and pow of a
  // negative base with a fractional exponent is NaN.
  const float lift = std::pow(std::max(0.0f, std::sin(PI * swing_p)), 1.25f) * 0.44f;
  const float phase = PI * step;
  for (int h = 0; h < 2; ++h) {
    const float z = h == 0 ? -1.0f : 1.0f;
    // A planted foot drifts back one stride per step while the hero moves forward, so it stays
    // fixed to its site. Once travel falls behind a stride per step, the foot slides back along
    // with the track.
    Vec3 at((0.5f - progress) * STRIDE, FOOT_Y, 0.14f * z);
    float roll = 0.0f;
    if (h == moving_foot) {
      // The swinging foot goes from one stride behind the planted foot to one stride ahead. At
      // progress 1 that puts it at +0.5 stride, exactly where a planted foot starts at progress 0,
      // so the feet swap roles without a jump. Scaling the jitter by lift / 0.44 leaves it at zero
      // while the foot is down.
      at += Vec3(mix(-STRIDE, STRIDE, swing), lift, 0.24f * lift * z) + _thermal(phase, 3.2f * h, 0.038f) * (lift / 0.44f);
      roll = 0.2f * std::sin(TAU * swing_p) + 0.28f * std::sin(28 * phase + h) * (lift / 0.44f);
    }
    _feet[h]->set_transform(Transform3D(rot_z(roll), at));
  }
  const float cargo_y = _full_scene ? V9_CARGO_Y : 4.05f;
  // The recoil clock restarts at progress 0.84, as the foot lands, and runs on into the next step:
  // progress 0.10 gives age 0.26. By age 1 the decay is down to about 0.003, which hides the
  // restart.
  const float recoil_age = frac(progress - 0.84f);
  const float recoil = std::sin(TAU * 2.1f * recoil_age) * std::exp(-5.8f * recoil_age);
  const float sway = std::sin(phase);
  const Vec3 vesicle(-0.07f + 0.041f * sway + 0.042f * recoil, cargo_y + 0.019f * std::cos(2 * phase), 0.046f * sway);
  _cargo->set_transform(Transform3D(euler_yxz(Vec3(0.037f * sway, 0.0f, 0.045f * recoil + 0.022f * sway)), vesicle));
  Geometry::set_uniform(*_lipid_material, "tether_ripple", 2.08f * recoil_age);
  Geometry::set_uniform(*_lipid_material, "tether_amplitude", S(0.0f, 0.05f, recoil_age) * std::exp(-4.1f * recoil_age));
  const Vec3 fork(-0.07f + 0.041f * sway, 1.48f + 0.21f * lift, 0.047f * sway);
  const Vec3 top = vesicle - Vec3(0.0f, VESICLE_RADIUS + 0.048f, 0.0f);
  // Full between progress 0.31 and 0.43 and zero outside 0.24 to 0.63. It takes the slack out of
  // the planted head's linker only, pulling both curve handles onto the straight line from head to
  // fork.
  const float power = S(0.24f, 0.31f, progress) * (1.0f - S(0.43f, 0.63f, progress));
  const float bend = S(0.38f, 0.55f, progress) * (1.0f - S(0.56f, 0.76f, progress));
  for (int h = 0; h < 2; ++h) {
    const float z = h == 0 ? -1.0f : 1.0f;
    const Transform3D head = _feet[h]->transform();
    const Vec3 foot_top = head.origin + head.basis * Vec3(0.012f, 0.123f, 0.0f);
    const float taut = h == moving_foot ? 0.0f : power;
    const Vec3 elbow = mix(foot_top, fork, 0.33f) + Vec3(-0.055f, 0.07f, 0.1f * z) * (1.0f - taut);
    const Vec3 upper = mix(fork, foot_top, 0.23f) + Vec3(-0.036f, -0.025f, 0.04f * z) * (1.0f - taut);
    const Color link = linear(h == 0 ? "#ff7453" : "#bc77fd");
    for (int b = 0; b < LINK_BEADS; ++b) {
      // Ten beads run from u = 0.026 to 0.974, just short of the head at one end and the fork at
      // the other.
      const float u = (b + 0.25f) / 9.5f;
      _put(_linkers, LINK_BEADS * h + b, bezier(foot_top, elbow, upper, fork, u), Vec3(0.038f, 0.046f, 0.037f), u,
           link);
    }
    const Color strand = linear(h == 0 ? "#ffb647" : "#ff7359");
    for (int b = 0; b < STALK_BEADS; ++b) {
      const float u = b / 47.0f;
      // PI * h sets the two strands on opposite sides of the stalk. The bow below is the same for
      // both and fades to zero at either end, so the stalk bends as one coil and stays attached to
      // fork and cargo.
      const float turn = TAU * 7.5f * u + PI * h;
      const float bow = std::sin(PI * u) * (0.067f * sway + 0.091f * bend);
      const Vec3 at = mix(fork, top, u) + Vec3(0.049f * std::cos(turn) + bow, 0.0f, 0.049f * std::sin(turn));
      _put(_linkers, 20 + STALK_BEADS * h + b, at, Vec3(0.037f, 0.053f, 0.037f), u, strand,
           _up_basis(glm::normalize(Vec3(-1.8f * std::sin(turn), 1.0f, 1.8f * std::cos(turn)))));
    }
    // Taken through the cargo's transform, so the tether ends follow its tilt and recoil.
    const Vec3 dock = _cargo->transform() * (dock_normal(h) * 1.46f);
    for (int b = 0; b < 6; ++b) {
      const float u = (b + 1) / 6.0f;
      _put(_linkers, 116 + 6 * h + b, mix(top, dock, u) - Vec3(0.0f, 0.083f * std::sin(PI * u), 0.0f),
           Vec3(0.047f, 0.036f, 0.051f), u, linear("#38d2bb").lerp(linear("#ffd17a"), u));
    }
  }
  // The planted head is the one that takes up and spends the nucleotide.
  _pose_nucleotides(phase, progress, 1 - moving_foot);
  for (const auto& m : _thermal_surfaces) Geometry::set_uniform(*m, "motion_phase", phase);
  _pose_traffic(seconds, phase);
}

// Runs one feeding cycle per step: a chosen nucleotide flies from the cloud into the pocket, a
// flash follows, and a product leaves at the end. Everything derives from progress, so no state is
// carried between calls.
void MolecularCathedral::_pose_nucleotides(float phase, float progress, int primary) {
  const Vec3 pocket = _feet[primary]->transform() * _meshes->atp_pocket;
  const float catalytic = S(0.24f, 0.32f, progress) * (1.0f - S(0.33f, 0.44f, progress));
  Geometry::set_uniform(*_head_materials[primary], "catalytic_flash", catalytic);
  // The heads swap roles each step, so the idle one is cleared explicitly in case time jumped away
  // in mid-flash.
  Geometry::set_uniform(*_head_materials[1 - primary], "catalytic_flash", 0.0f);
  _atp_light->set_position(pocket + _meshes->pocket_direction * 0.065f);
  _atp_light->energy = 2.0f * catalytic;
  // Nucleotide 10 or 21 is used depending on the moving foot, so ATP_COUNT has to be above 21 for
  // both steps to be fed.
  const int selected = 10 + 11 * moving_foot;
  const Color gold = linear("#ffbf29");
  for (int i = 0; i < ATP_COUNT; ++i) {
    const Vec3 cloud = Vec3(0.15f, 1.55f, 0.16f) + Meshes::spiral_point(i, ATP_COUNT) * Vec3(1.21f, 0.64f, 0.89f) +
                       _thermal(phase, 2.39996f * i, 0.15f);
    float size = 0.69f + 0.31f * frac(0.618034f * i);
    Vec3 at = cloud;
    if (i == selected) {
      // The chosen nucleotide reaches the pocket at 0.26 and has shrunk to nothing by 0.42. Past
      // 0.52 it grows back at its place in the cloud, so the move from pocket to cloud happens
      // while it has no size.
      if (progress > 0.52f) {
        size = S(0.52f, 0.81f, progress) * 0.72f;
      } else {
        const float approach = S(0.06f, 0.26f, progress);
        at = bezier(cloud, cloud + Vec3(0.15f, 0.12f, 0.29f), pocket + Vec3(0.08f, 0.03f, 0.19f), pocket, approach);
        size *= (1.0f - S(0.28f, 0.42f, progress)) * (1.0f + 0.23f * approach);
      }
    }
    _nucleotide(ATP_BEADS * i, at, size, 3 * phase + 0.32f * i, gold, 0.7f);
  }
  const float release = S(0.84f, 1.0f, progress);
  // The product shrinks to nothing by progress 1, before the next step moves the pocket to the
  // other head.
  _nucleotide(ATP_COUNT * ATP_BEADS, pocket + Vec3(-0.43f, 0.33f, 0.49f) * release,
              S(0.84f, 0.87f, progress) * (1.0f - S(0.94f, 1.0f, progress)), 4 * phase, linear("#98e7ef"), 0.08f,
              release);
}

void MolecularCathedral::_nucleotide(int index, const Vec3& point, float size, float spin, const Color& tint,
                                     float flash, float split) {
  const Basis rotation = euler_yxz(Vec3(0.8f * spin, spin, 0.3f * spin));
  for (int j = 0; j < ATP_BEADS; ++j) {
    Vec3 offset((j - 1.5f) * 0.027f, 0.014f * std::sin(1.7f * j), 0.009f * std::cos(2.4f * j));
    // Only the last bead moves off as split grows; the others stay together.
    if (j == ATP_BEADS - 1) offset += Vec3(0.12f, 0.052f, 0.01f) * split;
    // The smaller factor equals CathedralClock::ATP_SIZE, so the two should change together.
    const float scale = (j == 0 ? 0.021f : 0.017f) * size;
    _put(_atp, index + j, point + rotation * offset * size, size == 0.0f ? Vec3(0.0f) : Vec3(scale), j / 4.0f, tint,
         rotation, flash);
  }
}

}  // namespace orv::shell
