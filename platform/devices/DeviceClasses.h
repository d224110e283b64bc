// SPDX-License-Identifier: LGPL-2.1-or-later
// The capture devices' built-in classes, listed by the composition root (platform/Builtins.cpp)
// next to their providers.
#pragma once

#include "com/BuiltinClasses.h"

namespace platform::vcam {

// CLSID_VirtualCamera: makes a filter on the first present virtual device.
detail::BuiltinClass virtualCameraClass();

}  // namespace platform::vcam
