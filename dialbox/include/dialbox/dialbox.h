// SPDX-License-Identifier: LGPL-2.1-or-later
/* dialbox: flat C functions that read and write a capture device's image properties,
 * physical-units setting and flip, the device named by a string. For hosts that cannot use
 * classes (a C program, Python's ctypes, LabVIEW).
 *
 * Every integer is 32 bits. Every function returns -1 on failure (DevPropertyAvailable also
 * 0 for a property the private camera set lacks); a value of -1 read by a getter cannot be
 * told from a failure. No function throws, and none keeps state: each call enumerates the
 * capture devices, opens the one named, and releases it before it returns, so a call costs a
 * device enumeration and an open (see docs/dialbox.md). The functions take no locks and may
 * run on several threads at once.
 *
 * Device names. `pDevName` is a NUL-terminated 8-bit string of at most 4096 bytes (a longer
 * one, or null, gives -1). The devices are walked in enumeration order: a device whose
 * friendly name equals pDevName is taken; otherwise every device whose friendly name is a
 * prefix of pDevName is counted from 0, and the one whose count equals the number after the
 * name and one separator character ("Cam 1", "Cam#1") is taken. So with two devices called
 * "Cam", "Cam" and "Cam 0" name the first, "Cam 1" the second, "Cam 2" none.
 *
 * Properties. `prop_enum` is a VideoProcAmpProperty (0 brightness ... 9 gain) passed to the
 * device's IAMVideoProcAmp. 100 and 101 go to the driver's private camera set (items 102 and
 * 101) when the device offers that item, and to IAMVideoProcAmp otherwise. Flags are 1
 * automatic, 2 manual. The property functions write one line naming themselves to the
 * diagnostic channel, and "durod driver found" / "Non fwcam driver found" when they probe the
 * private camera set.
 */
#ifndef DIALBOX_DIALBOX_H
#define DIALBOX_DIALBOX_H

#include <stdint.h>

#ifdef __cplusplus
#define DIALBOX_NOEXCEPT noexcept
extern "C" {
#else
#define DIALBOX_NOEXCEPT
#endif

#define DIALBOX_API __attribute__((visibility("default")))

/* Sets the property's value in manual mode. 1 done, -1 failed. */
DIALBOX_API int32_t SetDevProperty(const char* pDevName, int32_t prop_enum, int32_t val) DIALBOX_NOEXCEPT;
/* The property's value, -1 on failure. */
DIALBOX_API int32_t GetDevProperty(const char* pDevName, int32_t prop_enum) DIALBOX_NOEXCEPT;
/* Switches automatic mode on or off. Camera set: any nonzero val means automatic (the value
 * is sent as 0). IAMVideoProcAmp: only val 1 means automatic; the value sent is the one
 * GetDevProperty reads first. 1 / -1. */
DIALBOX_API int32_t SetDevPropertyAuto(const char* pDevName, int32_t prop_enum, int32_t val) DIALBOX_NOEXCEPT;
/* 1 automatic, 0 manual, -1 on failure. */
DIALBOX_API int32_t GetDevPropertyAuto(const char* pDevName, int32_t prop_enum) DIALBOX_NOEXCEPT;
/* The property's default value, -1 on failure. */
DIALBOX_API int32_t GetDevPropertyDefault(const char* pDevName, int32_t prop_enum) DIALBOX_NOEXCEPT;
/* 1 when the property can be read (camera set: read and written), 0 when not, -1 when the
 * device or its IAMVideoProcAmp is missing. */
DIALBOX_API int32_t DevPropertyAvailable(const char* pDevName, int32_t prop_enum) DIALBOX_NOEXCEPT;
/* 1 when the property offers automatic mode, 0 when not, -1 on failure. */
DIALBOX_API int32_t DevPropertyAutoAvailable(const char* pDevName, int32_t prop_enum) DIALBOX_NOEXCEPT;
/* Writes the property's minimum and maximum to *pMin and *pMax (both required). 1 / -1. */
DIALBOX_API int32_t GetDevPropertyRange(const char* pDevName, int32_t prop_enum, int32_t* pMin,
                                        int32_t* pMax) DIALBOX_NOEXCEPT;
/* Sets the mode flags. With bit 2 (4) set on a device whose camera set has the property's
 * item, sets camera-set item 107 to 1 and nothing else. Camera set: bit 0 decides automatic
 * or manual. IAMVideoProcAmp: the flags go as they are, with the value read first (0 when
 * that read fails). 1 / -1. */
DIALBOX_API int32_t SetDevPropertyFlags(const char* pDevName, int32_t prop_enum, int32_t flags) DIALBOX_NOEXCEPT;
/* The mode flags (camera set: only 1 or 2), -1 on failure. */
DIALBOX_API int32_t GetDevPropertyFlags(const char* pDevName, int32_t prop_enum) DIALBOX_NOEXCEPT;
/* Physical units. A device whose camera set has items 103/104 stores (first != 0) and
 * (second != 0) there and the call answers 1 whatever the items say; otherwise the private
 * physical-units set stores (first == 1) and (second == 1). 1 / -1. */
DIALBOX_API int32_t SetPhysicalUnits(const char* pDevName, int32_t first, int32_t second) DIALBOX_NOEXCEPT;
/* Reads the two physical-units flags into *first and *second (both required). On the camera
 * set an item that cannot be read gives 0. 1 / -1. */
DIALBOX_API int32_t GetPhysicalUnits(const char* pDevName, int32_t* first, int32_t* second) DIALBOX_NOEXCEPT;
/* Horizontal image flip of one camera family, which its driver offers as the capture pin's
 * vertical flip. Sets it when offered (on == 1 switches it on, anything else off); 1 also
 * when it is not offered, -1 on failure. */
DIALBOX_API int32_t SetSonyFlipH(const char* pDevName, int32_t on) DIALBOX_NOEXCEPT;
/* 1 flipped, 0 not, -1 when the flip is not offered or on failure. */
DIALBOX_API int32_t GetSonyFlipH(const char* pDevName) DIALBOX_NOEXCEPT;
/* 1 when the flip is offered, 0 when not, -1 on failure. */
DIALBOX_API int32_t SonyFlipHAvailable(const char* pDevName) DIALBOX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#undef DIALBOX_NOEXCEPT
#undef DIALBOX_API

#endif /* DIALBOX_DIALBOX_H */
