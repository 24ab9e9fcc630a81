#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/core/record.h"

namespace orv::gltf {

// A glTF document being written and its one binary buffer: every block of
// data added becomes a buffer view (4-byte aligned) and an accessor of it.
// The model generators build their files on it.
struct BufferWriter {
  Record doc = Record::object();
  std::string bin;

  int view(const void* data, std::size_t size, int target) {
    while (bin.size() % 4) bin.push_back('\0');
    Record v{{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
    if (target) v["target"] = target;
    bin.append(static_cast<const char*>(data), size);
    doc["bufferViews"].push_back(v);
    return int(doc["bufferViews"].size()) - 1;
  }
  int accessor(const void* data, std::size_t size, int component, std::size_t count, const char* type, int target) {
    doc["accessors"].push_back(Record{
        {"bufferView", view(data, size, target)}, {"componentType", component}, {"count", count}, {"type", type}});
    return int(doc["accessors"].size()) - 1;
  }
  int floats(const std::vector<float>& v, const char* type, std::size_t per, int target = 34962) {
    return accessor(v.data(), v.size() * sizeof(float), 5126, v.size() / per, type, target);
  }
};

}  // namespace orv::gltf
