#pragma once

#include <memory>

#include "engine/core/error.h"
#include "engine/math/noise.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"

namespace orv {

struct NoiseImageOptions {
  // Repeat over the image's own size, so a texture of it tiles seamlessly.
  bool tileable = false;
  ImageFormat format = ImageFormat::L8;  // one-channel formats keep the value as grey
  bool mipmaps = false;
};

// Noise as pixels: (value + 1) / 2, so 0..1. Pixel (x, y) of slice z reads
// the noise at (x + 0.5, y + 0.5, z + 0.5): the noise's frequency counts
// cells per pixel. Empty for a size below 1.
Image noise_image(const Noise& noise, int width, int height, const NoiseImageOptions& options = {});
// A volume of width x height x depth read the same way (tileable on all
// three axes when asked); with mipmaps each level averages 2 x 2 x 2 texels
// of the one before. InvalidParameter for a size below 1.
Error noise_texture_3d(const Noise& noise, Vec3i size, const NoiseImageOptions& options, std::shared_ptr<Texture3D>& out);

}  // namespace orv
