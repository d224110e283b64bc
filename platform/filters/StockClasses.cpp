/*
 * Adds four built-in classes to the class registry and lists those that name a category in the
 * category registry too, under the same CLSID and name.
 */
#include "filters/StockClasses.h"

#include "com/CategoryRegistry.h"
#include "com/ClassRegistry.h"
#include "graph/base/BuiltinClass.h"

namespace platform::detail {

void registerEngineClasses(ClassRegistry& classes, CategoryRegistry& categories) {
  const BuiltinClass all[] = {memoryAllocatorClass(), systemClockClass(), nullRendererClass(), sampleGrabberClass()};
  for (const BuiltinClass& c : all) {
    classes.add(c.clsid, c.name, c.factory);
    // A null category means the class is registered but not listed.
    if (c.category != nullptr) {
      categories.addEntry(*c.category, makeCategoryEntry(*c.category, c.clsid, c.name, c.filterData));
    }
  }
}

}  // namespace platform::detail
