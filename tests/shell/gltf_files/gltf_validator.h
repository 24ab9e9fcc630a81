#pragma once

// The glTF validator that scripts/setup installs, run on files by our tool
// (tools/gltf-validator/validate.js) and its lines read back.
#include <string>
#include <vector>

namespace orv::test {

struct GltfIssue {
  std::string file;
  std::string severity;  // "error" or "warning"
  std::string code;      // the validator's, e.g. "ACCESSOR_MIN_MISMATCH"
  std::string pointer;   // JSON pointer into the file, "/" for the whole
  std::string message;
};

struct GltfReport {
  std::vector<GltfIssue> issues;
  std::vector<std::string> checked;  // every file the validator read
  // Why the validator did not check everything asked (not installed, a file
  // unreadable or not glTF at all); empty when it did.
  std::string failure;

  std::vector<GltfIssue> errors() const;
  std::vector<GltfIssue> of(const std::string& file) const;
};

// Validates the files, and every .gltf, .glb and .vrm below the folders, named.
GltfReport validate_gltf(const std::vector<std::string>& targets);

// One test failure per error, naming the file, the pointer and the code, and
// one for a validator that did not run; warnings are printed.
void expect_no_gltf_errors(const GltfReport& report);

}  // namespace orv::test
