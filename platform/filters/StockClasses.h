// The engine's built-in classes: memory allocator, system clock, null renderer, sample
// grabber.
#pragma once

namespace platform::detail {

class ClassRegistry;
class CategoryRegistry;

// Registers the classes and their entries in CLSID_LegacyAmFilterCategory. Called once,
// from the registration of the built-in classes (com/BuiltinClasses.cpp).
void registerEngineClasses(ClassRegistry& classes, CategoryRegistry& categories);

}  // namespace platform::detail
