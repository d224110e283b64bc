// SPDX-License-Identifier: LGPL-2.1-or-later
// GenICam cameras (GigE Vision, USB3 Vision) in CLSID_VideoInputDeviceCategory, as
// "@device:genicam:<device id>". Beside the common interfaces their source filter answers one
// private property set of its own through IKsPropertySet: the trigger source that
// VideoControlFlag_ExternalTriggerEnable selects. docs/platform/genicam.md has the rest.
#pragma once

#include <platform/export.h>
#include <platform/guid.h>
#include <platform/types.h>

ORVEX_PUBLIC_BEGIN

// Item ORVEX_TRIGGER_SOURCE_ITEM, read and write: the trigger source, as one LONG.
ORVEX_DEFINE_GUID(PROPSETID_OrvexTriggerSource, 0x8E51C1D4, 0x2B7A, 0x4F0E, 0x9C, 0x3D, 0x61, 0x47, 0xA2, 0x0B, 0x5E,
                  0x93);
enum : DWORD { ORVEX_TRIGGER_SOURCE_ITEM = 1 };
// The software trigger (TriggerSoftware, VideoControlFlag_Trigger); 0 and up: input line N.
enum : LONG { ORVEX_TRIGGER_SOURCE_SOFTWARE = -1 };

ORVEX_PUBLIC_END
