// glTF files checked by the glTF validator: those the package ships, those
// the tests' writers make, and the model seeds of the fuzz corpus. An error
// fails, naming the file, the pointer and the validator's code.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/file_io.h"
#include "tests/shell/gltf_files/fixture_files.h"
#include "tests/shell/gltf_files/gltf_validator.h"

using namespace orv;
using namespace orv::test;

namespace {

// Paths are compared as plain strings, so a file counts only if the validator printed it exactly
// as the test spells it.
bool checked(const GltfReport& r, const std::string& file) {
  return std::find(r.checked.begin(), r.checked.end(), file) != r.checked.end();
}

// The destructor clears the folder even when a failed ASSERT leaves the test early.
struct TempDir {
  std::string path = fs::make_temp_dir("orvane-gltf-files");
  ~TempDir() { (void)fs::remove_all(path); }
};

}  // namespace

// The built package: the source package's models and every sample model
// the build wrote beside them.
TEST(GltfFiles, EveryModelThePackageShipsHasNoError) {
  const GltfReport report = validate_gltf({ORVANE_PACKAGE_DIR});
  expect_no_gltf_errors(report);
  // An empty list of issues would also come from a model that was never found, so these must
  // appear among the checked files too.
  const std::string ad = "samples/home/orvane-reality/.work/ad-assets/";
  for (const std::string shipped :
       {std::string("assets/avatars/tavelle-quorrin/TavelleQuorrin_vrm-0.51.vrm"), std::string("xr/assets/UpperBodyOcclusion.gltf"),
        std::string("showcase/reach/Reach.glb"), std::string("showcase/living_scale/assets/nucleosome_1aoi.glb"),
        std::string("showcase/living_scale/assets/human_rotor_8h9s.glb"), ad + "matrix/avaturn_mocap_matrix.glb",
        ad + "matrix/avaturn_seated_motion.glb", ad + "study_lab/shared/tessick_microscope.glb",
        ad + "study_lab/conservatory_v2/glasshouse.glb", ad + "study_lab/belfry_v3/belfry.glb",
        ad + "study/models/writing_desk/writing_desk_1k.gltf"})
    EXPECT_TRUE(checked(report, fs::join(ORVANE_PACKAGE_DIR, shipped))) << shipped << " was not checked";
}

TEST(GltfFiles, EveryFixtureTheWritersMakeHasNoErrorAndABrokenOneFailsWithItsCode) {
  TempDir dir;
  std::vector<std::string> sound;
  std::vector<FixtureFile> broken;
  for (const FixtureFile& f : fixture_files()) {
    const std::string path = fs::join(dir.path, f.path);
    f.write(path);
    // Sound files are kept by full path for one shared validator run. Broken ones keep their whole
    // record, because the expected error is needed later.
    if (f.broken.empty()) sound.push_back(path);
    else broken.push_back(f);
  }
  const GltfReport report = validate_gltf(sound);
  expect_no_gltf_errors(report);
  for (const std::string& path : sound) EXPECT_TRUE(checked(report, path)) << path << " was not checked";

  // Without a broken fixture the loop below would pass while proving nothing.
  ASSERT_FALSE(broken.empty());
  for (const FixtureFile& f : broken) {
    const std::string path = fs::join(dir.path, f.path);
    const GltfReport refused = validate_gltf({path});
    // The macro wants exactly one failure containing this text, so a broken file must yield a
    // single error and leave the report's failure empty.
    EXPECT_NONFATAL_FAILURE(expect_no_gltf_errors(refused), path + " " + f.broken);
  }
}

TEST(GltfFiles, EveryModelSeedOfTheFuzzCorpusHasNoErrorUnlessItsNameSaysBroken) {
  for (const FixtureFile& f : fuzz_model_seeds())
    EXPECT_TRUE(fs::exists(fs::join(ORVANE_FUZZ_CORPUS_DIR, f.path)))
        << f.path << " is missing: run orvane-write-model-seeds tests/fuzz/corpus";
  GltfReport report = validate_gltf({fs::join(ORVANE_FUZZ_CORPUS_DIR, "models"), fs::join(ORVANE_FUZZ_CORPUS_DIR, "rigged_models")});
  // At least, not exactly: the corpus folders may hold more models than the writers make.
  EXPECT_GE(report.checked.size(), fuzz_model_seeds().size());
  // Only issues are dropped, by file name and not by folder. The report's failure stays, so a
  // validator that did not run still fails the test.
  std::erase_if(report.issues, [](const GltfIssue& i) { return fs::file_name(i.file).find("broken") != std::string::npos; });
  expect_no_gltf_errors(report);
}
