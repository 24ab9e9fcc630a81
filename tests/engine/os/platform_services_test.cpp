// Platform services of the process and their stand-ins.
#include <gtest/gtest.h>

#include <vector>

#include "engine/os/platform_services.h"

using namespace orv;

TEST(GrantingPermissions, EveryRequestIsGrantedAtOnceAndKept) {
  SceneTree tree;
  PlatformServices::of(tree).set_permissions(std::make_unique<GrantingPermissions>());
  PermissionService* perms = PlatformServices::of(tree).permissions();
  ASSERT_NE(perms, nullptr);
  std::vector<std::pair<std::string, bool>> answers;
  // The listener is connected before the request because the answer is delivered inside request():
  // the size is checked straight after it, with no step of the tree.
  perms->permission_result.connect([&](const std::string& p, bool ok) { answers.emplace_back(p, ok); });
  EXPECT_FALSE(perms->granted("android.permission.RECORD_AUDIO"));
  perms->request("android.permission.RECORD_AUDIO");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(std::string("android.permission.RECORD_AUDIO"), true));
  EXPECT_TRUE(perms->granted("android.permission.RECORD_AUDIO"));
  EXPECT_FALSE(perms->granted("android.permission.HAND_TRACKING"));
}

TEST(GrantingPermissions, WhatTheWearerSettledBeforehandIsHeldFromTheStartOrRefusedWhenAsked) {
  // A preset of true is held without asking, a preset of false is refused when asked, and a name
  // missing from the list, such as HAND_TRACKING below, is granted when asked.
  GrantingPermissions perms({{"android.permission.SCENE_UNDERSTANDING_FINE", true},
                             {"android.permission.RECORD_AUDIO", false}});
  std::vector<std::pair<std::string, bool>> answers;
  perms.permission_result.connect([&](const std::string& p, bool ok) { answers.emplace_back(p, ok); });
  EXPECT_TRUE(perms.granted("android.permission.SCENE_UNDERSTANDING_FINE")) << "never asked, already granted";
  EXPECT_FALSE(perms.granted("android.permission.RECORD_AUDIO"));
  perms.request("android.permission.RECORD_AUDIO");
  perms.request("android.permission.HAND_TRACKING");
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"android.permission.RECORD_AUDIO", false},
                                                                {"android.permission.HAND_TRACKING", true}}));
  EXPECT_FALSE(perms.granted("android.permission.RECORD_AUDIO")) << "a refusal is not remembered as a grant";
  EXPECT_TRUE(perms.granted("android.permission.HAND_TRACKING"));
}

TEST(SimulatedSystemKeyboard, OpensWhenShownClosesWhenHiddenOrByTheWearerAndKeepsItsSelectionInTheText) {
  SceneTree tree;
  EXPECT_EQ(PlatformServices::of(tree).system_keyboard(), nullptr) << "none unless installed";
  PlatformServices::of(tree).set_system_keyboard(std::make_unique<SimulatedSystemKeyboard>());
  auto* keys = dynamic_cast<SimulatedSystemKeyboard*>(PlatformServices::of(tree).system_keyboard());
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->height(), 0);
  // The selection is counted in characters. The text has four, the last of them two bytes long, so
  // the requested end of 9 is cut to 4 and not to 5.
  keys->show("caf\xC3\xA9", -1, 0, 9);
  EXPECT_EQ(keys->height(), SimulatedSystemKeyboard::OPEN_HEIGHT);
  EXPECT_EQ(keys->last_shown().text, "caf\xC3\xA9");
  EXPECT_EQ(keys->last_shown().max_length, -1);
  EXPECT_EQ(keys->last_shown().selection_from, 0);
  EXPECT_EQ(keys->last_shown().selection_to, 4) << "four characters, five bytes";
  keys->hide();
  EXPECT_EQ(keys->height(), 0);
  // Both ends are out of order here: 5 lies past the two characters and is cut to 2, and the end
  // of 1, which lies before that start, comes out as 2 too, giving an empty selection.
  keys->show("ab", 10, 5, 1);
  EXPECT_EQ(keys->last_shown().selection_from, 2);
  EXPECT_EQ(keys->last_shown().selection_to, 2);
  keys->close_by_wearer();
  EXPECT_EQ(keys->height(), 0);
  // Counts calls to show(); neither hide() nor the wearer's closing resets it.
  EXPECT_EQ(keys->times_shown(), 2);
}
