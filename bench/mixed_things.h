#pragma once
// The benchmarks' room of many hub things: 45% boxes, 35% spheres, 20%
// texts, one in ten of them a rigid body resting on the floor, all inside
// the grey desktop room; put one by one or replayed in one scene.
#include <cmath>
#include <fstream>
#include <string>

#include "engine/core/record.h"

namespace orv::bench {

// The n-th floor cell of a 25 x 25 grid that no table leg stands in.
inline int floor_slot(int n) {
  for (int cell = 0, free = 0; cell < 625; ++cell) {
    const double x = -1.8 + 0.15 * (cell % 25), z = -1.8 + 0.15 * (cell / 25);
    const bool by_leg = std::abs(std::abs(x) - 0.66) < 0.12 && std::abs(std::abs(z + 0.55) - 0.34) < 0.12;
    if (!by_leg && free++ == n) return cell;
  }
  return 624;
}

inline Record mixed_put(int i) {
  Record shape;
  const int kind = i % 20;
  if (kind < 9) shape = {{"type", "box"}, {"size", {0.1, 0.1, 0.1}}};
  else if (kind < 16) shape = {{"type", "sphere"}, {"size", {0.06, 0.06, 0.06}}};
  else shape = {{"type", "text"}, {"text", "label " + std::to_string(i)}};
  const bool rigid = i % 10 == 0;
  // Inside the grey room's 4 m walls: rigid bodies on a floor grid 15 cm
  // apart (so resting ones never touch), clear of the table's legs; the
  // rest in layers above the table top.
  const int slot = rigid ? floor_slot(i / 10) : i;
  const double x = -1.8 + 0.15 * (slot % 25);
  const double z = -1.8 + 0.15 * ((slot / 25) % 25);
  const double y = rigid ? 0.06 : 0.9 + 0.2 * (slot / 625);
  Record thing{{"id", "thing-" + std::to_string(i)}, {"kind", "node"}, {"shape", shape}};
  if (rigid) thing["physics"] = "dynamic";
  return Record{{"op", "put"}, {"thing", thing}, {"place", {{"at", "point"}, {"p", {x, y, z}}}}};
}

// The same thing as a replayed scene holds it: where the put would have
// placed it, as its pose.
inline Record mixed_thing(int i) {
  Record put = mixed_put(i);
  Record thing = std::move(put["thing"]);
  thing["pose"] = {{"p", std::move(put["place"]["p"])}};
  return thing;
}

// The process's resident memory in MB, from /proc/<pid>/status ("self"
// for this one).
inline double rss_mb(const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1.0;
}

}  // namespace orv::bench
