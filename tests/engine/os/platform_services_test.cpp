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
  perms->permission_result.connect([&](const std::string& p, bool ok) { answers.emplace_back(p, ok); });
  EXPECT_FALSE(perms->granted("android.permission.RECORD_AUDIO"));
  perms->request("android.permission.RECORD_AUDIO");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(std::string("android.permission.RECORD_AUDIO"), true));
  EXPECT_TRUE(perms->granted("android.permission.RECORD_AUDIO"));
  EXPECT_FALSE(perms->granted("android.permission.HAND_TRACKING"));
}
