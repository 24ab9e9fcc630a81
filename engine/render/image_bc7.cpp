/*
 * Unpacks BC7 texture blocks into RGBA8 pixels on the CPU and reads the DDS container that holds
 * them. Control runs from decode_dds through parse_dds, which copies out each level's blocks, to
 * decompress, which has decode_bc7 place the 4 x 4 results of decode_block in an image.
 * decode_block is driven by the mode tables: a single BitReader walks the block once, so the order
 * of the reads is the layout of the format and cannot be changed. The tables are constant and
 * nothing else is shared between calls. Failures come back as an Error with the output left empty.
 */
#include "engine/render/image_bc7.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log.h"

namespace orv {

namespace {

// ---- Tables of the format --------------------------------------------------

// Subset of texel i (x-major) in bit i, for each of the 64 two-subset partitions.
constexpr std::uint16_t kPartition2[64] = {
    0xcccc, 0x8888, 0xeeee, 0xecc8, 0xc880, 0xfeec, 0xfec8, 0xec80,
    0xc800, 0xffec, 0xfe80, 0xe800, 0xffe8, 0xff00, 0xfff0, 0xf000,
    0xf710, 0x008e, 0x7100, 0x08ce, 0x008c, 0x7310, 0x3100, 0x8cce,
    0x088c, 0x3110, 0x6666, 0x366c, 0x17e8, 0x0ff0, 0x718e, 0x399c,
    0xaaaa, 0xf0f0, 0x5a5a, 0x33cc, 0x3c3c, 0x55aa, 0x9696, 0xa55a,
    0x73ce, 0x13c8, 0x324c, 0x3bdc, 0x6996, 0xc33c, 0x9966, 0x0660,
    0x0272, 0x04e4, 0x4e40, 0x2720, 0xc936, 0x936c, 0x39c6, 0x639c,
    0x9336, 0x9cc6, 0x817e, 0xe718, 0xccf0, 0x0fcc, 0x7744, 0xee22,
};

// Subset of texel i in bits 2i..2i+1, for each of the 64 three-subset partitions.
constexpr std::uint32_t kPartition3[64] = {
    0xaa685050, 0x6a5a5040, 0x5a5a4200, 0x5450a0a8, 0xa5a50000, 0xa0a05050,
    0x5555a0a0, 0x5a5a5050, 0xaa550000, 0xaa555500, 0xaaaa5500, 0x90909090,
    0x94949494, 0xa4a4a4a4, 0xa9a59450, 0x2a0a4250, 0xa5945040, 0x0a425054,
    0xa5a5a500, 0x55a0a0a0, 0xa8a85454, 0x6a6a4040, 0xa4a45000, 0x1a1a0500,
    0x0050a4a4, 0xaaa59090, 0x14696914, 0x69691400, 0xa08585a0, 0xaa821414,
    0x50a4a450, 0x6a5a0200, 0xa9a58000, 0x5090a0a8, 0xa8a09050, 0x24242424,
    0x00aa5500, 0x24924924, 0x24499224, 0x50a50a50, 0x500aa550, 0xaaaa4444,
    0x66660000, 0xa5a0a5a0, 0x50a050a0, 0x69286928, 0x44aaaa44, 0x66666600,
    0xaa444444, 0x54a854a8, 0x95809580, 0x96969600, 0xa85454a8, 0x80959580,
    0xaa141414, 0x96960000, 0xaaaa1414, 0xa05050a0, 0xa0a5a5a0, 0x96000000,
    0x40804080, 0xa9a8a9a8, 0xaaaaaa44, 0x2a4a5254,
};

// The anchor texel of the second subset of each two-subset partition.
constexpr std::uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 2, 8, 2, 2, 8, 8, 15, 2, 8, 2, 2, 8, 8, 2, 2,
    15, 15, 6, 8, 2, 8, 15, 15, 2, 8, 2, 2, 2, 15, 15, 6,
    6, 2, 6, 8, 15, 15, 2, 2, 15, 15, 15, 15, 15, 2, 2, 15,
};

// The anchor texels of the second and third subsets of each three-subset partition.
constexpr std::uint8_t kAnchor3Second[64] = {
    3, 3, 15, 15, 8, 3, 15, 15, 8, 8, 6, 6, 6, 5, 3, 3,
    3, 3, 8, 15, 3, 3, 6, 10, 5, 8, 8, 6, 8, 5, 15, 15,
    8, 15, 3, 5, 6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15,
    3, 15, 5, 5, 5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3, 3,
};
constexpr std::uint8_t kAnchor3Third[64] = {
    15, 8, 8, 3, 15, 15, 3, 8, 15, 15, 15, 15, 15, 15, 15, 8,
    15, 8, 15, 3, 15, 8, 15, 8, 3, 15, 6, 10, 15, 15, 10, 8,
    15, 3, 15, 10, 10, 8, 9, 10, 6, 15, 8, 15, 3, 6, 6, 8,
    15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3, 15, 15, 8,
};

// Field widths of one block mode, in bits except for `subsets`. A width of 0 means the mode lacks
// the field.
struct ModeInfo {
  int subsets;
  int partition_bits;
  int rotation_bits;
  int index_selection_bits;
  int color_bits;
  int alpha_bits;
  int endpoint_pbits;  // one per endpoint
  int shared_pbits;    // one per subset
  int index_bits;
  int index2_bits;
};

// Indexed by mode number. Each row has to add up to 128 bits with the mode prefix and the
// shortened anchor indices: mode 1 takes 2 + 6 partition + 72 colour + 2 shared p-bits + 46 index
// bits (16 * 3 less 2 anchors).
constexpr ModeInfo kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Weights of the second endpoint in 64ths, for 2, 3 and 4 bit indices. Each table is symmetric (21
// + 43 = 64), so swapping the endpoints and inverting the index gives the same colour.
constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// ---- Decoding ----------------------------------------------------------------

// The block's bits from the lowest of byte 0 up.
class BitReader {
 public:
  explicit BitReader(const std::uint8_t* b) : b_(b) {}
  // Takes the lowest bit first and has no bounds check: the rows of kModes keep the position
  // within 16 bytes. A count of 0 returns 0 without moving, which lets callers read absent fields
  // unconditionally.
  int read(int count) {
    int v = 0;
    for (int i = 0; i < count; ++i, ++pos_) v |= ((b_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
    return v;
  }

 private:
  const std::uint8_t* b_;
  int pos_ = 0;
};

// Two-subset partition 13 (0xff00), for instance, puts texels 8 to 15, the lower two rows, in
// subset 1.
int subset_of(const ModeInfo& m, int partition, int texel) {
  if (m.subsets == 2) return (kPartition2[partition] >> texel) & 1;
  if (m.subsets == 3) return int(kPartition3[partition] >> (2 * texel)) & 3;
  return 0;
}

// Texel 0 anchors the first subset in every partition, so the tables list just the later subsets.
bool is_anchor(const ModeInfo& m, int partition, int texel) {
  if (texel == 0) return true;
  if (m.subsets == 2) return texel == kAnchor2[partition];
  if (m.subsets == 3) return texel == kAnchor3Second[partition] || texel == kAnchor3Third[partition];
  return false;
}

// The index must be below 1 << bits; a width other than 2 or 3 selects the 4 bit table.
int weight(int bits, int index) {
  return bits == 2 ? kWeights2[index] : bits == 3 ? kWeights3[index] : kWeights4[index];
}

// A value of `bits` bits as 8 bits, its top bits repeated below it.
int expand(int v, int bits) { return bits >= 8 ? v : (v << (8 - bits)) | (v >> (2 * bits - 8)); }

struct Endpoints {
  int c[3][2][4] = {};  // [subset][endpoint][channel]
};

// Reads the raw endpoints first and widens them in a second pass, because the p-bits that complete
// them are stored after all the channels.
Endpoints read_endpoints(const ModeInfo& m, BitReader& r) {
  Endpoints e;
  // The channel is the outer loop: the block stores the reds of every subset, then the greens,
  // then the blues.
  for (int ch = 0; ch < 3; ++ch)
    for (int s = 0; s < m.subsets; ++s)
      for (int p = 0; p < 2; ++p) e.c[s][p][ch] = r.read(m.color_bits);
  if (m.alpha_bits)
    for (int s = 0; s < m.subsets; ++s)
      for (int p = 0; p < 2; ++p) e.c[s][p][3] = r.read(m.alpha_bits);
  int pbits[3][2] = {};
  if (m.endpoint_pbits)
    for (int s = 0; s < m.subsets; ++s)
      for (int p = 0; p < 2; ++p) pbits[s][p] = r.read(1);
  if (m.shared_pbits)
    for (int s = 0; s < m.subsets; ++s) pbits[s][0] = pbits[s][1] = r.read(1);
  const bool has_p = m.endpoint_pbits || m.shared_pbits;
  for (int s = 0; s < m.subsets; ++s)
    for (int p = 0; p < 2; ++p) {
      for (int ch = 0; ch < 4; ++ch) {
        int bits = ch < 3 ? m.color_bits : m.alpha_bits;
        // Must precede the p-bit step: modes 0, 1 and 3 have p-bits but no alpha, and a one-bit
        // alpha would make expand shift by a negative amount.
        if (bits == 0) {
          e.c[s][p][ch] = 255;  // a mode without alpha is opaque
          continue;
        }
        int v = e.c[s][p][ch];
        // The p-bit becomes the lowest bit and counts towards the width. In mode 1 a 6 bit 45 with
        // p-bit 1 becomes the 7 bit 91, which expands to 183.
        if (has_p) v = (v << 1) | pbits[s][p], ++bits;
        e.c[s][p][ch] = expand(v, bits);
      }
    }
  return e;
}

// An anchor's index has an implied top bit of 0 and is stored one bit short, so a wrong anchor
// would shift every index after it. The modes with a second index set have one subset, hence texel
// 0 as its sole anchor.
void read_indices(const ModeInfo& m, int partition, int bits, bool single_anchor, BitReader& r, int* out) {
  for (int t = 0; t < 16; ++t) {
    const bool anchor = single_anchor ? t == 0 : is_anchor(m, partition, t);
    out[t] = r.read(anchor ? bits - 1 : bits);
  }
}

}  // namespace

namespace bc7 {

void decode_block(const std::uint8_t* block, std::uint8_t* out) {
  // The mode is the number of zero bits below the lowest set bit: a first byte of 0x20 is mode 5.
  int mode = 0;
  while (mode < 8 && !((block[0] >> mode) & 1)) ++mode;
  // kModes has no row 8, so this case has to leave before the lookup.
  if (mode == 8) {
    std::memset(out, 0, 64);
    return;
  }
  const ModeInfo& m = kModes[mode];
  BitReader r(block);
  // Skips the mode prefix, its zeros and the closing 1.
  r.read(mode + 1);
  const int partition = r.read(m.partition_bits);
  const int rotation = r.read(m.rotation_bits);
  const int selection = r.read(m.index_selection_bits);
  const Endpoints e = read_endpoints(m, r);
  int primary[16], secondary[16] = {};
  read_indices(m, partition, m.index_bits, false, r, primary);
  if (m.index2_bits) read_indices(m, partition, m.index2_bits, true, r, secondary);

  for (int t = 0; t < 16; ++t) {
    const int s = subset_of(m, partition, t);
    // Which index drives colour and which alpha.
    int color_bits = m.index_bits, color_index = primary[t];
    int alpha_bits = m.index_bits, alpha_index = primary[t];
    // Mode 4 has 2 bit primary and 3 bit secondary indices. Selection 0 gives the primary ones to
    // colour and the secondary ones to alpha, and 1 exchanges them; mode 5 has no selection bit
    // and reads as 0. Width and index must switch together, since the width picks the weight
    // table.
    if (m.index2_bits) {
      if (selection) color_bits = m.index2_bits, color_index = secondary[t];
      else alpha_bits = m.index2_bits, alpha_index = secondary[t];
    }
    int px[4];
    for (int ch = 0; ch < 4; ++ch) {
      const int w = ch < 3 ? weight(color_bits, color_index) : weight(alpha_bits, alpha_index);
      // Rounded blend in 64ths. Endpoints 0 and 255 with weight 21 give (5355 + 32) >> 6 = 84; as
      // the weights sum to 64, the result stays within 0 to 255.
      px[ch] = ((64 - w) * e.c[s][0][ch] + w * e.c[s][1][ch] + 32) >> 6;
    }
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after the blend, so the
    // exchanged channel has been blended with the alpha index.
    if (rotation) std::swap(px[3], px[rotation - 1]);
    for (int ch = 0; ch < 4; ++ch) out[4 * t + ch] = static_cast<std::uint8_t>(px[ch]);
  }
}

// Partial blocks count whole: 5 x 5 takes 2 * 2 blocks, 64 bytes, and 1 x 1 still takes 16.
std::size_t level_bytes(int width, int height) {
  if (width < 1 || height < 1) return 0;
  return std::size_t((width + 3) / 4) * std::size_t((height + 3) / 4) * kBlockBytes;
}

}  // namespace bc7

Error decode_bc7(int width, int height, std::string_view blocks, Image& out) {
  out = Image();
  // The exact size match is what keeps the block pointer below within `blocks`.
  if (width < 1 || height < 1 || blocks.size() != bc7::level_bytes(width, height)) return Error::InvalidParameter;
  Image img(width, height, ImageFormat::RGBA8);
  const int bw = (width + 3) / 4;
  std::uint8_t texels[64];
  for (int by = 0; by < (height + 3) / 4; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      bc7::decode_block(reinterpret_cast<const std::uint8_t*>(blocks.data()) + (std::size_t(by) * bw + bx) * 16, texels);
      // Clips the blocks at the right and bottom edges: at width 5 the second block of a row
      // supplies one column.
      for (int y = 0; y < 4 && by * 4 + y < height; ++y)
        for (int x = 0; x < 4 && bx * 4 + x < width; ++x)
          std::memcpy(img.base_data() + (std::size_t(by * 4 + y) * width + std::size_t(bx * 4 + x)) * 4,
                      texels + 4 * (x + 4 * y), 4);
    }
  out = std::move(img);
  return Error::Ok;
}

// The texels come out as stored, whatever `srgb` says.
Error CompressedImage::decompress(Image& out) const {
  out = Image();
  if (levels.empty()) return Error::InvalidParameter;
  Image base;
  if (Error e = decode_bc7(width, height, levels[0], base); e != Error::Ok) return e;
  // Serves for the number and sizes of its mipmaps and its total byte count; its pixels are not
  // used.
  Image chain(width, height, ImageFormat::RGBA8, true);
  // An incomplete chain falls back to the base level. Levels beyond the full chain are ignored.
  if (int(levels.size()) < chain.mipmap_count()) {
    out = std::move(base);
    return Error::Ok;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(chain.data().size());
  // Packs the levels into one buffer, largest first. `out` is still empty if one of them fails.
  for (int l = 0; l < chain.mipmap_count(); ++l) {
    Vec2i size = chain.mipmap_size(l);
    Image level;
    if (Error e = decode_bc7(size.x, size.y, levels[std::size_t(l)], level); e != Error::Ok) return e;
    bytes.insert(bytes.end(), level.data().begin(), level.data().end());
  }
  return Image::from_data(width, height, ImageFormat::RGBA8, true, std::move(bytes), out);
}

namespace {

// Little-endian on any host. The cast to an unsigned byte stops sign extension, and the caller
// must have checked that at + 4 bytes exist.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + std::size_t(i)]);
  return v;
}

constexpr std::size_t kHeaderEnd = 128;     // magic and the classic header
constexpr std::size_t kDx10HeaderEnd = 148;  // and the extended one
constexpr std::uint32_t kCubemapFlag = 0x200;
constexpr std::uint32_t kVolumeFlag = 0x200000;
constexpr std::uint32_t kMaxSide = 1u << 16;

}  // namespace

Error parse_dds(std::string_view b, CompressedImage& out) {
  out = CompressedImage();
  // The length test comes first, as the reads up to byte 128 rely on it. 124 is the header's own
  // size, without the four magic bytes.
  if (b.size() < kHeaderEnd || b.substr(0, 4) != "DDS " || u32_at(b, 4) != 124) return Error::ParseError;
  if (b.substr(84, 4) != "DX10") return Error::Unavailable;  // older encodings are not BC7
  if (b.size() < kDx10HeaderEnd) return Error::ParseError;
  const std::uint32_t height = u32_at(b, 12), width = u32_at(b, 16);
  // A count of 0 means that the file has just the base level.
  const std::uint32_t mips = std::max<std::uint32_t>(1, u32_at(b, 28));
  const std::uint32_t caps2 = u32_at(b, 112);
  const std::uint32_t format = u32_at(b, 128), array_size = u32_at(b, 140);
  if (format < 97 || format > 99) return Error::Unavailable;
  if ((caps2 & (kCubemapFlag | kVolumeFlag)) || array_size > 1) return Error::Unavailable;
  // Bounding the sides makes the conversions to int lossless. The longest chain they allow has 17
  // levels; a somewhat larger count passes, since the loop below stops at 1 x 1.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || mips > 32) return Error::ParseError;
  out.width = int(width);
  out.height = int(height);
  out.srgb = format == 99;
  std::size_t at = kDx10HeaderEnd;
  int w = out.width, h = out.height;
  for (std::uint32_t l = 0; l < mips; ++l) {
    const std::size_t n = bc7::level_bytes(w, h);
    // `at` never exceeds the file size, so the subtraction cannot wrap, as adding n to `at` might.
    if (b.size() - at < n) {
      out = CompressedImage();
      return Error::ParseError;
    }
    // Copies the blocks, so the result outlives the file's bytes.
    out.levels.emplace_back(b.substr(at, n));
    at += n;
    // Without this stop, a count that is too high would go on asking for further 1 x 1 levels.
    if (w == 1 && h == 1) break;
    // Halves round down but not below 1: 5 x 3 is followed by 2 x 1 and 1 x 1, taking 32, 16 and
    // 16 bytes.
    w = std::max(1, w / 2), h = std::max(1, h / 2);
  }
  return Error::Ok;
}

// Logs a parsing failure here; an error from decompress is passed on without a message.
Error decode_dds(std::string_view bytes, Image& out) {
  out = Image();
  CompressedImage c;
  if (Error e = parse_dds(bytes, c); e != Error::Ok) {
    log::warn("Image: cannot read the DDS file (%s)", e == Error::Unavailable ? "not a BC7 2D image" : "malformed");
    return e;
  }
  return c.decompress(out);
}

}  // namespace orv
