// SPDX-License-Identifier: LGPL-2.1-or-later
/* Compiled as C: the header must be usable from a C host with <stdbool.h>. */
#include "imaqlink/imaqlink.h"

#include <string.h>

int imaqlink_c_client(void) {
  const unsigned char source[4] = {1, 2, 3, 4};
  unsigned char destination[4] = {0};
  char name[] = "Cam 7";
  ZV_LabViewExt_CopyBuffer(source, 2, 2, 8, 2, destination, true);
  ZV_IMAQ_GrabToIMAQ(NULL, 2, 2, 8, 2, destination, false);
  ZV_IMAQ_GetDevBaseName(name, "Cam");
  return destination[0] == 3 && destination[1] == 4 && destination[2] == 1 && destination[3] == 2 &&
         strcmp(name, "Cam  ") == 0;
}
