#pragma once

// The OpenXR suites' fixture: the real Khronos loader loads our test
// runtime (tests/support/openxr_test_runtime) from the manifest named in
// XR_RUNTIME_JSON. Each test sets that variable for its own life only, and
// runs with the Khronos core validation layer enabled: a test fails on any
// message of the layer.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/xr_server.h"
#include "tests/support/openxr_test_runtime/core_validation.h"
#include "tests/support/openxr_test_runtime/runtime_state.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"

namespace orv::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The core validation layer for the life of a test, writing to a file of
// the test's own. Every instance made meanwhile goes through it.
class CoreValidation {
 public:
  CoreValidation() : dir_(fs::make_temp_dir("orvane_xr_validation")), file_(fs::join(dir_, "core_validation.txt")) {
    for (const auto& [name, value] : xrtest::core_validation_env(file_)) {
      env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    }
  }
  ~CoreValidation() { (void)fs::remove_all(dir_); }
  CoreValidation(const CoreValidation&) = delete;
  CoreValidation& operator=(const CoreValidation&) = delete;

  // What the layer has said so far, which it will not say again.
  std::string take() {
    std::string text = xrtest::core_validation_messages(file_);
    (void)fs::remove(file_);  // the layer may have said nothing yet
    return text;
  }

 private:
  std::string dir_, file_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The test's own handle on the runtime library: the loader opens the same
// file, so both see one state. Holding it keeps that state across instances.
//
// The loader keeps a runtime it loaded for an extension query, with that
// query's answer, until an instance is made and destroyed; a test that
// changes the offered extensions would otherwise meet the previous test's
// list. So the state is reset around one throwaway instance (with
// XR_RUNTIME_JSON already pointing here).
class TestRuntime {
 public:
  TestRuntime() : state_(xrtest::open_runtime_state(ORVANE_OPENXR_TEST_RUNTIME_LIB, lib_)) {}
  ~TestRuntime() {
    if (lib_) dlclose(lib_);
  }
  xrtest::TestRuntimeState* operator->() const { return state_; }
  bool loaded() const { return state_ != nullptr; }

 private:
  void* lib_ = nullptr;
  xrtest::TestRuntimeState* state_ = nullptr;
};

inline XrPosef pose_at(float x, float y, float z) { return XrPosef{{0, 0, 0, 1}, {x, y, z}}; }

class RecordingRenderer : public XRFrameRenderer {
 public:
  void render_view(const XRViewTarget& target) override { targets.push_back(target); }
  std::vector<XRViewTarget> targets;
};

class OpenXRTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime.loaded()) << dlerror(); }
  // Everything the runtime handed out goes back before the layer is read.
  void TearDown() override {
    if (xr) xr->uninitialize();
    EXPECT_EQ(validation.take(), "") << "the core validation layer found invalid calls";
  }

  OpenXRInterface* add(OpenXRConfig config = OpenXRConfig()) {
    xr = server->add_interface(std::make_unique<OpenXRInterface>(std::move(config)));
    return xr;
  }
  // Steps until the session is focused.
  void focus() {
    ASSERT_TRUE(tree.step_until([&] { return xr->session_state() == SessionState::Focused; }, 16, 20));
  }

  ScopedEnv env{"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON};
  CoreValidation validation;
  TestRuntime runtime;
  SceneTree tree{std::make_unique<ManualClock>()};
  XRServer* server = XRServer::of(tree);
  OpenXRInterface* xr = nullptr;
};

}  // namespace orv::test
