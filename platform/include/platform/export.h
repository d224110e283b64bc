// SPDX-License-Identifier: LGPL-2.1-or-later
// Symbol visibility. The libraries are built with hidden visibility; what an installed header
// declares between ORVEX_PUBLIC_BEGIN and ORVEX_PUBLIC_END is their interface and is
// exported. Helpers of a public header that are no one's interface sit between
// ORVEX_INTERNAL_BEGIN and ORVEX_INTERNAL_END.
#pragma once

#if defined(__GNUC__)
#define ORVEX_PUBLIC_BEGIN _Pragma("GCC visibility push(default)")
#define ORVEX_PUBLIC_END _Pragma("GCC visibility pop")
#define ORVEX_INTERNAL_BEGIN _Pragma("GCC visibility push(hidden)")
#define ORVEX_INTERNAL_END _Pragma("GCC visibility pop")
#else
#define ORVEX_PUBLIC_BEGIN
#define ORVEX_PUBLIC_END
#define ORVEX_INTERNAL_BEGIN
#define ORVEX_INTERNAL_END
#endif
