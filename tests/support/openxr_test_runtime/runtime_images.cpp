// The runtime's GL side: swapchain images as textures of the application's
// context, read back and written out as PNG files. The only file of the
// runtime that sees GL, GLX and EGL.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <stb_image_write.h>

#include <cstring>

#include "tests/support/openxr_test_runtime/runtime_objects.h"

namespace orv::xrtest::runtime {

namespace {

// The formats treated as depth, with or without stencil. Any other format goes down the colour
// path, both when allocating and when reading back.
bool depth_format(std::int64_t format) {
  return format == GL_DEPTH_COMPONENT16 || format == GL_DEPTH_COMPONENT24 || format == GL_DEPTH_COMPONENT32F ||
         format == GL_DEPTH24_STENCIL8 || format == GL_DEPTH32F_STENCIL8;
}

}  // namespace

// A GLX context, when given, decides alone. A session bound through EGL must therefore pass null
// for it, and with both null the answer is false.
bool context_current(const void* glx_context, const void* egl_context) {
  if (glx_context) return static_cast<const void*>(glXGetCurrentContext()) == glx_context;
  return egl_context && static_cast<const void*>(eglGetCurrentContext()) == egl_context;
}

bool egl_proc_address_works(PFNEGLGETPROCADDRESSPROC get_proc_address) {
  if (!get_proc_address) return false;
  for (const char* name : {"glGenTextures", "glTexImage2D", "glGetTexImage", "glDeleteTextures"})
    if (!get_proc_address(name)) return false;
  return true;
}

std::vector<std::uint32_t> make_textures(std::uint32_t count, std::uint32_t width, std::uint32_t height,
                                         std::int64_t format) {
  std::vector<std::uint32_t> out(count, 0);
  // Returns before any GL call, so a count of 0 needs no current context.
  if (count == 0) return out;
  // This runs inside the application's own context, so its 2D texture binding is saved here and
  // put back at the end.
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGenTextures(GLsizei(count), out.data());
  const bool depth = depth_format(format);
  const bool stencil = format == GL_DEPTH24_STENCIL8 || format == GL_DEPTH32F_STENCIL8;
  for (std::uint32_t name : out) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 gets storage. Closing the level range at 0 keeps the texture complete even if
    // the application later picks a mipmap filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // With no pixels passed, the format and type pair must still suit the internal format: a depth
    // and stencil texture takes GL_DEPTH_STENCIL with a packed type.
    if (stencil)
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(width), GLsizei(height), 0, GL_DEPTH_STENCIL,
                   format == GL_DEPTH24_STENCIL8 ? GL_UNSIGNED_INT_24_8 : GL_FLOAT_32_UNSIGNED_INT_24_8_REV, nullptr);
    else if (depth)
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(width), GLsizei(height), 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                   nullptr);
    else
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  return out;
}

void delete_textures(const std::vector<std::uint32_t>& names) {
  if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
}

ImageCopy read_texture(std::uint32_t name, std::uint32_t width, std::uint32_t height, std::int64_t format) {
  ImageCopy c;
  // Depth images are not read back. The empty copy tells later steps to store and write nothing.
  if (depth_format(format)) return c;
  c.width = width;
  c.height = height;
  // The product is widened to size_t first, so large sizes do not wrap in 32 bits.
  c.rgba.assign(std::size_t(width) * height * 4, 0);
  GLint bound = 0, pack = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // Rows must be packed tightly to fit the buffer. With an application's alignment of 8, a row 3
  // pixels wide would take 16 bytes rather than 12 and run past its end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, name);
  // The bytes as stored: an sRGB image's encoded values, not decoded ones.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, c.rgba.data());
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  return c;
}

bool write_png(const std::string& path, const ImageCopy& image) {
  if (image.empty()) return false;
  const std::size_t row = std::size_t(image.width) * 4;
  std::vector<std::uint8_t> top_first(image.rgba.size());
  // GL returns the bottom row first and PNG wants the top row first, so rows are copied in
  // reverse: at height 3, output row 0 takes source row 2.
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(top_first.data() + y * row, image.rgba.data() + (image.height - 1 - y) * row, row);
  return stbi_write_png(path.c_str(), int(image.width), int(image.height), 4, top_first.data(), int(row)) != 0;
}

}  // namespace orv::xrtest::runtime
