#pragma once

#include <cstdint>
#include <string>

#include "engine/core/object.h"

namespace orv {

// A piece of render data shared by many users (meshes, materials, shaders,
// textures, fonts). Held by std::shared_ptr; the ObjectId names it for a
// backend's caches and the version tells the backend when its copy is stale:
// every change that a backend must upload again bumps it.
class Resource : public Object {
 public:
  std::uint64_t version() const { return version_; }
  const std::string& resource_name() const { return name_; }
  void set_resource_name(std::string name) { name_ = std::move(name); }
  // The package-relative file this was loaded from; empty for data made at run time.
  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }

 protected:
  void changed() { ++version_; }

 private:
  std::uint64_t version_ = 1;
  std::string name_;
  std::string path_;
};

}  // namespace orv
