// SPDX-License-Identifier: LGPL-2.1-or-later
// Everything the platform layer offers to its users.
#pragma once

#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/comptr.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/errors.h>
#include <platform/guid.h>
#include <platform/hresult.h>
#include <platform/registry.h>
#include <platform/storage.h>
#include <platform/system.h>
#include <platform/types.h>
#include <platform/unknown.h>
#include <platform/version.h>
