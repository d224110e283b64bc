# Stock filters.
target_sources(orvex_platform PRIVATE
  filters/NullRenderer.cpp
  filters/SampleGrabber.cpp
  filters/StockClasses.cpp
)
# Colour space converter (libyuv, linked in platform/CMakeLists.txt).
target_sources(orvex_platform PRIVATE filters/ColourConverter.cpp)
