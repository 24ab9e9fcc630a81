# cmake -DOUT=<file.cpp> -DHEADER=<include path> -DFILES="<a.glsl;b.glsl>" -P EmbedGlsl.cmake
# Writes one C++ source holding each GLSL file's text as a constant named
# after the file (lighting.glsl -> orv::gl::glsl::lighting), so the snippets
# stay shader files that an editor shows as GLSL while the program carries
# them inside.
set(text "// Made by cmake/EmbedGlsl.cmake from engine/gl/glsl/: edit those files.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace orv::gl::glsl {\n\n")
foreach(file IN LISTS FILES)
  get_filename_component(stem ${file} NAME_WE)
  file(READ ${file} body)
  string(FIND "${body}" ")glsl\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the text that ends an embedded piece")
  endif()
  string(APPEND text "const char* const ${stem} = R\"glsl(${body})glsl\";\n\n")
endforeach()
string(APPEND text "}  // namespace orv::gl::glsl\n")
# Rewritten only when it changes, so an unchanged piece rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
