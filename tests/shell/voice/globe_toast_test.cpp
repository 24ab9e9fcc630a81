// Toasts while the voice globe is busy: a line of the hub's work goes onto
// the globe; anything else waits for it instead of being lost.
#include <gtest/gtest.h>

#include "engine/scene/text_label.h"
#include "shell/ui/status_pill.h"
#include "tests/shell/voice/voice_rig.h"

using namespace orv;
using orv::shell::VoiceGlobe;
using orv::test::VoiceRig;

namespace {

TEST(GlobeToasts, AToastWhileTheGlobeListensWaitsUntilItIsIdle) {
  VoiceRig rig({.xr = true});
  ASSERT_TRUE(rig.toggle_talk());
  ASSERT_EQ(rig.globe->state(), VoiceGlobe::State::Listening);
  rig.scene->toast("Web panel failed: timeout", 8.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr) << "not over the listening globe's line";
  ASSERT_TRUE(rig.scene->held_toast());
  EXPECT_EQ(rig.globe->_pill()->text(), "Listening\u2026") << "the listening line stays";
  rig.voice->cancel();
  ASSERT_TRUE(rig.globe->idle());
  ASSERT_NE(rig.scene->current_toast(), nullptr) << "the failure reaches the wearer";
  EXPECT_EQ(rig.scene->current_toast()->text(), "Web panel failed: timeout");
  EXPECT_FALSE(rig.scene->held_toast());
  rig.frames(int(7900 / 10.0), 10.0);
  EXPECT_NE(rig.scene->current_toast(), nullptr) << "for its full time";
  rig.frames(20, 10.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
}

TEST(GlobeToasts, WhileTheGlobeWorksAToastBecomesItsLineAndAFinishingGlobeHoldsIt) {
  VoiceRig rig({.xr = true});
  rig.globe->work(rig.camera->global_transform(), "Working on it\u2026");
  rig.scene->toast("Placing the ring", 3.0);
  EXPECT_EQ(rig.globe->_pill()->text(), "Placing the ring");
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
  rig.globe->finish("Done", 1.0);
  rig.scene->toast("Nothing to undo.", 3.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
  ASSERT_TRUE(rig.frames_until([&] { return rig.globe->idle(); }, 300, 10.0));
  ASSERT_NE(rig.scene->current_toast(), nullptr);
  EXPECT_EQ(rig.scene->current_toast()->text(), "Nothing to undo.");
}

TEST(GlobeToasts, AGlobeWithoutALineDoesNotHoldTheToastBack) {
  VoiceRig rig({.xr = true});
  rig.globe->listen(rig.camera->global_transform(), std::nullopt, "");
  ASSERT_EQ(rig.globe->state(), VoiceGlobe::State::Listening);
  rig.scene->toast("Room saved", 3.0);
  ASSERT_NE(rig.scene->current_toast(), nullptr);
  EXPECT_EQ(rig.scene->current_toast()->text(), "Room saved");
}

TEST(GlobeToasts, AFinalCaptionInXrIsAFourSecondToastOnTheIdleGlobe) {
  VoiceRig rig({.xr = true});
  rig.transcribe_as("");
  ASSERT_TRUE(rig.toggle_talk());
  ASSERT_TRUE(rig.toggle_talk());  // nothing recorded yet
  EXPECT_TRUE(rig.globe->idle());
  ASSERT_NE(rig.scene->current_toast(), nullptr);
  EXPECT_EQ(rig.scene->current_toast()->text(), "No speech heard");
  rig.frames(int(3900 / 10.0), 10.0);
  EXPECT_NE(rig.scene->current_toast(), nullptr);
  rig.frames(20, 10.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
}

}  // namespace
