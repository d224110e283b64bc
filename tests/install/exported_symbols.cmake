# SPDX-License-Identifier: LGPL-2.1-or-later
# Run by CTest in script mode: the shared libraries export their public interface and none of
# the platform's internals.
#   NM         the nm program
#   LIBRARIES  the shared libraries, separated by '|'
#   DIALBOX    libdialbox, which exports its fifteen functions and nothing else
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" libraries "${LIBRARIES}")
set(text "")
foreach(lib IN LISTS libraries)
  execute_process(COMMAND ${NM} -DC --defined-only ${lib} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${lib} failed: ${err}")
  endif()
  string(APPEND text "${out}")
endforeach()
string(REPLACE "\n" ";" symbols "${text}")

set(failures "")
# Internal namespaces and the virtual camera's own classes stay inside the library; of
# platform::vcam only what <platform/virtualcamera.h> declares is exported.
set(public_vcam addDevices addDevicesFromFile removeDevice removeAllDevices reloadConfiguration deviceIds vanish
    trigger readCounterFromLuma readCounter)
foreach(line IN LISTS symbols)
  if(line MATCHES " platform::(detail|text)::")
    string(APPEND failures "internal symbol exported: ${line}\n")
  elseif(line MATCHES " platform::vcam::([A-Za-z_]+)")
    if(NOT CMAKE_MATCH_1 IN_LIST public_vcam)
      string(APPEND failures "internal symbol exported: ${line}\n")
    endif()
  endif()
endforeach()

# The interface is still there: object model, a base class, the library, the flat C exports.
foreach(expected "T CoCreateInstance" "platform::BaseFilter::BaseFilter" "vtable for platform::BaseFilter"
        "typeinfo for platform::BaseFilter" "T platform::registerClass" "platform::vcam::addDevices"
        "Orvex::CFilterGraph::CFilterGraph" "typeinfo for Orvex::COrvexException" "T ZV_LabViewExt_CopyBuffer")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "not exported: ${expected}\n")
  endif()
endforeach()

# libdialbox: exactly the fifteen C functions, undecorated.
set(dialbox_exports SetDevProperty GetDevProperty SetDevPropertyAuto GetDevPropertyAuto GetDevPropertyDefault
    DevPropertyAvailable DevPropertyAutoAvailable GetDevPropertyRange SetDevPropertyFlags GetDevPropertyFlags
    SetPhysicalUnits GetPhysicalUnits SetSonyFlipH GetSonyFlipH SonyFlipHAvailable)
execute_process(COMMAND ${NM} -D --defined-only ${DIALBOX} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${DIALBOX} failed: ${err}")
endif()
string(REPLACE "\n" ";" dialbox_lines "${out}")
set(dialbox_found "")
foreach(line IN LISTS dialbox_lines)
  # The linker's own section markers are there whenever the library has data; they are not ours.
  if(line MATCHES "^[0-9a-f]+ [TtWDB] (.+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name MATCHES "^(__bss_start|_edata|_end)$")
      list(APPEND dialbox_found ${name})
    endif()
  endif()
endforeach()
list(SORT dialbox_found)
set(dialbox_expected ${dialbox_exports})
list(SORT dialbox_expected)
if(NOT dialbox_found STREQUAL dialbox_expected)
  string(APPEND failures "libdialbox exports [${dialbox_found}], expected [${dialbox_expected}]\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
