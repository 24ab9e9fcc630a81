// Face tracks: reading the JSON of a voice clip's facial performance and
// sampling it at a clip time, with the refusals that keep a broken track
// from driving a face.
#include "shell/showcase/creative_studio/arkit_track.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"

namespace orv::shell {
namespace {

// n frames where channel "jawOpen" holds the frame number / 100 and
// "eyeBlinkLeft" 1 - that.
std::string ramp(int n, const std::string& fps_entry) {
  std::string frames;
  for (int i = 0; i < n; ++i) {
    if (i) frames += ",";
    frames += "[" + std::to_string(i / 100.0) + "," + std::to_string(1.0 - i / 100.0) + "]";
  }
  // fps_entry is pasted in as it stands, so it must bring its own trailing comma; an empty one
  // leaves the key out.
  return "{" + fps_entry + R"("channels": ["jawOpen", "eyeBlinkLeft"], "frames": [)" + frames + "]}";
}

TEST(ArkitTrack, WithoutFpsItIsReadAt24FramesASecondAndBlendsNeighbours) {
  const std::optional<ArkitTrack> track = ArkitTrack::parse(ramp(40, ""));
  ASSERT_TRUE(track);
  EXPECT_EQ(track->fps, 24.0);
  // 1.01 s is 24.24 frames: frame 24 blended into 25 by 0.24.
  const ArkitWeights w = track->sample(1.01);
  // Frame 24 holds 0.24 and frame 25 is 0.01 higher, so a blend of 0.24 gives 0.2424.
  EXPECT_NEAR(w.at("jawOpen"), 0.24 + 0.24 * 0.01, 1e-5);
  EXPECT_NEAR(w.at("eyeBlinkLeft"), 1.0 - 0.2424, 1e-5);
  EXPECT_EQ(w.size(), 2u);
}

TEST(ArkitTrack, TheLastFrameHoldsOnePeriodAndOutsideTheTrackIsEmpty) {
  const std::optional<ArkitTrack> track = ArkitTrack::parse(ramp(10, R"("fps": 10,)"));
  ASSERT_TRUE(track);
  struct Case {
    double at;
    std::optional<float> jaw;  // nothing: an empty sample
  };
  // Ten frames at 10 a second cover 0 up to but not including 1.0 s. 0.05 s is halfway between
  // frames 0 and 1, giving 0.005. From 0.9 s there is no later frame to blend with, so 0.09 holds
  // until the end. Times before, at or after the ends, and NaN, give an empty sample rather than a
  // clamped one.
  for (const Case& c : {Case{0.0, 0.0f}, Case{0.05, 0.005f}, Case{0.9, 0.09f}, Case{0.95, 0.09f}, Case{0.999, 0.09f},
                        Case{1.0, std::nullopt}, Case{5.0, std::nullopt}, Case{-0.01, std::nullopt},
                        Case{std::nan(""), std::nullopt}}) {
    const ArkitWeights w = track->sample(c.at);
    if (!c.jaw) {
      EXPECT_TRUE(w.empty()) << c.at;
      continue;
    }
    ASSERT_EQ(w.count("jawOpen"), 1u) << c.at;
    EXPECT_NEAR(w.at("jawOpen"), *c.jaw, 1e-5) << c.at;
  }
}

TEST(ArkitTrack, AFrameShortOfWeightsReadsTheMissingChannelsAsZero) {
  const std::optional<ArkitTrack> track =
      ArkitTrack::parse(R"({"fps": 1, "channels": ["a", "b", "c"], "frames": [[0.5], [1, 1, 1, 9]]})");
  ASSERT_TRUE(track);
  // Rows are brought to the channel count while parsing, so sampling can rely on equal lengths.
  ASSERT_EQ(track->frames[0].size(), 3u);
  ASSERT_EQ(track->frames[1].size(), 3u);  // the extra weight is dropped
  const ArkitWeights w = track->sample(0.5);
  // At 1 frame a second, 0.5 s is midway: "a" is (0.5 + 1) / 2 = 0.75, while "b" and "c" rise from
  // the filled-in 0 to 0.5.
  EXPECT_NEAR(w.at("a"), 0.75f, 1e-6);
  EXPECT_NEAR(w.at("b"), 0.5f, 1e-6);
  EXPECT_NEAR(w.at("c"), 0.5f, 1e-6);
}

TEST(ArkitTrack, BrokenTracksAreRefusedWithWhereAndWhy) {
  struct Case {
    const char* text;
    const char* why;
  };
  // Types are not converted: "24" and true are refused as rates. Positions in the message count
  // from zero. 1e39 is a finite double but beyond the range of a float (about 3.4e38), so it is
  // refused instead of turning into infinity.
  for (const Case& c : {
           Case{R"({"fps": 0, "channels": [], "frames": []})", "fps: not a finite number above 0"},
           Case{R"({"fps": -24})", "fps: not a finite number above 0"},
           Case{R"({"fps": "24"})", "fps: not a finite number above 0"},
           Case{R"({"fps": true})", "fps: not a finite number above 0"},
           Case{R"({"channels": "jawOpen"})", "channels: not a list"},
           Case{R"({"channels": ["jawOpen", 3]})", "channels[1]: not a text"},
           Case{R"({"channels": ["a"], "frames": {"0": [1]}})", "frames: not a list"},
           Case{R"({"channels": ["a"], "frames": [[0.1], 0.2]})", "frames[1]: not a list"},
           Case{R"({"channels": ["a"], "frames": [[0.1], ["x"]]})", "frames[1][0]: not a finite number"},
           Case{R"({"channels": ["a"], "frames": [[1e39]]})", "frames[0][0]: not a finite number"},
           Case{R"([{"channels": []}])", "track: not an object"},
           Case{R"({"channels": [)", "track: not JSON"},
       }) {
    // Declared inside the loop so that a message from the previous case cannot satisfy this one.
    std::string why;
    EXPECT_FALSE(ArkitTrack::parse(c.text, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// A missing key is not an error, unlike one of the wrong type. The has_ flags record which keys
// were present, and sampling a track without frames gives an empty result even at time 0.
TEST(ArkitTrack, MissingKeysReadAsEmptyAndAreRecorded) {
  const std::optional<ArkitTrack> track = ArkitTrack::parse(R"({"fps": 30, "channels": ["jawOpen"]})");
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->has_channels);
  EXPECT_FALSE(track->has_frames);
  EXPECT_TRUE(track->empty());
  EXPECT_TRUE(track->sample(0.0).empty());
  // Even an object with no keys at all parses, so a successful parse does not mean there is
  // anything to play.
  const std::optional<ArkitTrack> bare = ArkitTrack::parse("{}");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_channels);
  EXPECT_TRUE(bare->sample(0.0).empty());
}

TEST(ArkitTrack, FilesLoadSilentlyAbsentOrRefused) {
  const std::string dir = fs::make_temp_dir("orvane-track");
  EXPECT_FALSE(ArkitTrack::load(fs::join(dir, "none_arkit.json")));
  ASSERT_EQ(fs::write_file(fs::join(dir, "bad_arkit.json"), R"({"fps": 0})"), Error::Ok);
  // An absent file and a refused one both come back as an empty optional, so the caller cannot
  // tell them apart from the result.
  EXPECT_FALSE(ArkitTrack::load(fs::join(dir, "bad_arkit.json")));
  ASSERT_EQ(fs::write_file(fs::join(dir, "ok_arkit.json"), ramp(3, "")), Error::Ok);
  const std::optional<ArkitTrack> ok = ArkitTrack::load(fs::join(dir, "ok_arkit.json"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->frames.size(), 3u);
  (void)fs::remove_all(dir);
}

}  // namespace
}  // namespace orv::shell
