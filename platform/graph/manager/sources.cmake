# SPDX-License-Identifier: LGPL-2.1-or-later
# Filter graph manager, filter mapper, running object table, event queue.
target_sources(orvex_platform_graph PRIVATE
  graph/manager/EventQueue.cpp
  graph/manager/FilterGraph.cpp
  graph/manager/FilterMapper.cpp
  graph/manager/GraphBuilding.cpp
  graph/manager/PinUtils.cpp
  graph/manager/RunningObjectTable.cpp
)
