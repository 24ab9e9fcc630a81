// JPEG pictures through libjpeg-turbo. Its headers stay in this file.
//
// libjpeg reports a fatal error by calling the error manager's error_exit,
// which must not return: ours jumps back into read_jpeg, the one function
// that holds the jump buffer. Between its setjmp and any jump there are only
// libjpeg's C frames and noexcept calls on PixelRows, so no destructor is
// ever skipped.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "engine/render/detail/image_decoders.h"

namespace orv::detail {

namespace {

// A progressive file may hold any number of scans, and each one costs a pass
// over the whole picture; real encoders write about a dozen.
constexpr int kMaxScans = 256;

struct JpegError {
  jpeg_error_mgr mgr;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  if (!err->message[0]) cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (corrupt data the library steps over) are not printed: the
// picture either decodes or fails as a whole.
void on_message(j_common_ptr, int) {}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
  cinfo->err->error_exit(cinfo);
}

// 255 * 255 scaled back to 255, rounded (x * y / 255).
std::uint8_t mul255(unsigned x, unsigned y) {
  const unsigned t = x * y + 128;
  return std::uint8_t((t + (t >> 8)) >> 8);
}

// A row of CMYK (as libjpeg gives it, inverted when an Adobe marker says so)
// into RGB or RGBA.
void cmyk_row(const std::uint8_t* in, std::uint8_t* out, std::int64_t width, int channels, bool inverted) {
  for (std::int64_t x = 0; x < width; ++x, in += 4, out += channels) {
    const unsigned c = inverted ? in[0] : 255u - in[0], m = inverted ? in[1] : 255u - in[1];
    const unsigned y = inverted ? in[2] : 255u - in[2], k = inverted ? in[3] : 255u - in[3];
    out[0] = mul255(c, k);
    out[1] = mul255(m, k);
    out[2] = mul255(y, k);
    if (channels == 4) out[3] = 255;
  }
}

bool read_jpeg(std::string_view bytes, bool rgba, PixelRows& rows) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = on_message;
  err.message[0] = '\0';
  progress.progress_monitor = on_progress;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    rows.fail(err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  // libjpeg's own working memory (coefficients of a progressive file) under
  // the same budget as the pixels.
  cinfo.mem->max_memory_to_use = long(kMaxImageBytes);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  (void)jpeg_read_header(&cinfo, TRUE);  // a file without a picture fails inside

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool grey = cinfo.num_components == 1;
  const int channels = rgba ? 4 : grey ? 1 : 3;
  cinfo.out_color_space = cmyk ? JCS_CMYK : rgba ? JCS_EXT_RGBA : grey ? JCS_GRAYSCALE : JCS_RGB;
  const std::int64_t width = cinfo.image_width;
  if (!rows.start(width, cinfo.image_height, channels, cmyk ? std::size_t(width) * 4 : 0)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  (void)jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != (cmyk ? 4 : channels)) {
    std::snprintf(err.message, sizeof err.message, "unexpected output layout");
    cinfo.err->error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    JSAMPROW row = cmyk ? rows.scratch() : rows.row(y);
    // A source in memory never suspends, so each call gives a row.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      std::snprintf(err.message, sizeof err.message, "no row came out");
      cinfo.err->error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    if (cmyk) cmyk_row(rows.scratch(), rows.row(y), width, channels, cinfo.saw_Adobe_marker);
  }
  // What follows the last row (markers, trailing bytes) is not read: the
  // picture is whole.
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

Error decode_jpeg(std::string_view bytes, bool rgba, Image& out) {
  PixelRows rows;
  const bool decoded = read_jpeg(bytes, rgba, rows);
  return rows.finish(decoded, out);
}

}  // namespace orv::detail
