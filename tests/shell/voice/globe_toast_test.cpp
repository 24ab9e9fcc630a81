// Toasts while the voice globe is busy: a line of the hub's work goes onto
// the globe; anything else waits for it instead of being lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene/text_label.h"
#include "shell/widgets/status_pill.h"
#include "tests/shell/voice/voice_rig.h"

using namespace orv;
using orv::shell::VoiceGlobe;
using orv::test::VoiceRig;

namespace {

// The toast's 8 seconds count from the moment it appears, so the time spent behind the listening
// line costs it nothing.
TEST(GlobeToasts, AToastWhileTheGlobeListensWaitsUntilItIsIdle) {
  VoiceRig rig({.xr = true});
  ASSERT_TRUE(rig.toggle_talk());
  ASSERT_EQ(rig.globe->state(), VoiceGlobe::State::Listening);
  rig.scene->toast("Web panel failed: timeout", 8.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr) << "not over the listening globe's line";
  ASSERT_EQ(rig.scene->held_toasts().size(), 1u);
  // The toast must leave the globe's own line alone, because only a working globe takes a toast as
  // its line.
  EXPECT_EQ(rig.globe->_pill()->text(), "Listening\u2026") << "the listening line stays";
  rig.voice->cancel();
  ASSERT_TRUE(rig.globe->idle());
  // The toast is already up as soon as the globe goes idle, with no frame run in between. This is
  // an ASSERT because the next line dereferences the pointer.
  ASSERT_NE(rig.scene->current_toast(), nullptr) << "the failure reaches the wearer";
  EXPECT_EQ(rig.scene->current_toast()->text(), "Web panel failed: timeout");
  EXPECT_TRUE(rig.scene->held_toasts().empty());
  // 790 frames of 10 ms make 7900 ms, just inside the 8 s. The 20 frames further down bring it to
  // 8100 ms, just past the end.
  rig.frames(int(7900 / 10.0), 10.0);
  EXPECT_NE(rig.scene->current_toast(), nullptr) << "for its full time";
  rig.frames(20, 10.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
}

TEST(GlobeToasts, TwoToastsDuringOneListenShowInTurnEachForItsTime) {
  VoiceRig rig({.xr = true});
  ASSERT_TRUE(rig.toggle_talk());
  rig.scene->toast("Web panel failed: timeout", 2.0);
  rig.scene->toast("Could not save room alignment", 3.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
  ASSERT_EQ(rig.scene->held_toasts().size(), 2u);
  rig.voice->cancel();
  ASSERT_TRUE(rig.globe->idle());
  // Gives an empty string when no toast is up, so the checks can compare texts at moments when the
  // pointer is null.
  auto shown = [&] { return rig.scene->current_toast() ? rig.scene->current_toast()->text() : std::string(); };
  EXPECT_EQ(shown(), "Web panel failed: timeout") << "the first one first";
  // The first toast lasts 2 s: 1900 ms here still shows it, and 200 ms more passes its end and
  // brings up the second.
  rig.frames(190, 10.0);
  EXPECT_EQ(shown(), "Web panel failed: timeout") << "for its full time";
  rig.frames(20, 10.0);
  EXPECT_EQ(shown(), "Could not save room alignment") << "then the second";
  EXPECT_TRUE(rig.scene->held_toasts().empty());
  // The second toast started near 2000 ms and lasts 3 s. These frames reach 4900 ms in all, and
  // the next 30 reach 5200 ms, past its end near 5000 ms.
  rig.frames(280, 10.0);
  EXPECT_EQ(shown(), "Could not save room alignment") << "also for its full time";
  rig.frames(30, 10.0);
  EXPECT_EQ(shown(), "");
}

TEST(GlobeToasts, AToastWhileTheWaitingOnesShowQueuesBehindThem) {
  VoiceRig rig({.xr = true});
  ASSERT_TRUE(rig.toggle_talk());
  rig.scene->toast("First", 1.0);
  rig.scene->toast("Second", 1.0);
  rig.voice->cancel();
  ASSERT_NE(rig.scene->current_toast(), nullptr);
  // The globe is idle by now, yet Second still waits, so Third joins the queue. That leaves First
  // showing and two held.
  rig.scene->toast("Third", 1.0);
  auto shown = [&] { return rig.scene->current_toast() ? rig.scene->current_toast()->text() : std::string(); };
  EXPECT_EQ(shown(), "First") << "a later toast does not replace one that waited";
  ASSERT_EQ(rig.scene->held_toasts().size(), 2u);
  std::vector<std::string> seen{shown()};
  // 400 frames of 10 ms are 4 s, enough for three toasts of 1 s one after the other. Stepping one
  // frame at a time keeps a short-lived toast from being missed.
  for (int i = 0; i < 400; ++i) {
    rig.frames(1, 10.0);
    // Notes a text only when it changes and skips moments without a toast, so a gap between two
    // toasts would not upset the expected order.
    if (!shown().empty() && shown() != seen.back()) seen.push_back(shown());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(shown(), "");
  // The queue has run dry, so the ordinary rule is back: Fifth takes the place of Fourth at once
  // instead of waiting for it.
  rig.scene->toast("Fourth", 1.0);
  rig.scene->toast("Fifth", 1.0);
  EXPECT_EQ(shown(), "Fifth") << "with nothing waiting, a toast replaces the previous one again";
}

TEST(GlobeToasts, OnlyTheNewestWaitingToastsAreKept) {
  VoiceRig rig({.xr = true});
  ASSERT_TRUE(rig.toggle_talk());
  // Two more than the queue holds, so exactly the two oldest must go. Toast 3 is then at the front
  // whatever the limit is.
  const std::size_t sent = shell::Scene::MAX_HELD_TOASTS + 2;
  for (std::size_t i = 1; i <= sent; ++i) rig.scene->toast("Toast " + std::to_string(i), 1.0);
  ASSERT_EQ(rig.scene->held_toasts().size(), shell::Scene::MAX_HELD_TOASTS);
  EXPECT_EQ(rig.scene->held_toasts().front().text, "Toast 3");
  EXPECT_EQ(rig.scene->held_toasts().back().text, "Toast " + std::to_string(sent));
}

TEST(GlobeToasts, WhileTheGlobeWorksAToastBecomesItsLineAndAFinishingGlobeHoldsIt) {
  VoiceRig rig({.xr = true});
  rig.globe->work(rig.camera->global_transform(), "Working on it\u2026");
  rig.scene->toast("Placing the ring", 3.0);
  EXPECT_EQ(rig.globe->_pill()->text(), "Placing the ring");
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
  // A finishing globe still shows its closing line but no longer takes toasts as its own, so the
  // next toast is held like one sent during a listen.
  rig.globe->finish("Done", 1.0);
  rig.scene->toast("Nothing to undo.", 3.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
  // At most 300 frames of 10 ms, or 3 s, for the globe to finish and go idle. The held toast must
  // be up by then.
  ASSERT_TRUE(rig.frames_until([&] { return rig.globe->idle(); }, 300, 10.0));
  ASSERT_NE(rig.scene->current_toast(), nullptr);
  EXPECT_EQ(rig.scene->current_toast()->text(), "Nothing to undo.");
}

TEST(GlobeToasts, AGlobeWithoutALineDoesNotHoldTheToastBack) {
  VoiceRig rig({.xr = true});
  // Puts the globe into Listening directly, without starting a talk. The state alone therefore
  // does not decide whether a toast is held.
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
  // The second toggle ends the talk before any sound was fed in, which leads straight to the final
  // caption.
  ASSERT_TRUE(rig.toggle_talk());  // nothing recorded yet
  EXPECT_TRUE(rig.globe->idle());
  ASSERT_NE(rig.scene->current_toast(), nullptr);
  EXPECT_EQ(rig.scene->current_toast()->text(), "No speech heard");
  // 3900 ms is still within the four seconds, and the 200 ms after it pass their end.
  rig.frames(int(3900 / 10.0), 10.0);
  EXPECT_NE(rig.scene->current_toast(), nullptr);
  rig.frames(20, 10.0);
  EXPECT_EQ(rig.scene->current_toast(), nullptr);
}

}  // namespace
