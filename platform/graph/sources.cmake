# Streaming framework: media types, samples, allocators, filter base classes, graph manager.
target_sources(orvex_platform PRIVATE
  graph/MediaType.cpp
)
