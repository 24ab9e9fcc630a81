// tinygltf's implementation, compiled into the fuzz build only: there the
// glTF parser is instrumented and sanitized like our own code, so the
// fuzzers see inside it. Other builds link Debian's library. Its stb
// picture loader and writer stay out: pictures go through our decoders.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
