// The model cache against a real test hub: memory, disk and download, slots,
// cancellation, deadlines inside a job, the quit, and failed cache writes.
#include "shell/world/model_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/assets/gltf_importer.h"
#include "engine/assets/sha256.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "shell/world/glb_preflight.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/test_hub.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::GltfFixture;

namespace {

const float kLo[3] = {0, 0, 0};
const float kHi[3] = {1, 1, 1};

std::string sha256_of_url(const std::string& url) { return sha256::hex(url); }

// Sets a file's modification time `seconds_ago` into the past.
void age(const std::string& path, int seconds_ago) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A process id that no process has any more.
pid_t gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class CacheLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.start());
    packs = fs::join(t.user_dir(), "packs");
    ASSERT_EQ(fs::make_dirs(packs), Error::Ok);
    ASSERT_EQ(fs::write_file(fs::join(packs, "box.glb"), GltfFixture::box(kLo, kHi).glb()), Error::Ok);
    // Many cubes far apart: a model whose collision takes its worker a while.
    ASSERT_EQ(fs::write_file(fs::join(packs, "heavy.glb"), GltfFixture::cubes(2000, 0.1f, 0.3f).glb()), Error::Ok);
    hub.set_static_root(packs);
    // Paths outside "/packs/" are held open and never answered.
    hub.set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> { return std::nullopt; });
    cache = t.tree().root()->make_child<ModelCache>();
  }
  struct Load {
    bool done = false;
    ModelCache::Result result;
  };
  std::string url(const std::string& path) const { return hub.http_base() + path; }
  std::shared_ptr<Load> start(const std::string& path, std::int64_t ms, std::function<bool()> valid = [] { return true; }) {
    auto load = std::make_shared<Load>();
    const std::string address = url(path);
    const std::int64_t deadline = t.tree().now_ms() + ms;
    t.tree().spawn(nullptr, task_from([this, load, address, deadline, valid]() -> Task<> {
      load->result = co_await cache->get_model(address, deadline, valid);
      load->done = true;
    }));
    return load;
  }
  std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : hub.recorded_requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  bool spin(const std::function<bool()>& done) {
    return orv::test::poll_until(done, [&] { t.tree().step(0); });
  }
  orv::test::TempTree t;
  orv::test::TestHub hub;
  std::string packs;
  ModelCache* cache = nullptr;
};

}  // namespace

TEST_F(CacheLoads, AModelComesFromTheHubThenFromMemoryThenFromItsFile) {
  const std::string file = cache->cache_file(url("/packs/box.glb"));
  EXPECT_EQ(file, fs::join(fs::join(t.user_dir(), "models"), sha256_of_url(url("/packs/box.glb")) + ".glb"));

  auto first = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return first->done; }));
  ASSERT_TRUE(first->result.asset) << first->result.error;
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
  EXPECT_EQ(fs::read_file(file), GltfFixture::box(kLo, kHi).glb());
  // A cube collides as one hull of its eight corners in the unit frame.
  const Asset& asset = *first->result.asset;
  ASSERT_EQ(asset.hulls.size(), 1u);
  EXPECT_EQ(asset.hulls[0].size(), 8u);
  EXPECT_TRUE(asset.bounds.is_equal_approx(Aabb(Vec3(-0.5f, 0.0f, -0.5f), Vec3(1.0f)), 1e-6f));
  EXPECT_EQ(asset.scene->triangle_count(), 12);

  // While something holds it, the same address is answered from memory.
  auto second = start("/packs/box.glb", 5000);
  t.tree().step(0);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->result.asset, first->result.asset);
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);

  // Once nothing holds it, the next sweep forgets it; the next request
  // reads the file and asks the hub for nothing.
  first.reset();
  second.reset();
  t.tree().step(400);
  EXPECT_EQ(cache->map_size(), 1u) << "not before the sweep";
  t.tree().step(700);
  EXPECT_EQ(cache->map_size(), 0u);
  auto third = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return third->done; }));
  ASSERT_TRUE(third->result.asset) << third->result.error;
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
}

TEST_F(CacheLoads, AFourthColdLoadWaitsForASlotAndTwoThingsShareOneAsset) {
  auto a = start("/slow-a.glb", 1000), b = start("/slow-b.glb", 1000), c = start("/slow-c.glb", 1000);
  auto d = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return requests_for("/slow-a.glb") + requests_for("/slow-b.glb") + requests_for("/slow-c.glb") == 3; }));
  for (int i = 0; i < 20; ++i) t.tree().step(0);
  EXPECT_EQ(requests_for("/packs/box.glb"), 0u);
  EXPECT_FALSE(d->done);

  // The three run out of time; the fourth gets its slot and loads.
  t.tree().step(1000);
  t.tree().step(0);
  for (auto& slow : {a, b, c}) {
    ASSERT_TRUE(slow->done);
    EXPECT_EQ(slow->result.error, ModelCache::TIMED_OUT);
  }
  ASSERT_TRUE(spin([&] { return d->done; }));
  ASSERT_TRUE(d->result.asset) << d->result.error;
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
  EXPECT_EQ(cache->cached_count(), 1);
}

TEST_F(CacheLoads, AValidityTestTurningFalseCancelsTheDownloadAndTheHubSeesItGo) {
  auto wanted = std::make_shared<bool>(true);
  auto load = start("/slow.glb", 10000, [wanted] { return *wanted; });
  ASSERT_TRUE(spin([&] { return requests_for("/slow.glb") == 1; }));
  EXPECT_NE(cache->find_child("ModelDownload"), nullptr);
  *wanted = false;
  t.tree().step(0);
  ASSERT_TRUE(load->done);
  EXPECT_EQ(load->result.error, ModelCache::CANCELLED);
  EXPECT_EQ(cache->find_child("ModelDownload"), nullptr);  // the request went with it
  ASSERT_TRUE(spin([&] { return !hub.aborted_requests().empty(); }));
  EXPECT_EQ(hub.aborted_requests(), std::vector<std::string>{"/slow.glb"});
}

TEST_F(CacheLoads, ADeadlineDuringCollisionAnswersAtOnceAndTheJobEndsWhenItsWorkerNotices) {
  auto load = start("/packs/heavy.glb", 60000);
  ASSERT_TRUE(spin([&] { return cache->job_phase() == 1 || load->done; }));
  ASSERT_FALSE(load->done) << load->result.error;
  t.tree().step(60001);
  ASSERT_TRUE(load->done);
  EXPECT_EQ(load->result.error, ModelCache::TIMED_OUT);
  ASSERT_TRUE(spin([&] { return !cache->job_running(); }));
  // Nothing is kept: no asset in memory, no file (a load that fails writes none).
  EXPECT_EQ(cache->map_size(), 0u);
  EXPECT_FALSE(fs::exists(cache->cache_file(url("/packs/heavy.glb"))));
}

TEST_F(CacheLoads, AQuitDuringAJobWaitsForTheJobAndAQuitWithoutOneIsImmediate) {
  auto load = start("/packs/heavy.glb", 60000);
  ASSERT_TRUE(spin([&] { return cache->job_running() || load->done; }));
  ASSERT_FALSE(load->done) << load->result.error;
  cache->request_quit();
  EXPECT_FALSE(t.tree().quit_requested());
  t.tree().step(0);
  ASSERT_TRUE(load->done);
  EXPECT_EQ(load->result.error, ModelCache::CANCELLED);
  ASSERT_TRUE(spin([&] {
    if (cache->job_running()) {
      EXPECT_FALSE(t.tree().quit_requested());
    }
    return t.tree().quit_requested();
  }));
  EXPECT_FALSE(cache->job_running());

  orv::test::TempTree idle;
  auto* other = idle.tree().root()->make_child<ModelCache>();
  other->request_quit();
  EXPECT_TRUE(idle.tree().quit_requested());
}

TEST_F(CacheLoads, ABrokenCacheFileIsDeletedAndTheSameRequestDownloadsAgain) {
  const std::string file = cache->cache_file(url("/packs/box.glb"));
  ASSERT_EQ(fs::make_dirs(fs::parent_dir(file)), Error::Ok);
  ASSERT_EQ(fs::write_file(file, "damaged"), Error::Ok);
  auto load = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return load->done; }));
  ASSERT_TRUE(load->result.asset) << load->result.error;
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
  EXPECT_EQ(fs::read_file(file), GltfFixture::box(kLo, kHi).glb());

  // A file past the geometry budget fails the budget, goes, and the download
  // that follows fails the same way.
  const std::string big(GlbPreflight::GEOMETRY_LIMIT + 10, 'x');
  ASSERT_EQ(fs::write_file(fs::join(packs, "big.glb"), big), Error::Ok);
  const std::string big_file = cache->cache_file(url("/packs/big.glb"));
  ASSERT_EQ(fs::write_file(big_file, big), Error::Ok);
  auto huge = start("/packs/big.glb", 5000);
  ASSERT_TRUE(spin([&] { return huge->done; }));
  EXPECT_EQ(huge->result.error, GlbPreflight::GEOMETRY_ERROR);
  EXPECT_FALSE(fs::exists(big_file));
  EXPECT_EQ(requests_for("/packs/big.glb"), 1u);
}

TEST_F(CacheLoads, AFailedCacheWriteWarnsAndStillGivesTheAsset) {
  struct Case {
    const char* name;
    std::function<void()> spoil;  // makes the write fail
    const char* warning;
  };
  const std::string box_file = cache->cache_file(url("/packs/box.glb"));
  const Case cases[] = {
      {"the folder cannot be made",
       [&] { ASSERT_EQ(fs::write_file(fs::join(t.user_dir(), "models"), "a file where the folder should be"), Error::Ok); },
       "WARNING: could not create the model cache folder"},
      {"the temporary file cannot be opened",
       [&] {
         (void)fs::remove(fs::join(t.user_dir(), "models"));
         ASSERT_EQ(fs::make_dirs(box_file + "." + std::to_string(::getpid()) + ".part"), Error::Ok);
       },
       "WARNING: could not write"},
  };
  std::size_t downloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    log::Capture lines(true);
    auto load = start("/packs/box.glb", 5000);
    ASSERT_TRUE(spin([&] { return load->done; }));
    ASSERT_TRUE(load->result.asset) << load->result.error;
    EXPECT_EQ(requests_for("/packs/box.glb"), ++downloads);
    EXPECT_EQ(lines.matching(c.warning).size(), 1u);
    EXPECT_FALSE(fs::exists(box_file));
    // Once it has left memory, the next request downloads again.
    load.reset();
    t.tree().step(1100);
    EXPECT_EQ(cache->map_size(), 0u);
  }
}

TEST(ModelCacheParts, EachMeshCountsOnceAtEachPlaceAndTheArraysMeetTheGeometryBudget) {
  // One mesh placed by three nodes: twice at the same spot, once elsewhere.
  GltfFixture g = GltfFixture::box(kLo, kHi);
  g.doc["nodes"].push_back(Record{{"mesh", 0}, {"name", "Again"}});
  g.doc["nodes"].push_back(Record{{"mesh", 0}, {"name", "Moved"}, {"translation", {2, 0, 0}}});
  g.set_scene({0, 1, 2});
  ModelAsset model;
  ASSERT_EQ(import_gltf(g.glb(), model), Error::Ok);
  const ModelCache::Parts parts = ModelCache::collision_parts(model);
  ASSERT_EQ(parts.error, "");
  ASSERT_EQ(parts.parts.size(), 2u);
  EXPECT_EQ(parts.parts[0].surfaces.size(), 1u);
  EXPECT_EQ(parts.parts[0].surfaces[0].indices.size(), 36u);
  // The last root is walked first.
  EXPECT_TRUE(is_equal_approx(parts.parts[0].transform.origin, Vec3(2, 0, 0)));

  // Arrays over 16 MiB in all, counted as imported: 1.4 million positions
  // (16.8 MB) are over it, though the file stores far fewer bytes.
  ModelAsset wide;
  auto mesh = std::make_shared<Mesh>();
  SurfaceArrays arrays;
  arrays.positions.assign(1400001, Vec3(0.0f));
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(arrays)), Error::Ok);
  wide.meshes.push_back(mesh);
  EXPECT_EQ(ModelCache::collision_parts(wide).error, GlbPreflight::GEOMETRY_ERROR);

  // A blend shape's arrays count as the surface's own: 0.7 million positions
  // (8.4 MB) are within the budget alone and over it with one shape of them.
  for (const bool shaped : {false, true}) {
    ModelAsset model;
    auto m = std::make_shared<Mesh>();
    SurfaceArrays a;
    a.positions.assign(700002, Vec3(0.0f));
    if (shaped) {
      ASSERT_EQ(m->add_blend_shape("Swell"), Error::Ok);
      a.blend_shapes.push_back(BlendShapeArrays{std::vector<Vec3>(700002, Vec3(0.0f)), {}});
    }
    ASSERT_EQ(m->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
    model.meshes.push_back(m);
    EXPECT_EQ(ModelCache::collision_parts(model).error, shaped ? GlbPreflight::GEOMETRY_ERROR : "") << shaped;
  }
}

TEST_F(CacheLoads, StartRemovesWhatKilledDownloadsLeftAndKeepsOthersWrites) {
  cache->free_now();
  const std::string dir = fs::join(t.user_dir(), "models");
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  const std::string hash = sha256_of_url("http://example.invalid/a.glb");
  struct Part {
    std::string name;
    bool stays;
  };
  const Part parts[] = {
      {hash + ".glb." + std::to_string(gone_pid()) + ".part", false},     // its writer was killed
      {hash + ".glb." + std::to_string(::getpid()) + ".part", false},     // an earlier run with our id
      {hash + ".glb.part", false},                                       // not named by any writer
      {hash + ".glb." + std::to_string(::getppid()) + ".part", true},    // another running process
  };
  for (const auto& p : parts) ASSERT_EQ(fs::write_atomic(fs::join(dir, p.name), std::string(1000, 'x')), Error::Ok);
  cache = t.tree().root()->make_child<ModelCache>();
  for (const auto& p : parts) EXPECT_EQ(fs::exists(fs::join(dir, p.name)), p.stays) << p.name;
  EXPECT_EQ(cache->cache_limit_bytes(), std::uint64_t(512) * 1024 * 1024) << "the default bound";
}

// The folder stays within the wearer's bound by removing the files used
// least recently; a file read from the cache counts as used then.
TEST_F(CacheLoads, TheFolderIsBoundBySizeAndLosesTheLeastRecentlyUsedFirst) {
  cache->free_now();
  const std::string model = GltfFixture::box(kLo, kHi).glb();
  const std::string dir = fs::join(t.user_dir(), "models");
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(t.user_dir(), "packs/box2.glb"), model), Error::Ok);
  // Room for two and a half models.
  Settings s;
  ASSERT_EQ(s.set("models", "cache_mb", 2.5 * double(model.size()) / (1024.0 * 1024.0)), Error::Ok);
  ASSERT_EQ(s.save(fs::join(t.user_dir(), "orvane-reality.cfg")), Error::Ok);

  const std::string box_url = hub.http_base() + "/packs/box.glb";
  const std::string filler = fs::join(dir, std::string(64, 'f') + ".glb");
  const std::string oldest = fs::join(dir, std::string(64, 'e') + ".glb");
  cache = t.tree().root()->make_child<ModelCache>();
  const std::string box_file = cache->cache_file(box_url);
  cache->free_now();
  // Three files, one over the bound: the oldest goes at start.
  for (const auto& [file, ago] : {std::pair{oldest, 500}, std::pair{box_file, 400}, std::pair{filler, 300}}) {
    ASSERT_EQ(fs::write_file(file, model), Error::Ok);
    age(file, ago);
  }
  cache = t.tree().root()->make_child<ModelCache>();
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(box_file));
  EXPECT_TRUE(fs::exists(filler));

  // Reading the box from the cache makes it the most recently used, so the
  // next download pushes out the filler, older in use though newer on disk.
  auto box = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return box->done; }));
  ASSERT_TRUE(box->result.asset) << box->result.error;
  EXPECT_EQ(requests_for("/packs/box.glb"), 0u);
  auto second = start("/packs/box2.glb", 5000);
  ASSERT_TRUE(spin([&] { return second->done; }));
  ASSERT_TRUE(second->result.asset) << second->result.error;
  EXPECT_FALSE(fs::exists(filler));
  EXPECT_TRUE(fs::exists(box_file));
  EXPECT_TRUE(fs::exists(cache->cache_file(hub.http_base() + "/packs/box2.glb")));
}

TEST_F(CacheLoads, FailedDownloadsAnswerWhyAndAnUnreadableCacheEntryIsDownloadedPast) {
  ASSERT_EQ(fs::write_file(fs::join(packs, "huge.glb"), std::string(ModelCache::BODY_LIMIT + 1, 'x')), Error::Ok);
  hub.set_http_handler([](const orv::test::HubRequest& r) -> std::optional<orv::test::HubReply> {
    if (r.path == "/broken.glb") return orv::test::HubReply{500, {}, "no", false};
    return std::nullopt;
  });
  struct Case {
    const char* name;
    const char* path;
    bool folder_at_cache_file;
    const char* error;  // "" for the asset
  };
  const Case cases[] = {
      {"a body over 32 MiB", "/packs/huge.glb", false, "model download exceeds the 32 MB limit"},
      {"the hub failing", "/broken.glb", false, "model download failed (HTTP 500)"},
      {"a folder where the cached file is, downloaded past", "/packs/box.glb", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = cache->cache_file(url(c.path));
    if (c.folder_at_cache_file) {
      ASSERT_EQ(fs::make_dirs(fs::join(file, "inside")), Error::Ok);
    }
    auto load = start(c.path, 20000);
    ASSERT_TRUE(spin([&] { return load->done; }));
    EXPECT_EQ(load->result.error, c.error);
    EXPECT_EQ(bool(load->result.asset), !*c.error);
    EXPECT_EQ(requests_for(c.path), 1u);
    EXPECT_EQ(fs::is_dir(file), c.folder_at_cache_file) << "no file is written for a failed load";
  }
}

TEST_F(CacheLoads, ARequestWaitingForASlotTakesTheAssetALoadOfTheSameAddressFinished) {
  // Two held downloads and the first load of the box take the three slots;
  // the second load of the box waits.
  auto a = start("/slow-a.glb", 60000), b = start("/slow-b.glb", 60000);
  auto first = start("/packs/box.glb", 60000);
  auto second = start("/packs/box.glb", 60000);
  ASSERT_FALSE(first->done || second->done);
  ASSERT_TRUE(spin([&] { return first->done; }));
  ASSERT_TRUE(first->result.asset) << first->result.error;
  ASSERT_TRUE(spin([&] { return second->done; }));
  EXPECT_EQ(second->result.asset, first->result.asset) << second->result.error;
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
  EXPECT_FALSE(a->done || b->done) << "the slow two still hold their slots";
}
