# Capture devices: the virtual camera (JSON descriptions, test patterns, MJPG via libjpeg).
target_sources(orvex_platform PRIVATE
  devices/virtual/Description.cpp
  devices/virtual/Devices.cpp
  devices/virtual/Pattern.cpp
  devices/virtual/VirtualCameraFilter.cpp
  devices/virtual/Crossbar.cpp
)
find_package(nlohmann_json 3 REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(orvex_platform PRIVATE nlohmann_json::nlohmann_json JPEG::JPEG)
