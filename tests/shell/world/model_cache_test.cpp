// The model cache against a real test hub: slots, cancellation, sharing.
#include "shell/world/model_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/file_io.h"
#include "engine/assets/sha256.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "tests/support/gltf_fixture.h"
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
    const std::string packs = fs::join(t.user_dir(), "packs");
    ASSERT_EQ(fs::make_dirs(packs), Error::Ok);
    ASSERT_EQ(fs::write_file(fs::join(packs, "box.glb"), GltfFixture::box(kLo, kHi).glb()), Error::Ok);
    hub.set_static_root(packs);
    hub.set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> { return std::nullopt; });
    cache = t.tree().root()->make_child<ModelCache>();
  }
  struct Load {
    bool done = false;
    ModelCache::Result result;
  };
  std::shared_ptr<Load> start(const std::string& path, std::int64_t ms, std::function<bool()> valid = [] { return true; }) {
    auto load = std::make_shared<Load>();
    const std::string url = hub.http_base() + path;
    const std::int64_t deadline = t.tree().now_ms() + ms;
    t.tree().spawn(nullptr, task_from([this, load, url, deadline, valid]() -> Task<> {
      load->result = co_await cache->get_model(url, deadline, valid);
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
  ModelCache* cache = nullptr;
};

}  // namespace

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
  EXPECT_EQ(d->result.asset->triangle_count(), 12);

  // While it is held, the same address is answered from memory.
  auto again = start("/packs/box.glb", 5000);
  t.tree().step(0);
  ASSERT_TRUE(again->done);
  EXPECT_EQ(again->result.asset, d->result.asset);
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
  EXPECT_EQ(cache->cached_count(), 1);
}

TEST_F(CacheLoads, AValidityTestTurningFalseCancelsTheDownloadAtOnce) {
  auto wanted = std::make_shared<bool>(true);
  auto load = start("/slow.glb", 10000, [wanted] { return *wanted; });
  ASSERT_TRUE(spin([&] { return requests_for("/slow.glb") == 1; }));
  EXPECT_NE(cache->find_child("ModelDownload"), nullptr);
  *wanted = false;
  t.tree().step(0);
  ASSERT_TRUE(load->done);
  EXPECT_EQ(load->result.error, ModelCache::CANCELLED);
  EXPECT_EQ(cache->find_child("ModelDownload"), nullptr);  // the request went with it
}

TEST_F(CacheLoads, DownloadsAreKeptOnDiskAndABrokenCacheFileIsReplaced) {
  const std::string url = hub.http_base() + "/packs/box.glb";
  const std::string file = cache->cache_file(url);
  EXPECT_EQ(file, fs::join(fs::join(t.user_dir(), "models"), sha256_of_url(url) + ".glb"));
  auto first = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return first->done; }));
  ASSERT_TRUE(first->result.asset) << first->result.error;
  EXPECT_EQ(fs::read_file(file), GltfFixture::box(kLo, kHi).glb());
  first.reset();
  t.tree().step(1100);  // the sweep drops the unused asset
  EXPECT_EQ(cache->cached_count(), 0);

  // A damaged file fails, is deleted, and the same request downloads again.
  ASSERT_EQ(fs::write_file(file, "damaged"), Error::Ok);
  auto second = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return second->done; }));
  ASSERT_TRUE(second->result.asset) << second->result.error;
  EXPECT_EQ(requests_for("/packs/box.glb"), 2u);
  EXPECT_EQ(fs::read_file(file), GltfFixture::box(kLo, kHi).glb());
}

TEST_F(CacheLoads, ACacheFolderThatCannotBeMadeStillGivesTheAsset) {
  ASSERT_EQ(fs::write_file(fs::join(t.user_dir(), "models"), "a file where the folder should be"), Error::Ok);
  auto load = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return load->done; }));
  ASSERT_TRUE(load->result.asset) << load->result.error;
  load.reset();
  t.tree().step(1100);
  auto again = start("/packs/box.glb", 5000);
  ASSERT_TRUE(spin([&] { return again->done; }));
  EXPECT_TRUE(again->result.asset);
  EXPECT_EQ(requests_for("/packs/box.glb"), 2u);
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
