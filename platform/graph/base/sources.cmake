# Base classes for filters and pins, media samples and allocators, the system clock.
target_sources(orvex_platform PRIVATE
)
