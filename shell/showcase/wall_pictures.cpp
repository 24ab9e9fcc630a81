/*
 * Fetches the wall's tile pictures and puts them on the cards, using a memory cache shared through
 * the scene tree and a disk cache behind it. Each `step` starts at most one tile's request and
 * finishes at most one queued picture. A cached picture is shown first and then checked with the
 * server by its etag, so a 304 keeps it and a 200 replaces it. Downloaded bodies wait in `queue_`
 * until they are decoded, bound to their card and written to disk. Advert phone pictures are
 * decoded on the job pool, the others on the calling thread.
 */
#include "shell/showcase/wall_pictures.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/assets/image_header.h"
#include "engine/assets/sha256.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/net/http_request.h"
#include "engine/render/texture.h"
#include "shell/core/link.h"
#include "shell/showcase/wall_card.h"
#include "shell/showcase/wall_mosaic.h"

namespace orv::shell {

// ---- The memory cache -------------------------------------------------------------------------

WallTextures& WallTextures::of(SceneTree& tree) {
  if (auto* t = tree.service<WallTextures>()) return *t;
  return *tree.add_service(std::make_unique<WallTextures>());
}

// The pointer leads into the cache itself, so copy what is needed before the next `bind`, which
// may drop the entry.
const WallTextures::Entry* WallTextures::find(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

// A new entry replaces the one with the same key and goes to the back. The front is dropped when
// full, so age counts from binding; a lookup does not renew it.
void WallTextures::bind(Entry entry) {
  std::erase_if(entries_, [&](const Entry& e) { return e.key == entry.key; });
  entries_.push_back(std::move(entry));
  while (entries_.size() > CAPACITY) entries_.pop_front();
}

// ---- Files and decoding ---------------------------------------------------------------------------

namespace wall_image {

// The newline keeps the two parts apart, so "ab" with "c" and "a" with "bc" give different keys. A
// new version gives a new key and misses the old picture.
std::string cache_key(std::string_view url, std::string_view version) {
  std::string key(url);
  key += '\n';
  key += version;
  return key;
}

// Hashing turns any URL into a fixed-length name without path separators.
std::string cache_name(std::string_view key) { return sha256::hex(key); }

// Layout: the etag length in four bytes, lowest first, then the etag, then the picture. A 34-byte
// etag is written as 22 00 00 00 in hex, and the picture starts at byte 38.
std::string cache_bytes(std::string_view etag, std::string_view bytes) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(etag.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out += etag;
  out += bytes;
  return out;
}

std::optional<CacheFile> parse_cache(std::string_view file) {
  if (file.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])) << (8 * i);
  // The sum is done in 64 bits so a huge length cannot wrap round and pass the size check.
  if (n > MAX_ETAG || 4ull + n > file.size()) return std::nullopt;
  return CacheFile{std::string(file.substr(4, n)), std::string(file.substr(4 + n))};
}

void prune(const std::string& dir, std::uint64_t limit) {
  std::vector<fs::DirEntry> files;
  std::uint64_t total = 0;
  for (fs::DirEntry& e : fs::dir_entries(dir)) {
    if (e.is_dir) continue;
    total += e.size;
    files.push_back(std::move(e));
  }
  // Oldest files go first, with the name breaking ties for a stable order. With a limit of 100 and
  // files of 50, 40 and 30 from oldest to newest, removing the first leaves 70 and the loop stops.
  std::sort(files.begin(), files.end(), [](const fs::DirEntry& a, const fs::DirEntry& b) {
    return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.name < b.name;
  });
  for (const fs::DirEntry& e : files) {
    if (total <= limit) break;
    // A file that cannot be removed still counts toward the total, so the next oldest is tried.
    if (fs::remove(fs::join(dir, e.name)) == Error::Ok) total -= e.size;
  }
}

namespace {

// Reads one byte per channel, alpha included, so it fits only the 8-bit formats that `fit_capture`
// lets through.
bool white(const Image& image, int x, int y) {
  const int bpp = bytes_per_pixel(image.format());
  const std::uint8_t* p = image.data().data() + (static_cast<std::size_t>(y) * image.width() + x) * bpp;
  for (int c = 0; c < bpp; ++c)
    if (p[c] != 255) return false;
  return true;
}

}  // namespace

// Cuts off a white margin to the right of and below a picture. Its extent is read from the top row
// and left column, so a white top left corner rules the cut out. In a 1000 by 1000 image, content
// of 800 by 700 is cut out, while content 810 wide leaves the image as it is.
bool fit_capture(Image& image) {
  if (image.format() != ImageFormat::RGB8 && image.format() != ImageFormat::RGBA8) return false;
  const int w = image.width(), h = image.height();
  if (w <= 0 || h <= 0 || white(image, 0, 0)) return false;
  int ex = w, ey = h;
  while (ex > 0 && white(image, ex - 1, 0)) --ex;
  while (ey > 0 && white(image, 0, ey - 1)) --ey;
  if (ex > 0.8 * w || ey > 0.8 * h) return false;
  // Checks the whole margin: right of `ex` in the upper rows, the full width below `ey`. One pixel
  // that is not white means content would be lost, so nothing is cut.
  for (int y = 0; y < h; ++y)
    for (int x = (y < ey ? ex : 0); x < w; ++x)
      if (!white(image, x, y)) return false;
  image = image.get_region(0, 0, ex, ey);
  return true;
}

std::optional<Image> decode(std::string_view bytes, bool phone) {
  // The size is read from the header first, so an oversized picture is refused before its pixels
  // are decoded.
  const Vec2i size = ImageHeader::dimensions(bytes, "png");
  if (size.x <= 0 || size.y <= 0 || std::max(size.x, size.y) > MAX_SIDE) return std::nullopt;
  if (static_cast<std::int64_t>(size.x) * size.y > MAX_PIXELS) return std::nullopt;
  Image image;
  if (Image::decode(bytes, image) != Error::Ok || image.width() <= 0) return std::nullopt;
  if (!phone) (void)fit_capture(image);
  const int limit = phone ? MAX_PHONE_SIDE : MAX_TEXTURE_SIDE;
  const int longer = std::max(image.width(), image.height());
  if (longer > limit) {
    // Scales both sides by one factor and keeps each at least 1: with a limit of 1024, a 4096 by 1
    // image becomes 1024 by 1, not 1024 by 0.
    const double k = double(limit) / longer;
    const int w = std::max(1, static_cast<int>(std::lround(image.width() * k)));
    const int h = std::max(1, static_cast<int>(std::lround(image.height() * k)));
    if (image.resize(w, h, Interpolation::Lanczos) != Error::Ok) return std::nullopt;
  }
  // Converted before the mipmaps are made, so the chain is built in the final format.
  if (phone && image.format() == ImageFormat::RGB8) (void)image.convert(ImageFormat::RGBA8);
  (void)image.generate_mipmaps();
  return image;
}

}  // namespace wall_image

// ---- One wall's pictures ------------------------------------------------------------------------

namespace {

std::string trimmed(std::string s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool ad_flavour(const WallMosaic& wall) { return wall.tree() && wall.tree()->os().has_feature("pcvr_ad"); }

}  // namespace

WallPictures::WallPictures(WallMosaic& wall) : wall_(wall) {}

// The requests are children of the wall and their handlers hold `this`, so those still alive are
// cancelled here.
WallPictures::~WallPictures() {
  for (auto& r : requests_)
    if (HttpRequest* req = r.get()) req->cancel();
}

std::size_t WallPictures::textured_count() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < wall_.tile_count(); ++i)
    if (wall_.tile(i)->textured()) ++n;
  return n;
}

int WallPictures::in_flight() const {
  int n = 0;
  for (const auto& r : requests_)
    if (r && r->busy()) ++n;
  return n;
}

void WallPictures::step() {
  if (wall_.closing()) return;
  // The index moves on even if `request` skips the tile, so each tile is asked for once.
  if (next_ < wall_.manifest().size()) request(next_++);
  upload_next();
}

// Only waits for the workers; binding the results still takes calls to `step`.
void WallPictures::wait_for_decodes() {
  SceneTree* tree = wall_.tree();
  if (!tree) return;
  for (Decoded& d : queue_)
    if (d.job) JobPool::of(*tree).wait(*d.job);
}

// No job means the caller decodes the picture itself. The worker gets its own copy of the bytes
// and touches neither the card nor the queue.
std::optional<Job<std::shared_ptr<Image>>> WallPictures::phone_job(WallCard* card, const std::string& bytes) {
  if (!ad_flavour(wall_) || !card->phone()) return std::nullopt;
  ++worker_decodes_;
  return JobPool::of(*wall_.tree()).submit<std::shared_ptr<Image>>(
      "wall phone decode", [bytes](const CancelFlag&) -> std::shared_ptr<Image> {
        auto image = wall_image::decode(bytes, true);
        return image ? std::make_shared<Image>(std::move(*image)) : nullptr;
      });
}

void WallPictures::request(std::size_t index) {
  const WallTile& tile = wall_.manifest()[index];
  WallCard* card = wall_.tile(index);
  if (!card || !tile.image.starts_with(wall_image::PATH_PREFIX)) return;
  SceneTree& tree = *wall_.tree();
  const Link* link = tree.singleton<Link>();
  const std::string url = Link::asset_url(tile.image, link ? link->hub_url() : "");
  const std::string key = wall_image::cache_key(url, tile.version);
  const std::string path =
      fs::join(fs::join(tree.paths().user_dir(), wall_image::CACHE_DIR), wall_image::cache_name(key));
  std::string etag;
  // A memory hit skips the disk but still goes on to `fetch`, where its etag lets the server
  // answer that nothing changed.
  if (const WallTextures::Entry* hit = WallTextures::of(tree).find(key)) {
    card->set_texture(hit->texture, hit->pixels);
    etag = hit->etag;
  } else if (const auto file = fs::read_file(path)) {
    const auto cached = wall_image::parse_cache(*file);
    if (!cached) {
      // A file whose lengths do not add up is no picture of ours.
      (void)fs::remove(path);
    } else if (auto job = phone_job(card, cached->bytes)) {
      // The URL marks this entry as coming from disk: `upload_next` starts the fetch once the
      // decode has ended and it is known whether the etag may be sent.
      queue_.push_back(Decoded{card, key, cached->etag, cached->bytes, path, std::move(job), url});
      return;
    } else if (auto image = wall_image::decode(cached->bytes, card->phone())) {
      bind(card, key, cached->etag, std::move(*image));
      // Set only after a good decode. Sending the etag of an unreadable picture could bring a 304
      // and leave the tile bare.
      etag = cached->etag;
    }
  }
  fetch(card, key, url, path, etag);
}

void WallPictures::fetch(WallCard* card, std::string key, std::string url, std::string path, std::string etag) {
  auto* req = wall_.make_child<HttpRequest>("WallPicture");
  req->set_timeout_ms(wall_image::TIMEOUT_MS);
  req->set_body_size_limit(wall_image::MAX_BYTES);
  std::vector<std::string> headers;
  if (!etag.empty()) headers.push_back("If-None-Match: " + etag);
  req->completed.connect(req, [this, card, key, path, req](const HttpResponse& response) {
    downloaded(card, key, path, req, response);
  });
  // A request that cannot start is not retried; the card keeps any cached picture it already
  // shows.
  if (req->request(url, headers) != Error::Ok) {
    req->queue_free();
    return;
  }
  requests_.push_back(Ref<HttpRequest>(req));
}

void WallPictures::downloaded(WallCard* card, std::string key, std::string path, HttpRequest* request,
                              const HttpResponse& response) {
  std::erase_if(requests_, [request](const Ref<HttpRequest>& r) { return !r || r.get() == request; });
  // Freed through the queue because this runs inside the request's own `completed` signal.
  request->queue_free();
  if (wall_.closing()) return;
  // A 304 is good only if the card has a picture to keep; otherwise it is handled as a failure
  // below.
  if (response.transferred() && response.status == 304 && card->textured()) {
    count_ready();
    return;
  }
  if (!response.transferred() || response.status != 200) {
    if (ad_flavour(wall_))
      log::line("ORVANE_AD_WALL", "image_failed=%s result=%d status=%d", card->key().c_str(),
                static_cast<int>(response.result), response.status);
    return;
  }
  const std::string etag = trimmed(response.header("etag").value_or(""));
  // The empty URL marks a fresh download, which `upload_next` writes to disk instead of fetching
  // again.
  queue_.push_back(Decoded{card, std::move(key), etag, response.body, std::move(path), phone_job(card, response.body), ""});
}

void WallPictures::upload_next() {
  if (queue_.empty()) return;
  Decoded& front = queue_.front();
  std::optional<Image> picture;
  if (front.job) {
    // Only the front is looked at, so an unfinished job holds back the entries behind it and
    // pictures appear in queue order.
    if (!front.job->done()) return;
    if (const auto& result = front.job->result()) picture = *result;
  }
  Decoded d = std::move(front);
  queue_.pop_front();
  if (!d.job) picture = wall_image::decode(d.bytes, d.card->phone());
  const bool decoded = picture.has_value();
  if (picture) bind(d.card, d.key, d.etag, std::move(*picture));
  // A picture from disk is not counted yet; its fetch does that. If it failed to decode, the empty
  // etag asks for the full body. A download that fails to decode is neither stored nor counted.
  if (!d.url.empty()) {
    fetch(d.card, d.key, d.url, d.path, decoded ? d.etag : "");
  } else if (decoded) {
    write_cache(d.path, d.etag, d.bytes);
    count_ready();
  }
}

void WallPictures::bind(WallCard* card, const std::string& key, const std::string& etag, Image picture) {
  // The size must be read before the image is moved into the texture.
  const Vec2 pixels(static_cast<float>(picture.width()), static_cast<float>(picture.height()));
  std::shared_ptr<Texture> texture = Texture2D::from_image(std::move(picture));
  WallTextures::of(*wall_.tree()).bind(WallTextures::Entry{key, texture, pixels, etag});
  card->set_texture(std::move(texture), pixels);
}

// Failures are only logged, since the picture is already on its card. Pruning follows the write so
// the new file counts toward the limit.
void WallPictures::write_cache(const std::string& path, const std::string& etag, const std::string& bytes) {
  const std::string dir = fs::parent_dir(path);
  if (fs::make_dirs(dir) != Error::Ok) {
    log::warn("Could not keep a wall picture: %s cannot be made.", log::escape(dir).c_str());
    return;
  }
  std::string why;
  if (fs::write_atomic(path, wall_image::cache_bytes(etag, bytes), ".tmp", why) != Error::Ok) {
    log::warn("Could not keep a wall picture: %s.", log::escape(why).c_str());
    return;
  }
  wall_image::prune(dir, wall_image::CACHE_LIMIT);
}

void WallPictures::count_ready() {
  ++ready_;
  // Logged once, when the last tile is counted; a single failed tile keeps the line from
  // appearing.
  if (ready_ == static_cast<int>(wall_.tile_count()) && ad_flavour(wall_))
    log::line("ORVANE_AD_WALL", "images_ready=%d", ready_);
}

}  // namespace orv::shell
