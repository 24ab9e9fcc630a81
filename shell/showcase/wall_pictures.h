#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/job_pool.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"

namespace orv {
class HttpRequest;
struct HttpResponse;
class Texture;
}  // namespace orv

namespace orv::shell {

class WallCard;
class WallMosaic;

// The pictures of every wall of a run, kept in memory in binding order: a
// bind moves its key to the end, and past CAPACITY the least recently
// bound goes (a memory hit alone moves nothing).
class WallTextures : public TreeService {
 public:
  static constexpr std::size_t CAPACITY = 24;
  struct Entry {
    std::string key;
    std::shared_ptr<Texture> texture;
    Vec2 pixels{0.0f};
    std::string etag;
  };
  static WallTextures& of(SceneTree& tree);
  const Entry* find(std::string_view key) const;
  void bind(Entry entry);
  const std::deque<Entry>& entries() const { return entries_; }

 private:
  std::deque<Entry> entries_;
};

// The disk cache and the decoding of wall pictures.
namespace wall_image {

inline constexpr const char* PATH_PREFIX = "/packs/orvane-wall/";
inline constexpr const char* CACHE_DIR = "orvane-wall-cache";
inline constexpr std::int64_t TIMEOUT_MS = 6000;
inline constexpr std::int64_t MAX_BYTES = 20000000;
inline constexpr int MAX_SIDE = 8192;
inline constexpr int MAX_TEXTURE_SIDE = 1536;
inline constexpr int MAX_PHONE_SIDE = 2532;
// Larger pictures are refused before they are decoded.
inline constexpr std::int64_t MAX_PIXELS = 32000000;
// A stored ETag longer than this marks a damaged cache file.
inline constexpr std::uint32_t MAX_ETAG = 1024;
// The cache folder is pruned to this size after each write, oldest first.
inline constexpr std::uint64_t CACHE_LIMIT = 128ull * 1024 * 1024;

// The picture's address, a line feed and the tile's version.
std::string cache_key(std::string_view url, std::string_view version);
// The cache file's name: the key's SHA-256 in lower-case hexadecimal.
std::string cache_name(std::string_view key);

struct CacheFile {
  std::string etag;
  std::string bytes;
};
// N (32-bit little-endian), the ETag's N bytes, then the picture's bytes.
std::string cache_bytes(std::string_view etag, std::string_view bytes);
// None when N does not fit (4 + N beyond the file) or exceeds MAX_ETAG.
std::optional<CacheFile> parse_cache(std::string_view file);
// Removes the oldest files of the folder until it holds at most `limit` bytes.
void prune(const std::string& dir, std::uint64_t limit);

// Cuts a screen capture out of its white canvas: only when the top-left
// pixel is not pure white and both white margins take at least a fifth.
// True when it trimmed.
bool fit_capture(Image& image);
// A PNG as a picture for a tile: checked header, white margin trimmed
// (not for phone tiles), longest side limited, mipmaps; none when refused.
std::optional<Image> decode(std::string_view bytes, bool phone);

}  // namespace wall_image

// One wall's pictures: a request per tile, one tile per frame, at most one
// decoded picture applied per frame, each revalidated with its ETag.
class WallPictures {
 public:
  explicit WallPictures(WallMosaic& wall);
  ~WallPictures();

  // The frame's work: the next tile's request, then one decoded picture.
  void step();
  // Blocks until the queue's decode tasks have run.
  void wait_for_decodes();
  // Pictures confirmed (304) or newly decoded from the hub.
  int ready() const { return ready_; }
  std::size_t textured_count() const;
  // Requests still in flight.
  int in_flight() const;
  // Pictures handed to worker tasks to decode (phone tiles of the advert flavour).
  int worker_decodes() const { return worker_decodes_; }

 private:
  struct Decoded {
    WallCard* card = nullptr;
    std::string key;
    std::string etag;
    std::string bytes;
    std::string path;
    std::optional<Job<std::shared_ptr<Image>>> job;
    std::string url;
  };
  void request(std::size_t index);
  void fetch(WallCard* card, std::string key, std::string url, std::string path, std::string etag);
  void downloaded(WallCard* card, std::string key, std::string path, HttpRequest* request,
                  const HttpResponse& response);
  void upload_next();
  void bind(WallCard* card, const std::string& key, const std::string& etag, Image picture);
  void write_cache(const std::string& path, const std::string& etag, const std::string& bytes);
  void count_ready();
  std::optional<Job<std::shared_ptr<Image>>> phone_job(WallCard* card, const std::string& bytes);

  WallMosaic& wall_;
  std::size_t next_ = 0;
  std::deque<Decoded> queue_;
  std::vector<Ref<HttpRequest>> requests_;
  int ready_ = 0;
  int worker_decodes_ = 0;
};

}  // namespace orv::shell
