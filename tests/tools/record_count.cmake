# SPDX-License-Identifier: LGPL-2.1-or-later
# Run by CTest in script mode: the frame count that 'orvexctl record' reports is the number of
# frames its file holds, as ffprobe counts them (packets with data: a dropped frame leaves an
# empty chunk), and --frames N records N frames, raw and through a compressor.
#   TOOL, FFPROBE, WORK_DIR
file(MAKE_DIRECTORY ${WORK_DIR})
# name|frames asked for (any: a time)|options
set(cases
  "frames|10|--frames 10 --interleave buffered"
  "seconds|any|--seconds 1"
  "ffv1|8|--frames 8 --codec ffv1")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  list(GET fields 2 options)
  separate_arguments(options UNIX_COMMAND "${options}")
  set(avi ${WORK_DIR}/${name}.avi)
  file(REMOVE ${avi})
  execute_process(COMMAND ${TOOL} record 0 ${avi} ${options} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: orvexctl record failed (${rc}): ${out}${err}")
  endif()
  if(NOT out MATCHES "recorded ([0-9]+) frames")
    message(FATAL_ERROR "${name}: no count in the output:\n${out}")
  endif()
  set(reported ${CMAKE_MATCH_1})
  execute_process(COMMAND ${FFPROBE} -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 ${avi}
    RESULT_VARIABLE rc OUTPUT_VARIABLE sizes ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: ffprobe cannot read ${avi}: ${err}")
  endif()
  string(REGEX MATCHALL "[0-9]+" sizes "${sizes}")
  set(held 0)
  foreach(size IN LISTS sizes)
    if(size GREATER 0)
      math(EXPR held "${held} + 1")
    endif()
  endforeach()
  if(NOT reported EQUAL held)
    message(FATAL_ERROR "${name}: orvexctl reported ${reported} frames, ffprobe finds ${held} in ${avi}:\n${out}")
  endif()
  if(NOT expected STREQUAL "any" AND NOT held EQUAL expected)
    message(FATAL_ERROR "${name}: ${avi} holds ${held} frames, not the ${expected} asked for:\n${out}")
  endif()
  message(STATUS "${name}: reported ${reported}, ffprobe ${held}")
endforeach()
