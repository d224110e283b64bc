// SPDX-License-Identifier: LGPL-2.1-or-later
// The streaming framework's built-in classes; each is defined in its class's own file and
// listed by the composition root (platform/Builtins.cpp).
#pragma once

#include "com/BuiltinClasses.h"

namespace platform::detail {

BuiltinClass memoryAllocatorClass();
BuiltinClass systemClockClass();
BuiltinClass filterGraphClass();
BuiltinClass filterMapperClass();

}  // namespace platform::detail
