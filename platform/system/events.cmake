# Waitable events and mutexes (eventfd based).
target_sources(orvex_platform PRIVATE
  system/Event.cpp
)
