/*
 * Keeps texture pixels on the CPU, reads them back by coordinate, measures textures against a
 * renderer's limits and caches those loaded from files. The create functions check every image
 * before an object exists, so the samplers can index without checking again. Sampling of 2D
 * images, array layers and cube faces meets in sample_image, while a volume calls sample_level
 * slice by slice. Loaded files become textures through from_compressed or from_image.
 */
#include "engine/render/texture.h"

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/core/log.h"

namespace orv {

std::shared_ptr<Texture2D> Texture2D::from_image(Image image) {
  if (image.is_empty()) return nullptr;
  auto t = std::make_shared<Texture2D>();
  t->image_ = std::move(image);
  return t;
}

// Decoding comes before the blocks are moved away, and the empty check here means from_image
// cannot answer null when t is used.
std::shared_ptr<Texture2D> Texture2D::from_compressed(CompressedImage blocks) {
  Image decoded;
  if (blocks.decompress(decoded) != Error::Ok || decoded.is_empty()) return nullptr;
  auto t = from_image(std::move(decoded));
  t->compressed_ = std::make_shared<const CompressedImage>(std::move(blocks));
  return t;
}

// The comparison with the old image and blocks has to run before either is replaced. However many
// properties differ, the version rises by one; with none differing and no blocks held, it stays.
Error Texture2D::set_image(Image image) {
  if (image.is_empty()) return Error::InvalidParameter;
  // Storage for blocks does not take pixels: a backend must make it anew.
  if (image.size() != image_.size() || image.format() != image_.format() ||
      image.has_mipmaps() != image_.has_mipmaps() || compressed_)
    ++layout_version_;
  compressed_.reset();
  image_ = std::move(image);
  changed();
  return Error::Ok;
}

Error Texture2D::update(Image image) {
  if (image.is_empty() || image.size() != image_.size() || image.format() != image_.format() ||
      image.has_mipmaps() != image_.has_mipmaps()) {
    log::warn("Texture2D: an update must keep the size, format and mipmaps (%dx%d %s)", image.width(), image.height(),
              format_name(image.format()));
    return Error::InvalidParameter;
  }
  // The blocks still hold the old pixels, so they go, and the version moves even though size and
  // format match.
  if (compressed_) {
    compressed_.reset();
    ++layout_version_;
  }
  image_ = std::move(image);
  changed();
  return Error::Ok;
}

namespace {
struct Size3 {
  int w, h, d;
};
// Rounds down but keeps each side at 1 or more: 5 x 3 x 1 becomes 2 x 1 x 1.
Size3 half(Size3 s) { return {std::max(1, s.w / 2), std::max(1, s.h / 2), std::max(1, s.d / 2)}; }
// Counts levels until all three sides are 1, so the longest side decides: 8 x 4 x 2 has 4 levels,
// ending 4 x 2 x 1, 2 x 1 x 1, 1 x 1 x 1.
int levels_of(Size3 s) {
  int n = 1;
  while (s.w > 1 || s.h > 1 || s.d > 1) s = half(s), ++n;
  return n;
}
}  // namespace

Error Texture3D::create(ImageFormat format, int width, int height, int depth, bool mipmaps, std::vector<Image> slices,
                        std::shared_ptr<Texture3D>& out) {
  // Cleared first, so a failed call leaves the caller with null and not an earlier texture.
  out.reset();
  if (width < 1 || height < 1 || depth < 1) return Error::InvalidParameter;
  Size3 s{width, height, depth};
  const int levels = mipmaps ? levels_of(s) : 1;
  std::size_t expected = 0;
  // Depth halves along with the other sides: a 4 x 4 x 4 volume with mipmaps needs 4 + 2 + 1 = 7
  // slices.
  for (int l = 0; l < levels; ++l, s = half(s)) expected += std::size_t(s.d);
  if (slices.size() != expected) {
    log::warn("Texture3D: %zu slices given, %zu needed", slices.size(), expected);
    return Error::InvalidParameter;
  }
  // The counting loop has halved s, so the walk over the slices starts again from the base size.
  s = {width, height, depth};
  // Runs on across levels without a reset, matching the flat order of the slices.
  std::size_t i = 0;
  for (int l = 0; l < levels; ++l, s = half(s))
    for (int z = 0; z < s.d; ++z, ++i) {
      const Image& img = slices[i];
      if (img.format() != format || img.width() != s.w || img.height() != s.h || img.has_mipmaps()) {
        log::warn("Texture3D: slice %zu does not have the format and size of level %d", i, l);
        return Error::InvalidParameter;
      }
    }
  auto t = std::make_shared<Texture3D>();
  t->width_ = width, t->height_ = height, t->depth_ = depth;
  t->format_ = format;
  t->mipmaps_ = mipmaps;
  t->slices_ = std::move(slices);
  out = std::move(t);
  return Error::Ok;
}

int Texture3D::level_count() const { return mipmaps_ ? levels_of({width_, height_, depth_}) : 1; }

// The pointers lead into slices_, so they last no longer than the texture. A level out of range
// gives an empty list.
std::vector<const Image*> Texture3D::level(int level) const {
  std::vector<const Image*> out;
  if (level < 0 || level >= level_count()) return out;
  Size3 s{width_, height_, depth_};
  std::size_t first = 0;
  // Skips the slices of the larger levels: in a 4 x 4 x 4 volume level 1 starts at slice 4 and
  // yields slices 4 and 5.
  for (int l = 0; l < level; ++l, s = half(s)) first += std::size_t(s.d);
  for (int z = 0; z < s.d; ++z) out.push_back(&slices_[first + z]);
  return out;
}

const Image& Texture2DArray::layer(int i) const {
  // Static, so the returned reference stays valid after the call.
  static const Image kNone;
  return i >= 0 && i < layer_count() ? layers_[std::size_t(i)] : kNone;
}

Error Texture2DArray::create(std::vector<Image> layers, std::shared_ptr<Texture2DArray>& out) {
  out.reset();
  // Only the first layer is tested for being empty; the size comparison below holds the others to
  // it.
  if (layers.empty() || layers[0].is_empty()) return Error::InvalidParameter;
  for (const Image& l : layers)
    if (l.size() != layers[0].size() || l.format() != layers[0].format() || l.has_mipmaps() != layers[0].has_mipmaps()) {
      log::warn("Texture2DArray: layers differ in size, format or mipmaps");
      return Error::InvalidParameter;
    }
  auto t = std::make_shared<Texture2DArray>();
  t->layers_ = std::move(layers);
  out = std::move(t);
  return Error::Ok;
}

// ---- Reading on the CPU ------------------------------------------------------

namespace {

// In C++ the remainder keeps the sign of i, hence the added n: with n = 4, -1 becomes 3 when
// repeating and 0 when clamping. n must be at least 1.
int wrap_texel(int i, int n, bool repeat) { return repeat ? ((i % n) + n) % n : std::clamp(i, 0, n - 1); }

Vec4 texel(const Image& img, int level, int x, int y) {
  const Color c = img.get_level_pixel(level, x, y);
  return Vec4(c.r, c.g, c.b, c.a);
}

Vec4 sample_level(const Image& img, int level, Vec2 uv, const SampleOptions& o) {
  const Vec2i size = img.mipmap_size(level);
  // Shifts by half a texel so that whole numbers fall on texel centres. On a side of 4, u = 0.5
  // gives 1.5: nearest takes texel 2, linear mixes texels 1 and 2 equally.
  const Vec2 p = uv * Vec2(size) - Vec2(0.5f);
  if (o.filter == SampleFilter::Nearest) {
    const int x = wrap_texel(int(std::floor(p.x + 0.5f)), size.x, o.repeat);
    const int y = wrap_texel(int(std::floor(p.y + 0.5f)), size.y, o.repeat);
    return texel(img, level, x, y);
  }
  // Floor, not truncation, keeps the weights within 0 to 1 left of the first centre: -0.3 gives
  // texel -1 with weight 0.7 for texel 0, and wrap_texel then brings -1 into range.
  const Vec2 f = glm::floor(p);
  const Vec2 t = p - f;
  const int x0 = int(f.x), y0 = int(f.y);
  auto at = [&](int dx, int dy) {
    return texel(img, level, wrap_texel(x0 + dx, size.x, o.repeat), wrap_texel(y0 + dy, size.y, o.repeat));
  };
  return glm::mix(glm::mix(at(0, 0), at(1, 0), t.x), glm::mix(at(0, 1), at(1, 1), t.x), t.y);
}

Color to_color(const Vec4& v) { return Color(v.x, v.y, v.z, v.w); }

// The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
int clamp_level(const Image& img, int level) { return std::clamp(level, 0, std::max(0, img.mipmap_count() - 1)); }

}  // namespace

Color sample_image(const Image& image, Vec2 uv, const SampleOptions& options) {
  if (image.is_empty()) return Color(0, 0, 0, 0);
  return to_color(sample_level(image, clamp_level(image, options.level), uv, options));
}

Color Texture2DArray::sample(Vec2 uv, float layer, const SampleOptions& options) const {
  if (layers_.empty()) return Color(0, 0, 0, 0);
  // Layers are picked, not blended, even with linear filtering: 1.4 reads layer 1 and 1.5 reads
  // layer 2.
  const int i = std::clamp(int(std::floor(layer + 0.5f)), 0, layer_count() - 1);
  return sample_image(layers_[std::size_t(i)], uv, options);
}

Color Texture3D::sample(Vec3 uvw, const SampleOptions& options) const {
  const int lvl = std::clamp(options.level, 0, level_count() - 1);
  const std::vector<const Image*> slices = level(lvl);
  // Empty when the volume holds no slices, as in an object not filled by create; wrap_texel below
  // needs d above 0.
  if (slices.empty()) return Color(0, 0, 0, 0);
  const int d = int(slices.size());
  SampleOptions in_slice = options;
  in_slice.level = 0;
  // Each slice is already the image of one level and has no chain, so it is read at level 0. The
  // slice index repeats or clamps by the same rule as texels.
  auto slice = [&](int z) { return sample_level(*slices[std::size_t(wrap_texel(z, d, options.repeat))], 0, Vec2(uvw), in_slice); };
  // The half-texel shift again, along the depth: w = 0.5 in 4 slices gives 1.5, an equal mix of
  // slices 1 and 2.
  const float p = uvw.z * float(d) - 0.5f;
  if (options.filter == SampleFilter::Nearest) return to_color(slice(int(std::floor(p + 0.5f))));
  const float f = std::floor(p);
  return to_color(glm::mix(slice(int(f)), slice(int(f) + 1), p - f));
}

Error TextureCube::create(std::array<Image, 6> faces, std::shared_ptr<TextureCube>& out) {
  out.reset();
  // The loop also compares face 0 with itself, which is how an empty or oblong first face is
  // caught.
  const Image& first = faces[0];
  for (const Image& f : faces)
    if (f.is_empty() || f.width() != f.height() || f.size() != first.size() || f.format() != first.format() ||
        f.has_mipmaps() != first.has_mipmaps()) {
      log::warn("TextureCube: faces must be square and alike in size, format and mipmaps");
      return Error::InvalidParameter;
    }
  auto t = std::make_shared<TextureCube>();
  t->faces_ = std::move(faces);
  out = std::move(t);
  return Error::Ok;
}

Color TextureCube::sample(const Vec3& d, const SampleOptions& options) const {
  // The face of the largest component; (sc, tc) across it and ma its axis,
  // as GPUs choose them.
  const Vec3 a = glm::abs(d);
  CubeFace face;
  float sc, tc, ma;
  // Ties go to x, then y: (1, 1, 0) reads the positive x face.
  if (a.x >= a.y && a.x >= a.z) {
    face = d.x >= 0 ? CubeFace::PositiveX : CubeFace::NegativeX;
    // Dividing by ma later brings sc and tc into -1 to 1. Direction (2, 1, 0) has ma = 2, sc = 0
    // and tc = -1, which lands at uv (0.5, 0.25).
    sc = d.x >= 0 ? -d.z : d.z, tc = -d.y, ma = a.x;
  } else if (a.y >= a.z) {
    face = d.y >= 0 ? CubeFace::PositiveY : CubeFace::NegativeY;
    sc = d.x, tc = d.y >= 0 ? d.z : -d.z, ma = a.y;
  } else {
    face = d.z >= 0 ? CubeFace::PositiveZ : CubeFace::NegativeZ;
    sc = d.z >= 0 ? d.x : -d.x, tc = -d.y, ma = a.z;
  }
  // The zero direction picks no face and would divide by zero below.
  if (ma <= 0.0f) return Color(0, 0, 0, 0);
  SampleOptions o = options;
  // Linear filtering at a border reuses the face's own edge texels and does not blend with the
  // neighbouring face.
  o.repeat = false;
  return sample_image(faces_[std::size_t(face)], Vec2(0.5f * (sc / ma + 1.0f), 0.5f * (tc / ma + 1.0f)), o);
}

// ---- Limits --------------------------------------------------------------------

namespace {

// A limit of 0 or less lets any value through. The text reads, for instance, "a 2D texture of 8192
// x 64: width 8192 is above the 4096 this renderer takes".
std::optional<std::string> side_error(const char* what, const char* side, int value, int limit) {
  if (limit <= 0 || value <= limit) return std::nullopt;
  return std::string(what) + " " + side + " " + std::to_string(value) + " is above the " + std::to_string(limit) +
         " this renderer takes";
}

}  // namespace

std::optional<std::string> texture_size_error(TextureKind kind, Vec3i s, const TextureLimits& l) {
  const std::string dims = std::to_string(s.x) + " x " + std::to_string(s.y);
  // Returns the earliest failure in the order listed, so a texture too large in several directions
  // is reported by its width.
  auto first = [](std::initializer_list<std::optional<std::string>> checks) -> std::optional<std::string> {
    for (const auto& c : checks)
      if (c) return c;
    return std::nullopt;
  };
  switch (kind) {
    case TextureKind::Texture2D:
    case TextureKind::Viewport: {
      const std::string what = "a 2D texture of " + dims + ":";
      return first({side_error(what.c_str(), "width", s.x, l.max_size_2d), side_error(what.c_str(), "height", s.y, l.max_size_2d)});
    }
    case TextureKind::Texture2DArray: {
      const std::string what = "a texture array of " + std::to_string(s.z) + " layers of " + dims + ":";
      return first({side_error(what.c_str(), "width", s.x, l.max_size_2d), side_error(what.c_str(), "height", s.y, l.max_size_2d),
                    side_error(what.c_str(), "layer count", s.z, l.max_layers)});
    }
    case TextureKind::Texture3D: {
      const std::string what = "a 3D texture of " + dims + " x " + std::to_string(s.z) + ":";
      return first({side_error(what.c_str(), "width", s.x, l.max_size_3d), side_error(what.c_str(), "height", s.y, l.max_size_3d),
                    side_error(what.c_str(), "depth", s.z, l.max_size_3d)});
    }
    case TextureKind::Cube: {
      const std::string what = "a cube map of " + dims + " faces:";
      return side_error(what.c_str(), "side", std::max(s.x, s.y), l.max_size_cube);
    }
  }
  return std::nullopt;
}

std::optional<std::string> texture_size_error(const Texture& t, const TextureLimits& limits) {
  int z = 1;
  // kind() decides the cast, so a class answering Texture3D or Texture2DArray must be that very
  // class.
  if (t.kind() == TextureKind::Texture3D) z = static_cast<const Texture3D&>(t).depth();
  if (t.kind() == TextureKind::Texture2DArray) z = static_cast<const Texture2DArray&>(t).layer_count();
  return texture_size_error(t.kind(), Vec3i(t.width(), t.height(), z), limits);
}

// ---- Cache ---------------------------------------------------------------------

namespace {

// The larger side sets the length, since the smaller one stays at 1: 256 x 64 needs 9 levels.
int full_chain(int width, int height) {
  int largest = std::max({width, height, 1}), levels = 1;
  while (largest > 1) largest /= 2, ++levels;
  return levels;
}

// A BC7 file whose blocks can go to the renderer as they are: the chain it
// holds is the one asked for (a compressed chain cannot be extended by the
// renderer). Null for any other file, which is decoded the usual way.
std::shared_ptr<Texture2D> as_blocks(std::string_view bytes, bool mipmaps) {
  CompressedImage blocks;
  if (parse_dds(bytes, blocks) != Error::Ok) return nullptr;
  const bool whole = int(blocks.levels.size()) == full_chain(blocks.width, blocks.height);
  // Without mipmaps just a single-level file qualifies; one with a chain is decoded by the caller,
  // which can then drop the extra levels.
  if (mipmaps ? !whole : blocks.levels.size() != 1) return nullptr;
  return Texture2D::from_compressed(std::move(blocks));
}

}  // namespace

// Textures are keyed by the path as given plus the mipmap flag, so both variants can exist side by
// side. Misses are keyed by path alone and so block both.
std::shared_ptr<Texture2D> TextureCache::load(const std::string& path, bool mipmaps) {
  if (is_missing(path)) return nullptr;
  if (auto it = textures_.find({path, mipmaps}); it != textures_.end()) return it->second;
  const std::string full = root_.empty() || (!path.empty() && path.front() == '/') ? path : fs::join(root_, path);
  std::string bytes;
  Error e = fs::read_file(full, bytes);
  if (e == Error::Ok) {
    // Null here is not a failure: the same bytes go on to Image::decode.
    if (auto blocks = as_blocks(bytes, mipmaps)) {
      blocks->set_path(path);
      textures_[{path, mipmaps}] = blocks;
      return blocks;
    }
  }
  Image image;
  if (e == Error::Ok) e = Image::decode(bytes, image);
  if (e != Error::Ok) {
    log::warn("TextureCache: \"%s\" cannot be loaded; it is not tried again", log::escape(path).c_str());
    missing_[path] = e;
    return nullptr;
  }
  if (mipmaps && !image.has_mipmaps()) (void)image.generate_mipmaps();  // a decoded image is not empty
  // A file may bring its own chain; the entry without mipmaps must hold the base level alone.
  if (!mipmaps) image.clear_mipmaps();
  auto texture = Texture2D::from_image(std::move(image));
  texture->set_path(path);
  // The cache shares ownership, so the texture lives on until forget or clear, and later loads
  // with this key get the same object, including any pixels changed since.
  textures_[{path, mipmaps}] = texture;
  return texture;
}

// Takes the path spelled as it was for load. Holders of the old texture keep it; the next load
// reads the file again and makes a new object.
void TextureCache::forget(const std::string& path) {
  missing_.erase(path);
  textures_.erase({path, false});
  textures_.erase({path, true});
}

void TextureCache::clear() {
  missing_.clear();
  textures_.clear();
}

}  // namespace orv
