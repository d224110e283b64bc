// SPDX-License-Identifier: LGPL-2.1-or-later
// This process's running object table, as tools read it.
#pragma once

#include <platform/export.h>

#include <string>
#include <vector>

ORVEX_PUBLIC_BEGIN

namespace platform {

// The display names of the running object table's entries (for a graph the library made:
// "!FilterGraph <pointer> pid <process id>"), in registration order.
std::vector<std::wstring> runningObjectNames();

}  // namespace platform

ORVEX_PUBLIC_END
