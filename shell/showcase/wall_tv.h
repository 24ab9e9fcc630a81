#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"

namespace orv::shell {

// How TV-like a window is: the wall frames the most TV-like window it can
// see. None is no TV at all.
enum class TvTier { None = 0, Named = 1, Streaming = 2, AdVideo = 3 };

// The video-streaming hosts and the title word that make a window tier 2,
// read from the package file FILE once at the edge.
struct TvHosts {
  static constexpr const char* FILE = "showcase/wall_tv_hosts.json";
  std::string word;
  std::vector<std::string> domains;

  // The list in the package folder; empty (nothing streams) when the file is
  // missing or malformed.
  static TvHosts load(const std::string& package_dir);
  // The host is one of the domains or a subdomain of one.
  bool streaming_host(std::string_view host) const;
};

// A window the TV search may pick, as the scene shows it (world pose, +z
// out of its face).
struct TvCandidate {
  Transform3D pose;
  Vec2 size{0.0f};
  bool video_window = false;
  // The page address, or the address it was opened with when that is empty.
  std::string url;
  std::string title;
};

namespace tv {

// The host of an address: lower-cased, scheme, path, query, fragment,
// user information and port dropped; "" for an empty address or "about:blank".
std::string url_host(std::string_view url);
// `word` is one of the runs of ASCII letters and digits of the lower-cased text.
bool has_word(std::string_view text, std::string_view word);
// Equal to the domain, or ending in "." and the domain; an empty host never matches.
bool host_matches(std::string_view host, std::string_view domain);
TvTier tier(std::string_view url, std::string_view title, const TvHosts& hosts);

// The index of the most TV-like candidate facing a head at `head`: highest
// tier, then largest area, then earliest. None when no window is a TV.
std::optional<std::size_t> find_tv(const std::vector<TvCandidate>& candidates, const Vec3& head,
                                   const TvHosts& hosts);

}  // namespace tv
}  // namespace orv::shell
