# SPDX-License-Identifier: LGPL-2.1-or-later
# Waitable events and mutexes (eventfd based).
target_sources(orvex_platform_system PRIVATE
  system/Event.cpp
)
