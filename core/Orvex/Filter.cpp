// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/Filter.h>

#include <Orvex/FilterGraph.h>
#include <Orvex/OrvexException.h>

#include <platform/capture.h>
#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/system.h>

namespace Orvex {

namespace {

// Wraps one platform filter, taken from a class identifier, an existing object or a device
// descriptor by the matching bind overload. Pins and graph membership are not cached: pinsOf,
// pinAt and queryFilterInfo ask the filter again on every call. Connecting and disconnecting
// resolve pins first and then act through the graph this filter reports, so it has to be added to
// a graph beforehand. Creation and lookup failures throw COrvexException, while run control
// ignores result codes.
const char* const kNullFilterText =
    "CFilter::CFilter( smart_com<IBaseFilter> pFilter, std::string name ) : pFilter is zero";

// The name part of a filter's graph information; releases the graph reference it carries.
struct FilterInfoResult {
  // Stays in place for a null filter, so callers that test hr need no null test of their own.
  HRESULT hr = E_POINTER;
  std::wstring name;
  smart_com<IFilterGraph> graph;
};

// A successful query with a null graph means that the filter exists but is in no graph, so callers
// test both fields.
FilterInfoResult queryFilterInfo(const smart_com<IBaseFilter>& filter) {
  FilterInfoResult result;
  if (filter.isNull()) return result;
  FILTER_INFO info{};
  result.hr = filter->QueryFilterInfo(&info);
  if (SUCCEEDED(result.hr)) {
    // Forces a terminator into the last element, so that the conversion to a string stops inside
    // the array.
    info.achName[MAX_FILTER_NAME - 1] = L'\0';
    result.name = info.achName;
    result.graph = smart_com<IFilterGraph>(info.pGraph);
  }
  // QueryFilterInfo adds a reference to the graph it returns. That one is given back here, while
  // result.graph keeps the graph alive for the caller. Leaving this out would leak a graph
  // reference on each name or membership query.
  if (info.pGraph != nullptr) info.pGraph->Release();
  return result;
}

CLSID classIdOf(const smart_com<IBaseFilter>& filter) {
  // Remains the answer when the filter is null or GetClassID leaves the variable untouched.
  CLSID clsid = GUID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------

CFilter::CFilter() = default;

CFilter::CFilter(const GUID& clsid, std::wstring name) { bind(clsid, std::move(name)); }

CFilter::CFilter(const smart_com<IUnknown>& base, std::wstring name) { bind(base, std::move(name)); }

CFilter::CFilter(const smart_com<IBaseFilter>& filter, std::wstring name) : filter_(filter), name_(std::move(name)) {
  if (filter_.isNull()) throw COrvexException(kNullFilterText, 16, __FILE__, __LINE__);
}

CFilter::CFilter(const CFilterInfo& info) { bind(info); }

CFilter::CFilter(const CFilter& other)
    : IFilterItf(other), filter_(other.filter_), name_(other.name_), info_(other.info_) {
  if (filter_.isNull()) throw COrvexException(kNullFilterText, 16, __FILE__, __LINE__);
}

CFilter& CFilter::operator=(const CFilter& other) {
  filter_ = other.filter_;
  info_ = other.info_;
  name_ = other.name_;
  return *this;
}

CFilter::~CFilter() = default;

void CFilter::create(const GUID& clsid, std::wstring name) {
  // The old filter is let go before the new one is made, so a create that fails does not bring the
  // former filter back.
  destroy();
  bind(clsid, std::move(name));
}

void CFilter::create(const smart_com<IUnknown>& base, std::wstring name) {
  destroy();
  bind(base, std::move(name));
}

void CFilter::create(const CFilterInfo& info) {
  destroy();
  bind(info);
}

void CFilter::bind(const GUID& clsid, std::wstring name) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, IID_IBaseFilter, filter_.putVoid());
  // Success with a null pointer counts as a failure too, and is reported as E_NOINTERFACE because
  // hr itself would say success.
  if (FAILED(hr) || filter_.isNull()) {
    filter_.reset();
    throw COrvexException("CFilter::create( const GUID& FilterID ) : Filter could not be built from GUID",
                          FAILED(hr) ? hr : E_NOINTERFACE, 16, __FILE__, __LINE__);
  }
  name_ = std::move(name);
}

void CFilter::bind(const smart_com<IUnknown>& base, std::wstring name) {
  if (base.isNull())
    throw COrvexException("void CFilter::create( smart_com<IUnknown> base ) : base == 0", 16, __FILE__, __LINE__);
  // The new wrapper shares the object behind `base` through its IBaseFilter interface; no second
  // filter is made.
  HRESULT hr = base->QueryInterface(IID_IBaseFilter, filter_.putVoid());
  if (FAILED(hr) || filter_.isNull()) {
    filter_.reset();
    throw COrvexException("CFilter::create( smart_com<IUnknown> base ) : creating from base failed base",
                          FAILED(hr) ? hr : E_NOINTERFACE, 16, __FILE__, __LINE__);
  }
  name_ = std::move(name);
}

void CFilter::bind(const CFilterInfo& info) {
  smart_com<IMoniker> moniker = info.get();
  if (moniker.isNull()) {
    throw COrvexException(
        "CFilter::create( const CFilterInfo& op2 ) : create from Moniker failed, cause IMoniker* p == 0", 16, __FILE__,
        __LINE__);
  }
  // Binding the moniker is what creates the filter; until then the descriptor only names a device
  // or class.
  HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter_.putVoid());
  if (FAILED(hr) || filter_.isNull()) {
    filter_.reset();
    throw COrvexException(
        "CFilter::create( const CFilterInfo& op2 ) : BindToObject( ..., IID_IBaseFilter, ... ) failed",
        FAILED(hr) ? hr : E_NOINTERFACE, 16, __FILE__, __LINE__);
  }
  // The descriptor is kept for later: getName, getDisplayName and operator== prefer it to the
  // stored name.
  info_ = CFilterInfo(moniker);
  name_ = info_.getFriendlyName();
}

void CFilter::destroy() {
  filter_.reset();
  name_.clear();
}

smart_com<IBaseFilter> CFilter::get() const { return filter_; }

bool CFilter::isValid() const { return !filter_.isNull(); }

CFilterInfo CFilter::getFilterInfo() const { return info_; }

bool CFilter::isVCMFilter() const { return classIdOf(filter_) == CLSID_AVICo; }

// ---- Pins -----------------------------------------------------------------------------

// direction -1: every pin.
std::vector<CPin> CFilter::pinsOf(int direction) const {
  // A filter that is null or cannot enumerate gives an empty list here, whereas pinAt throws for
  // the same conditions.
  std::vector<CPin> pins;
  if (filter_.isNull()) return pins;
  smart_com<IEnumPins> pinEnum;
  if (FAILED(filter_->EnumPins(pinEnum.put())) || pinEnum.isNull()) return pins;
  pinEnum->Reset();
  for (;;) {
    smart_com<IPin> pin;
    ULONG fetched = 0;
    // Next returns something other than S_OK at the end of the pins, and also on an error, so a
    // failure midway yields the pins found so far.
    if (pinEnum->Next(1, pin.put(), &fetched) != S_OK || pin.isNull()) break;
    if (direction >= 0) {
      PIN_DIRECTION dir = PINDIR_INPUT;
      // With a direction given, a pin that cannot tell its own is left out; with -1 it is listed,
      // since the question is not asked.
      if (FAILED(pin->QueryDirection(&dir)) || static_cast<int>(dir) != direction) continue;
    }
    pins.emplace_back(pin);
  }
  return pins;
}

std::vector<CPin> CFilter::getAllPins() const { return pinsOf(-1); }
std::vector<CPin> CFilter::getInputPins() const { return pinsOf(PINDIR_INPUT); }
std::vector<CPin> CFilter::getOutputPins() const { return pinsOf(PINDIR_OUTPUT); }
unsigned int CFilter::getInputPinCount() const { return static_cast<unsigned int>(pinsOf(PINDIR_INPUT).size()); }
unsigned int CFilter::getOutputPinCount() const { return static_cast<unsigned int>(pinsOf(PINDIR_OUTPUT).size()); }

// `operation` is the public method's name and goes into the exception text, so that a failure
// names the call the user made.
smart_ptr<CPin> CFilter::pinAt(PIN_DIRECTION direction, unsigned int i, const char* operation) const {
  const std::string prefix = std::string("CFilter::") + operation + "( unsigned int i ) const : ";
  smart_com<IEnumPins> pinEnum;
  HRESULT hr = filter_.isNull() ? E_POINTER : filter_->EnumPins(pinEnum.put());
  if (FAILED(hr) || pinEnum.isNull()) {
    throw COrvexException(prefix + "retrieving pin enumerator failed", FAILED(hr) ? hr : E_POINTER, 15, __FILE__,
                          __LINE__);
  }
  pinEnum->Reset();
  unsigned int seen = 0;
  for (;;) {
    smart_com<IPin> pin;
    ULONG fetched = 0;
    if (pinEnum->Next(1, pin.put(), &fetched) != S_OK || pin.isNull()) break;
    PIN_DIRECTION dir = PINDIR_INPUT;
    // Pins of the other direction do not advance `seen`, so i counts within one direction.
    if (FAILED(pin->QueryDirection(&dir)) || dir != direction) continue;
    // For pins input, output, output and i = 1 in the output direction, the input is skipped, the
    // first output compares 0 with 1 and raises `seen` to 1, and the second matches and is
    // returned.
    if (seen++ == i) return make_smart<CPin>(pin);
  }
  throw COrvexException(prefix + "pin not found", 15, __FILE__, __LINE__);
}

smart_ptr<CPin> CFilter::getInputPin(unsigned int i) const { return pinAt(PINDIR_INPUT, i, "getInputPin"); }
smart_ptr<CPin> CFilter::getOutputPin(unsigned int i) const { return pinAt(PINDIR_OUTPUT, i, "getOutputPin"); }

// ---- Names ----------------------------------------------------------------------------

std::wstring CFilter::getName() const {
  // A descriptor wins over both the stored name and the name in the graph.
  if (!info_.get().isNull()) return info_.getFriendlyName();
  FilterInfoResult info = queryFilterInfo(filter_);
  // The name in the graph only decides whether the registry is asked; it is not itself returned. A
  // filter with a graph name but no stored name therefore gives an empty string here.
  if (info.name.empty() && name_.empty() && !filter_.isNull()) {
    const CLSID clsid = classIdOf(filter_);
    platform::TaskMemory<OLECHAR> text;
    if (SUCCEEDED(StringFromCLSID(clsid, text.put())) && text.get() != nullptr) {
      // The default value of the key CLSID\{identifier} holds the registered class name.
      const std::wstring key = std::wstring(L"CLSID\\") + text.get();
      // 127 characters: the 254-byte limit of the original's 2-byte characters.
      wchar_t value[127] = {};
      // RegQueryValueW counts in bytes, not characters: 127 characters of 2 bytes make 254.
      LONG size = static_cast<LONG>(sizeof(value));
      // The result is not looked at: when nothing is read, the zeroed buffer gives an empty name,
      // and the next call asks again.
      RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), value, &size);
      value[126] = L'\0';
      // This store into a mutable field makes a const method write to the object, which matters
      // when it is shared between threads.
      name_ = value;
    }
  }
  return name_;
}

std::wstring CFilter::getFriendlyName() const {
  if (!info_.get().isNull()) return info_.getFriendlyName();
  return getName();
}

std::wstring CFilter::getDisplayName() const {
  if (!info_.get().isNull()) return info_.getDisplayName();
  return std::wstring();
}

std::wstring CFilter::getVendorInfo() const {
  std::wstring result;
  if (filter_.isNull()) return result;
  platform::TaskMemory<WCHAR> text;
  if (SUCCEEDED(filter_->QueryVendorInfo(text.put())) && text.get() != nullptr) result = text.get();
  return result;
}

bool CFilter::operator==(const CFilter& other) const {
  const bool mine = isFilterGraphMember();
  const bool theirs = other.isFilterGraphMember();
  if (mine != theirs) return false;
  // Compares the platform filters themselves, so two wrappers of one filter are equal whatever
  // names they hold.
  const bool same = filter_.get() == other.filter_.get();
  if (mine) {
    if (same) return true;
    const std::wstring otherName = other.getFilterGraphName();
    return getFilterGraphName() == otherName;
  }
  if (same) return true;
  // Display names are compared only when both sides have a descriptor, as they tell apart devices
  // that share a friendly name.
  if (!info_.get().isNull() && !other.info_.get().isNull()) {
    const std::wstring otherName = other.getDisplayName();
    return getDisplayName() == otherName;
  }
  const std::wstring otherName = other.getFriendlyName();
  return getFriendlyName() == otherName;
}

bool CFilter::operator==(const std::wstring& name) const { return getName() == name; }

// ---- Graph membership -----------------------------------------------------------------

smart_ptr<CFilterGraph> CFilter::getFilterGraph() const {
  FilterInfoResult info = queryFilterInfo(filter_);
  if (FAILED(info.hr) || info.graph.isNull()) {
    // info.hr can be a success code here, when the query worked but the filter is in no graph.
    // Error 17 is what identifies the condition.
    throw COrvexException("CFilter::getFilterGraph() const Filter is not assigned to a filtergraph", info.hr, 17,
                          __FILE__, __LINE__);
  }
  return make_smart<CFilterGraph>(info.graph);
}

bool CFilter::isFilterGraphMember() const {
  FilterInfoResult info = queryFilterInfo(filter_);
  // Both tests are needed, as a filter outside a graph answers the query successfully with a null
  // graph.
  return SUCCEEDED(info.hr) && !info.graph.isNull();
}

std::wstring CFilter::getFilterGraphName() const {
  FilterInfoResult info = queryFilterInfo(filter_);
  if (FAILED(info.hr) || info.graph.isNull()) {
    throw COrvexException("CFilter::getFilterGraphName() const : Filter is not assigned to a filtergraph", info.hr, 17,
                          __FILE__, __LINE__);
  }
  return info.name;
}

// getName may fill the stored name on the way, so adding an unnamed filter can trigger the
// registry lookup.
HRESULT CFilter::addToGraph(CFilterGraph& graph) { return graph.internal_addFilter(filter_, getName()); }

HRESULT CFilter::removeFromGraph(CFilterGraph& graph) { return graph.internal_removeFilter(filter_); }

// ---- Connecting -----------------------------------------------------------------------

void CFilter::connect(unsigned int out, CFilter& dest, unsigned int in) {
  // Both pins are resolved before the graph, destination first, so a bad index gives error 15 even
  // when this filter is in no graph. The graph is this filter's; that of `dest` is not asked for.
  smart_ptr<CPin> dst = dest.getInputPin(in);
  smart_ptr<CPin> src = getOutputPin(out);
  getFilterGraph()->connect(*src, *dst);
}

void CFilter::connect(unsigned int out, CFilter& dest, unsigned int in, const CVideoFormat& format) {
  smart_ptr<CPin> dst = dest.getInputPin(in);
  smart_ptr<CPin> src = getOutputPin(out);
  // The format keeps its position from the argument list, after the destination pin here and after
  // the source pin in the next overload, and that position selects the graph's overload.
  getFilterGraph()->connect(*src, *dst, format);
}

void CFilter::connect(unsigned int out, const CVideoFormat& format, CFilter& dest, unsigned int in) {
  smart_ptr<CPin> dst = dest.getInputPin(in);
  smart_ptr<CPin> src = getOutputPin(out);
  getFilterGraph()->connect(*src, format, *dst);
}

void CFilter::connect(unsigned int out, const CVideoFormat& sourceFormat, CFilter& dest, unsigned int in,
                      const CVideoFormat& destFormat) {
  smart_ptr<CPin> dst = dest.getInputPin(in);
  smart_ptr<CPin> src = getOutputPin(out);
  getFilterGraph()->connect(*src, sourceFormat, *dst, destFormat);
}

void CFilter::connectDirect(unsigned int out, CFilter& dest, unsigned int in) {
  smart_ptr<CPin> dst = dest.getInputPin(in);
  smart_ptr<CPin> src = getOutputPin(out);
  getFilterGraph()->connectDirect(*src, *dst);
}

void CFilter::connectDirect(unsigned int out, CFilter& dest, unsigned int in, const CVideoFormat& format) {
  smart_ptr<CPin> dst = dest.getInputPin(in);
  smart_ptr<CPin> src = getOutputPin(out);
  getFilterGraph()->connectDirect(*src, *dst, format);
}

void CFilter::disconnect() {
  // Works on a list collected beforehand, so disconnecting does not disturb the enumeration. The
  // graph is looked up for each pin: a filter with pins but no graph throws error 17, one without
  // pins does nothing, and an exception leaves the remaining pins as they are.
  for (CPin& pin : getAllPins()) getFilterGraph()->disconnect(pin);
}

void CFilter::disconnectInput(unsigned int in) {
  smart_ptr<CPin> pin = getInputPin(in);
  getFilterGraph()->disconnect(*pin);
}

void CFilter::disconnectOutput(unsigned int out) {
  smart_ptr<CPin> pin = getOutputPin(out);
  getFilterGraph()->disconnect(*pin);
}

// ---- Run control, class, dialogs ------------------------------------------------------

void CFilter::run() {
  // Starts this filter alone, with 0 as the start time; its graph is not involved. The same holds
  // for pause and stop.
  if (filter_) filter_->Run(0);
}

void CFilter::pause() {
  if (filter_) filter_->Pause();
}

void CFilter::stop() {
  if (filter_) filter_->Stop();
}

_FilterState CFilter::getState(unsigned long timeout, IFilterItf::tStateQuery /*query*/) const {
  // Also the answer for an empty wrapper. The result code of GetState is dropped, so a state still
  // in transition after the timeout looks the same as a settled one.
  FILTER_STATE state = State_Stopped;
  if (filter_) filter_->GetState(static_cast<DWORD>(timeout), &state);
  return state;
}

GUID CFilter::getCLSID() { return classIdOf(filter_); }

bool CFilter::hasDialog() const {
  // Also covers a null filter, whose class identifier is all zeros, so filter_ can be used below
  // without a test.
  if (!isVCMFilter()) return false;
  smart_com<IAMVfwCompressDialogs> dialogs;
  HRESULT hr = filter_->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.putVoid());
  if (FAILED(hr)) throw static_cast<long>(hr);
  if (dialogs.isNull()) throw static_cast<long>(E_NOINTERFACE);
  // QueryConfig asks whether the compressor has a configuration dialog and opens none; S_OK means
  // yes, and any other code gives false.
  return dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr) == S_OK;
}

void CFilter::callDialog(HWND parent) {
  // Returns silently for other filters, so calling this without asking hasDialog first is allowed.
  if (!isVCMFilter()) return;
  smart_com<IAMVfwCompressDialogs> dialogs;
  HRESULT hr = filter_->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.putVoid());
  if (FAILED(hr)) throw static_cast<long>(hr);
  if (dialogs.isNull()) throw static_cast<long>(E_NOINTERFACE);
  hr = dialogs->ShowDialog(VfwCompressDialog_Config, parent);
  if (FAILED(hr)) throw static_cast<long>(hr);
}

smart_ptr<std::vector<CFilterInfo>> CFilter::getAvailableFilters(const CLSID& category) {
  smart_ptr<std::vector<CFilterInfo>> list = make_smart<std::vector<CFilterInfo>>();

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
  // S_FALSE means that the category has no entries and comes with a null enumerator, so it has to
  // be handled before the check below, which would throw for it.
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
    // Stores a descriptor without creating the filter; passing it to a CFilter constructor or
    // create does that.
    list->push_back(CFilterInfo(moniker));
  }
  return list;
}

}  // namespace Orvex
