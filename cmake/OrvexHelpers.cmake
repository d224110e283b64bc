# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared compile settings and the embedded version record.

# Warnings and the file-name prefix map for every target of the project.
function(orvex_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra
    # __FILE__ in exception records names files relative to the repository root.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(ORVEX_WSHADOW)
    target_compile_options(${target} PRIVATE -Wshadow)
  endif()
  if(ORVEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Embeds the project version into a shared library as an ELF section that
# GetFileVersionInfoSizeW / GetFileVersionInfoW read back from the file.
function(orvex_embed_version target)
  set(ORVEX_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
  set(ORVEX_VERSION_MINOR ${PROJECT_VERSION_MINOR})
  set(ORVEX_VERSION_PATCH ${PROJECT_VERSION_PATCH})
  set(ORVEX_VERSION_BUILD ${PROJECT_VERSION_TWEAK})
  if(ORVEX_VERSION_BUILD STREQUAL "")
    set(ORVEX_VERSION_BUILD 0)
  endif()
  set(ORVEX_VERSION_TARGET ${target})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.c)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_record.c.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
