// Which window the apps wall frames as the TV: hosts, words, tiers and the
// search over the windows on show.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/paths.h"
#include "engine/math/basis.h"
#include "shell/showcase/wall_tv.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Reads the list that ships with the package, not a made-up one, so the tier and search cases
// below hold only while the streaming domains they name stay in it.
TvHosts package_hosts() { return TvHosts::load(Paths::from_environment().package_dir()); }

// A window 2 m ahead of a head at the origin, turned `yaw` radians from
// facing it.
TvCandidate window(const char* url, const char* title, Vec2 size = {1.0f, 0.6f}, float yaw = 0.0f) {
  TvCandidate c;
  // At yaw 0 the window's +z points back toward the head, which counts as facing it; a turn of pi
  // radians shows the head its back.
  c.pose = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), Vec3(0, 1.2f, -2.0f));
  c.size = size;
  c.url = url;
  c.title = title;
  return c;
}

}  // namespace

TEST(WallTv, ThePackageListsTenStreamingDomainsAndTheTitleWord) {
  const TvHosts hosts = package_hosts();
  EXPECT_EQ(hosts.domains.size(), 10u);
  // The word is kept in lower case, yet "YouTube" in a title has to match it below, so titles are
  // compared without regard to case.
  EXPECT_EQ(hosts.word, "youtube");
  // A missing list makes nothing stream.
  const std::string empty = fs::make_temp_dir("wall-tv");
  EXPECT_TRUE(TvHosts::load(empty).domains.empty());
  (void)fs::remove_all(empty);
}

TEST(WallTv, HostsAreCutFromTheAddressLikeABrowserWould) {
  struct Case {
    const char* url;
    const char* host;
  };
  // The first row needs trimming, lower-casing and a cut at the path; the second loses the user
  // part and the port; the third has no scheme and still gives a host, while about:blank has a
  // scheme but no host.
  const Case cases[] = {
      {"  HTTPS://WWW.Example.COM/path?q#f ", "www.example.com"},
      {"https://user:pw@media.example.org:8443/x", "media.example.org"},
      {"example.net/watch", "example.net"},
      {"http://host?x=1", "host"},
      {"http://host#frag", "host"},
      {"about:blank", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tv::url_host(c.url), c.host) << c.url;
}

TEST(WallTv, TiersFollowHostsAndWholeWordsOfTheTitle) {
  const TvHosts hosts = package_hosts();
  struct Case {
    const char* name;
    const char* url;
    const char* title;
    TvTier tier;
  };
  // The deep subdomain also ends in .tv, so it shows that Streaming is decided ahead of Named. In
  // the non-ASCII row the two bytes before "tv" are one UTF-8 letter and count as a word boundary,
  // so "tv" stands as a word of its own.
  const Case cases[] = {
      {"a streaming domain", "https://netflix.com/browse", "", TvTier::Streaming},
      {"a subdomain of one", "https://www.youtube.com/watch?v=1", "", TvTier::Streaming},
      {"a deep subdomain", "https://a.b.twitch.tv/", "", TvTier::Streaming},
      {"the suffix without the dot", "https://notyoutube.com/", "", TvTier::None},
      {"the title word", "https://example.org/", "Music - YouTube", TvTier::Streaming},
      {"a host beginning tv.", "https://tv.example.org/", "", TvTier::Named},
      {"a host ending .tv", "https://news.tv/", "", TvTier::Named},
      {"the word tv in the title", "https://example.org/", "my tv", TvTier::Named},
      {"tv between punctuation", "", "Living-room/TV!", TvTier::Named},
      {"tv inside a word", "https://example.org/", "tvshow", TvTier::None},
      {"tv beside a non-ASCII letter", "", "\xc3\xa9tv", TvTier::Named},
      {"an empty host matches nothing", "about:blank", "", TvTier::None},
  };
  for (const Case& c : cases) EXPECT_EQ(tv::tier(c.url, c.title, hosts), c.tier) << c.name;
  EXPECT_FALSE(tv::host_matches("", "youtube.com"));
  EXPECT_TRUE(tv::has_word("a 4k tv", "4k"));
}

TEST(WallTv, TheSearchTakesTheHighestTierThenTheLargestAreaThenTheEarliest) {
  const TvHosts hosts = package_hosts();
  const Vec3 head(0, 1.6f, 0);
  struct Case {
    const char* name;
    std::vector<TvCandidate> windows;
    // Index into `windows`, or nullopt when none of them may be framed.
    std::optional<std::size_t> pick;
  };
  TvCandidate video = window("https://example.org/", "plain");
  video.video_window = true;
  // Area decides only within a tier: 1 x 0.6 = 0.6 loses to 1.2 x 0.7 = 0.84, but the video
  // window's 0.6 beats 3 x 2 = 6. The last two rows put the facing limit between 70 degrees
  // (1.2217 rad), still taken, and 80 degrees (1.3963 rad), refused.
  const Case cases[] = {
      {"no TV among plain pages", {window("https://example.org/", "Docs")}, std::nullopt},
      {"a tier 1 loses to a tier 2", {window("https://tv.example.org/", ""), window("https://hulu.com/", "")}, 1},
      {"two tier 2: the larger", {window("https://hulu.com/", "", {1, 0.6f}), window("https://vimeo.com/", "", {1.2f, 0.7f})}, 1},
      {"equal areas: the earlier", {window("https://hulu.com/", ""), window("https://vimeo.com/", "")}, 0},
      {"the advert video window beats every tier", {window("https://hulu.com/", "", {3, 2}), video}, 1},
      {"seen from behind", {window("https://hulu.com/", "", {1, 0.6f}, 3.1416f)}, std::nullopt},
      {"turned 80 degrees away", {window("https://hulu.com/", "", {1, 0.6f}, 1.3963f)}, std::nullopt},
      {"turned 70 degrees away", {window("https://hulu.com/", "", {1, 0.6f}, 1.2217f)}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tv::find_tv(c.windows, head, hosts), c.pick) << c.name;
}
