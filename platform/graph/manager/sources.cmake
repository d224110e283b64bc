# Filter graph manager, filter mapper, running object table, event queue.
target_sources(orvex_platform PRIVATE
)
