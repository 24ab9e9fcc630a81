#pragma once

#include <cstdint>

#include "engine/input/input_event.h"
#include "engine/input/input_state.h"

// The GLFW window's callbacks, in GLFW's own shapes and numbers, feeding a
// tree's input state. A window forwards each callback here, for example
//   glfwSetKeyCallback(w, [](GLFWwindow* w, int k, int s, int a, int m) {
//     orv::glfw_input::key(*input_of(w), k, s, a, m); });
// This header needs no GLFW include.
namespace orv::glfw_input {

void key(InputState& input, int key, int scancode, int action, int mods);
void mouse_button(InputState& input, int button, int action, int mods);
void cursor_pos(InputState& input, double x, double y);
void scroll(InputState& input, double x_offset, double y_offset);
// One typed character (a Unicode code point), as a character event: the
// key press that typed it has already come as a key of its own.
void character(InputState& input, unsigned int codepoint);
void window_focus(InputState& input, int focused);
// A minimised window counts as a paused application.
void window_iconify(InputState& input, int iconified);

Key key_from_glfw(int key);
MouseButton mouse_button_from_glfw(int button);
std::uint32_t modifiers_from_glfw(int mods);

}  // namespace orv::glfw_input
