# Compiler launcher, warnings and sanitizers shared by every target of the project.

find_program(ORVANE_CCACHE ccache)
if(ORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # CCACHE_BASEDIR makes absolute source paths relative, so a fresh clone in
  # another folder still hits the cache; CCACHE_NOHASHDIR keeps the build
  # folder out of the key, which debug info would otherwise put in it.
  set(_orvane_ccache_env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1)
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
