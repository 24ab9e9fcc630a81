/*
 * Loads a baked scene from a folder: a JSON description, "order.bin", one file per table and an
 * optional photo. read_scene turns the description into a BakeShape, and every file size and
 * buffer size is derived from that shape. check_bake compares those sizes with the files on disk
 * without loading them; read_bake runs the same check first, then opens each file and compares its
 * length again before reading. The first fault ends the work and is returned in place of a bake.
 * The cancel callback is polled between tables, between order layers and during the instance fill.
 */
#include "shell/showcase/splat/bake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <optional>

#include "engine/core/file_io.h"

namespace orv::shell {

namespace {

// read_numbers picks its values by position in this list, so a change of order here must be
// matched there.
constexpr std::array<const char*, 6> kNumbers = {"tex_w", "tex_h", "count", "aspect", "photo_px", "cam_height"};
// Instances filled between two polls of the cancel callback: it is asked at 0, 8192, 16384 and so
// on.
constexpr int kCancelStride = 8192;

// Bytes per texel of a table: four floats, except the colour bytes.
std::uint64_t texel_bytes(std::string_view table) { return table == "col" ? 4 : 16; }

// True when the product fits. On false `out` holds a wrapped value and must not be used. The
// factors are passed by value, so `out` may be the same variable as one of them.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// A number's whole part as an int; nullopt past what an int holds.
std::optional<int> whole_part(double v) {
  const double w = std::floor(v);
  // Tested before the cast, which would be undefined for a double too large for an int; infinity
  // is caught here as well.
  if (w > static_cast<double>(INT_MAX)) return std::nullopt;
  return static_cast<int>(w);
}

BakeFault read_numbers(const Record& meta, BakeShape& shape) {
  std::array<double, 6> v{};
  for (std::size_t i = 0; i < kNumbers.size(); ++i) {
    const auto it = meta.find(kNumbers[i]);
    if (it == meta.end() || !rec::is_number(*it)) return BakeFault::BadField;
    v[i] = it->get<double>();
    // Written as a negated comparison so that NaN is refused along with zero and negatives.
    if (!(v[i] > 0.0)) return BakeFault::BadField;
  }
  const auto w = whole_part(v[0]);
  const auto h = whole_part(v[1]);
  const auto n = whole_part(v[2]);
  if (!w || !h || !n) return BakeFault::TooLarge;
  // Being above zero is not enough: 0.5 passes the earlier test but has the whole part 0.
  if (*w < 1 || *h < 1 || *n < 1) return BakeFault::BadSize;
  // The count may not exceed the texels, so a 4 by 4 texture allows at most 16. The product is
  // formed in 64 bits because 65536 by 65536 already overflows an int.
  if (static_cast<std::int64_t>(*n) > static_cast<std::int64_t>(*w) * static_cast<std::int64_t>(*h)) {
    return BakeFault::BadSize;
  }
  shape.tex_w = *w;
  shape.tex_h = *h;
  shape.count = *n;
  shape.aspect = v[3];
  shape.photo_px = v[4];
  shape.cam_height = v[5];
  return BakeFault::None;
}

BakeFault read_grid(Record& meta, const char* key, bool has_default, std::vector<double>& out) {
  auto it = meta.find(key);
  if (it == meta.end()) {
    if (!has_default) return BakeFault::BadGrid;
    // The default is written into the description itself, so shape.meta and the parsed grid agree.
    // The lookup is repeated because the old iterator marks the end.
    meta[key] = Record::array({0.0});
    it = meta.find(key);
  }
  // An empty axis is refused, which keeps the cell count at one or more.
  if (!it->is_array() || it->empty()) return BakeFault::BadGrid;
  out.clear();
  for (const Record& e : *it) {
    if (!rec::is_number(e)) return BakeFault::BadGrid;
    out.push_back(e.get<double>());
  }
  return BakeFault::None;
}

BakeFault check_limits(const BakeShape& shape, const BakeLimits& limits) {
  // A max_size or max_layers of zero or less means no limit. max_count has no such meaning: zero
  // there refuses every bake, since the count is at least 1.
  if (limits.max_size > 0 && (shape.tex_w > limits.max_size || shape.tex_h > limits.max_size)) {
    return BakeFault::TooLarge;
  }
  if (limits.max_layers > 0 && shape.cells > limits.max_layers) return BakeFault::TooLarge;
  if (shape.count > limits.max_count) return BakeFault::TooLarge;
  return BakeFault::None;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  // A missing file or one that is not a regular file gives nullopt, which compares unequal to any
  // expected size, so callers report it as a size fault.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Sizes of "order.bin" and of each table, in 64-bit arithmetic that refuses
// to wrap, so a huge description can never size a small buffer.
struct FileSizes {
  std::uint64_t order = 0;
  std::array<std::uint64_t, 5> tables{};
};

std::optional<FileSizes> expected_sizes(const BakeShape& shape) {
  FileSizes s;
  // A layer has 4 bytes per texel and "order.bin" holds one layer per cell. For a 4 by 2 texture
  // and 3 cells a layer is 32 bytes and the file 96; "col" is then 32 bytes and each other table
  // 128.
  if (!checked_mul(shape.layer_bytes, static_cast<std::uint64_t>(shape.cells), s.order)) return std::nullopt;
  for (std::size_t t = 0; t < TABLES.size(); ++t) {
    if (!checked_mul(shape.layer_bytes, texel_bytes(TABLES[t]) / 4, s.tables[t])) return std::nullopt;
  }
  return s;
}

std::string table_path(const std::string& dir, std::string_view table) {
  return dir + "/" + std::string(table) + ".bin";
}

// One open file read in whole pieces straight into the buffer an image keeps.
class RawFile {
 public:
  // O_CLOEXEC keeps the descriptor from being inherited by a program the process starts.
  explicit RawFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~RawFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::optional<std::uint64_t> length() const {
    struct stat st {};
    // Measured on the open descriptor, so the length belongs to the file that is then read, even
    // if the path has since come to name another.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  // Exactly `n` bytes, or false on a short read.
  bool read(std::uint8_t* dst, std::uint64_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd_, dst, n);
      // A read may deliver less than asked, so the loop carries on from where it stopped. An
      // interrupted call is repeated; end of file or an error gives false.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      dst += got;
      n -= static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

BakeFault read_image(RawFile& file, std::uint64_t bytes, const BakeShape& shape, ImageFormat format, Image& out) {
  std::vector<std::uint8_t> data(bytes);
  if (!file.read(data.data(), bytes)) return BakeFault::ShortRead;
  // An image that refuses the data is reported as a short read too, so that fault does not always
  // mean missing bytes.
  if (Image::from_data(shape.tex_w, shape.tex_h, format, false, std::move(data), out) != Error::Ok) {
    return BakeFault::ShortRead;
  }
  return BakeFault::None;
}

BakeFault read_tables(const std::string& dir, const BakeShape& shape, const FileSizes& sizes,
                      const std::function<bool()>& cancelled, Bake& bake) {
  for (std::size_t t = 0; t < TABLES.size(); ++t) {
    if (cancelled()) return BakeFault::Cancelled;
    RawFile file(table_path(dir, TABLES[t]));
    if (!file.is_open() || file.length() != sizes.tables[t]) return BakeFault::TableSize;
    // The formats must agree with texel_bytes: 4 bytes a texel for RGBA8 and 16 for RGBA32F.
    const ImageFormat format = TABLES[t] == "col" ? ImageFormat::RGBA8 : ImageFormat::RGBA32F;
    if (const BakeFault f = read_image(file, sizes.tables[t], shape, format, bake.tables[t]); f != BakeFault::None) {
      return f;
    }
  }
  return BakeFault::None;
}

BakeFault read_orders(RawFile& order, const BakeShape& shape, const std::function<bool()>& cancelled, Bake& bake) {
  bake.orders.resize(static_cast<std::size_t>(shape.cells));
  for (int c = 0; c < shape.cells; ++c) {
    if (cancelled()) return BakeFault::Cancelled;
    // The file is never repositioned, so each call continues where the last ended: with 32-byte
    // layers, layer 2 is read from byte 64. The layers must therefore be read in order and from a
    // freshly opened file.
    if (const BakeFault f = read_image(order, shape.layer_bytes, shape, ImageFormat::R32F, bake.orders[c]);
        f != BakeFault::None) {
      return f;
    }
  }
  return BakeFault::None;
}

BakeFault fill_instances(int count, const std::function<bool()>& cancelled, std::vector<float>& out) {
  out.assign(static_cast<std::size_t>(count) * 12, 0.0f);
  for (int k = 0; k < count; ++k) {
    if (k % kCancelStride == 0 && cancelled()) return BakeFault::Cancelled;
    float* m = out.data() + static_cast<std::size_t>(k) * 12;
    // Twelve floats form three rows of four; ones at 0, 5 and 10 make the identity with no offset.
    m[0] = m[5] = m[10] = 1.0f;
  }
  return BakeFault::None;
}

// The photo is optional: anything short of a decoded image leaves it empty.
Image read_photo(const std::string& dir) {
  Image photo;
  std::string bytes;
  if (fs::read_file(dir + "/photo.jpg", bytes) != Error::Ok) return {};
  if (Image::decode(bytes, photo) != Error::Ok || photo.is_empty()) return {};
  // Failed mipmaps also discard the decoded photo, so a photo that is present always has them.
  if (photo.generate_mipmaps() != Error::Ok) return {};
  return photo;
}

BakeResult<BakeShape> fail_shape(BakeFault f) { return {f, {}}; }
BakeResult<Bake> fail_bake(BakeFault f) { return {f, {}}; }

}  // namespace

const char* fault_name(BakeFault fault) {
  switch (fault) {
    case BakeFault::None: return "none";
    case BakeFault::SceneUnreadable: return "scene unreadable";
    case BakeFault::BadField: return "bad field";
    case BakeFault::BadSize: return "bad size";
    case BakeFault::BadGrid: return "bad grid";
    case BakeFault::TooLarge: return "too large";
    case BakeFault::OrderSize: return "order size";
    case BakeFault::TableSize: return "table size";
    case BakeFault::ShortRead: return "short read";
    case BakeFault::Cancelled: return "cancelled";
  }
  return "unknown";
}

int BakeShape::cell_index(int ix, int iy, int iz) const {
  // x runs fastest, then z, then y. With 3 entries in grid_x and 2 in grid_z, the cell (1, 1, 1)
  // is (1 * 2 + 1) * 3 + 1 = 10. The indices are not range checked.
  return (iy * static_cast<int>(grid_z.size()) + iz) * static_cast<int>(grid_x.size()) + ix;
}

BakeResult<BakeShape> read_scene(std::string_view text, const BakeLimits& limits) {
  std::optional<Record> parsed = rec::parse(text);
  if (!parsed || !parsed->is_object()) return fail_shape(BakeFault::SceneUnreadable);
  BakeShape shape;
  shape.meta = std::move(*parsed);
  if (const BakeFault f = read_numbers(shape.meta, shape); f != BakeFault::None) return fail_shape(f);
  for (const auto& [key, has_default, out] :
       {std::tuple{"grid_x", false, &shape.grid_x}, std::tuple{"grid_y", true, &shape.grid_y},
        std::tuple{"grid_z", false, &shape.grid_z}}) {
    if (const BakeFault f = read_grid(shape.meta, key, has_default, *out); f != BakeFault::None) return fail_shape(f);
  }
  std::uint64_t cells = 0;
  // Each step of the product is checked for wrapping, and the result must also fit the int that
  // holds it.
  if (!checked_mul(shape.grid_x.size(), shape.grid_y.size(), cells) || !checked_mul(cells, shape.grid_z.size(), cells) ||
      cells > static_cast<std::uint64_t>(INT_MAX)) {
    return fail_shape(BakeFault::TooLarge);
  }
  shape.cells = static_cast<int>(cells);
  // Runs only after shape.cells is set, because the layer limit is compared with it.
  if (const BakeFault f = check_limits(shape, limits); f != BakeFault::None) return fail_shape(f);
  std::uint64_t texels = 0;
  if (!checked_mul(static_cast<std::uint64_t>(shape.tex_w), static_cast<std::uint64_t>(shape.tex_h), texels) ||
      !checked_mul(texels, 4, shape.layer_bytes)) {
    return fail_shape(BakeFault::TooLarge);
  }
  return {BakeFault::None, std::move(shape)};
}

BakeResult<BakeShape> check_bake(const std::string& dir, const BakeLimits& limits) {
  std::string text;
  if (fs::read_file(dir + "/scene.json", text) != Error::Ok) return fail_shape(BakeFault::SceneUnreadable);
  BakeResult<BakeShape> read = read_scene(text, limits);
  if (!read.ok()) return read;
  BakeShape& shape = read.value;
  const std::optional<FileSizes> sizes = expected_sizes(shape);
  if (!sizes) return fail_shape(BakeFault::TooLarge);
  // The size is an optional, so a missing "order.bin" ends here as well.
  if (file_size(dir + "/order.bin") != sizes->order) return fail_shape(BakeFault::OrderSize);
  for (std::size_t t = 0; t < TABLES.size(); ++t) {
    if (file_size(table_path(dir, TABLES[t])) != sizes->tables[t]) return fail_shape(BakeFault::TableSize);
  }
  return read;
}

BakeResult<Bake> read_bake(const std::string& dir, const std::function<bool()>& cancelled, const BakeLimits& limits) {
  BakeResult<BakeShape> checked = check_bake(dir, limits);
  if (!checked.ok()) return fail_bake(checked.fault);
  // check_bake has already computed these sizes from the same shape, so the optional holds a value
  // and is used below without a test.
  const std::optional<FileSizes> sizes = expected_sizes(checked.value);

  Bake bake;
  bake.shape = std::move(checked.value);
  bake.dir = dir;
  // "order.bin" is opened first so a file swapped after the check still
  // fails on its length rather than on a later layer.
  RawFile order(dir + "/order.bin");
  if (!order.is_open() || order.length() != sizes->order) return fail_bake(BakeFault::OrderSize);
  if (const BakeFault f = read_tables(dir, bake.shape, *sizes, cancelled, bake); f != BakeFault::None) {
    return fail_bake(f);
  }
  if (const BakeFault f = read_orders(order, bake.shape, cancelled, bake); f != BakeFault::None) return fail_bake(f);
  if (const BakeFault f = fill_instances(bake.shape.count, cancelled, bake.instances); f != BakeFault::None) {
    return fail_bake(f);
  }
  // Read last and without a fault of its own: a bake with a missing or broken photo still
  // succeeds. The cancel callback is not asked again after this point.
  bake.photo = read_photo(dir);
  return {BakeFault::None, std::move(bake)};
}

}  // namespace orv::shell
