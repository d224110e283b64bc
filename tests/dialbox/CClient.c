// SPDX-License-Identifier: LGPL-2.1-or-later
/* Compiled as C: the header must be usable from a C host. */
#include "dialbox/dialbox.h"

#include <stddef.h>

int dialbox_c_client(void) {
  int32_t low = 0, high = 0;
  return SonyFlipHAvailable(NULL) == -1 && GetDevPropertyRange("no such device", 0, &low, &high) == -1;
}
