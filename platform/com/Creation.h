// SPDX-License-Identifier: LGPL-2.1-or-later
// Running a class factory with the guarantees CoCreateInstance gives its callers.
#pragma once

#include <platform/registry.h>

namespace platform::detail {

// Runs `factory` for `riid`: *ppv is null on every failure, a factory that claims success
// without an object gives E_UNEXPECTED, and running out of memory gives E_OUTOFMEMORY.
HRESULT createFromFactory(const ClassFactory& factory, REFIID riid, void** ppv);

}  // namespace platform::detail
