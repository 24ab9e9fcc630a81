/*
 * Turns named arrays of numbers plus a metadata object into one byte string and back, and checks
 * what a file holds against a caller's rules. Writing appends fixed-width little-endian fields to
 * a string; reading walks the same layout with a cursor, testing the bytes left before each read.
 * The setters and the parser enforce the same name rules, so a name that can be set can also be
 * read back. An array's kind is not stored beside it but follows from which variant alternative
 * holds its values. Loading runs read, parse and schema check in that order and hands out a file
 * only when all three pass.
 */
#include "engine/assets/data_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/core/file_io.h"
#include "engine/core/log.h"

namespace orv {

namespace {

constexpr std::string_view kMagic = "ORVDATA1";
// Far below what the 16-bit length field can hold, so the narrowing cast of the name's size in
// to_bytes loses nothing.
constexpr std::size_t kMaxName = 255;

// Both bounds are exclusive, which rules out the space (0x20) and DEL (0x7f). Bytes from 0x80 up
// fail whether char is signed (negative, so below the first bound) or unsigned (above the second).
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Little-endian writes and bounded reads.
void put_u8(std::string& out, std::uint8_t v) { out.push_back(char(v)); }
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char(v >> 8));
}
// Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
// Copies the bit pattern instead of converting the value, so -0.0 and NaN payloads come back
// exactly as they were.
void put_f32(std::string& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

// A read position over bytes it does not own; they must outlive it. The reading methods do no
// bounds check themselves: the caller must first ask has() for the full width it is about to read.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  // Compares with what is left instead of adding n to the position, so a huge declared length
  // cannot wrap around and pass.
  bool has(std::size_t n) const { return n <= left(); }
  std::uint8_t u8() { return std::uint8_t(bytes_[at_++]); }
  std::uint16_t u16() {
    // Each byte is made unsigned before it is widened; where char is signed, a byte such as 0xff
    // would otherwise sign-extend and overwrite the other byte's bits.
    std::uint16_t v = std::uint16_t(std::uint8_t(bytes_[at_]) | (std::uint8_t(bytes_[at_ + 1]) << 8));
    at_ += 2;
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(bytes_[at_ + std::size_t(i)])) << (8 * i);
    at_ += 4;
    return v;
  }
  float f32() { return std::bit_cast<float>(u32()); }
  std::string_view take(std::size_t n) {
    std::string_view v = bytes_.substr(at_, n);
    at_ += n;
    return v;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Maps an element type to the number stored in the file. The last branch takes whatever is not
// listed above it, so a type added to the variant needs its own branch here or it would be written
// as Vec4.
template <class T>
constexpr DataArrayKind kind_of() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return DataArrayKind::Bytes;
  else if constexpr (std::is_same_v<T, std::int32_t>) return DataArrayKind::Int32;
  else if constexpr (std::is_same_v<T, float>) return DataArrayKind::Float32;
  else if constexpr (std::is_same_v<T, Vec2>) return DataArrayKind::Vec2;
  else if constexpr (std::is_same_v<T, Vec3>) return DataArrayKind::Vec3;
  else return DataArrayKind::Vec4;
}

// One overload per element type, so that to_bytes can write every alternative with the same loop.
// Each must write exactly data_array_element_size bytes, since parse works out an array's length
// from that.
void put_element(std::string& out, std::uint8_t v) { put_u8(out, v); }
// The cast keeps the two's complement bits: -1 is stored as ff ff ff ff, and read_element casts it
// back to -1.
void put_element(std::string& out, std::int32_t v) { put_u32(out, std::uint32_t(v)); }
void put_element(std::string& out, float v) { put_f32(out, v); }
template <glm::length_t L>
void put_element(std::string& out, const glm::vec<L, float>& v) {
  for (glm::length_t i = 0; i < L; ++i) put_f32(out, v[i]);
}

// The mirror of put_element; components are read in the order they were written.
template <class T>
T read_element(Cursor& in) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return in.u8();
  else if constexpr (std::is_same_v<T, std::int32_t>) return std::int32_t(in.u32());
  else if constexpr (std::is_same_v<T, float>) return in.f32();
  else {
    T v;
    for (glm::length_t i = 0; i < T::length(); ++i) v[i] = in.f32();
    return v;
  }
}

template <class T>
std::vector<T> read_elements(Cursor& in, std::size_t count) {
  std::vector<T> out;
  // Reserving the declared count is bounded because parse has already checked that this many
  // elements fit in the bytes left.
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(read_element<T>(in));
  return out;
}

// Comparing memory makes 0.0 and -0.0 differ, unlike ==. The empty test comes first because data()
// of an empty vector may be null, which memcmp must not be given even for zero bytes.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Names an array in messages. While parsing it is used only after valid_name has accepted the
// name; before that, errors give the array's index.
std::string array_label(std::string_view name) { return "array '" + log::escape(name) + "'"; }

}  // namespace

const char* data_array_kind_name(DataArrayKind kind) {
  switch (kind) {
    case DataArrayKind::Bytes: return "bytes";
    case DataArrayKind::Int32: return "int32";
    case DataArrayKind::Float32: return "float32";
    case DataArrayKind::Vec2: return "vec2";
    case DataArrayKind::Vec3: return "vec3";
    case DataArrayKind::Vec4: return "vec4";
  }
  // Reached only by a value cast from a number outside the enum; parse rejects such numbers before
  // it asks for a name or size.
  return "unknown";
}

std::size_t data_array_element_size(DataArrayKind kind) {
  switch (kind) {
    case DataArrayKind::Bytes: return 1;
    case DataArrayKind::Int32: return 4;
    case DataArrayKind::Float32: return 4;
    case DataArrayKind::Vec2: return 8;
    case DataArrayKind::Vec3: return 12;
    case DataArrayKind::Vec4: return 16;
  }
  return 0;
}

// Starts as an object, not null, because parse refuses metadata of any other type and a new file
// must be readable once written.
DataFile::DataFile() : metadata_(Record::object()) {}

Error DataFile::set_metadata(Record metadata) {
  if (!metadata.is_object()) return Error::InvalidParameter;
  metadata_ = std::move(metadata);
  return Error::Ok;
}

// All checks come before any change, so a refused call leaves the file as it was. Replacing keeps
// the array's position but may change its kind, since the whole variant is assigned.
Error DataFile::put(std::string_view name, Values values) {
  if (!valid_name(name)) return Error::InvalidParameter;
  const std::size_t n = std::visit([](const auto& v) { return v.size(); }, values);
  // The element count is stored in 32 bits; a larger one would be cut short when written.
  if (n > std::numeric_limits<std::uint32_t>::max()) return Error::InvalidParameter;
  for (Array& a : arrays_) {
    if (a.name == name) {
      a.values = std::move(values);
      return Error::Ok;
    }
  }
  arrays_.push_back(Array{std::string(name), std::move(values)});
  return Error::Ok;
}

// The vector's type selects the variant alternative, and with it the kind that will be stored.
Error DataFile::set_bytes(std::string_view name, std::vector<std::uint8_t> values) { return put(name, std::move(values)); }
Error DataFile::set_ints(std::string_view name, std::vector<std::int32_t> values) { return put(name, std::move(values)); }
Error DataFile::set_floats(std::string_view name, std::vector<float> values) { return put(name, std::move(values)); }
Error DataFile::set_vec2s(std::string_view name, std::vector<Vec2> values) { return put(name, std::move(values)); }
Error DataFile::set_vec3s(std::string_view name, std::vector<Vec3> values) { return put(name, std::move(values)); }
Error DataFile::set_vec4s(std::string_view name, std::vector<Vec4> values) { return put(name, std::move(values)); }

bool DataFile::remove_array(std::string_view name) {
  // Names are unique, so at most one array goes; the others keep their order.
  return std::erase_if(arrays_, [&](const Array& a) { return a.name == name; }) > 0;
}

// A linear search. The pointer leads into arrays_, so it must not be kept across a call that adds
// or removes arrays.
const DataFile::Array* DataFile::find(std::string_view name) const {
  for (const Array& a : arrays_)
    if (a.name == name) return &a;
  return nullptr;
}

// The span views the file's own storage without a copy; replacing or removing that array, or
// destroying the file, leaves it dangling. A missing array, one of another kind and one with no
// elements all give the same empty span; kind() tells them apart.
template <class T>
std::span<const T> DataFile::typed(std::string_view name) const {
  const Array* a = find(name);
  if (!a) return {};
  const auto* v = std::get_if<std::vector<T>>(&a->values);
  return v ? std::span<const T>(*v) : std::span<const T>();
}

std::span<const std::uint8_t> DataFile::bytes(std::string_view name) const { return typed<std::uint8_t>(name); }
std::span<const std::int32_t> DataFile::ints(std::string_view name) const { return typed<std::int32_t>(name); }
std::span<const float> DataFile::floats(std::string_view name) const { return typed<float>(name); }
std::span<const Vec2> DataFile::vec2s(std::string_view name) const { return typed<Vec2>(name); }
std::span<const Vec3> DataFile::vec3s(std::string_view name) const { return typed<Vec3>(name); }
std::span<const Vec4> DataFile::vec4s(std::string_view name) const { return typed<Vec4>(name); }

std::optional<DataArrayKind> DataFile::kind(std::string_view name) const {
  const Array* a = find(name);
  if (!a) return std::nullopt;
  return std::visit([](const auto& v) { return kind_of<typename std::decay_t<decltype(v)>::value_type>(); }, a->values);
}

// Zero also means an array that is there but empty, which is why check asks has_array first.
std::size_t DataFile::count(std::string_view name) const {
  const Array* a = find(name);
  return a ? std::visit([](const auto& v) { return v.size(); }, a->values) : 0;
}

std::vector<std::string> DataFile::array_names() const {
  std::vector<std::string> out;
  out.reserve(arrays_.size());
  for (const Array& a : arrays_) out.push_back(a.name);
  return out;
}

// Must stay in step with parse, field by field. With metadata {} and one byte array "a" of 3
// elements the result is 30 bytes: 8 + 4 + 2 + 4 up to the array count, then 2 + 1 + 1 + 1 + 4 + 3
// for the array.
std::string DataFile::to_bytes() const {
  std::string out(kMagic);
  const std::string meta = rec::dump(metadata_);
  put_u32(out, std::uint32_t(meta.size()));
  out += meta;
  put_u32(out, std::uint32_t(arrays_.size()));
  for (const Array& a : arrays_) {
    put_u16(out, std::uint16_t(a.name.size()));
    out += a.name;
    std::visit(
        [&](const auto& values) {
          using T = typename std::decay_t<decltype(values)>::value_type;
          put_u8(out, std::uint8_t(kind_of<T>()));
          // The reserved byte; parse refuses anything but 0 here.
          put_u8(out, 0);
          put_u32(out, std::uint32_t(values.size()));
          for (const T& v : values) put_element(out, v);
        },
        a.values);
  }
  return out;
}

// Builds the file in a local and moves it into the result only at the end, so a failure at any
// point returns an error and no partly read file.
DataFileRead DataFile::parse(std::string_view bytes) {
  DataFileRead r;
  const auto fail = [&](std::string why) {
    r.error = std::move(why);
    return std::move(r);
  };
  Cursor in(bytes);
  if (!in.has(kMagic.size()) || in.take(kMagic.size()) != kMagic) return fail("header: not a data file");
  if (!in.has(4)) return fail("metadata: the file ends before its length");
  const std::uint32_t meta_size = in.u32();
  if (!in.has(meta_size))
    return fail("metadata: " + std::to_string(meta_size) + " bytes declared, " + std::to_string(in.left()) + " left");
  std::optional<Record> meta = rec::parse(in.take(meta_size));
  if (!meta || !meta->is_object()) return fail("metadata: not a JSON object");
  DataFile file;
  file.metadata_ = std::move(*meta);
  if (!in.has(4)) return fail("arrays: the file ends before their count");
  const std::uint32_t count = in.u32();
  // Nothing is reserved from the declared count: an array takes at least 9 bytes, so a count too
  // large for the file ends in an error at the first array that is not there.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string where = "array " + std::to_string(i);
    if (!in.has(2)) return fail(where + ": the file ends before its name");
    const std::uint16_t name_size = in.u16();
    if (!in.has(name_size)) return fail(where + ": the file ends inside its name");
    const std::string_view name = in.take(name_size);
    if (!valid_name(name)) return fail(where + ": the name is empty, too long or not visible ASCII");
    // find returns the first match, so a second array of the same name could never be reached.
    if (file.find(name)) return fail(array_label(name) + ": a second array of that name");
    // Kind (1), reserved byte (1) and element count (4), checked together before the three reads.
    if (!in.has(6)) return fail(array_label(name) + ": the file ends before its kind and count");
    const std::uint8_t kind_byte = in.u8();
    const std::uint8_t reserved = in.u8();
    const std::uint32_t elements = in.u32();
    // Must precede the cast and the size lookup: an unknown kind has element size 0, so any count
    // of it would seem to fit.
    if (kind_byte < 1 || kind_byte > 6) return fail(array_label(name) + ": unknown kind " + std::to_string(kind_byte));
    if (reserved != 0) return fail(array_label(name) + ": reserved byte is not 0");
    const auto kind = DataArrayKind(kind_byte);
    // Worked out in 64 bits: 268,435,456 Vec4 elements need 4,294,967,296 bytes, which would wrap
    // to 0 in 32 bits and pass the check below.
    const std::uint64_t need = std::uint64_t(elements) * data_array_element_size(kind);
    if (need > in.left())
      return fail(array_label(name) + ": " + std::to_string(elements) + " elements of " + data_array_kind_name(kind) +
                  " need " + std::to_string(need) + " bytes, " + std::to_string(in.left()) + " left");
    Values values;
    switch (kind) {
      case DataArrayKind::Bytes: values = read_elements<std::uint8_t>(in, elements); break;
      case DataArrayKind::Int32: values = read_elements<std::int32_t>(in, elements); break;
      case DataArrayKind::Float32: values = read_elements<float>(in, elements); break;
      case DataArrayKind::Vec2: values = read_elements<Vec2>(in, elements); break;
      case DataArrayKind::Vec3: values = read_elements<Vec3>(in, elements); break;
      case DataArrayKind::Vec4: values = read_elements<Vec4>(in, elements); break;
    }
    // Goes straight into arrays_, as the name, its uniqueness and the count have been checked
    // above.
    file.arrays_.push_back(Array{std::string(name), std::move(values)});
  }
  if (in.left() != 0) return fail("end: " + std::to_string(in.left()) + " bytes after the last array");
  r.file = std::move(file);
  return r;
}

bool DataFile::operator==(const DataFile& other) const {
  if (metadata_ != other.metadata_ || arrays_.size() != other.arrays_.size()) return false;
  for (std::size_t i = 0; i < arrays_.size(); ++i) {
    const Array &a = arrays_[i], &b = other.arrays_[i];
    // Equal variant indexes mean equal kinds, and they make the std::get below certain to find its
    // type.
    if (a.name != b.name || a.values.index() != b.values.index()) return false;
    const bool same = std::visit(
        [&](const auto& va) {
          using V = std::decay_t<decltype(va)>;
          return same_bits(va, std::get<V>(b.values));
        },
        a.values);
    if (!same) return false;
  }
  return true;
}

DataSchema& DataSchema::array(std::string name, DataArrayKind kind) {
  rules_.push_back(Rule{Rule::Kind::Array, std::move(name), kind, {}, 0});
  return *this;
}

DataSchema& DataSchema::count_is_sum(std::string name, std::vector<std::string> parts) {
  // Bytes only fills the kind field here and in count_is; check reads that field for Array rules
  // alone.
  rules_.push_back(Rule{Rule::Kind::Sum, std::move(name), DataArrayKind::Bytes, std::move(parts), 0});
  return *this;
}

DataSchema& DataSchema::count_is(std::string name, std::size_t count) {
  rules_.push_back(Rule{Rule::Kind::Count, std::move(name), DataArrayKind::Bytes, {}, count});
  return *this;
}

std::string DataSchema::check(const DataFile& file) const {
  for (const Rule& rule : rules_) {
    const std::string where = array_label(rule.name);
    // Applies to every kind of rule, so a sum or count rule also demands that its array exists,
    // and the kind can be dereferenced below.
    if (!file.has_array(rule.name)) return where + ": missing";
    switch (rule.kind) {
      case Rule::Kind::Array: {
        const DataArrayKind kind = *file.kind(rule.name);
        if (kind != rule.array_kind)
          return where + ": holds " + data_array_kind_name(kind) + ", expected " + data_array_kind_name(rule.array_kind);
        break;
      }
      case Rule::Kind::Sum: {
        // Counts elements, not bytes, whatever the kinds: parts of 3 and 5 Vec3 elements call for
        // 8 elements in the array that follows them. A part listed twice is added twice.
        std::size_t total = 0;
        for (const std::string& part : rule.parts) {
          if (!file.has_array(part)) return array_label(part) + ": missing";
          total += file.count(part);
        }
        if (file.count(rule.name) != total)
          return where + ": " + std::to_string(file.count(rule.name)) + " elements, expected " + std::to_string(total) +
                 " (one per element of the arrays it follows)";
        break;
      }
      case Rule::Kind::Count:
        if (file.count(rule.name) != rule.count)
          return where + ": " + std::to_string(file.count(rule.name)) + " elements, expected " + std::to_string(rule.count);
        break;
    }
  }
  return "";
}

// A read error is passed on unchanged, bad bytes become ParseError and a broken rule
// InvalidParameter. Each failure goes through the one lambda, so it is logged once and leaves no
// file in the result.
DataFileLoad load_data_file(const std::string& path, const DataSchema* schema) {
  DataFileLoad out;
  const auto fail = [&](Error e, std::string why) {
    out.error = e;
    out.why = std::move(why);
    out.file.reset();
    log::error("data file %s: %s", log::escape(path).c_str(), out.why.c_str());
    return std::move(out);
  };
  std::string bytes;
  if (Error e = fs::read_file(path, bytes); e != Error::Ok) return fail(e, error_name(e));
  DataFileRead read = DataFile::parse(bytes);
  if (!read.file) return fail(Error::ParseError, read.error);
  if (schema) {
    if (std::string broken = schema->check(*read.file); !broken.empty()) return fail(Error::InvalidParameter, broken);
  }
  out.file = std::move(read.file);
  return out;
}

// The whole file is built in memory before anything is written.
Error save_data_file(const std::string& path, const DataFile& file) { return fs::write_atomic(path, file.to_bytes()); }

}  // namespace orv
