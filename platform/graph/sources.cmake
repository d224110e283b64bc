# SPDX-License-Identifier: LGPL-2.1-or-later
# Streaming framework: media types, samples, allocators, filter base classes, graph manager.
target_sources(orvex_platform_graph PRIVATE
  graph/MediaType.cpp
  graph/PropertyFrame.cpp
)
