/*
 * Turns noise into grey images slice by slice. A 2D image is one slice sampled with 2D noise,
 * while a volume samples 3D noise at each depth and, with mipmaps, builds its smaller levels by
 * repeated averaging, handing all levels to the texture in one list, finest first.
 */
#include "engine/render/noise_texture.h"

#include <algorithm>

namespace orv {

namespace {

float value_at(const Noise& noise, Vec3 p, Vec3 period, bool tileable, bool volume) {
  const float n = volume ? (tileable ? noise.sample_tiled(p, period) : noise.sample(p))
                         : (tileable ? noise.sample_tiled(Vec2(p), Vec2(period)) : noise.sample(Vec2(p)));
  // Maps -1 to 0 and 0 to 0.5; the clamp catches noise that strays outside -1..1.
  return std::clamp((n + 1.0f) * 0.5f, 0.0f, 1.0f);
}

Image slice(const Noise& noise, Vec3i size, int z, const NoiseImageOptions& o, bool volume) {
  Image img(size.x, size.y, o.format);
  // The period equals the size in pixels, so a tileable result repeats exactly at the image's
  // edge.
  const Vec3 period(size);
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x) {
      const float v = value_at(noise, Vec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f), period, o.tileable, volume);
      (void)img.set_pixel(x, y, Color(v, v, v, 1.0f));  // inside the image
    }
  return img;
}

// The next level of a volume: each texel the mean of the 2 x 2 x 2 below it
// (fewer where a side is already 1).
std::vector<Image> halve(const std::vector<Image>& level, ImageFormat format) {
  const int w = level[0].width(), h = level[0].height(), d = int(level.size());
  // Halving rounds down but stops at 1: 5 x 4 x 1 becomes 2 x 2 x 1.
  const int nw = std::max(1, w / 2), nh = std::max(1, h / 2), nd = std::max(1, d / 2);
  std::vector<Image> out;
  for (int z = 0; z < nd; ++z) {
    Image img(nw, nh, format);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x) {
        Vec4 sum(0.0f);
        int n = 0;
        for (int dz = 0; dz < (d > 1 ? 2 : 1); ++dz)
          for (int dy = 0; dy < (h > 1 ? 2 : 1); ++dy)
            for (int dx = 0; dx < (w > 1 ? 2 : 1); ++dx) {
              const Color c = level[std::size_t(2 * z + dz)].get_pixel(2 * x + dx, 2 * y + dy);
              sum += Vec4(c.r, c.g, c.b, c.a);
              ++n;
            }
        // Dividing by the number of texels actually read keeps the brightness: 8 in a full block,
        // 4 when one side is already 1.
        sum /= float(n);
        (void)img.set_pixel(x, y, Color(sum.x, sum.y, sum.z, sum.w));  // inside the image
      }
    out.push_back(std::move(img));
  }
  return out;
}

}  // namespace

Image noise_image(const Noise& noise, int width, int height, const NoiseImageOptions& options) {
  if (width < 1 || height < 1) return Image();
  Image img = slice(noise, Vec3i(width, height, 1), 0, options, false);
  if (options.mipmaps) (void)img.generate_mipmaps();  // the image is not empty
  return img;
}

Error noise_texture_3d(const Noise& noise, Vec3i size, const NoiseImageOptions& options, std::shared_ptr<Texture3D>& out) {
  out.reset();
  if (size.x < 1 || size.y < 1 || size.z < 1) return Error::InvalidParameter;
  std::vector<Image> level;
  for (int z = 0; z < size.z; ++z) level.push_back(slice(noise, size, z, options, true));
  std::vector<Image> slices = level;
  if (options.mipmaps)
    while (level[0].width() > 1 || level[0].height() > 1 || level.size() > 1) {
      level = halve(level, options.format);
      // Levels follow one another without gaps: 4 x 2 x 2 gives 2 slices, then one of 2 x 1 and
      // one of 1 x 1, four in all.
      slices.insert(slices.end(), level.begin(), level.end());
    }
  return Texture3D::create(options.format, size.x, size.y, size.z, options.mipmaps, std::move(slices), out);
}

}  // namespace orv
