/*
 * Each body ignores its arguments and touches no member, so `_shown`, `_wanted` and `_variant`
 * keep what they held; the one call with an effect is close_animated, which runs its callback
 * before it returns.
 */
#include "shell/showcase/sites_showcase.h"

namespace orv::shell {

bool SitesShowcase::asset_paths_valid(const Record&) { return false; }

bool SitesShowcase::is_prewarmed(const SceneTree&) { return false; }

Node* SitesShowcase::prewarm_cache(Node*, bool) { return nullptr; }

std::string SitesShowcase::_plant_path(std::string_view) { return {}; }

bool SitesShowcase::claim_hand(Hand, const Vec3&, const Vec3&) { return false; }

void SitesShowcase::release_hand(Hand, bool) {}

void SitesShowcase::swipe(Hand, const Vec3&, bool, const Vec3&, std::int64_t) {}

void SitesShowcase::close_animated(const std::function<void()>& done) {
  // Calling an empty std::function throws, so a caller that wants no notice may pass one.
  if (done) done();
}

void SitesShowcase::setup(const Record&, const Transform3D&, const Vec3&) {}

void SitesShowcase::select_site(int) {}

void SitesShowcase::select_variant(std::string_view) {}

void SitesShowcase::step(int) {}

void SitesShowcase::set_quote_pending(bool) {}

void SitesShowcase::split_for_quote(bool) {}

}  // namespace orv::shell
