# SPDX-License-Identifier: LGPL-2.1-or-later
# Run by CTest in script mode: compiles a one-line source with the include path of one
# platform level and checks the outcome.
#   INCLUDES  the level's include directories, separated by '|'
#   HEADERS   what to include, separated by '|': "area/File.h" or <platform/file.h>
#   EXPECT    "builds" (every header compiles alone) or "refused" (each header is not found)
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" headers "${HEADERS}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir IN LISTS includes)
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(probe ${WORK_DIR}/${stem}.cpp)
  file(WRITE ${probe} "#include ${header}\n")
  execute_process(COMMAND ${CXX} ${flags} ${probe} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "^[<\"](.*)[>\"]$" "\\1" path "${header}")
  if(EXPECT STREQUAL "builds")
    if(NOT rc EQUAL 0)
      string(APPEND failures "${header} does not build:\n${err}\n")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "${header} builds, though it is above this level\n")
  # gcc says "No such file or directory", clang "'path' file not found".
  elseif(NOT err MATCHES "${path}: No such file or directory" AND NOT err MATCHES "'${path}' file not found")
    string(APPEND failures "${header} fails for another reason than being out of reach:\n${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
