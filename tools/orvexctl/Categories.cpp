// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Categories.h"

#include <Orvex/utils.h>

#include <platform/com.h>
#include <platform/devenum.h>

namespace orvexctl {

// Maps filter category names to GUIDs and back through one table, which is built on the first call
// and shared by reference until the process ends. Parsing and describing both scan it from the
// top, so the first matching row wins. A new category needs just a new row here.
const std::vector<CategoryName>& categoryNames() {
  static const std::vector<CategoryName> names = {
      {"video-input", "Video capture sources", CLSID_VideoInputDeviceCategory, true},
      {"video-compressor", "Video compressors", CLSID_VideoCompressorCategory, true},
      {"audio-input", "Audio capture sources", CLSID_AudioInputDeviceCategory, true},
      {"audio-compressor", "Audio compressors", CLSID_AudioCompressorCategory, true},
      {"legacy", "Filters", CLSID_LegacyAmFilterCategory, true},
      {"audio-renderer", "Audio renderers", CLSID_AudioRendererCategory, false},
      {"device-control", "Device control filters", CLSID_DeviceControlCategory, false},
      {"ks-capture", "Streaming capture devices", AM_KSCATEGORY_CAPTURE, false},
      {"crossbar", "Crossbar devices", AM_KSCATEGORY_CROSSBAR, false},
      {"tvtuner", "TV tuner devices", AM_KSCATEGORY_TVTUNER, false},
      {"categories", "Filter categories", CLSID_ActiveMovieCategories, false},
  };
  return names;
}

// Names are compared first and with case: "legacy" matches its row, while "Legacy" matches none
// and goes on to the GUID parser, whose failure gives nullopt.
std::optional<GUID> parseCategory(const std::string& text) {
  for (const CategoryName& c : categoryNames()) {
    if (text == c.name) return c.id;
  }
  GUID id = GUID_NULL;
  std::wstring wide = Orvex::strStringToWChar(text);
  if (SUCCEEDED(CLSIDFromString(wide.c_str(), &id))) return id;
  return std::nullopt;
}

std::string describeCategory(const GUID& id) {
  for (const CategoryName& c : categoryNames()) {
    if (c.id == id) return c.description;
  }
  return Orvex::strWCharToString(Orvex::strGUID(id));
}

}  // namespace orvexctl
