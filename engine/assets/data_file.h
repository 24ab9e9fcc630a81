#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/math/vector.h"

namespace orv {

// The element kinds a data file's arrays can hold. The numbers are the ones
// the file stores.
enum class DataArrayKind : std::uint8_t {
  Bytes = 1,    // unsigned 8-bit
  Int32 = 2,    // signed 32-bit
  Float32 = 3,  // IEEE 754 single
  Vec2 = 4,     // two singles
  Vec3 = 5,     // three singles
  Vec4 = 6,     // four singles
};
// "bytes", "int32", "float32", "vec2", "vec3", "vec4".
const char* data_array_kind_name(DataArrayKind kind);
// Bytes per element in the file.
std::size_t data_array_element_size(DataArrayKind kind);

struct DataFileRead;

// A packaged data object: named arrays of numbers (atom positions, per-atom
// bytes, tables) beside a metadata record, kept in one binary file that the
// engine reads and writes exactly. Reading checks every length against the
// bytes that are really there before it copies anything, so a truncated or
// forged file is an error, never a read past its end; a reader then checks
// the names and counts it relies on with a DataSchema, once, at load.
//
// The file, all numbers little-endian:
//   "ORVDATA1"                                   8 bytes
//   metadata length M (u32), M bytes of JSON     an object; {} when empty
//   array count N (u32), then N arrays of:
//     name length L (u16, 1..255), L bytes of name (visible ASCII, no
//     spaces, unique in the file), kind (u8, DataArrayKind), 0 (u8),
//     element count C (u32), C elements
//   nothing after the last array.
// Arrays keep the order they were added (or read) in.
class DataFile {
 public:
  DataFile();

  // Always an object.
  const Record& metadata() const { return metadata_; }
  // InvalidParameter unless it is an object.
  Error set_metadata(Record metadata);

  // Each adds the array, or replaces the one of that name in its place.
  // InvalidParameter for a name the file cannot hold (empty, longer than 255
  // bytes, anything but visible ASCII) or more than 2^32 - 1 elements.
  Error set_bytes(std::string_view name, std::vector<std::uint8_t> values);
  Error set_ints(std::string_view name, std::vector<std::int32_t> values);
  Error set_floats(std::string_view name, std::vector<float> values);
  Error set_vec2s(std::string_view name, std::vector<Vec2> values);
  Error set_vec3s(std::string_view name, std::vector<Vec3> values);
  Error set_vec4s(std::string_view name, std::vector<Vec4> values);
  // False when there was no array of that name.
  bool remove_array(std::string_view name);

  // The array of that name and kind; empty when there is none of that kind.
  std::span<const std::uint8_t> bytes(std::string_view name) const;
  std::span<const std::int32_t> ints(std::string_view name) const;
  std::span<const float> floats(std::string_view name) const;
  std::span<const Vec2> vec2s(std::string_view name) const;
  std::span<const Vec3> vec3s(std::string_view name) const;
  std::span<const Vec4> vec4s(std::string_view name) const;

  bool has_array(std::string_view name) const { return find(name) != nullptr; }
  std::optional<DataArrayKind> kind(std::string_view name) const;
  // Elements of the array of that name; 0 when there is none.
  std::size_t count(std::string_view name) const;
  std::vector<std::string> array_names() const;

  // The file's bytes.
  std::string to_bytes() const;
  // Reads the bytes of a whole file; never throws, never reads past the end.
  static DataFileRead parse(std::string_view bytes);

  // Same metadata and the same arrays in the same order, compared bit for
  // bit (so NaN equals the same NaN).
  bool operator==(const DataFile& other) const;

 private:
  using Values = std::variant<std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<float>,
                              std::vector<Vec2>, std::vector<Vec3>, std::vector<Vec4>>;
  struct Array {
    std::string name;
    Values values;
  };
  const Array* find(std::string_view name) const;
  Error put(std::string_view name, Values values);
  template <class T>
  std::span<const T> typed(std::string_view name) const;

  Record metadata_;
  std::vector<Array> arrays_;
};

// The outcome of reading a data file: the file, or "where: why" of the first
// thing wrong with the bytes ("array 'nearby': 980 elements of bytes need 980 bytes, 16 left").
struct DataFileRead {
  std::optional<DataFile> file;
  std::string error;
};

// What a reader relies on in a data file, checked once at load so that the
// code after it reads the arrays without guarding each access.
class DataSchema {
 public:
  // An array of that name and kind.
  DataSchema& array(std::string name, DataArrayKind kind);
  // The array `name` has as many elements as the arrays `parts` together
  // ("nearby" holds one byte per atom of the chains "A" to "H").
  DataSchema& count_is_sum(std::string name, std::vector<std::string> parts);
  // The array `name` has exactly `count` elements.
  DataSchema& count_is(std::string name, std::size_t count);

  // "" when the file meets every rule, else "where: why" of the first rule
  // it breaks, in the order the rules were added.
  std::string check(const DataFile& file) const;

 private:
  struct Rule {
    enum class Kind { Array, Sum, Count } kind;
    std::string name;
    DataArrayKind array_kind = DataArrayKind::Bytes;
    std::vector<std::string> parts;
    std::size_t count = 0;
  };
  std::vector<Rule> rules_;
};

// A data file read from disk and checked against the schema (when given).
// On failure one error line "data file <path>: <why>" is printed and the
// error says what went wrong: FileNotFound, FileCantOpen, FileCantRead,
// ParseError (the bytes are no data file) or InvalidParameter (the schema).
struct DataFileLoad {
  Error error = Error::Ok;
  std::optional<DataFile> file;
  std::string why;
};
DataFileLoad load_data_file(const std::string& path, const DataSchema* schema = nullptr);
// Written atomically (the old file stays on failure, with a warning line).
Error save_data_file(const std::string& path, const DataFile& file);

}  // namespace orv
