// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry form of a GUID for the platform's own use (display names, properties).
#pragma once

#include <platform/guid.h>

#include <string>

namespace platform::detail {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::wstring guidText(REFGUID guid);

}  // namespace platform::detail
