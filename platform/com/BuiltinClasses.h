// The classes and category entries the platform itself provides.
#pragma once

namespace platform::detail {

// Registers the built-ins once per process; later calls return at once. Every way into the
// class or category registry calls this first.
void registerBuiltinClasses();

}  // namespace platform::detail
