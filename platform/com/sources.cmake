# SPDX-License-Identifier: LGPL-2.1-or-later
# Component object model: class and category registry, monikers, BSTR/VARIANT, error texts.
target_sources(orvex_platform_com PRIVATE
  com/Initialize.cpp
  com/Creation.cpp
  com/TaskMemory.cpp
  com/Bstr.cpp
  com/Variant.cpp
  com/GuidText.cpp
  com/ErrorTexts.cpp
  com/Registry.cpp
  com/BuiltinClasses.cpp
  com/ClassRegistry.cpp
  com/CategoryRegistry.cpp
  com/EntryMoniker.cpp
  com/PropertyBag.cpp
  com/MonikerEnumerator.cpp
  com/DeviceEnumerator.cpp
  com/Boundary.cpp
)
