// SPDX-License-Identifier: LGPL-2.1-or-later
/* imaqlink: flat C functions called by name from a LabVIEW host.
 *
 * Every function is stateless, thread-safe, returns nothing and throws nothing.
 * A null pointer argument makes a function return without doing anything, so a
 * mis-wired host diagram cannot crash the host process.
 *
 * Frame record, as read by ZV_IMAQ_GrabToIMAQ (nothing else in it is read):
 *
 *   | record        | offset | 32-bit build | 64-bit build | meaning                       |
 *   |---------------|--------|--------------|--------------|-------------------------------|
 *   | frame record  | 0      | 2 bytes      | 2 bytes      | present flag, nonzero = frame |
 *   | frame record  | 8      | 4 bytes      | 8 bytes      | pointer to the buffer record  |
 *   | buffer record | 12     | 4 bytes      | 8 bytes      | pointer to the first pixel    |
 *
 * Fields are in host byte order. Pointers are read at pointer width from these
 * same offsets on both builds and need not be aligned (offset 12 is not 8-byte
 * aligned on a 64-bit build).
 *
 * Row copy (ZV_LabViewExt_CopyBuffer, ZV_IMAQ_GrabToIMAQ):
 *   rowBytes         = width * bitsPerPixel / 8
 *   total            = width * height * bitsPerPixel / 8
 *   destinationPitch = bitsPerPixel * lineWidth / 8
 * Each is the full product divided by 8 (rounded down), computed in 64 bits.
 * `height` rows of rowBytes bytes are copied; destination row i starts at
 * destination + i * destinationPitch, and the bytes of a destination row past
 * rowBytes are left untouched. Without flip, source row i starts at
 * source + i * rowBytes; with flip, at source + total - (i + 1) * rowBytes, so
 * the image is turned upside down. Any nonzero byte passed as `flip` means true.
 * When rowBytes is 0 nothing is copied and the call returns at once, whatever
 * the height.
 */
#ifndef IMAQLINK_IMAQLINK_H
#define IMAQLINK_IMAQLINK_H

#ifdef __cplusplus
#define IMAQLINK_NOEXCEPT noexcept
extern "C" {
#else
#include <stdbool.h>
#define IMAQLINK_NOEXCEPT
#endif

#define IMAQLINK_API __attribute__((visibility("default")))

/* Copies `height` rows from a packed source image into a destination whose
 * rows are destinationPitch bytes apart (see above). */
IMAQLINK_API void ZV_LabViewExt_CopyBuffer(const unsigned char* source, unsigned width, unsigned height,
                                           unsigned bitsPerPixel, unsigned lineWidth, unsigned char* destination,
                                           bool flip) IMAQLINK_NOEXCEPT;

/* Copies the pixels referenced by a frame record (layout above) like
 * ZV_LabViewExt_CopyBuffer. Does nothing when the present flag is 0 or when the
 * record, the buffer-record pointer, the pixel pointer or `destination` is null.
 * The record is taken as raw bytes, hence `const void*`. */
IMAQLINK_API void ZV_IMAQ_GrabToIMAQ(const void* frameRecord, unsigned width, unsigned height, unsigned bitsPerPixel,
                                     unsigned lineWidth, unsigned char* destination, bool flip) IMAQLINK_NOEXCEPT;

/* Reduces a device name such as "Cam 12" to its base name in place.
 * `baseNames` holds base names separated by tabs ("Foo\tCam"); text after the
 * last tab, even empty, is the last one. The first base name B (length L) for
 * which `deviceName` starts with B, has a space at position L and only decimal
 * digits (at least one) after it is chosen, and every character of
 * `deviceName` from position L on is overwritten with a space: "Cam 12" becomes
 * "Cam   " (same length, terminator kept). With no such base name the device
 * name is left unchanged. */
IMAQLINK_API void ZV_IMAQ_GetDevBaseName(char* deviceName, const char* baseNames) IMAQLINK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#undef IMAQLINK_NOEXCEPT
#undef IMAQLINK_API

#endif /* IMAQLINK_IMAQLINK_H */
