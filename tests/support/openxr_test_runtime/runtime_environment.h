#pragma once

// How a program run sets up the test runtime: its environment narrows the
// runtime's defaults, and its report lines go to standard error.

#include <string>

#include "tests/support/openxr_test_runtime/test_runtime.h"

namespace orv::xrtest {

// The defaults of TestRuntimeState with kWithoutVariable, kReportVariable
// and kWidthVariable applied; a name or width it does not take is left in
// `environment_error`.
TestRuntimeState state_from_environment();

// One report line ("ORVANE_TEST_RUNTIME <what>") when the state asks for them.
void report(const TestRuntimeState& s, const std::string& what);

// "opaque", "additive", "alpha_blend".
const char* blend_mode_text(XrEnvironmentBlendMode mode);

}  // namespace orv::xrtest
