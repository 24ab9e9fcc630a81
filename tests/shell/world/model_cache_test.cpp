// The model cache against a real test hub: slots, cancellation, sharing.
#include "shell/world/model_cache.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/assets/sha256.h"
#include "engine/core/scene_tree.h"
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
  EXPECT_EQ(d->result.asset->scene->triangle_count(), 12);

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
