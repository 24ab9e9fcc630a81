#pragma once

// The interaction profiles the test runtime knows, with every input path
// each offers, as the OpenXR registry lists them: a binding the registry
// does not list is one a real runtime would refuse, so a wrong path in our
// action map fails here as it would on a headset.

#include <map>
#include <string>
#include <vector>

namespace orv::xrtest {

// Profile path -> the full input paths it offers
// ("/user/hand/left/input/squeeze/value"). A 2D input is listed as itself
// and as its "/x" and "/y" components.
std::map<std::string, std::vector<std::string>> default_interaction_profiles();

// The instance extension a profile needs enabled, or "" for a core profile.
std::string profile_extension(const std::string& profile);

}  // namespace orv::xrtest
