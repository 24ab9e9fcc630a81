// The built package as the program starts on it: every package path a
// showcase names is there, and every home-folder search ends with the
// package's samples while a folder the user names still comes first.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/os.h"
#include "engine/core/paths.h"
#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "shell/core/foley.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/guide_models.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "shell/showcase/living_scale/transcription/encounter.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/sample_home.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/study_lab/study_room_base.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// ORVANE_PACKAGE_DIR is a macro the build has to define as a string; without it this test does not
// compile.
const std::string kPackage = ORVANE_PACKAGE_DIR;

std::string in_package(const std::string& rel) { return fs::join(kPackage, rel); }

// Each file is read in full, not just looked up, so one that is unreadable or empty fails like one
// that is absent. The checks are EXPECT, so one run names every bad path.
TEST(SamplePackage, EveryPackagePathAShowcaseNamesIsInTheBuiltPackage) {
  // Relative to the package here: in_package puts the root in front inside the loop below. The
  // next test's kit already holds the root.
  const std::string kit = "showcase/living_scale/assets";
  // These come from constants of the showcase classes, so a path changed there is followed here.
  // The cue keys further down are literals and have to be kept in step by hand.
  std::vector<std::string> paths = {
      fs::join(kit, Kit::MANIFEST),
      DnaReplisomeClimax::HISTONES,
      TranscriptionInterlude::POLYMERASE_FILE,
      QuantumOrvaneFinale::FONT_PATH,
      FlightScore::SCORE,
      MatrixHands::REACH_MODEL,
      SplatShowcase::READY_VOICE,
  };
  for (const test::LivingKitAsset& a : test::kLivingKitAssets) paths.push_back(fs::join(kit, std::string(a.id) + ".glb"));
  // The cue bank: every key the showcases play, the chord notes and loops.
  for (const char* key : {"bloom", "snap", "choose", "close", "wall", "pull", "draft", "send", "peel", "garden",
                          "wheel", "skin-l", "skin-r", "return", "cross", "tap", "right", "left", "flick", "zip",
                          "gather"})
    paths.push_back(fs::join(Foley::BANK, std::string(key) + ".ogg"));
  // The notes are taken from Foley::CHORD itself, so a changed chord needs no edit here.
  for (const char* note : Foley::CHORD) paths.push_back(fs::join(Foley::BANK, std::string(note) + ".ogg"));
  for (const std::string& rel : paths) {
    // Declared inside the loop so that a failed read cannot pass the emptiness check on the
    // previous file's bytes.
    std::string bytes;
    EXPECT_EQ(fs::read_file(in_package(rel), bytes), Error::Ok) << rel << " is not in " << kPackage;
    EXPECT_FALSE(bytes.empty()) << rel;
  }
  // The font ships with its licence.
  EXPECT_TRUE(fs::exists(in_package("showcase/living_scale/assets/Outfit-Regular.LICENSE")));
}

// The JSON chunk of a GLB container.
Record glb_json(const std::string& bytes) {
  // A GLB opens with a 12-byte header, then the first chunk's 4-byte length and 4-byte type, so
  // its JSON starts at byte 20. Anything shorter yields an empty Record.
  if (bytes.size() < 20) return Record();
  std::uint32_t length = 0;
  // memcpy because the bytes have no alignment guarantee. GLB stores the length little-endian, and
  // it is taken as it lies, so this relies on a little-endian host.
  std::memcpy(&length, bytes.data() + 12, 4);
  // substr cuts a length that runs past the end down to what is there, and text that does not
  // parse gives an empty Record, which the caller's check for "meshes" catches.
  return rec::parse(std::string_view(bytes).substr(20, length)).value_or(Record());
}

// Each mesh of the kit is one closed sphere of more triangles than the
// headset reductions ask for (3,200), its positions spanning exactly the
// bounds its manifest record gives.
TEST(SamplePackage, EveryKitMeshIsDenserThanTheHeadsetReductionsAndFillsItsBounds) {
  const std::string kit = in_package("showcase/living_scale/assets");
  // An unreadable file becomes empty text and a failed parse an empty Record, so either one stops
  // the test at the check for "assets".
  const Record manifest = rec::parse(fs::read_file(fs::join(kit, Kit::MANIFEST)).value_or("")).value_or(Record());
  ASSERT_TRUE(manifest.contains("assets"));
  // The loop below walks the fixture's list only, so a manifest record the fixture lacks would go
  // unseen without this count.
  ASSERT_EQ(manifest["assets"].size(), test::kLivingKitAssets.size());
  for (const test::LivingKitAsset& a : test::kLivingKitAssets) {
    SCOPED_TRACE(a.id);
    const Record doc = glb_json(fs::read_file(fs::join(kit, std::string(a.id) + ".glb")).value_or(""));
    ASSERT_TRUE(doc.contains("meshes"));
    // Only the first primitive of the first mesh is measured; triangles in a second one would not
    // count.
    const Record& prim = doc["meshes"][0]["primitives"][0];
    // The index accessor counts corners, three to a triangle. The comparison below is strict:
    // 9,600 indices give 3,200 and fail, 9,603 give 3,201 and pass.
    const int triangles = doc["accessors"][prim["indices"].get<std::size_t>()]["count"].get<int>() / 3;
    EXPECT_GT(triangles, 3200);
    // glTF keeps the smallest and largest position on the accessor, so the extent is read without
    // decoding the vertex buffer.
    const Record& positions = doc["accessors"][prim["attributes"]["POSITION"].get<std::size_t>()];
    const Record& bounds = manifest["assets"][a.id]["bounds_nm"];
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(positions["min"][k].get<double>(), bounds["min"][k].get<double>(), 1e-3) << "axis " << k;
      EXPECT_NEAR(positions["max"][k].get<double>(), bounds["max"][k].get<double>(), 1e-3) << "axis " << k;
    }
  }
}

// The figure's files, the study folders, the study library and the garden:
// with nothing named and an empty home, each search ends in the package's
// samples; a variable, or a folder under the real home, wins over them.
TEST(SamplePackage, EachHomeFolderSearchEndsWithTheSamplesAndAUserNamedFolderWins) {
  test::TempTree t;
  const std::string home = fs::make_temp_dir("orvane-sample-home");
  Os& os = t.tree().os();
  os.set_env("HOME", home);
  // A value left in one of these would win over the samples, as the last stage of this test shows,
  // and the first stage would then prove nothing.
  for (const char* v : {"ORVANE_MATRIX_AVATAR", "ORVANE_CONTENDER_ARKIT", "ORVANE_MATRIX_SEATED_MOTION",
                        "ORVANE_CONTENDER_VOICE", "ORVANE_STUDY_ASSETS", "ORVANE_SPLAT_GARDEN_DIR"})
    os.set_env(v, std::nullopt);
  // Has to come before sample_home, which is handed these paths.
  t.tree().paths().set_package_dir(kPackage);
  const std::string samples = sample_home(t.tree().paths());
  const std::string ad = std::string(GuideModels::ASSET_DIR);

  // Nothing named: the samples, and each exists.
  const GuideModels::WaterfallAssets a = GuideModels::waterfall_assets(t.tree());
  // chosen points into a, which keeps the first stage's answers. The later stages resolve into
  // records of their own and are compared field by field.
  struct Figure {
    const std::string* chosen;
    const char* variable;
    const char* file;
  };
  // One table serves all three stages: the sample paths expected, the files written under the
  // home, and the variables set at the end.
  const Figure figure[] = {{&a.avatar, "ORVANE_MATRIX_AVATAR", "avaturn_mocap_matrix.glb"},
                           {&a.face_track, "ORVANE_CONTENDER_ARKIT", "showcase_voice_arkit.json"},
                           {&a.seated_library, "ORVANE_MATRIX_SEATED_MOTION", GuideModels::SEATED_LIBRARY},
                           {&a.showcase_voice, "ORVANE_CONTENDER_VOICE", "showcase_voice.ogg"}};
  for (const Figure& f : figure) {
    EXPECT_EQ(*f.chosen, fs::join(samples, ad + "/matrix/" + f.file)) << f.file;
    EXPECT_TRUE(fs::exists(*f.chosen)) << *f.chosen;
  }
  // Captures os by reference, so the same lookup sees the variables set later in the test.
  const auto env = [&os](const char* name) { return os.env(name); };
  const StudyFolders sampled = resolve_study_folders(env, "", samples);
  EXPECT_EQ(sampled.shared_assets, fs::join(samples, "orvane-reality/.work/ad-assets/study_lab/shared"));
  EXPECT_EQ(sampled.study_library, fs::join(samples, "orvane-reality/.work/ad-assets/study"));
  EXPECT_TRUE(fs::exists(fs::join(sampled.shared_assets, "tessick_microscope.glb")));
  // The study library is reached by a second route, which must agree with resolve_study_folders at
  // each stage.
  EXPECT_EQ(Geometry::asset_path(os, "ORVANE_STUDY_ASSETS", "study", samples),
            fs::join(samples, "orvane-reality/.work/ad-assets/study"));
  // This search returns its candidates in order rather than one choice: front is the first
  // preference, back the last resort.
  const std::vector<std::string> gardens = SplatShowcase::garden_directories(os, samples);
  // Stops the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(gardens.empty());
  EXPECT_EQ(gardens.back(), fs::join(samples, "orvane-reality/.work/results/toss-real/garden/500000"));
  EXPECT_TRUE(fs::exists(fs::join(gardens.back(), "scene.json")));

  // Folders of the user's own under the real home win.
  for (const char* rel : {"orvane-reality/.work/ad-assets/study_lab/shared", "orvane-reality/.work/ad-assets/study"})
    ASSERT_EQ(fs::make_dirs(fs::join(home, rel)), Error::Ok);
  (void)fs::make_dirs(fs::join(home, ad + "/matrix"));
  // The content is a dummy, as only the chosen paths are compared. All four files must exist
  // before the search runs again.
  for (const Figure& f : figure) ASSERT_EQ(fs::write_file(fs::join(home, ad + "/matrix/" + f.file), "own"), Error::Ok);
  const GuideModels::WaterfallAssets own = GuideModels::waterfall_assets(t.tree());
  EXPECT_EQ(own.avatar, fs::join(home, ad + "/matrix/avaturn_mocap_matrix.glb"));
  EXPECT_EQ(own.face_track, fs::join(home, ad + "/matrix/showcase_voice_arkit.json"));
  EXPECT_EQ(own.seated_library, fs::join(home, ad + "/matrix/") + GuideModels::SEATED_LIBRARY);
  EXPECT_EQ(own.showcase_voice, fs::join(home, ad + "/matrix/showcase_voice.ogg"));
  const StudyFolders mine = resolve_study_folders(env, "", samples);
  EXPECT_EQ(mine.shared_assets, fs::join(home, "orvane-reality/.work/ad-assets/study_lab/shared"));
  EXPECT_EQ(mine.study_library, fs::join(home, "orvane-reality/.work/ad-assets/study"));
  EXPECT_EQ(Geometry::asset_path(os, "ORVANE_STUDY_ASSETS", "study", samples),
            fs::join(home, "orvane-reality/.work/ad-assets/study"));
  // The test never creates this folder, yet it is listed first: the list is not filtered by what
  // exists.
  EXPECT_EQ(SplatShowcase::garden_directories(os, samples).front(),
            fs::join(home, "orvane-reality/.work/results/toss-real/garden/1000000"));

  // A variable wins over both, existing or not.
  for (const Figure& f : figure) os.set_env(f.variable, "/named/" + std::string(f.file));
  // The shared assets have a variable of their own; ORVANE_STUDY_ASSETS names the study library
  // alone.
  os.set_env("ORVANE_STUDY_SHARED_ASSETS", "/named/shared");
  os.set_env("ORVANE_STUDY_ASSETS", "/named/study");
  os.set_env("ORVANE_SPLAT_GARDEN_DIR", "/named/garden");
  // The home's own files are still in place, so the variables have to beat them as well as the
  // samples.
  const GuideModels::WaterfallAssets named = GuideModels::waterfall_assets(t.tree());
  // rfind from position 0 can match only at the start, so 0 means the path begins with /named/, as
  // in /named/showcase_voice.ogg.
  for (const std::string* chosen : {&named.avatar, &named.face_track, &named.seated_library, &named.showcase_voice})
    EXPECT_EQ(chosen->rfind("/named/", 0), 0u) << *chosen;
  EXPECT_EQ(resolve_study_folders(env, "", samples).shared_assets, "/named/shared");
  EXPECT_EQ(Geometry::asset_path(os, "ORVANE_STUDY_ASSETS", "study", samples), "/named/study");
  EXPECT_EQ(SplatShowcase::garden_directories(os, samples).front(), "/named/garden");
  (void)fs::remove_all(home);
}

}  // namespace
