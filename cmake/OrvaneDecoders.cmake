# The outside decoders (libjpeg-turbo, libpng, libwebp, libzip, libsndfile):
# Debian's shared libraries in every build but the fuzz one, which links the
# static, sanitized and coverage-instrumented builds that
# scripts/fetch-fuzz-decoders makes from the same source packages, so the
# fuzzer sees inside them.
#
#   orvane_decoder(<name> <pkg-config module> [GLOBAL])  ->  PkgConfig::<name>

find_package(PkgConfig REQUIRED)

set(ORVANE_FUZZ_DECODERS "${CMAKE_SOURCE_DIR}/.deps/fuzz-decoders/prefix" CACHE PATH
    "Prefix of the instrumented static decoders the fuzz build links (scripts/fetch-fuzz-decoders)")

macro(orvane_decoder name module)
  if(NOT ORVANE_FUZZ)
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN} ${module})
  elseif(NOT TARGET PkgConfig::${name})
    if(NOT EXISTS "${ORVANE_FUZZ_DECODERS}/lib/pkgconfig/${module}.pc")
      message(FATAL_ERROR "The fuzz build links instrumented decoders: run scripts/fetch-fuzz-decoders "
                          "(no ${module}.pc under ${ORVANE_FUZZ_DECODERS})")
    endif()
    set(_orvane_pc_path "$ENV{PKG_CONFIG_PATH}")
    set(ENV{PKG_CONFIG_PATH} "${ORVANE_FUZZ_DECODERS}/lib/pkgconfig")
    # Asked again on every configure: pkg-config's answer is cached by module
    # name, and a rebuilt or moved prefix keeps that name.
    unset(__pkg_config_checked_${name} CACHE)
    pkg_check_modules(${name} REQUIRED ${module})
    set(ENV{PKG_CONFIG_PATH} "${_orvane_pc_path}")
    # The static link line: each library the prefix holds is named by the
    # path of its archive, so no -L of a system library can send the linker
    # to the shared one; what the archives need in turn (zlib, bzip2, xz,
    # FLAC, Opus, libm) stays the system's.
    set(_orvane_libs "")
    foreach(_orvane_lib IN LISTS ${name}_STATIC_LIBRARIES)
      if(EXISTS "${ORVANE_FUZZ_DECODERS}/lib/lib${_orvane_lib}.a")
        list(APPEND _orvane_libs "${ORVANE_FUZZ_DECODERS}/lib/lib${_orvane_lib}.a")
      else()
        list(APPEND _orvane_libs "${_orvane_lib}")
      endif()
    endforeach()
    add_library(PkgConfig::${name} INTERFACE IMPORTED ${ARGN})
    set_target_properties(PkgConfig::${name} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${${name}_STATIC_INCLUDE_DIRS}"
      INTERFACE_COMPILE_OPTIONS "${${name}_STATIC_CFLAGS_OTHER}"
      INTERFACE_LINK_LIBRARIES "${_orvane_libs}")
  endif()
endmacro()
