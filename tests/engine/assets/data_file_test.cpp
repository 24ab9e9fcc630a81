/*
 * Checks the data file format from both ends: what is written must come back bit for bit, and
 * damaged or mismatched input must be refused with an exact message. The tests share a fixture of
 * eight atom chains with one byte per atom, and a schema that ties the byte count to the chains.
 * Forged files are put together by hand from the header fields, while schema failures also go
 * through disk and the log. Many expected texts contain counts that come from the fixture, so
 * changing its sizes means changing them too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/assets/data_file.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"

using namespace orv;

namespace {

// The fixture and the schema both walk this list, so their chain names cannot drift apart.
const char* const kChains[] = {"A", "B", "C", "D", "E", "F", "G", "H"};

// A histone-like file: eight chains of (x, y, z, r) atoms and one burial
// byte per atom over all chains.
DataFile histones() {
  DataFile f;
  std::size_t atoms = 0;
  for (int c = 0; c < 8; ++c) {
    std::vector<Vec4> chain;
    // Chain c has 3 + c atoms, so the lengths run from 3 to 10 and add up to 52, the number in the
    // messages below.
    for (int i = 0; i < 3 + c; ++i) chain.emplace_back(float(c) + 0.25f * float(i), -1.5f * float(i), 1e-7f * float(c), 1.7f);
    // The size must be read before the chain is moved away on the next line.
    atoms += chain.size();
    EXPECT_EQ(f.set_vec4s(kChains[c], std::move(chain)), Error::Ok);
  }
  std::vector<std::uint8_t> nearby(atoms);
  // 7 and 61 share no factor, so the 52 values all differ and a shifted or swapped byte would
  // show.
  for (std::size_t i = 0; i < atoms; ++i) nearby[i] = std::uint8_t(i * 7 % 61);
  EXPECT_EQ(f.set_bytes("nearby", std::move(nearby)), Error::Ok);
  EXPECT_EQ(f.set_metadata(Record{{"source", "1aoi"}, {"units", "angstrom"}, {"atoms", atoms}}), Error::Ok);
  return f;
}

DataSchema histone_schema() {
  DataSchema s;
  std::vector<std::string> chains;
  for (const char* c : kChains) {
    s.array(c, DataArrayKind::Vec4);
    chains.emplace_back(c);
  }
  // The rule compares the length of "nearby" with the summed lengths of the chains, 3 + 4 + ... +
  // 10 = 52.
  s.array("nearby", DataArrayKind::Bytes).count_is_sum("nearby", chains);
  return s;
}

}  // namespace

TEST(DataFile, RoundTripsEveryKindBitForBitThroughBytesAndDisk) {
  DataFile f = histones();
  // The smallest int is written as a difference because 2147483648 does not fit an int literal
  // before the minus sign is applied.
  ASSERT_EQ(f.set_ints("ids", {-2147483647 - 1, 0, 7, 2147483647}), Error::Ok);
  // These are values that a detour through text or ordinary comparison tends to lose: a NaN, a
  // negative zero, an infinity and a subnormal.
  ASSERT_EQ(f.set_floats("odd", {std::numeric_limits<float>::quiet_NaN(), -0.0f, std::numeric_limits<float>::infinity(),
                                 1e-45f}),
            Error::Ok);
  ASSERT_EQ(f.set_vec2s("uv", {{0.5f, 1.5f}}), Error::Ok);
  ASSERT_EQ(f.set_vec3s("empty", {}), Error::Ok);

  const std::string bytes = f.to_bytes();
  DataFileRead back = DataFile::parse(bytes);
  ASSERT_TRUE(back.file) << back.error;
  // A NaN never equals itself, so this holds only if the files are compared by their bits and not
  // by float value.
  EXPECT_TRUE(*back.file == f);
  EXPECT_EQ(back.file->to_bytes(), bytes);
  // Names come back in the order in which they were set, not sorted: "nearby" precedes "ids".
  EXPECT_EQ(back.file->array_names(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H", "nearby", "ids",
                                                                 "odd", "uv", "empty"}));
  EXPECT_EQ(back.file->metadata()["source"], "1aoi");
  // Chain "C" is c = 2, so its atom 2 has x = 2 + 0.25 * 2 = 2.5, y = -1.5 * 2 = -3 and z = 2e-7.
  EXPECT_EQ(back.file->vec4s("C")[2], Vec4(2.5f, -3.0f, 2e-7f, 1.7f));
  EXPECT_EQ(back.file->ints("ids")[0], -2147483647 - 1);
  EXPECT_TRUE(std::isnan(back.file->floats("odd")[0]));
  // Comparing with 0.0f would pass for either zero; only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(back.file->floats("odd")[1]));
  EXPECT_EQ(back.file->count("empty"), 0u);
  // An array without elements still keeps its kind through the round trip.
  EXPECT_EQ(back.file->kind("empty"), DataArrayKind::Vec3);

  const std::string dir = fs::make_temp_dir("orv-data-file");
  const std::string path = fs::join(dir, "dna_histones.orvdata");
  ASSERT_EQ(save_data_file(path, f), Error::Ok);
  const DataSchema schema = histone_schema();
  // The schema does not mention "ids", "odd", "uv" or "empty", and loading still succeeds: arrays
  // beyond the schema are allowed.
  DataFileLoad loaded = load_data_file(path, &schema);
  ASSERT_EQ(loaded.error, Error::Ok) << loaded.why;
  EXPECT_TRUE(*loaded.file == f);
  (void)fs::remove_all(dir);
}

TEST(DataFile, ReadsGiveOnlyTheArrayOfTheAskedKindAndReplaceInPlace) {
  DataFile f = histones();
  EXPECT_EQ(f.vec4s("A").size(), 3u);
  EXPECT_TRUE(f.bytes("A").empty());  // "A" holds vec4s, not bytes
  EXPECT_TRUE(f.vec4s("nearby").empty());
  EXPECT_TRUE(f.vec4s("Z").empty());
  EXPECT_EQ(f.count("Z"), 0u);
  EXPECT_FALSE(f.kind("Z"));

  // Replacing keeps the array's place; removing drops it.
  ASSERT_EQ(f.set_bytes("B", {1, 2}), Error::Ok);
  // "B" was second and stays second, although its kind has changed from vec4 to bytes.
  EXPECT_EQ(f.array_names()[1], "B");
  EXPECT_EQ(f.kind("B"), DataArrayKind::Bytes);
  EXPECT_TRUE(f.remove_array("B"));
  // The first removal reports that something was removed; repeating it reports false.
  EXPECT_FALSE(f.remove_array("B"));
  EXPECT_FALSE(f.has_array("B"));

  // Refused in turn for being empty, holding a space, holding a tab, and holding bytes outside
  // ASCII.
  for (const char* bad : {"", "two words", "tab\there", "caf\xc3\xa9"})
    EXPECT_EQ(f.set_bytes(bad, {1}), Error::InvalidParameter) << bad;
  EXPECT_EQ(f.set_bytes(std::string(256, 'n'), {1}), Error::InvalidParameter);
  // 255 characters is the longest accepted name; the line above is one over.
  EXPECT_EQ(f.set_bytes(std::string(255, 'n'), {1}), Error::Ok);
  EXPECT_EQ(f.set_metadata(Record::array()), Error::InvalidParameter);
}

TEST(DataFile, EveryTruncationIsAnErrorNeverAReadPastTheEnd) {
  const std::string bytes = histones().to_bytes();
  // Every proper prefix of a valid file is refused with a reason.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // The view ends at n, so the parser is told of the shortened length although the full string
    // lies behind it. The loop starts with the empty prefix.
    DataFileRead r = DataFile::parse(std::string_view(bytes).substr(0, n));
    ASSERT_FALSE(r.file) << "prefix of " << n << " bytes";
    EXPECT_FALSE(r.error.empty()) << n;
  }
  // Leftover input is refused as well, so a valid file must end exactly with its last array.
  DataFileRead extra = DataFile::parse(bytes + "x");
  ASSERT_FALSE(extra.file);
  EXPECT_EQ(extra.error, "end: 1 bytes after the last array");
}

TEST(DataFile, ForgedHeadersAreRefusedWithTheFieldThatIsWrong) {
  const auto u32 = [](std::uint32_t v) {
    std::string s;
    // Puts the low byte first: 1000, or 0x3e8, becomes e8 03 00 00.
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
    return s;
  };
  const auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  // Stops after the metadata, so that a case can add its own array count.
  const std::string head = std::string("ORVDATA1") + u32(2) + "{}";
  // Writes one array record: name length, name, kind, reserved byte, element count, payload. The
  // arguments go in unchecked, which lets a case forge a single field.
  const auto one_array = [&](const std::string& name, std::uint8_t kind, std::uint8_t reserved, std::uint32_t count,
                             const std::string& payload) {
    return head + u32(1) + u16(std::uint16_t(name.size())) + name + char(kind) + char(reserved) + u32(count) + payload;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // The huge count checks the size arithmetic: 4294967295 vec4s of 16 bytes need 68719476720
  // bytes, which does not fit 32 bits. Errors found before a usable name is read give the array's
  // index, later ones its name.
  const Case cases[] = {
      {"other magic", "ORVDATA2" + u32(2) + "{}" + u32(0), "header: not a data file"},
      {"metadata longer than the file", std::string("ORVDATA1") + u32(1000) + "{}", "metadata: 1000 bytes declared, 2 left"},
      {"metadata not an object", std::string("ORVDATA1") + u32(2) + "[]" + u32(0), "metadata: not a JSON object"},
      {"metadata not JSON", std::string("ORVDATA1") + u32(2) + "{x" + u32(0), "metadata: not a JSON object"},
      {"element count beyond the bytes", one_array("A", 6, 0, 0xffffffffu, std::string(32, '\0')),
       "array 'A': 4294967295 elements of vec4 need 68719476720 bytes, 32 left"},
      {"unknown kind", one_array("A", 9, 0, 0, ""), "array 'A': unknown kind 9"},
      {"reserved byte set", one_array("A", 1, 5, 0, ""), "array 'A': reserved byte is not 0"},
      {"empty name", one_array("", 1, 0, 0, ""), "array 0: the name is empty, too long or not visible ASCII"},
      {"control character in the name", one_array("a\nb", 1, 0, 0, ""),
       "array 0: the name is empty, too long or not visible ASCII"},
      {"more arrays declared than present", head + u32(3), "array 0: the file ends before its name"},
      {"two arrays of one name",
       head + u32(2) + u16(1) + "A" + char(1) + char(0) + u32(1) + "x" + u16(1) + "A" + char(1) + char(0) + u32(0),
       "array 'A': a second array of that name"},
  };
  for (const Case& c : cases) {
    DataFileRead r = DataFile::parse(c.bytes);
    EXPECT_FALSE(r.file) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
  // The same builder with sound fields must parse, which shows that the refusals above come from
  // the forged fields and not from the builder.
  DataFileRead fine = DataFile::parse(one_array("nearby", 1, 0, 3, "abc"));
  ASSERT_TRUE(fine.file) << fine.error;
  EXPECT_EQ(fine.file->bytes("nearby").size(), 3u);
}

TEST(DataFile, SchemaMismatchesAreOneErrorLineNamingTheRule) {
  const DataSchema schema = histone_schema();
  EXPECT_EQ(schema.check(histones()), "");

  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(DataFile&);
    const char* rule;
  };
  // The count cases approach the rule from both sides: changing "nearby" moves the count found to
  // 51 or 53, while one more atom in "H" moves the expected count to 53.
  const Case cases[] = {
      {"a chain missing", [](DataFile& f) { (void)f.remove_array("E"); }, "array 'E': missing"},
      {"a chain of the wrong kind", [](DataFile& f) { (void)f.set_vec3s("G", {Vec3(1.0f)}); },
       "array 'G': holds vec3, expected vec4"},
      {"one byte too few", [](DataFile& f) {
         std::vector<std::uint8_t> v(f.bytes("nearby").begin(), f.bytes("nearby").end() - 1);
         (void)f.set_bytes("nearby", v);
       },
       "array 'nearby': 51 elements, expected 52 (one per element of the arrays it follows)"},
      {"one byte too many", [](DataFile& f) {
         std::vector<std::uint8_t> v(f.bytes("nearby").begin(), f.bytes("nearby").end());
         v.push_back(9);
         (void)f.set_bytes("nearby", v);
       },
       "array 'nearby': 53 elements, expected 52 (one per element of the arrays it follows)"},
      {"an atom more in a chain", [](DataFile& f) {
         // Copied out first, because the array being read is the one about to be replaced.
         std::vector<Vec4> v(f.vec4s("H").begin(), f.vec4s("H").end());
         v.emplace_back(0.0f);
         (void)f.set_vec4s("H", v);
       },
       "array 'nearby': 52 elements, expected 53 (one per element of the arrays it follows)"},
  };
  const std::string dir = fs::make_temp_dir("orv-data-schema");
  for (const Case& c : cases) {
    // A fresh file for each case keeps one change from leaking into the next.
    DataFile f = histones();
    c.change(f);
    EXPECT_EQ(schema.check(f), c.rule) << c.what;
    const std::string path = fs::join(dir, "histones.orvdata");
    // Saving takes no schema, so the mismatched file reaches the disk and it is the load that must
    // refuse it.
    ASSERT_EQ(save_data_file(path, f), Error::Ok);
    // Opened inside the loop, so the line count below covers this case's load alone.
    log::Capture lines(true);
    DataFileLoad loaded = load_data_file(path, &schema);
    EXPECT_EQ(loaded.error, Error::InvalidParameter) << c.what;
    EXPECT_FALSE(loaded.file) << c.what;
    ASSERT_EQ(lines.lines().size(), 1u) << c.what;
    EXPECT_EQ(lines.lines()[0], "ERROR: data file " + path + ": " + c.rule);
  }
  DataSchema counted;
  // A fixed count works without declaring the array's kind; chain "A" has 3 atoms.
  counted.count_is("A", 4);
  EXPECT_EQ(counted.check(histones()), "array 'A': 3 elements, expected 4");

  // A missing file and a truncated one are error lines too.
  log::Capture lines(true);
  const std::string missing = fs::join(dir, "none.orvdata");
  EXPECT_EQ(load_data_file(missing, &schema).error, Error::FileNotFound);
  const std::string cut = fs::join(dir, "cut.orvdata");
  const std::string bytes = histones().to_bytes();
  // "nearby" is the last array at one byte per element, so cutting 5 bytes leaves 47 of its 52.
  ASSERT_EQ(fs::write_file(cut, bytes.substr(0, bytes.size() - 5)), Error::Ok);
  DataFileLoad truncated = load_data_file(cut, &schema);
  EXPECT_EQ(truncated.error, Error::ParseError);
  EXPECT_EQ(truncated.why, "array 'nearby': 52 elements of bytes need 52 bytes, 47 left");
  // Two failed loads give two lines, one each and in the order of the calls.
  ASSERT_EQ(lines.lines().size(), 2u);
  EXPECT_EQ(lines.lines()[0], "ERROR: data file " + missing + ": file not found");
  EXPECT_EQ(lines.lines()[1], "ERROR: data file " + cut + ": " + truncated.why);
  (void)fs::remove_all(dir);
}
