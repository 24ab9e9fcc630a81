/*
 * Grades windows by how TV-like they are and picks the one for the wall to frame. `find_tv` drops
 * windows turned away from the head, grades the rest through `tier` and settles ties by area.
 * `tier` compares the address's host with the loaded domains and the title with the loaded word;
 * both sides are lower-cased beforehand, so the comparisons are plain equality.
 */
#include "shell/showcase/wall_tv.h"

#include <cctype>

#include "engine/core/file_io.h"
#include "engine/core/record.h"

namespace orv::shell {

namespace {

// Only ASCII letters are lowered; other bytes pass through unchanged.
std::string lower_trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string out(s.substr(a, b - a));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Dropping the height makes the facing test ignore tilt and eye level. A vertical vector has no
// direction left, which `find_tv` checks for by length.
Vec3 horizontal(Vec3 v) {
  v.y = 0.0f;
  return normalized(v);
}

}  // namespace

TvHosts TvHosts::load(const std::string& package_dir) {
  TvHosts out;
  const auto text = fs::read_file(fs::join(package_dir, FILE));
  if (!text) return out;
  const auto doc = rec::parse(*text);
  if (!doc || !doc->is_object()) return out;
  out.word = lower_trimmed(rec::get_string(*doc, "word"));
  // Entries that are not strings or are empty are skipped. One made of spaces is trimmed to
  // nothing, and `host_matches` refuses it.
  if (const Record* list = rec::find(*doc, "domains"); list && list->is_array())
    for (const Record& d : *list)
      if (d.is_string() && !d.get<std::string>().empty()) out.domains.push_back(lower_trimmed(d.get<std::string>()));
  return out;
}

bool TvHosts::streaming_host(std::string_view host) const {
  for (const std::string& d : domains)
    if (tv::host_matches(host, d)) return true;
  return false;
}

namespace tv {

std::string url_host(std::string_view url) {
  std::string s = lower_trimmed(url);
  if (s.empty() || s == "about:blank") return "";
  // The order of the cuts matters: the path goes before the '@' search because a path may hold
  // '@', and the user part goes before the port because it may hold ':'. So "u:p@h:80/a@b" becomes
  // "u:p@h:80", then "h:80", then "h".
  if (const auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  if (const auto p = s.find_first_of("/?#"); p != std::string::npos) s.erase(p);
  if (const auto p = s.rfind('@'); p != std::string::npos) s.erase(0, p + 1);
  if (const auto p = s.rfind(':'); p != std::string::npos) s.erase(p);
  return s;
}

bool has_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  std::string run;
  // Whole runs are compared, so "Smart-TV" contains "tv" but "tvs" does not.
  auto done = [&] { return run == word; };
  for (char c : text) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      run.push_back(l);
      continue;
    }
    if (done()) return true;
    run.clear();
  }
  // The text may end inside a run, which the loop has not compared yet.
  return done();
}

bool host_matches(std::string_view host, std::string_view domain) {
  if (host.empty() || domain.empty()) return false;
  if (host == domain) return true;
  // The strict size test keeps the index in range, and the dot stops partial names: for the domain
  // "b.tv", "a.b.tv" has '.' at index 1 and matches, while "ab.tv" has 'a' at index 0 and does
  // not.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

TvTier tier(std::string_view url, std::string_view title, const TvHosts& hosts) {
  const std::string host = url_host(url);
  if (hosts.streaming_host(host) || has_word(title, hosts.word)) return TvTier::Streaming;
  if (host.starts_with("tv.") || host.ends_with(".tv") || has_word(title, "tv")) return TvTier::Named;
  return TvTier::None;
}

std::optional<std::size_t> find_tv(const std::vector<TvCandidate>& candidates, const Vec3& head,
                                   const TvHosts& hosts) {
  std::optional<std::size_t> best;
  TvTier best_tier = TvTier::None;
  float best_area = 0.0f;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const TvCandidate& c = candidates[i];
    const Vec3 facing = horizontal(c.pose.basis[2]);
    const Vec3 to_head = horizontal(head - c.pose.origin);
    if (length_squared(facing) == 0.0f || length_squared(to_head) == 0.0f) continue;
    // The dot product of two unit vectors is a cosine, so the head must be within about 75 degrees
    // of the window's facing direction, seen from above.
    if (glm::dot(facing, to_head) <= 0.25f) continue;
    const TvTier t = c.video_window ? TvTier::AdVideo : tier(c.url, c.title, hosts);
    if (t == TvTier::None) continue;
    const float area = c.size.x * c.size.y;
    // Tier comes first, so a small streaming window beats a large one that is only named like a
    // TV. The strict comparisons keep the earlier window on a full tie, and `!best` lets the first
    // match in even with zero area.
    if (!best || t > best_tier || (t == best_tier && area > best_area)) {
      best = i;
      best_tier = t;
      best_area = area;
    }
  }
  return best;
}

}  // namespace tv
}  // namespace orv::shell
