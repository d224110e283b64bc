// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/SourceEntry.h"

#include <platform/capture.h>
#include <platform/com.h>
#include <platform/media.h>

namespace platform {

// Builds the category entry of one capture device and formats class ids as text. The class id goes
// in twice, as text among the properties and as a GUID in the entry itself.
CategoryEntry captureSourceEntry(std::wstring displayName, std::wstring friendlyName, REFCLSID clsid,
                                 std::wstring devicePath, ClassFactory factory, const std::vector<GUID>& subtypes) {
  CategoryEntry e;
  e.displayName = std::move(displayName);
  e.properties[L"FriendlyName"] = std::move(friendlyName);
  e.properties[L"CLSID"] = clsidText(clsid);
  e.properties[L"DevicePath"] = std::move(devicePath);
  e.clsid = clsid;
  e.factory = std::move(factory);
  RegisteredPin pin;
  pin.output = true;
  pin.category = PIN_CATEGORY_CAPTURE;
  // Without subtypes the pin still gets one media type, video with GUID_NULL as the wildcard
  // subtype.
  if (subtypes.empty()) pin.mediaTypes.emplace_back(MEDIATYPE_Video, GUID_NULL);
  for (const GUID& subtype : subtypes) pin.mediaTypes.emplace_back(MEDIATYPE_Video, subtype);
  e.filterData = FilterData{MERIT_DO_NOT_USE, {pin}};
  return e;
}

std::wstring clsidText(REFCLSID clsid) {
  // The braced form takes 38 characters and a NUL, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return text;
}

}  // namespace platform
