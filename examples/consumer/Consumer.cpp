// SPDX-License-Identifier: LGPL-2.1-or-later
// Lists the capture devices, reduces a device name to its base name and asks dialbox for a
// property of a device that is not there: the three libraries,
// used through nothing but their installed headers.
#include <Orvex/Orvex.h>
#include <dialbox/dialbox.h>
#include <imaqlink/imaqlink.h>

#include <platform/devenum.h>

#include <cstdio>
#include <cstring>
#include <iostream>

int main() {
  try {
    auto devices = Orvex::CFilter::getAvailableFilters(CLSID_VideoInputDeviceCategory);
    std::cout << "capture devices: " << devices->size() << "\n";
    for (const auto& d : *devices) std::cout << "  " << Orvex::strWCharToString(d.getFriendlyName()) << "\n";
  } catch (const Orvex::COrvexException& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  char name[] = "Cam 12";
  ZV_IMAQ_GetDevBaseName(name, "Foo\tCam");
  std::printf("base name: [%s]\n", name);
  // No device has this name: dialbox answers -1.
  std::printf("dialbox: %d\n", static_cast<int>(GetDevProperty("Orvex Consumer No Such Device", 0)));
  return std::strcmp(name, "Cam   ") == 0 ? 0 : 1;
}
