#include <Orvex/Filter.h>

#include <Orvex/OrvexException.h>

#include <platform/com.h>
#include <platform/devenum.h>

namespace Orvex {

smart_ptr<std::vector<CFilterInfo>> CFilter::getAvailableFilters(const CLSID& category) {
  smart_ptr<std::vector<CFilterInfo>> list(new std::vector<CFilterInfo>());

  smart_com<ICreateDevEnum> devEnum;
  HRESULT hr =
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid());
  if (FAILED(hr) || devEnum.isNull()) {
    throw COrvexException(
        "CFilter::getAvailableFilters( const CLSID& ) : SystemDeviceEnumerator could not be retrieved",
        FAILED(hr) ? hr : E_NOINTERFACE, 30, __FILE__, __LINE__);
  }

  smart_com<IEnumMoniker> monikers;
  hr = devEnum->CreateClassEnumerator(category, monikers.put(), 0);
  if (hr == S_FALSE) return list;
  if (hr != S_OK || monikers.isNull()) {
    throw COrvexException("CFilter::getAvailableFilters( const CLSID& ) : ClassDevEnumerator could not be retrieved",
                          hr != S_OK ? hr : E_POINTER, 30, __FILE__, __LINE__);
  }

  monikers->Reset();
  for (;;) {
    smart_com<IMoniker> moniker;
    ULONG fetched = 0;
    if (monikers->Next(1, moniker.put(), &fetched) != S_OK || fetched != 1 || moniker.isNull()) break;
    list->push_back(CFilterInfo(moniker));
  }
  return list;
}

}  // namespace Orvex
