// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoCaptureDevice.h>

#include <Orvex/CameraControlPropertyItem.h>
#include <Orvex/FilterGraph.h>
#include <Orvex/OrvexException.h>
#include <Orvex/VideoControl.h>
#include <Orvex/VideoProcAmpPropertyItem.h>
#include <Orvex/logutil.h>
#include <Orvex/utils.h>

#include <platform/capture.h>
#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/devicecontrol.h>
#include <platform/graph.h>
#include <platform/registry.h>

#include <algorithm>
#include <cstring>

namespace Orvex {

namespace {

// The driver's private property sets (records in <platform/devicecontrol.h>); the first 24
// bytes of each record are room for the property header the driver expects.
const GUID& kSerialNumberSet = PROPSETID_OrvexSerialNumber;
const GUID& kDeviceInfoSet = PROPSETID_OrvexDeviceInfo;
constexpr DWORD kSerialNumberItem = ORVEX_SERIAL_NUMBER_ITEM;
constexpr DWORD kSerialNumberBytes = sizeof(ORVEX_SERIAL_NUMBER_RECORD);
constexpr DWORD kDeviceInfoBytes = sizeof(ORVEX_DEVICE_INFO_100_RECORD);
// readDeviceInfo passes one size for both record types, so the build must stop if they ever
// differ.
static_assert(sizeof(ORVEX_DEVICE_INFO_101_RECORD) == kDeviceInfoBytes);

// Reads one device-info item into `record`; false when unsupported, unreadable or short.
template <class Record>
bool readDeviceInfo(const smart_com<IKsPropertySet>& set, DWORD item, Record& record) {
  DWORD support = 0;
  // The call must succeed and the get bit must be set; an item that can merely be written is
  // treated as unsupported.
  if (FAILED(set->QuerySupported(kDeviceInfoSet, item, &support)) || (support & KSPROPERTY_SUPPORT_GET) == 0)
    return false;
  std::memset(&record, 0, sizeof record);
  DWORD returned = 0;
  // The same record serves as instance data and as the output buffer, which is why it is cleared
  // first and passed twice with the same size.
  const HRESULT hr = set->Get(kDeviceInfoSet, item, &record, kDeviceInfoBytes, &record, kDeviceInfoBytes, &returned);
  // A successful call that fills fewer bytes is rejected, so callers do not use a partly filled
  // record.
  return SUCCEEDED(hr) && returned == kDeviceInfoBytes;
}

// The NUL-ended 8-bit text of a record, never past its end, widened.
template <std::size_t N>
std::wstring textOf(const char (&text)[N]) {
  // find returns text + N when there is no NUL, so a completely filled array is taken whole; the
  // characters A, B, NUL, C give "AB".
  return strStringToWChar(std::string(text, std::find(text, text + N, '\0')));
}

smart_com<IAMAnalogVideoDecoder> decoderOf(const smart_com<IBaseFilter>& filter, HRESULT& hr) {
  smart_com<IAMAnalogVideoDecoder> decoder;
  hr = filter->QueryInterface(IID_IAMAnalogVideoDecoder, decoder.putVoid());
  // Turns success with an empty pointer into a failure, so callers need to test hr alone.
  if (SUCCEEDED(hr) && decoder.isNull()) hr = E_NOINTERFACE;
  return decoder;
}

// The first medium of a pin; E_FAIL for an empty list.
HRESULT firstMedium(CPin pin, REGPINMEDIUM& medium) {
  smart_com<IKsPin> ks = pin.get().query<IKsPin>();
  if (ks.isNull()) return E_NOINTERFACE;
  PKSMULTIPLE_ITEM list = nullptr;
  HRESULT hr = ks->KsQueryMediums(&list);
  // A list with no entries is still allocated memory, so this sets an error instead of returning
  // and lets the release below run.
  if (SUCCEEDED(hr) && (list == nullptr || list->Count == 0)) hr = E_FAIL;
  // The entries follow the list header directly, so list + 1 is the address of the first medium.
  // It is copied out before the list is freed.
  if (SUCCEEDED(hr)) medium = *reinterpret_cast<const REGPINMEDIUM*>(list + 1);
  // The list is allocated for the caller, who frees it with CoTaskMemFree.
  if (list != nullptr) CoTaskMemFree(list);
  return hr;
}

// Gives an empty name when the property cannot be read or is not a string, so a missing name does
// not stop the crossbar search.
std::wstring friendlyNameOf(const smart_com<IPropertyBag>& bag) {
  VARIANT v;
  VariantInit(&v);
  // The type set before the call tells Read which type is wanted.
  v.vt = VT_BSTR;
  std::wstring name;
  if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal != nullptr) name = v.bstrVal;
  // name holds its own copy by now, so the BSTR can be freed; clearing also covers a value of
  // another type.
  VariantClear(&v);
  return name;
}

}  // namespace

smart_ptr<std::vector<CVideoCaptureDeviceInfo>> CVideoCaptureDevice::getSystemCaptureDevices() {
  smart_ptr<std::vector<CVideoCaptureDeviceInfo>> devices = make_smart<std::vector<CVideoCaptureDeviceInfo>>();
  smart_ptr<std::vector<CFilterInfo>> filters = CFilter::getAvailableFilters(CLSID_VideoInputDeviceCategory);
  if (!filters->empty()) {
    devices->reserve(filters->size());
    for (const CFilterInfo& info : *filters) devices->push_back(CVideoCaptureDeviceInfo(info));
  }
  return devices;
}

CVideoCaptureDevice::CVideoCaptureDevice(const CVideoCaptureDeviceInfo& info)
    : CFilter(static_cast<const CFilterInfo&>(info)) {}

CVideoCaptureDevice::CVideoCaptureDevice(const CVideoCaptureDevice& other) = default;

CVideoCaptureDevice& CVideoCaptureDevice::operator=(const CVideoCaptureDevice& other) {
  CFilter::operator=(other);
  return *this;
}

CVideoCaptureDevice::~CVideoCaptureDevice() = default;

CVideoCaptureDeviceInfo CVideoCaptureDevice::getFilterInfo() const {
  return CVideoCaptureDeviceInfo(CFilter::getFilterInfo());
}

smart_ptr<CPin> CVideoCaptureDevice::getCategoryPin(const GUID& cat) const {
  for (CPin& pin : getOutputPins()) {
    // hasCategory must come first, because getCategory throws for a pin without a category and
    // would end the search. The first matching pin wins, and the result is a new wrapper that
    // shares the platform pin.
    if (pin.hasCategory() && pin.getCategory() == cat) return make_smart<CPin>(pin);
  }
  throw COrvexException("CVideoCaptureDevice::getCategoryPin( const GUID& cat ) const : no pin for that category found",
                        15, __FILE__, __LINE__);
}

// Failures leave here as a plain long with the result code, not as COrvexException, so a handler
// for that class does not catch them.
unsigned long CVideoCaptureDevice::getSerialNumber() {
  smart_com<IKsPropertySet> set;
  HRESULT hr = get()->QueryInterface(IID_IKsPropertySet, set.putVoid());
  if (FAILED(hr)) throw static_cast<long>(hr);
  DWORD support = 0;
  hr = set->QuerySupported(kSerialNumberSet, kSerialNumberItem, &support);
  if (FAILED(hr) || (support & KSPROPERTY_SUPPORT_GET) == 0) throw static_cast<long>(hr);
  ORVEX_SERIAL_NUMBER_RECORD record{};
  DWORD returned = 0;
  hr = set->Get(kSerialNumberSet, kSerialNumberItem, &record, kSerialNumberBytes, &record, kSerialNumberBytes,
                &returned);
  if (FAILED(hr) || returned != kSerialNumberBytes) throw static_cast<long>(hr);
  return record.serialNumber;
}

bool CVideoCaptureDevice::getPentavoDeviceInfo(sPentavoVidCapDevInfo& info) const {
  // Cleared first, so an item the device does not offer reads as 0 and empty text instead of the
  // caller's earlier contents.
  info.value100 = 0;
  info.text100.clear();
  info.value101 = 0;
  info.text101.clear();
  bool result = false;
  try {
    smart_com<IKsPropertySet> set;
    if (FAILED(get()->QueryInterface(IID_IKsPropertySet, set.putVoid())) || set.isNull()) return false;
    ORVEX_DEVICE_INFO_100_RECORD item100;
    if (readDeviceInfo(set, ORVEX_DEVICE_INFO_ITEM_100, item100)) {
      std::int32_t value = 0;
      // Copying the bytes puts no alignment demand on the record's field, which reading through a
      // cast pointer would.
      std::memcpy(&value, item100.value, sizeof value);
      info.value100 = value;
      info.text100 = textOf(item100.text);
      result = true;
    }
    ORVEX_DEVICE_INFO_101_RECORD item101;
    // Asked for whether or not item 100 was there; one readable item is enough for the result to
    // be true.
    if (readDeviceInfo(set, ORVEX_DEVICE_INFO_ITEM_101, item101)) {
      std::int64_t value = 0;
      std::memcpy(&value, item101.value, sizeof value);
      info.value101 = value;
      info.text101 = textOf(item101.text);
      result = true;
    }
  } catch (...) {
    // No exception gets out: one thrown while handling item 101 gives false even when item 100 has
    // already been stored in info.
    return false;
  }
  return result;
}

// The list holds the image properties first, then the camera properties, each group in the order
// of its property numbers. A device with neither interface gives an empty list, not a null
// pointer.
smart_ptr<std::vector<smart_ptr<CPropertyBase>>> CVideoCaptureDevice::getProperties() const {
  smart_ptr<std::vector<smart_ptr<CPropertyBase>>> list = make_smart<std::vector<smart_ptr<CPropertyBase>>>();
  smart_com<IAMVideoProcAmp> procAmp = get().query<IAMVideoProcAmp>();
  if (procAmp) {
    // Counts through the enumerators from first to last, which works because their numbers are
    // consecutive.
    for (LONG p = VideoProcAmp_Brightness; p <= VideoProcAmp_Gain; ++p) {
      const auto property = static_cast<VideoProcAmpProperty>(p);
      // Probed with a real read, so a property the device does not answer for gets no entry, and a
      // position in the list is not a property number.
      if (CVideoProcAmpPropertyItem::isSupported(procAmp, property))
        list->push_back(smart_ptr<CPropertyBase>(new CVideoProcAmpPropertyItem(procAmp, property)));
    }
  }
  smart_com<IAMCameraControl> camera = get().query<IAMCameraControl>();
  if (camera) {
    for (LONG p = CameraControl_Pan; p <= CameraControl_Focus; ++p) {
      const auto property = static_cast<CameraControlProperty>(p);
      if (CCameraControlPropertyItem::isSupported(camera, property))
        list->push_back(smart_ptr<CPropertyBase>(new CCameraControlPropertyItem(camera, property)));
    }
  }
  return list;
}

bool CVideoCaptureDevice::hasVideoControl() const { return !get().query<IAMVideoControl>().isNull(); }

smart_ptr<CVideoControl> CVideoCaptureDevice::getVideoControl(const GUID& cat) const {
  // Throws error 15 when no output pin has this category, before a CVideoControl is built.
  smart_ptr<CPin> pin = getCategoryPin(cat);
  return make_smart<CVideoControl>(*this, *pin);
}

bool CVideoCaptureDevice::hasCrossbar() const { return findCrossbar(*this, nullptr); }

CCrossbar CVideoCaptureDevice::getCrossbar() const {
  CCrossbar crossbar;
  // A non-null target makes every failed search throw, so crossbar is filled whenever the next
  // line is reached.
  findCrossbar(*this, &crossbar);
  return crossbar;
}

// Looks for a crossbar filter whose output fits the medium of the device's first input pin. A null
// found means probing: the answer is then true or false where the other mode fills *found or
// throws.
bool CVideoCaptureDevice::findCrossbar(const CVideoCaptureDevice& device, CCrossbar* found) {
  const bool probing = found == nullptr;
  std::vector<CPin> inputs = device.getInputPins();
  if (inputs.empty()) {
    if (probing) return false;
    throw COrvexException("CVideoCaptureDevice::getCrossbar() : no input pins on the device", 32, __FILE__, __LINE__);
  }
  REGPINMEDIUM medium{};
  HRESULT hr = firstMedium(inputs[0], medium);
  if (FAILED(hr)) {
    if (probing) return false;
    throw COrvexException("CVideoCaptureDevice::getCrossbar() : pin medium could not be retrieved", hr, 32, __FILE__,
                          __LINE__);
  }
  smart_com<IFilterMapper2> mapper;
  hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.putVoid());
  smart_com<IEnumMoniker> candidates;
  // The medium is given as that of the candidate's output pin, since the crossbar feeds the
  // device. The low merit limit also admits filters that automatic graph building passes over.
  if (SUCCEEDED(hr))
    hr = mapper->EnumMatchingFilters(candidates.put(), 0, TRUE, MERIT_DO_NOT_USE, FALSE, 0, nullptr, nullptr, nullptr,
                                     FALSE, TRUE, 0, nullptr, &medium, nullptr);
  if (FAILED(hr) || candidates.isNull()) {
    if (probing) return false;
    // A successful call without an enumerator has no failure code to report, so E_POINTER takes
    // its place.
    throw COrvexException("CVideoCaptureDevice::getCrossbar() : filtermapper failed", FAILED(hr) ? hr : E_POINTER, 32,
                          __FILE__, __LINE__);
  }
  candidates->Reset();
  smart_com<IMoniker> moniker;
  while (candidates->Next(1, moniker.put(), nullptr) == S_OK) {
    smart_com<IPropertyBag> bag;
    // A candidate whose property bag cannot be opened is skipped, while one that cannot be bound
    // to a filter ends the whole search below.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid())) || bag.isNull()) continue;
    smart_com<IBaseFilter> filter;
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid());
    if (FAILED(hr) || filter.isNull()) {
      if (probing) return false;
      throw COrvexException("CVideoCaptureDevice::getCrossbar() : bind to object failed", FAILED(hr) ? hr : E_POINTER,
                            33, __FILE__, __LINE__);
    }
    // A matching medium shows only that the pins could belong together; the interface decides
    // whether the filter is a crossbar.
    if (filter.query<IAMCrossbar>().isNull()) continue;
    // Probing stops before the trial connection, so hasCrossbar can say true for a device in a
    // graph where getCrossbar then finds no candidate that connects.
    if (probing) return true;

    CCrossbar crossbar(filter, friendlyNameOf(bag));
    // Without a graph there is nowhere to try the connection, so the first crossbar found is
    // accepted as it is.
    if (device.isFilterGraphMember()) {
      // A trial connection, so a crossbar that does not fit this device is passed over.
      smart_ptr<CFilterGraph> graph = device.getFilterGraph();
      // Tells the handler whether there is something to undo; if addFilter itself throws, it stays
      // false and the graph is left alone.
      bool added = false;
      try {
        graph->addFilter(crossbar);
        added = true;
        smart_ptr<CPin> out = crossbar.getOutputPin(0);
        smart_ptr<CPin> in = device.getInputPin(0);
        out->connect(*in);
        // The trial is undone even when it succeeds, so the caller receives a crossbar that is
        // neither connected nor in the graph and must add it there itself.
        crossbar.disconnect();
        // Cleared before the removal, so that a throw from removeFilter does not make the handler
        // try the same removal again.
        added = false;
        graph->removeFilter(crossbar);
      } catch (...) {
        if (added) {
          // A second failure during the undo must not escape, or it would end the search before
          // the remaining candidates are tried.
          try {
            crossbar.disconnect();
            graph->removeFilter(crossbar);
          } catch (...) {  // the candidate is dropped either way
          }
        }
        continue;
      }
    }
    *found = crossbar;
    // The first crossbar that passes is taken; later candidates are not compared with it.
    return true;
  }
  if (probing) {
    logutil::getInstance() << L"Crossbar not found = because no filters\n";
    return false;
  }
  // Also reached when crossbars were found but none could be connected to the device.
  throw COrvexException("CVideoCaptureDevice::getCrossbar() : allocating crossbar failed, because filter was not found",
                        32, __FILE__, __LINE__);
}

long CVideoCaptureDevice::getAvailableVideoNorms() const {
  HRESULT hr = S_OK;
  smart_com<IAMAnalogVideoDecoder> decoder = decoderOf(get(), hr);
  // A device without a decoder gives 0, no norms at all, where getVideoNorm throws error 34.
  if (FAILED(hr)) return 0;
  LONG norms = 0;
  decoder->get_AvailableTVFormats(&norms);
  // The result is a set of AnalogVideoStandard bits, so test for one norm with a bitwise and, not
  // with equality.
  return norms;
}

bool CVideoCaptureDevice::hasVideoNorm() const {
  HRESULT hr = S_OK;
  decoderOf(get(), hr);
  // Answers whether the decoder interface exists; it does not ask which norm is set.
  return SUCCEEDED(hr);
}

AnalogVideoStandard CVideoCaptureDevice::getVideoNorm() const {
  HRESULT hr = S_OK;
  smart_com<IAMAnalogVideoDecoder> decoder = decoderOf(get(), hr);
  if (FAILED(hr))
    throw COrvexException("void CVideoCaptureDevice::getVideoNorm() : No AnalogVideoDecoder available", hr, 34,
                          __FILE__, __LINE__);
  LONG norm = 0;
  decoder->get_TVFormat(&norm);
  return static_cast<AnalogVideoStandard>(norm);
}

void CVideoCaptureDevice::setVideoNorm(AnalogVideoStandard fmt) {
  static const char* const kText =
      "void CVideoCaptureDevice::setVideoNorm( AnalogVideoStandard fmt ) : No AnalogVideoDecoder available";
  HRESULT hr = S_OK;
  smart_com<IAMAnalogVideoDecoder> decoder = decoderOf(get(), hr);
  if (FAILED(hr)) throw COrvexException(kText, hr, 34, __FILE__, __LINE__);
  hr = decoder->put_TVFormat(fmt);
  // Both failures carry the same text, so the number tells them apart: 34 for no decoder, 35 for a
  // norm the decoder refuses.
  if (FAILED(hr)) throw COrvexException(kText, hr, 35, __FILE__, __LINE__);
}

}  // namespace Orvex
