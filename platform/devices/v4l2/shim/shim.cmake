# SPDX-License-Identifier: LGPL-2.1-or-later
# liborvex_v4l2_shim.so: the emulated V4L2 device for outside programs through LD_PRELOAD. It
# carries its own copy of the emulator (and the thread helper it uses) and exports only the
# calls it interposes.
add_library(orvex_v4l2_shim SHARED
  devices/v4l2/shim/Shim.cpp
  ${ORVEX_V4L2_EMULATOR_SOURCES}
  system/Thread.cpp
  com/Boundary.cpp
)
target_include_directories(orvex_v4l2_shim PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/views/devices)
target_link_libraries(orvex_v4l2_shim PRIVATE nlohmann_json::nlohmann_json JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(orvex_v4l2_shim PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/devices/v4l2/shim/shim.map)
set_target_properties(orvex_v4l2_shim PROPERTIES
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/devices/v4l2/shim/shim.map
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
orvex_target_defaults(orvex_v4l2_shim)
