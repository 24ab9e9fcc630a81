// The transcription interlude: the duplex's sites, frames, hero and
// penumbra; the nucleoplasm's rim, linkers and banks; the interlude's
// track, camera hand-back, presenting windows and polymerase file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/multimesh.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/transcription/duplex.h"
#include "shell/showcase/living_scale/transcription/encounter.h"
#include "shell/showcase/living_scale/transcription/nucleoplasm.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"
#include "tests/shell/showcase/microscope_fixture.h"

namespace orv::shell {
namespace {

using Duplex = TranscriptionDuplex;
using Interlude = TranscriptionInterlude;

// Packs the floats as raw bytes in the machine's own order, four per value, the form in which
// parse_polymerase and the atom file take them. Eight floats make one 32-byte row, so 41 floats
// give 164 bytes: five rows and four bytes over.
std::string floats(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Rebuilds one row of the frame table as a transform: pixels 0 to 2 feed the basis and pixel 3 the
// origin. Pixel 3's alpha is left out here; it holds the row's size, which the incoming nucleotide
// checks read directly.
Transform3D row_frame(const Duplex& d, int row) {
  const Image& t = d.frame_table;
  const Color x = t.get_pixel(0, row), y = t.get_pixel(1, row), z = t.get_pixel(2, row), o = t.get_pixel(3, row);
  return Transform3D(Basis(Vec3(x.r, x.g, x.b), Vec3(y.r, y.g, y.b), Vec3(z.r, z.g, z.b)), Vec3(o.r, o.g, o.b));
}

TEST(TranscriptionDuplex, SitesCountTheAtomsAndLinks) {
  Image contacts(8, 512, ImageFormat::RGBA32F);
  const std::vector<Duplex::Site> sites = Duplex::sites(&contacts);
  int links = 0, heroes = 0;
  std::vector<int> links_of_row(Duplex::ROWS, 0);
  for (const Duplex::Site& s : sites) {
    // The kind is the remainder by 8 of the truncated type.z, so 5 and 13 both count as a link.
    // Kind 4 marks the hero, and type.x names the frame row a site belongs to.
    const int kind = static_cast<int>(s.type.z) % 8;
    if (kind == 5) {
      ++links;
      ++links_of_row[static_cast<std::size_t>(s.type.x)];
    }
    if (kind == 4) ++heroes;
  }
  EXPECT_EQ(sites.size(), 26908u);
  EXPECT_EQ(links, 4278);
  EXPECT_EQ(heroes, 1);
  // Links are counted under the row in type.x. The END row of both sides and row (2, 3) must carry
  // none, while row (2, 2) still has its six.
  for (int side : {0, 1}) EXPECT_EQ(links_of_row[static_cast<std::size_t>(Duplex::row(side, Duplex::END))], 0);
  EXPECT_EQ(links_of_row[static_cast<std::size_t>(Duplex::row(2, 3))], 0);
  EXPECT_EQ(links_of_row[static_cast<std::size_t>(Duplex::row(2, 2))], 6);
  // The contact rows hold neighbour offsets of the first nucleotide.
  EXPECT_GT(glm::length(Vec3(contacts.get_pixel(0, 0).r, contacts.get_pixel(0, 0).g, contacts.get_pixel(0, 0).b)), 0.5f);
}

TEST(TranscriptionDuplex, TheHeroSitsAtTheOriginFromFrame729) {
  test::ShowcaseTree t;
  auto* d = t.tree().root()->make_child<Duplex>();
  d->build();
  ASSERT_EQ(d->_atoms->multimesh()->instance_count(), 26908);
  // A site's position is local to its row, so finding where the hero stands takes both this list
  // and the frame table that sample() fills.
  const std::vector<Duplex::Site> sites = Duplex::sites(nullptr);
  const Duplex::Site* hero = nullptr;
  for (const Duplex::Site& s : sites)
    if (static_cast<int>(s.type.z) % 8 == 4) hero = &s;
  ASSERT_NE(hero, nullptr);
  for (double f : {729.0, 740.0, 757.0}) {
    // The second argument is the number of frames since 528 divided by 24, for example 201 / 24 =
    // 8.375 at frame 729.
    d->sample(f, (f - 528) / 24, 1, 1, 1, f);
    EXPECT_EQ(d->advance, 0.0);
    EXPECT_LT(glm::length(row_frame(*d, static_cast<int>(hero->type.x)).xform(hero->position)), 1e-4f) << f;
  }
  // The frame is an integer literal here, so the 24.0 matters: 122 / 24.0 is about 5.083, while
  // integer division would pass 5. By contrast with the frames above, the hero must still be well
  // away from the origin.
  d->sample(650, (650 - 528) / 24.0, 1, 0, 0, 650);
  EXPECT_GT(glm::length(row_frame(*d, static_cast<int>(hero->type.x)).xform(hero->position)), 0.5f);
}

TEST(TranscriptionDuplex, AdvanceIncomingNucleotidesAndPenumbra) {
  test::ShowcaseTree t;
  auto* d = t.tree().root()->make_child<Duplex>();
  d->build();
  d->sample(615.9, (615.9 - 528) / 24, 1, 0, 0, 615.9);
  // Copied before the next sample overwrites advance. Frames 615.9 and 616 lie a tenth of a frame
  // apart, so a larger difference than 0.02 would be a visible jump of the strands.
  const double carried = d->advance;
  d->sample(616, (616 - 528) / 24.0, 1, 0, 0, 616);
  EXPECT_NEAR(carried, d->advance, 0.02);
  for (double f : {560.0, 640.0, 700.0}) {
    d->sample(f, (f - 528) / 24, 1, 0, 0, f);
    for (int j = 0; j <= 3; ++j) {
      // The distance still to go for incoming nucleotide j. Beyond 6.75 it must have size 0, below
      // 5.12 full size, and the stretch between is left unchecked because it may be growing there.
      // For j = 3 that means hidden while advance is below -3.75 and whole once it is above -2.12.
      const double s = j - d->advance;
      const float size = d->frame_table.get_pixel(3, Duplex::row(2, j)).a;
      if (s > 6.75) {
        EXPECT_EQ(size, 0.0f) << f << " " << j;
      }
      if (s < 5.12) {
        EXPECT_EQ(size, 1.0f) << f << " " << j;
      }
    }
  }
  // The first pair is spelled out so the loop can deduce the element type for the braced ones
  // after it. The three frames fall before, inside and after the penumbra's showing.
  for (auto [f, shown] : {std::pair{702.0, false}, {720.0, true}, {752.0, false}}) {
    d->sample(f, (f - 528) / 24, 1, 0, 0, f);
    EXPECT_EQ(d->_penumbra->is_visible(), shown) << f;
  }
  EXPECT_EQ(d->_duplex_mist->multimesh()->instance_count(), 977);
  EXPECT_EQ(d->_oxygen_mist->multimesh()->instance_count(), 1);
  // The oxygen mist is one instance whose mesh holds all its elements, so its size shows in the
  // index count: 6600 times 6 is 39600.
  EXPECT_EQ(d->_oxygen_mist->multimesh()->mesh()->surfaces()[0].arrays.indices.size(), 6600u * 6);
}

TEST(TranscriptionDuplex, EverySampleUploadsTheFrameTableTheMaterialsRead) {
  test::ShowcaseTree t;
  auto* d = t.tree().root()->make_child<Duplex>();
  d->build();
  ASSERT_NE(d->frames, nullptr);
  // A copy, not a reference, since later samples refill the texture and the comparison below needs
  // the bytes from build time.
  const std::vector<std::uint8_t> built = d->frames->image().data();
  EXPECT_EQ(built, d->frame_table.data());
  // Both materials read the table through that one texture.
  const auto read_by = [&d](const std::shared_ptr<ShaderMaterial>& m) {
    // The variant's type is tested first because std::get throws on another alternative. The
    // pointers are compared rather than the pixels: a material holding a separate texture with
    // equal contents would miss the next upload.
    const ShaderValue v = m->get_parameter("frames");
    return std::holds_alternative<std::shared_ptr<Texture>>(v) && std::get<std::shared_ptr<Texture>>(v) == d->frames;
  };
  for (double f : {560.0, 640.0, 700.0}) {
    SCOPED_TRACE(f);
    d->sample(f, (f - 528) / 24, 1, 0, 0, f);
    // The upload has to keep pace with the CPU table. Were it skipped, frame_table would be right
    // while the texture still held the pose from build().
    EXPECT_EQ(d->frames->image().data(), d->frame_table.data());
    EXPECT_NE(d->frames->image().data(), built) << "the strands moved on";
    EXPECT_TRUE(read_by(d->sites_material)) << "the sites read another table";
    EXPECT_TRUE(read_by(d->mist_material)) << "the mist reads another table";
  }
}

TEST(ActiveChromatin, RimLinkersAndBanks) {
  // Heights well under the rim pass through unchanged, and larger ones are squeezed toward 230
  // without reaching it: 1000 lands between 229.9 and 230.
  EXPECT_EQ(ActiveChromatin::rim(128), 128);
  EXPECT_EQ(ActiveChromatin::rim(-400), -400);
  EXPECT_LT(ActiveChromatin::rim(1000), 230);
  EXPECT_GT(ActiveChromatin::rim(1000), 229.9);
  // Segments grow with the linker's length, at roughly one per 4.3 units: 56 / 13 is 4.31 and 348
  // / 80 is 4.35.
  EXPECT_EQ(ActiveChromatin::linker_segments(56.0), 13);
  EXPECT_EQ(ActiveChromatin::linker_segments(348.0), 80);

  test::LivingWorldScene s;
  auto* a = s.t.tree().root()->make_child<ActiveChromatin>();
  a->build(*s.world);
  std::vector<std::string> names;
  for (int i = 0; i < a->child_count(); ++i) names.push_back(a->child(i)->name());
  // The order counts as well as the names, because the solute check below fetches SolublePool as
  // child 5 through an unchecked cast.
  EXPECT_EQ(names, (std::vector<std::string>{"Nucleosomes", "MobileFactors", "NeighbouringSites", "LinkersAndTranscripts",
                                             "ForwardScatter", "SolublePool"}));
  const MultiMesh& scatter = *a->_scatter->multimesh();
  ASSERT_EQ(scatter.instance_count(), 7750);
  EXPECT_EQ(scatter.instance_transform(0).origin, Vec3(-268, 82, -129));
  EXPECT_EQ(scatter.instance_custom_data(6), Vec4(0.61f, 0.52f, 0.31f, 1.0f));
  EXPECT_EQ(static_cast<MultiMeshInstance*>(a->child(5))->multimesh()->instance_count(), 6570);
  // Nothing rises above the rim.
  for (int i = 0; i < scatter.instance_count(); ++i) ASSERT_LT(scatter.instance_transform(i).origin.z, 230.0f);
  // The same seed lays the same nucleoplasm.
  auto* b = s.t.tree().root()->make_child<ActiveChromatin>();
  // Built after the first one in the same process, so equal buffers also show that no random state
  // carries over from one build to the next.
  b->build(*s.world);
  EXPECT_EQ(b->_scatter->multimesh()->buffer(), a->_scatter->multimesh()->buffer());
  EXPECT_EQ(b->nucleosomes.size(), a->nucleosomes.size());
}

// Tries inside the corridor along the duplex lay nothing but still take
// their draws.
TEST(ActiveChromatin, TheCrowdKeepsOutOfTheCorridor) {
  // crowd() runs on its own here, without a tree, a world or build().
  ActiveChromatin a;
  a.crowd();
  ASSERT_GT(a.crowd_poses.size(), 1000u);
  EXPECT_LT(a.crowd_poses.size(), 2600u);
  for (const Transform3D& p : a.crowd_poses) {
    const Vec3& o = p.origin;
    // A pose is inside the corridor only if all the bounds hold at once. An origin of (0, 200, 0)
    // is allowed because of its y, and one at x = -350 exactly lies outside.
    ASSERT_FALSE(o.z > -80 && std::abs(o.y) < 158 && o.x > -350 && o.x < 180) << o.x << " " << o.y << " " << o.z;
  }
}

TEST(TranscriptionInterlude, CoversTrackAndColours) {
  // The covered range includes its start and excludes its end: 479.5 up to, but not including,
  // 767.5.
  EXPECT_FALSE(Interlude::covers(479.4));
  EXPECT_TRUE(Interlude::covers(479.5));
  EXPECT_TRUE(Interlude::covers(767.4));
  EXPECT_FALSE(Interlude::covers(767.5));
  // Element 0 of a key is its frame and elements 1 to 6 are the channels. Sampling at a key's own
  // frame must return that key's values.
  for (const Interlude::Key& k : Interlude::TRACK)
    for (int c = 1; c <= 6; ++c) EXPECT_NEAR(Interlude::_key(k[0], c), k[static_cast<std::size_t>(c)], 1e-9) << k[0];
  // Outside the keyed frames the track holds its end values instead of extrapolating.
  for (int c = 1; c <= 6; ++c) {
    EXPECT_NEAR(Interlude::_key(400, c), Interlude::TRACK.front()[static_cast<std::size_t>(c)], 1e-9);
    EXPECT_NEAR(Interlude::_key(760, c), Interlude::TRACK.back()[static_cast<std::size_t>(c)], 1e-9);
  }
  // Between keys the distance stays between its neighbours.
  EXPECT_LT(Interlude::_key(533, 4), 583);
  EXPECT_GT(Interlude::_key(533, 4), 425);
  const auto hex = [](std::uint32_t c) { return pigment(c).srgb_to_linear(); };
  // Group -1 has a colour of its own, and 12 and 16 share one that differs from that of 11.
  EXPECT_EQ(Interlude::group_color(-1), hex(0x768acf));
  EXPECT_EQ(Interlude::group_color(11), hex(0x429da4));
  EXPECT_EQ(Interlude::group_color(16), hex(0x548ba5));
  EXPECT_EQ(Interlude::group_color(12), hex(0x548ba5));
}

TEST(TranscriptionInterlude, PolymeraseRowsAreReadSafely) {
  const float inf = INFINITY;
  // A row is position, group, three values and alpha. The group is truncated, so 5.9 reads as 5.
  // Converting 3e9 straight to a 32-bit int would be undefined in C++, which makes it a good probe
  // of the clamp to 16.
  const std::string bytes = floats({1, 2, 3, 5.9f, 0.1f, 0.2f, 0.3f, 0.5f,   // id 5
                                    0, 0, 0, -7, 0, 0, 0, 1,                 // below: -1
                                    0, 0, 0, 3e9f, 0, 0, 0, 1,               // above: clamped to 16
                                    0, inf, 0, 1, 0, 0, 0, 1,                // skipped
                                    9, 9, 9});                               // a partial row
  const auto atoms = Interlude::parse_polymerase(bytes);
  // Of four whole rows the one with an infinite coordinate is dropped and the three trailing
  // floats make no atom, so atoms[2] comes from the third row.
  ASSERT_EQ(atoms.size(), 3u);
  EXPECT_EQ(atoms[0].group, 5);
  EXPECT_EQ(atoms[0].position, Vec3(1, 2, 3));
  EXPECT_EQ(atoms[0].values, Vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(atoms[0].alpha, 0.5f);
  EXPECT_EQ(atoms[1].group, -1);
  EXPECT_EQ(atoms[2].group, 16);
}

class InterludeScene : public ::testing::Test {
 protected:
  test::LivingWorldScene s;
  Interlude* interlude = nullptr;
  QuantumOrvaneFinale* finale = nullptr;
  std::vector<GeometryInstance*> sanctum;

  void SetUp() override {
    s.world->build();
    // The sanctum's surfaces, as the nucleus interior names them.
    for (const char* name : {"ChromatinTerritories", "TranscriptionCoresAndNucleolus", "NuclearGlow", "NuclearBasket",
                             "InnerLamina"})
      sanctum.push_back(s.world->_sanctum->add_child(std::make_unique<MeshInstance>(nullptr, name)));
    finale = s.world->atom_origin->make_child<QuantumOrvaneFinale>("Finale");
    finale->_build_atomic_helix();
    s.world->_quantum = finale;
  }
  // An empty string keeps the tree's own package. Otherwise the bytes become the atom file of a
  // private package, which also needs copies of the shaders because the whole package directory is
  // switched.
  void make(const std::string& polymerase) {
    if (!polymerase.empty()) {
      // A package of its own: the interlude's shaders and the atom file.
      const std::string real = s.t.tree().paths().package_dir();
      const std::string package = s.t.user("package");
      const std::string shaders = "showcase/living_scale/transcription";
      (void)fs::make_dirs(fs::join(package, shaders));
      for (const char* name : {"sites", "density", "polymerase", "chromatin", "proteins", "scatter", "solutes"}) {
        const std::string file = std::string(name) + ".shader";
        (void)fs::write_file(fs::join(fs::join(package, shaders), file),
                             fs::read_file(fs::join(fs::join(real, shaders), file)).value_or(""));
      }
      const std::string atoms = fs::join(package, Interlude::POLYMERASE_FILE);
      (void)fs::make_dirs(fs::parent_dir(atoms));
      ASSERT_EQ(fs::write_file(atoms, polymerase), Error::Ok);
      // Switched only after the files are written and before build() below, which looks for them
      // there.
      s.t.tree().paths().set_package_dir(package);
    }
    // build() hangs the interlude under the world's atom_origin, so the fixture keeps a plain
    // pointer and does not delete it.
    interlude = new Interlude();
    interlude->build(*s.world);
  }
  // The flight's sample at frame f, standing near the atom.
  static LivingJourney::Sample flight(double f) {
    // The position drifts with the frame, 1e-7 per frame from 700, so samples of different frames
    // differ in x: at 600 the offset is -1e-5.
    LivingJourney::Sample p;
    p.x = Interlude::ATOM.x + 1e-7 * (f - 700);
    p.y = Interlude::ATOM.y - 2e-7;
    p.z = Interlude::ATOM.z + 3e-6;
    p.mag = 2e5;
    p.yaw = 0.1;
    p.pitch = -0.05;
    return p;
  }
  // The world applies the frame with that sample.
  void place_root(double f, const LivingJourney::Sample& p) { (void)s.world->apply_frame(f, Vec3(0.0f), 0.0, -1.0, p); }
};

TEST_F(InterludeScene, OnlyTheAdvertFlavourGetsTheInterlude) {
  // Without the feature, attach must leave no node behind. With it, a second call returns the
  // interlude already made instead of adding another.
  EXPECT_EQ(Interlude::attach(*s.world), nullptr);
  EXPECT_EQ(s.world->atom_origin->find_child("Transcription"), nullptr);
  s.t.tree().os().set_feature(Interlude::FLAVOUR, true);
  Interlude* made = Interlude::attach(*s.world);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->parent(), s.world->atom_origin);
  EXPECT_FALSE(made->is_visible());
  std::vector<std::string> names;
  for (int i = 0; i < made->child_count(); ++i) names.push_back(made->child(i)->name());
  EXPECT_EQ(names, (std::vector<std::string>{"TheReader", "ActiveChromatin", "PolymeraseII_1Y1W"}));
  EXPECT_EQ(Interlude::attach(*s.world), made);
}

TEST_F(InterludeScene, FramesAroundTheWindowsShowHideAndHandBack) {
  // Capturing starts before make(), since the message about the absent atom file is logged while
  // the interlude is built.
  log::Capture log(true);
  make("");
  EXPECT_EQ(interlude->parent(), s.world->atom_origin);
  EXPECT_EQ(interlude->_polymerase->multimesh()->instance_count(), 0);
  EXPECT_TRUE(log.contains("pol_ii_1y1w.bin"));

  // Just before the window frame_pose must leave the sample as it was, and present must keep the
  // sanctum on show.
  LivingJourney::Sample p = flight(479.4);
  const LivingJourney::Sample before = p;
  interlude->frame_pose(479.4, p);
  EXPECT_EQ(p.x, before.x);
  EXPECT_EQ(p.mag, before.mag);
  interlude->present(479.4, p);
  EXPECT_FALSE(interlude->is_visible());
  for (GeometryInstance* g : sanctum) EXPECT_TRUE(g->is_visible());

  p = flight(479.5);
  interlude->frame_pose(479.5, p);
  EXPECT_EQ(p.x, flight(479.5).x);  // the camera is still on the flight's path
  interlude->present(479.5, p);
  EXPECT_TRUE(interlude->is_visible());
  for (GeometryInstance* g : sanctum)
    EXPECT_EQ(g->is_visible(), g->name() == "NuclearBasket" || g->name() == "InnerLamina") << g->name();

  // Drawing stops at 758 although covers() stays true until 767.5. The finale's helix core and
  // hero shell have to be hidden on both sides of that cut.
  for (auto [f, drawn] : {std::pair{757.9, true}, {758.0, false}}) {
    p = flight(f);
    interlude->frame_pose(f, p);
    // The order is that of a real frame: frame_pose edits the sample, the world is placed with it,
    // and present comes last.
    place_root(f, p);
    interlude->present(f, p);
    EXPECT_EQ(interlude->is_visible(), drawn) << f;
    EXPECT_FALSE(finale->_helix_core->is_visible());
    EXPECT_FALSE(finale->_hero_shell->is_visible());
  }
  p = flight(767.5);
  interlude->present(767.5, p);
  EXPECT_FALSE(interlude->is_visible());
  for (GeometryInstance* g : sanctum) EXPECT_TRUE(g->is_visible());
}

TEST_F(InterludeScene, FromFrame738APointUnderTheAtomicRootProjectsAsWithout) {
  make("");
  const Vec3 local(3e-6f, -2e-6f, 1e-6f);
  for (double f : {738.0, 750.0, 767.4}) {
    LivingJourney::Sample plain = flight(f);
    place_root(f, plain);
    // Read before the second pass, which moves the same root. The two passes differ only in the
    // interlude's calls, so equal points mean the camera is handed back without a jump.
    const Vec3 eye_plain = s.world->atom_origin->global_transform().xform(local);
    LivingJourney::Sample bent = flight(f);
    interlude->frame_pose(f, bent);
    place_root(f, bent);
    interlude->present(f, bent);
    const Vec3 eye_bent = s.world->atom_origin->global_transform().xform(local);
    // The tolerance is relative for points farther than 1 from the eye and a flat 1e-5 nearer than
    // that.
    EXPECT_LT(glm::length(eye_bent - eye_plain), 1e-5f * std::max(1.0f, glm::length(eye_plain))) << f;
    EXPECT_EQ(bent.yaw, plain.yaw);
  }
  // On the track the camera is the interlude's own.
  LivingJourney::Sample ride = flight(600);
  interlude->frame_pose(600, ride);
  EXPECT_NE(ride.x, flight(600).x);
  // Channel 5 of the track is the yaw in degrees, while the sample wants radians.
  EXPECT_NEAR(ride.yaw, Interlude::_key(600, 5) * M_PI / 180, 1e-9);
}

TEST_F(InterludeScene, ATruncatedPolymeraseFileWarnsOnceWithItsAtomCount) {
  log::Capture log(true);
  // The groups are 4i - 1, so -1, 3, 7, 11 and 15. Atom 3 must therefore carry 11 in its custom
  // data and atom 4 the colour of group 15.
  std::vector<float> values;
  for (int i = 0; i < 5; ++i)
    for (float v : {static_cast<float>(i), 0.0f, 0.0f, static_cast<float>(i * 4 - 1), 0.0f, 0.0f, 0.0f, 1.0f})
      values.push_back(v);
  values.push_back(1.0f);  // 41 floats: five whole atoms and a stray
  make(floats(values));
  EXPECT_EQ(interlude->_polymerase->multimesh()->instance_count(), 5);
  int warnings = 0;
  // Each matching line adds 1, so a warning repeated per atom or per stray value would push the
  // count past one.
  for (const std::string& line : log.lines()) warnings += line.find("polymerase file") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(log.contains("5 atoms"));
  const MultiMesh& atoms = *interlude->_polymerase->multimesh();
  EXPECT_EQ(atoms.instance_color(0), Interlude::group_color(-1));
  EXPECT_EQ(atoms.instance_color(4), Interlude::group_color(15));
  EXPECT_EQ(atoms.instance_custom_data(3).w, 11.0f);
}

// The advert flavour's dive makes the real interlude, which hangs under the
// atomic root and plays between the world's frames.
TEST(TranscriptionInterlude, TheAdvertDivePlaysTheInterlude) {
  test::DiveScene s(test::DiveScene::Options{true});
  s.dive->transcription_maker = [] { return std::make_unique<Interlude>(); };
  s.dive->apply_frame = [](LivingScaleWorld& world, const FlightFrameCall& call) {
    (void)world.apply_frame(call.public_frame, call.head_offset, call.elapsed_after_arrival, call.thermal_time, call.pose);
  };
  s.place_eye(0.516f, 0.0f);
  ASSERT_TRUE(s.dive->trigger_dive());
  // At most eight ticks, two seconds in all, so a dive that never arrives fails the next check
  // instead of looping for ever.
  for (int k = 0; k < 8 && s.dive->phase() != MicroscopeTransition::Phase::InCell; ++k) s.tick(0.25f);
  ASSERT_EQ(s.dive->phase(), MicroscopeTransition::Phase::InCell);
  auto* interlude = dynamic_cast<Interlude*>(s.dive->transcription());
  ASSERT_NE(interlude, nullptr);
  LivingScaleWorld* world = s.dive->living_scale();
  EXPECT_EQ(interlude->parent(), world->atom_origin);
  s.dive->seek_flight_frame(300);
  EXPECT_FALSE(interlude->is_visible());
  s.dive->seek_flight_frame(600);
  EXPECT_TRUE(interlude->is_visible());
  // A non-zero advance shows that the seek also sampled the strand, not merely made the interlude
  // visible.
  EXPECT_NE(interlude->strand->advance, 0.0);
  s.dive->seek_flight_frame(758);
  EXPECT_FALSE(interlude->is_visible());
}

}  // namespace
}  // namespace orv::shell
