// The one list of built-in classes and category entries. Registered explicitly on first use
// of the registry, never from static initialisers, so the order of library loading does not
// matter. A new built-in class adds its lines here.
#include "com/BuiltinClasses.h"

#include "com/CategoryRegistry.h"
#include "com/ClassRegistry.h"
#include "com/DeviceEnumerator.h"
#include "devices/virtual/VirtualDevice.h"
#include "filters/ColourConverter.h"
#include "filters/StockClasses.h"
#include "graph/manager/FilterGraph.h"
#include "graph/manager/FilterMapper.h"

#include <platform/devenum.h>
#include <platform/registry.h>
#include <platform/virtualcamera.h>

#include <mutex>

namespace platform::detail {

namespace {

template <class T>
ClassFactory factoryOf() {
  return [](REFIID riid, void** ppv) { return makeComObject<T>()->QueryInterface(riid, ppv); };
}

struct CategoryName {
  const GUID& category;
  const wchar_t* friendlyName;
};

// The well-known categories, listed under CLSID_ActiveMovieCategories.
const CategoryName kCategories[] = {
    {CLSID_VideoInputDeviceCategory, L"Video Capture Sources"},
    {CLSID_VideoCompressorCategory, L"Video Compressors"},
    {CLSID_AudioCompressorCategory, L"Audio Compressors"},
    {CLSID_AudioInputDeviceCategory, L"Audio Capture Sources"},
    {CLSID_LegacyAmFilterCategory, L"Legacy Filters"},
    {CLSID_AudioRendererCategory, L"Audio Renderers"},
    {CLSID_DeviceControlCategory, L"Device Control Filters"},
    {AM_KSCATEGORY_CAPTURE, L"WDM Streaming Capture Devices"},
    {AM_KSCATEGORY_CROSSBAR, L"WDM Streaming Crossbar Devices"},
    {AM_KSCATEGORY_TVTUNER, L"WDM Streaming TV Tuner Devices"},
};

void registerAll() {
  // The registries themselves, not the public functions: those would call us again.
  ClassRegistry& classes = ClassRegistry::instance();
  CategoryRegistry& categories = CategoryRegistry::instance();

  classes.add(CLSID_SystemDeviceEnum, L"System Device Enumerator", factoryOf<DeviceEnumerator>());
  registerEngineClasses(classes, categories);
  classes.add(CLSID_FilterGraph, L"Filter Graph", factoryOf<FilterGraph>());
  classes.add(CLSID_FilterMapper2, L"Filter Mapper", factoryOf<FilterMapper>());
  {
    const BuiltinClass converter = colourConverterClass();
    classes.add(converter.clsid, converter.name, converter.factory);
    categories.addEntry(*converter.category, makeCategoryEntry(*converter.category, converter.clsid, converter.name,
                                                               converter.filterData));
  }

  // The virtual camera: a class making the first present device, and its devices listed
  // afresh on every enumeration.
  classes.add(CLSID_VirtualCamera, L"Orvex Virtual Camera", [](REFIID riid, void** ppv) -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    auto device = vcam::firstDevice();
    return device ? vcam::createFilter(device, riid, ppv) : HRESULT_DEVICE_NOT_CONNECTED;
  });
  categories.addProvider(CLSID_VideoInputDeviceCategory, vcam::categoryEntries);
  categories.addProvider(CLSID_LegacyAmFilterCategory, vcam::crossbarEntries);
  categories.addProvider(AM_KSCATEGORY_CROSSBAR, vcam::crossbarEntries);

  for (const CategoryName& c : kCategories) {
    categories.addEntry(CLSID_ActiveMovieCategories,
                        makeCategoryEntry(CLSID_ActiveMovieCategories, c.category, c.friendlyName));
  }
}

}  // namespace

void registerBuiltinClasses() {
  static std::once_flag once;
  std::call_once(once, registerAll);
}

}  // namespace platform::detail
