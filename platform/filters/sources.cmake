# Stock filters.
target_sources(orvex_platform PRIVATE
)
