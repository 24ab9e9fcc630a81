# Compiler launcher, warnings and sanitizers shared by every target of the project.

find_program(ORVANE_CCACHE ccache)
if(ORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # A fresh clone in another folder should still hit the cache: CCACHE_BASEDIR
  # makes absolute source paths relative, CCACHE_NOHASHDIR keeps the build
  # folder (which debug info names) out of the key, and our own definitions
  # carry absolute folders, so they leave the key too. That is safe only in
  # preprocessor mode, where the preprocessed text, and so every expanded
  # folder, is what is hashed.
  set(_orvane_ccache_env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_NODIRECT=1 "CCACHE_IGNOREOPTIONS=-DORVANE_*")
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${_orvane_ccache_env} ${ORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${_orvane_ccache_env} ${ORVANE_CCACHE})
endif()

add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>)

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang 14 cannot emit the function-type check's prologue for coroutine
  # parts placed in other sections ("Cannot represent a difference across
  # sections"); that one check is left out, the rest of UBSan stays.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# libFuzzer needs coverage of the code it exercises, not only of the
# harness: every target of the project is instrumented, and the fuzz
# programs link the fuzzer's own main.
if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Project code is warning-clean; third-party headers come in as SYSTEM includes.
function(orvane_target target)
  target_link_libraries(${target} PRIVATE orvane_warnings)
endfunction()
