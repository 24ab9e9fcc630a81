// Model files loaded in the background and polled from the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/assets/model_loader.h"
#include "engine/core/file_io.h"
#include "scripts/sample_assets/rigged_gltf.h"

using namespace orv;

namespace {

// Gives each test its own tree, loader and temporary folder. A load is started with request,
// brought to an end by settle, which steps the tree, and then cleared with take if it succeeded or
// collect if it failed. Until it is cleared, the same path is refused.
struct LoaderRig {
  SceneTree tree{std::make_unique<ManualClock>()};
  // Initialised from tree, and members are built in declaration order, so tree has to stay
  // declared above it.
  ModelLoader& loader = ModelLoader::of(tree);
  std::string dir = fs::make_temp_dir("orvane-loader");
  ~LoaderRig() { (void)fs::remove_all(dir); }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = fs::join(dir, name);
    EXPECT_EQ(fs::write_file(path, bytes), Error::Ok);
    return path;
  }
  // Zero-length frames until the load is no longer running (the worker is
  // real; a real-time cap).
  ModelLoader::Status settle(const std::string& path) {
    // Measured in real time because zero-length steps would not bring a deadline on the tree's own
    // clock any nearer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loader.status(path) == ModelLoader::Status::Loading && std::chrono::steady_clock::now() < until) {
      // Stepping is what lets a finished load be delivered; yielding alone would leave the status
      // at Loading until the cap.
      tree.step(0);
      std::this_thread::yield();
    }
    // After a timeout this is still Loading, so the caller's ASSERT_EQ fails instead of the test
    // hanging.
    return loader.status(path);
  }
};

TEST(ModelLoader, ALoadRunsOnAWorkerAndIsHandedOverOnce) {
  LoaderRig r;
  const std::string path = r.file("avatar.vrm", test::avatar_model(1).glb());
  EXPECT_EQ(r.loader.status(path), ModelLoader::Status::None);
  ASSERT_TRUE(r.loader.request(path));
  // Holds however quickly the worker finishes, since the tree has not been stepped since the
  // request.
  EXPECT_EQ(r.loader.status(path), ModelLoader::Status::Loading) << "nothing is delivered before a frame";
  EXPECT_FALSE(r.loader.request(path)) << "one load per path at a time";
  ASSERT_EQ(r.settle(path), ModelLoader::Status::Loaded);
  EXPECT_FALSE(r.loader.request(path)) << "a finished load waits to be taken";
  std::shared_ptr<const ModelAsset> asset = r.loader.take(path);
  ASSERT_TRUE(asset);
  EXPECT_TRUE(asset->avatar) << "the avatar's bone map came through the import";
  EXPECT_EQ(r.loader.status(path), ModelLoader::Status::None);
  EXPECT_EQ(r.loader.take(path), nullptr);
  EXPECT_TRUE(r.loader.request(path)) << "taken, it may be loaded again";
}

TEST(ModelLoader, FailedLoadsSayWhyAndWaitToBeCollected) {
  LoaderRig r;
  struct Case {
    const char* name;
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {"missing", fs::join(r.dir, "gone.vrm"), "no such file"},
      {"not a model", r.file("text.vrm", "hello"), ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(r.loader.request(c.path)) << c.name;
    ASSERT_EQ(r.settle(c.path), ModelLoader::Status::Failed) << c.name;
    const std::string error = r.loader.error(c.path);
    // With a start position of 0, rfind can match at the front and nowhere else, which makes this
    // a prefix test.
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
    // The 2 is the length of ": ", so a longer string means some reason follows the path.
    EXPECT_GT(error.size(), c.path.size() + 2) << c.name;
    EXPECT_EQ(r.loader.take(c.path), nullptr) << c.name;
    EXPECT_FALSE(r.loader.request(c.path)) << c.name << ": a failure waits to be collected";
    r.loader.collect(c.path);
    EXPECT_EQ(r.loader.status(c.path), ModelLoader::Status::None) << c.name;
    EXPECT_TRUE(r.loader.request(c.path)) << c.name << ": collected, it may be tried again";
  }
  EXPECT_FALSE(r.loader.request("")) << "an empty path is refused";
}

}  // namespace
