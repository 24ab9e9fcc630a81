// File formats of Image: libjpeg-turbo, libpng (image_jpeg.cpp,
// image_png.cpp), libwebp, OpenEXR and our own BC7 reader; stb only writes
// PNG files. OpenEXR's headers stay in this file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include <stb_image_write.h>
#include <webp/decode.h>

#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/detail/image_decoders.h"
#include "engine/render/image.h"
#include "engine/render/image_bc7.h"

namespace orv {

namespace {

enum class Kind { Unknown, Png, Jpeg, Webp, Exr, Dds };

Kind sniff(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.size() >= magic.size() && b.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return Kind::Png;
  if (starts("\xff\xd8\xff")) return Kind::Jpeg;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Kind::Webp;
  if (starts(std::string_view("\x76\x2f\x31\x01", 4))) return Kind::Exr;
  if (starts("DDS ")) return Kind::Dds;
  return Kind::Unknown;
}

// Whether every chunk of a PNG lies within its bytes. stb sizes its buffer
// for the compressed data by the lengths the chunks declare before it sees
// that the bytes are not there, so a small file could make it take
// gigabytes; such a file is refused here first.
bool png_chunks_fit(std::string_view b) {
  std::size_t at = 8;  // after the signature
  while (at + 12 <= b.size()) {
    const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (length > b.size() - at - 12) return false;
    if (b.substr(at + 4, 4) == "IEND") return true;
    at += 12 + std::size_t(length);
  }
  return false;
}

// `rgba`: every file as four channels, converted by the decoder as it writes.
Error decode_png_or_jpeg(Kind kind, std::string_view bytes, Image& out, bool rgba) {
  if (kind == Kind::Png && !png_chunks_fit(bytes)) {
    log::warn("Image: cannot decode: a PNG chunk runs past the end of the file");
    return Error::ParseError;
  }
  return kind == Kind::Png ? detail::decode_png(bytes, rgba, out) : detail::decode_jpeg(bytes, rgba, out);
}

// A size from a header that the budget refuses, reported as the decoders do.
Error refused(const char* why) {
  log::warn("Image: cannot decode: %s", why);
  return Error::ParseError;
}

Error decode_webp(std::string_view bytes, Image& out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(p, bytes.size(), &features) != VP8_STATUS_OK) return Error::ParseError;
  const bool alpha = features.has_alpha != 0;
  if (const char* why = detail::size_refusal(features.width, features.height, alpha ? 4 : 3)) return refused(why);
  int w = 0, h = 0;
  std::uint8_t* px = alpha ? WebPDecodeRGBA(p, bytes.size(), &w, &h) : WebPDecodeRGB(p, bytes.size(), &w, &h);
  if (!px) return Error::ParseError;
  ImageFormat format = alpha ? ImageFormat::RGBA8 : ImageFormat::RGB8;
  std::vector<std::uint8_t> data(px, px + std::size_t(w) * std::size_t(h) * std::size_t(bytes_per_pixel(format)));
  WebPFree(px);
  return Image::from_data(w, h, format, false, std::move(data), out);
}

// OpenEXR reads through a stream; this one reads the bytes in memory and
// throws the library's own exception type at the end of the data, which the
// caller catches.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::string_view bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ + std::uint64_t(n) > bytes_.size()) throw Iex::InputExc("unexpected end of EXR data");
    std::memcpy(c, bytes_.data() + pos_, std::size_t(n));
    pos_ += std::uint64_t(n);
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  std::string_view bytes_;
  std::uint64_t pos_ = 0;
};

Error decode_exr(std::string_view bytes, Image& out) {
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream);
    const Imath::Box2i dw = file.dataWindow();
    const long w = long(dw.max.x) - dw.min.x + 1, h = long(dw.max.y) - dw.min.y + 1;
    // The window comes from the file: it is held to the budget before the
    // pixels are allocated (the library's halves and the image's floats are
    // held at once).
    if (const char* why = detail::size_refusal(w, h, int(sizeof(Imf::Rgba)) + bytes_per_pixel(ImageFormat::RGBA32F)))
      return refused(why);
    Imf::Array2D<Imf::Rgba> pixels(h, w);
    file.setFrameBuffer(&pixels[0][0] - dw.min.x - long(dw.min.y) * w, 1, std::size_t(w));
    file.readPixels(dw.min.y, dw.max.y);
    Image img(int(w), int(h), ImageFormat::RGBA32F);
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) {
        const Imf::Rgba& p = pixels[y][x];
        (void)img.set_pixel(int(x), int(y), Color(float(p.r), float(p.g), float(p.b), float(p.a)));  // inside
      }
    out = std::move(img);
    return Error::Ok;
  } catch (const std::exception& e) {
    log::warn("Image: cannot decode EXR: %s", log::escape(e.what()).c_str());
  } catch (...) {
    log::warn("Image: cannot decode EXR");
  }
  return Error::ParseError;
}

void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

}  // namespace

namespace detail {

const char* size_refusal(std::int64_t width, std::int64_t height, int bytes_per_pixel) {
  if (width < 1 || height < 1) return "the header declares no pixels";
  if (width > kMaxImageSide || height > kMaxImageSide) return "the header declares more than 65536 pixels a side";
  if (width * height > kMaxImageBytes / bytes_per_pixel) return "the header declares more than 2 GiB of pixels";
  return nullptr;
}

bool PixelRows::start(std::int64_t width, std::int64_t height, int channels, std::size_t scratch) noexcept {
  if (const char* why = size_refusal(width, height, channels)) {
    fail(why);
    return false;
  }
  try {
    data_.resize(std::size_t(width) * std::size_t(height) * std::size_t(channels));
    scratch_.resize(scratch);
  } catch (const std::bad_alloc&) {
    fail("no memory for the pixels");
    return false;
  }
  width_ = width;
  height_ = height;
  channels_ = channels;
  return true;
}

void PixelRows::fail(const char* why) noexcept {
  if (!why_[0]) std::snprintf(why_, sizeof why_, "%s", why && why[0] ? why : "?");
}

Error PixelRows::finish(bool decoded, Image& out) {
  out = Image();
  if (!decoded) {
    log::warn("Image: cannot decode: %s", log::escape(why_).c_str());
    return Error::ParseError;
  }
  const ImageFormat format = channels_ == 1 ? ImageFormat::L8 : channels_ == 3 ? ImageFormat::RGB8 : ImageFormat::RGBA8;
  return Image::from_data(int(width_), int(height_), format, false, std::move(data_), out);
}

}  // namespace detail

Error Image::decode(std::string_view bytes, Image& out) {
  out = Image();
  const Kind kind = sniff(bytes);
  switch (kind) {
    case Kind::Png:
    case Kind::Jpeg:
      return decode_png_or_jpeg(kind, bytes, out, false);
    case Kind::Webp:
      return decode_webp(bytes, out);
    case Kind::Exr:
      return decode_exr(bytes, out);
    case Kind::Dds:
      return decode_dds(bytes, out);
    case Kind::Unknown:
      break;
  }
  return bytes.empty() ? Error::ParseError : Error::Unavailable;
}

Error Image::decode_rgba8(std::string_view bytes, Image& out) {
  const Kind kind = sniff(bytes);
  if (kind == Kind::Png || kind == Kind::Jpeg) {
    out = Image();
    return decode_png_or_jpeg(kind, bytes, out, true);
  }
  if (Error e = decode(bytes, out); e != Error::Ok) return e;
  if (out.format() == ImageFormat::RGBA8) return Error::Ok;
  const Error e = out.convert(ImageFormat::RGBA8);
  if (e != Error::Ok) out = Image();
  return e;
}

Error Image::load(const std::string& path, Image& out) {
  out = Image();
  std::string bytes;
  if (Error e = fs::read_file(path, bytes); e != Error::Ok) return e;
  return decode(bytes, out);
}

std::string Image::encode_png() const {
  if (is_empty()) return {};
  Image src = *this;
  src.clear_mipmaps();
  // Float and two-channel formats narrow to what PNG holds; converting a
  // non-empty image cannot fail.
  switch (src.format_) {
    case ImageFormat::R32F:
      (void)src.convert(ImageFormat::L8);
      break;
    case ImageFormat::RG8:
    case ImageFormat::RG32F:
      (void)src.convert(ImageFormat::RGB8);
      break;
    case ImageFormat::RGBA32F:
    case ImageFormat::RGBA16F:
      (void)src.convert(ImageFormat::RGBA8);
      break;
    default:
      break;
  }
  const int comp = bytes_per_pixel(src.format_);
  std::string out;
  if (!stbi_write_png_to_func(append_to_string, &out, src.width_, src.height_, comp, src.data_.data(),
                              src.width_ * comp))
    return {};
  return out;
}

Error Image::save_png(const std::string& path) const {
  std::string bytes = encode_png();
  if (bytes.empty()) return Error::InvalidParameter;
  return fs::write_file(path, bytes);
}

}  // namespace orv
