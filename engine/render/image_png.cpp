// PNG pictures through libpng. Its headers stay in this file.
//
// libpng reports a fatal error by jumping to the buffer set in read_png, the
// one function that holds it. Between that setjmp and any jump there are
// only libpng's C frames, our C-style callbacks and noexcept calls on
// PixelRows, so no destructor is ever skipped.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "engine/render/detail/image_decoders.h"

namespace orv::detail {

namespace {

// Ancillary chunks (text, profiles) are read into memory whole; none that
// we keep needs more.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// The bytes libpng reads from, and the message of the error that stopped it.
struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
  char message[160];
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->message, sizeof src->message, "%s", message ? message : "?");
  png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, which is dropped) are not printed.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->size - src->at) png_error(png, "the file ends early");
  std::memcpy(out, src->data + src->at, length);
  src->at += length;
}

// The transforms that narrow any PNG to 8-bit grey, RGB or RGBA (grey with
// alpha widens to RGBA, which has a format); the channels that come out.
int set_transforms(png_structp png, png_infop info, bool rgba) {
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    alpha = true;
  }
  const bool grey = (type & PNG_COLOR_MASK_COLOR) == 0;
  if (grey && (alpha || rgba)) png_set_gray_to_rgb(png);
  if (rgba && !alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  if (rgba || alpha) return 4;
  return grey ? 1 : 3;
}

bool read_png(std::string_view bytes, bool rgba, PixelRows& rows) {
  PngSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    rows.fail("libpng could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    rows.fail(src.message);
    return false;
  }
  png_set_read_fn(png, &src, on_read);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);  // reads up to the image data, takes no row memory

  const std::int64_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int channels = set_transforms(png, info, rgba);
  if (!rows.start(width, height, channels)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(width) * std::size_t(channels))
    png_error(png, "unexpected row layout");
  // An interlaced file fills each row over several passes.
  for (int pass = 0; pass < passes; ++pass)
    for (std::int64_t y = 0; y < height; ++y) png_read_row(png, rows.row(y), nullptr);
  // What follows the image data (text, the end chunk) is not read: the
  // picture is whole.
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

Error decode_png(std::string_view bytes, bool rgba, Image& out) {
  PixelRows rows;
  const bool decoded = read_png(bytes, rgba, rows);
  return rows.finish(decoded, out);
}

}  // namespace orv::detail
