#pragma once

// The test runtime's one state, as an in-process test or bench reads it
// beside the loader, which loads the same library.
#include <dlfcn.h>
#include <openxr/openxr.h>

#include <cstdio>

#include "tests/support/openxr_test_runtime/test_runtime.h"

namespace orv::xrtest {

// Opens the runtime library at `path` (kept open through `lib`) and resets
// its state. The loader keeps what it last learnt of a runtime until an
// instance is made and destroyed, so one throwaway instance comes between
// two resets. Null when the library or its entry points cannot be found.
inline TestRuntimeState* open_runtime_state(const char* path, void*& lib) {
  lib = dlopen(path, RTLD_NOW);
  if (!lib) return nullptr;
  auto get = reinterpret_cast<TestRuntimeState* (*)()>(dlsym(lib, "orvane_test_runtime_state"));
  auto reset = reinterpret_cast<void (*)()>(dlsym(lib, "orvane_test_runtime_reset"));
  if (!get || !reset) return nullptr;
  reset();
  XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
  std::snprintf(info.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "flush");
  info.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  XrInstance instance = XR_NULL_HANDLE;
  if (XR_SUCCEEDED(xrCreateInstance(&info, &instance))) xrDestroyInstance(instance);
  reset();
  return get();
}

}  // namespace orv::xrtest
