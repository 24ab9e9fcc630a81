#pragma once

// A stand-in histone octamer file for the replisome: eight chains of a few
// hundred atoms on a disc about the octamer's centre, and one burial byte
// per atom running 0..70 so every exposure from full to buried occurs.
// `nearby_shortfall` drops that many bytes from the end of "nearby";
// `poison` writes a non-finite centre into chain C.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace orv::test {

inline constexpr int kHistoneAtomsPerChain[8] = {310, 262, 298, 240, 305, 258, 290, 247};

inline int histone_atom_count() {
  int n = 0;
  for (int c : kHistoneAtomsPerChain) n += c;
  return n;
}

inline std::uint8_t histone_byte(int atom) { return static_cast<std::uint8_t>((atom * 37) % 71); }

inline std::string histone_bytes(int nearby_shortfall = 0, bool poison = false) {
  std::string out = "ORVHIST1";
  const auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  const auto entry = [&](const char* name, std::uint32_t count) {
    out.push_back(static_cast<char>(std::strlen(name)));
    out += name;
    u32(count);
  };
  const char* names[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};
  for (int c = 0; c < 8; ++c) {
    entry(names[c], static_cast<std::uint32_t>(kHistoneAtomsPerChain[c]));
    for (int i = 0; i < kHistoneAtomsPerChain[c]; ++i) {
      const double a = 0.785398 * c + 0.02 * i, r = 12.0 + 0.08 * i;
      float xyzr[4] = {static_cast<float>(r * std::cos(a)), static_cast<float>(std::sin(0.3 * i) * 14.0),
                       static_cast<float>(r * std::sin(a)), static_cast<float>(1.5 + 0.2 * std::sin(i))};
      if (poison && c == 2 && i == 5) xyzr[1] = std::numeric_limits<float>::quiet_NaN();
      out.append(reinterpret_cast<const char*>(xyzr), sizeof xyzr);
    }
  }
  const int total = histone_atom_count();
  entry("nearby", static_cast<std::uint32_t>(total));
  for (int i = 0; i < total - nearby_shortfall; ++i) out.push_back(static_cast<char>(histone_byte(i)));
  return out;
}

inline void write_histones(const std::string& package_dir, const std::string& bytes = histone_bytes()) {
  const std::string dir = package_dir + "/showcase/living_scale/assets";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/dna_histones.bin", std::ios::binary) << bytes;
}

}  // namespace orv::test
