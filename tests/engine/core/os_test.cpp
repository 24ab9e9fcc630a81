/*
 * Builds Os objects from hand-written argument arrays and checks what they report about arguments,
 * features, environment and movie recording, then checks the ASCII case-insensitive comparison.
 * Setters change the Os under test, so later expectations read the state that earlier lines left.
 */
#include <gtest/gtest.h>

#include "engine/core/os.h"
#include "engine/core/text.h"

using namespace orv;

TEST(Os, ArgumentsFeaturesAndEnvironmentOverrides) {
  const char* argv[] = {"orvane-reality", "--headless", "--", "--pcvr"};
  Os os = Os::from_build(4, argv);
  // The program name and the bare -- are dropped, while what follows the -- is kept: four entries
  // become two.
  EXPECT_EQ(os.user_args(), (std::vector<std::string>{"--headless", "--pcvr"}));
  EXPECT_TRUE(os.has_arg("--pcvr"));
  EXPECT_FALSE(os.has_arg("--cef-web"));
  EXPECT_TRUE(os.has_feature("linux") || os.has_feature("android"));
  os.set_feature("pcvr_ad", true);
  EXPECT_TRUE(os.has_feature("pcvr_ad"));
  os.set_feature("pcvr_ad", false);
  EXPECT_FALSE(os.has_feature("pcvr_ad"));

  EXPECT_TRUE(os.env("PATH").has_value());
  os.set_env("PATH", std::nullopt);  // hidden for this tree only
  EXPECT_FALSE(os.env("PATH").has_value());
  os.set_env("ORVANE_SPLAT_MUTE", "1");
  EXPECT_EQ(os.env_or("ORVANE_SPLAT_MUTE", "0"), "1");
  EXPECT_EQ(os.env_or("ORVANE_NOT_SET_ANYWHERE", "fallback"), "fallback");
}

TEST(Os, AMovieIsRecordedOnlyWhenItsFileIsNamed) {
  const char* with[] = {"orvane-reality", "--write-movie", "/tmp/run.avi", "--headless"};
  EXPECT_EQ(Os::from_build(4, with).movie_file(), "/tmp/run.avi");
  EXPECT_TRUE(Os::from_build(4, with).records_movie());
  // The option comes last, so no file name follows it and recording stays off.
  const char* dangling[] = {"orvane-reality", "--write-movie"};
  EXPECT_FALSE(Os::from_build(2, dangling).records_movie());
  const char* without[] = {"orvane-reality", "--headless"};
  Os os = Os::from_build(2, without);
  EXPECT_FALSE(os.records_movie());
  os.set_movie_file("/tmp/set.avi");
  EXPECT_TRUE(os.records_movie());
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_TRUE(orv::text::iequals_ascii("Content-Length", "content-length"));
  EXPECT_TRUE(orv::text::iequals_ascii("", ""));
  // A comparison that stopped at the shorter length would call these equal.
  EXPECT_FALSE(orv::text::iequals_ascii("Host", "Hos"));
  EXPECT_FALSE(orv::text::iequals_ascii("Host", "Hosu"));
  // Bytes outside A-Z fold to nothing: '@' and '`' sit next to the letters.
  EXPECT_FALSE(orv::text::iequals_ascii("@", "`"));
  // These bytes differ by 0x20, as 'A' and 'a' do, so folding that bit without a range check would
  // match them.
  EXPECT_FALSE(orv::text::iequals_ascii("\xc4", "\xe4"));
}
