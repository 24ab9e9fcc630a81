// Writes the built package: the source package copied, then every sample
// the showcases load. The build runs it before the program links, so the
// program's compiled-in package folder always holds them.
// Usage: make_sample_package <source package> <built package> <title font> <font licence>
#include <cstdio>
#include <filesystem>
#include <string>

#include "scripts/sample_assets/sample_package.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <source package> <built package> <title font> <font licence>\n", argv[0]);
    return 2;
  }
  namespace stdfs = std::filesystem;
  const stdfs::path source = argv[1], built = argv[2];
  std::error_code ec;
  stdfs::create_directories(built, ec);
  // Copied file by file, so an unchanged file keeps its time and the copy
  // stays quick on a build that changed one shader.
  stdfs::path at = source;
  for (auto it = stdfs::recursive_directory_iterator(source, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    at = it->path();
    const stdfs::path to = built / it->path().lexically_relative(source);
    if (it->is_symlink()) {
      // Links are relative inside the package, so they hold in the copy.
      if (!stdfs::is_symlink(stdfs::symlink_status(to))) stdfs::copy_symlink(it->path(), to, ec);
    } else if (it->is_directory()) {
      stdfs::create_directories(to, ec);
    } else if (it->is_regular_file()) {
      stdfs::copy_file(it->path(), to, stdfs::copy_options::update_existing, ec);
    }
    if (ec) break;
  }
  if (ec) {
    std::fprintf(stderr, "make_sample_package: cannot copy %s: %s\n", at.c_str(), ec.message().c_str());
    return 1;
  }
  const std::string failed = orv::samples::write_sample_package(built.string(), argv[3], argv[4]);
  if (!failed.empty()) {
    std::fprintf(stderr, "make_sample_package: cannot write %s\n", failed.c_str());
    return 1;
  }
  return 0;
}
