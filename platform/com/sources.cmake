# Component object model: class and category registry, monikers, BSTR/VARIANT, error texts.
target_sources(orvex_platform_com PRIVATE
  com/initialize.cpp
  com/creation.cpp
  com/task_memory.cpp
  com/bstr.cpp
  com/variant.cpp
  com/guid_text.cpp
  com/error_texts.cpp
  com/registry.cpp
  com/BuiltinClasses.cpp
  com/ClassRegistry.cpp
  com/CategoryRegistry.cpp
  com/EntryMoniker.cpp
  com/PropertyBag.cpp
  com/MonikerEnumerator.cpp
  com/DeviceEnumerator.cpp
  com/Boundary.cpp
)
