// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/FilterGraph.h>

#include <Orvex/Filter.h>
#include <Orvex/FilterItf.h>
#include <Orvex/MediaEvent.h>
#include <Orvex/OrvexException.h>
#include <Orvex/Pin.h>
#include <Orvex/logutil.h>
#include <Orvex/utils.h>

#include <platform/com.h>
#include <platform/storage.h>
#include <platform/system.h>

#include <cwchar>
#include <sstream>

namespace Orvex {

namespace {

// Writes `text` to the trace file and then the debugger output, skipping a missing stream.
template <class Write>
void toBothStreams(Write write) {
  logutil& log = logutil::getInstance();
  // The callable runs once per stream that exists, so zero, one or two times; it must give the
  // same text on a repeat call.
  for (std::wostream* s : {log.getFile(), log.getTrace()}) {
    if (s != nullptr) write(*s);
  }
}

// Goes with error 27. Besides the case where a candidate took src but could not reach dest, it is
// used when the filter mapper or its enumeration cannot be had.
const char* const kSearchFailedSrc =
    "CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& ) : no filter for the source format found";
const char* const kSearchFailedNone =
    "CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& ) : no intervening filter found";

// Used by connect() without a format and by both connectDirect() forms; the three connect() forms
// that take a format use the pair below.
const wchar_t* const kTraceAllready =
    L"CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& inType ) pins allready connected";
const char* const kErrorAllready =
    "CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& inType ) : pins allready connected";
const wchar_t* const kTraceAlready =
    L"CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& inType ) pins already connected";
const char* const kErrorAlready =
    "CFilterGraph::connect( CPin& src, CPin& dest, const CVideoFormat& inType ) : pins already connected";

}  // namespace

// ---- construction ------------------------------------------------------------------------

CFilterGraph::CFilterGraph() : m_events(nullptr) {
  // COM must already be initialised on the calling thread, or this call fails and the constructor
  // throws error 24.
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, m_graph.putVoid());
  if (FAILED(hr) || m_graph.isNull()) {
    throw COrvexException("CFilterGraph::CFilterGraph() : IID_IGraphBuilder could not be build", hr, 24, __FILE__,
                          __LINE__);
  }
  // From here on the graph has a table entry, and a constructor that throws gets no destructor
  // call. Each later failure path must therefore call deregisterGraph() itself.
  registerGraph();
  hr = m_graph->QueryInterface(IID_IMediaControl, m_control.putVoid());
  if (FAILED(hr)) {
    deregisterGraph();
    throw COrvexException("CFilterGraph::CFilterGraph() : retrieving the IMediaControl Interface failed", hr, 24,
                          __FILE__, __LINE__);
  }
  try {
    makeMediaEvent("CFilterGraph::CFilterGraph() : retrieving the IMediaEventEx Interface failed");
  } catch (...) {
    // No object comes into being, so nobody else would revoke the entry.
    deregisterGraph();
    throw;
  }
}

CFilterGraph::CFilterGraph(const smart_com<IGraphBuilder>& graph) : m_events(nullptr) {
  // Tested before the first use of the pointer. There is no platform call behind this failure, so
  // the exception carries no result code.
  if (graph.isNull()) {
    throw COrvexException("CFilterGraph::CFilterGraph( smart_com<IGraphBuilder> pGraph ) : pGraph == 0", 24, __FILE__,
                          __LINE__);
  }
  m_graph = graph;
  // Asking the graph itself for its control interface makes run, pause and stop act on this same
  // graph. m_cookie stays 0 in a wrapped graph, so the destructor has nothing to revoke.
  HRESULT hr = m_graph->QueryInterface(IID_IMediaControl, m_control.putVoid());
  if (FAILED(hr)) {
    throw COrvexException(
        "CFilterGraph::CFilterGraph( smart_com<IGraphBuilder> ) : retrieving the IMediaControl Interface failed", hr,
        24, __FILE__, __LINE__);
  }
  makeMediaEvent("CFilterGraph::getMediaEvent() : getMediaEvent() failed");
}

CFilterGraph::CFilterGraph(const smart_com<IFilterGraph>& graph) : m_events(nullptr) {
  if (graph.isNull()) {
    throw COrvexException("CFilterGraph::CFilterGraph( smart_com<IGraphBuilder> pGraph ) : pGraph == 0", 24, __FILE__,
                          __LINE__);
  }
  // This yields another interface of the same graph object, not a second graph; filters already in
  // it stay visible through m_graph.
  HRESULT hr = graph->QueryInterface(IID_IGraphBuilder, m_graph.putVoid());
  if (FAILED(hr)) {
    throw COrvexException(
        "CFilterGraph::CFilterGraph( smart_com<IFilterGraph> ) : IID_IGraphBuilder could not be retrieved", hr, 24,
        __FILE__, __LINE__);
  }
  hr = m_graph->QueryInterface(IID_IMediaControl, m_control.putVoid());
  if (FAILED(hr)) {
    throw COrvexException(
        "CFilterGraph::CFilterGraph( smart_com<IFilterGraph> ) : retrieving the IMediaControl Interface failed", hr, 24,
        __FILE__, __LINE__);
  }
  makeMediaEvent("CFilterGraph::getMediaEvent() : getMediaEvent() failed");
}

// Needs m_graph to be set. It throws before m_events is assigned, so a failure leaves no
// half-built dispatcher behind. The caller supplies the message because the constructors report
// different texts.
void CFilterGraph::makeMediaEvent(const char* failureMessage) {
  smart_com<IMediaEventEx> events;
  HRESULT hr = m_graph->QueryInterface(IID_IMediaEventEx, events.putVoid());
  if (FAILED(hr)) throw COrvexException(failureMessage, hr, 25, __FILE__, __LINE__);
  m_events = smart_ptr<CMediaEvent>(new CMediaEvent(events));
}

CFilterGraph::CFilterGraph(const CFilterGraph& other)
    : m_graph(other.m_graph), m_control(other.m_control), m_events(other.m_events), m_cookie(other.m_cookie) {}

CFilterGraph& CFilterGraph::operator=(CFilterGraph& other) {
  m_graph = other.m_graph;
  m_control = other.m_control;
  m_events = other.m_events;
  m_cookie = other.m_cookie;
  return *this;
}

CFilterGraph::~CFilterGraph() {
  // The dispatcher works on the graph's IMediaEventEx, so this share of it goes while the object
  // still holds the graph.
  m_events = smart_ptr<CMediaEvent>(nullptr);
  // A cookie of 0 means that this object has no table entry. A table that cannot be reached is
  // passed over silently, since a destructor must not throw.
  if (m_cookie != 0) {
    smart_com<IRunningObjectTable> rot;
    if (SUCCEEDED(GetRunningObjectTable(0, rot.put())) && rot) rot->Revoke(m_cookie);
  }
  m_control.reset();
  m_graph.reset();
}

smart_com<IGraphBuilder> CFilterGraph::get() { return m_graph; }

bool CFilterGraph::isValid() const { return !m_graph.isNull(); }

smart_ptr<CMediaEvent> CFilterGraph::getMediaEvent() { return m_events; }

// ---- running object table ----------------------------------------------------------------

void CFilterGraph::registerGraph() const {
  // Dropping the old entry first means that a repeated call replaces this object's registration
  // instead of adding a second one.
  deregisterGraph();
  if (m_graph.isNull()) return;
  smart_com<IRunningObjectTable> rot;
  if (FAILED(GetRunningObjectTable(0, rot.put())) || rot.isNull()) return;
  wchar_t item[128];
  // The pointer tells graphs of one process apart and the process id tells processes apart. The id
  // is written as eight hex digits: process 4660 gives "pid 00001234".
  std::swprintf(item, 128, L"FilterGraph %08p pid %08x", static_cast<void*>(m_graph.get()), GetCurrentProcessId());
  smart_com<IMoniker> moniker;
  if (FAILED(CreateItemMoniker(L"!", item, moniker.put())) || moniker.isNull()) return;
  DWORD cookie = 0;
  // Flags of 0 make the registration weak, so the table entry does not keep the graph alive. On
  // failure m_cookie remains 0 and the graph works on unregistered.
  if (SUCCEEDED(rot->Register(0, m_graph.get(), moniker.get(), &cookie))) m_cookie = cookie;
}

void CFilterGraph::deregisterGraph() const {
  if (m_cookie != 0) {
    smart_com<IRunningObjectTable> rot;
    if (SUCCEEDED(GetRunningObjectTable(0, rot.put())) && rot) rot->Revoke(m_cookie);
  }
  // Cleared whatever the table answered, so a second call does nothing. The member is mutable
  // because this method is const.
  m_cookie = 0;
}

// ---- members -----------------------------------------------------------------------------

void CFilterGraph::addFilter(IFilterItf& filter) {
  // The filter decides how it is added: a CFilter comes back through internal_addFilter(), while a
  // CFilterChain adds its members one after another.
  long hr = filter.addToGraph(*this);
  // Negative codes are the failures. A success code with extra information, such as
  // VFW_S_DUPLICATE_NAME, does not throw.
  if (hr < 0) {
    throw COrvexException("CFilterGraph::addFilter( CFilter& op2 ) : failed to add the filter to the graph",
                          static_cast<HRESULT>(hr), 21, __FILE__, __LINE__);
  }
}

void CFilterGraph::removeFilter(IFilterItf& filter) {
  // For a chain, a failure here still means that removal was attempted on all its members.
  long hr = filter.removeFromGraph(*this);
  if (hr < 0) {
    throw COrvexException("CFilterGraph::removeFilter( CFilter& op2 ) : failed to add the filter to the graph",
                          static_cast<HRESULT>(hr), 22, __FILE__, __LINE__);
  }
}

HRESULT CFilterGraph::internal_addFilter(const smart_com<IBaseFilter>& filter, const std::wstring& name) {
  return m_graph->AddFilter(filter.get(), name.c_str());
}

HRESULT CFilterGraph::internal_removeFilter(const smart_com<IBaseFilter>& filter) {
  return m_graph->RemoveFilter(filter.get());
}

void CFilterGraph::renderFile(const std::wstring& file) {
  // The second argument is reserved by the platform and must be null. A partly rendered file
  // returns a success code, VFW_S_PARTIAL_RENDER for example, and so does not throw.
  HRESULT hr = m_graph->RenderFile(file.c_str(), nullptr);
  if (FAILED(hr)) {
    throw COrvexException(
        "CFilterGraph::renderFile( " + strWCharToString(file) + " ) : failed to create a graph from file", hr, 23,
        __FILE__, __LINE__);
  }
}

smart_ptr<std::vector<CFilter>> CFilterGraph::getFilterList() {
  smart_ptr<std::vector<CFilter>> list(new std::vector<CFilter>());
  smart_com<IEnumFilters> filters;
  // The caller gets an empty list here, not an empty pointer, so the result can be used without a
  // null test.
  if (FAILED(m_graph->EnumFilters(filters.put())) || filters.isNull()) return list;
  filters->Reset();
  for (;;) {
    IBaseFilter* raw = nullptr;
    // Anything but S_OK ends the walk: the normal end, but also an error such as the graph
    // changing during the enumeration. The filters collected up to then are returned.
    if (filters->Next(1, &raw, nullptr) != S_OK) break;
    smart_com<IBaseFilter> filter(raw);  // adds a reference; the enumerator's one goes below
    raw->Release();
    // The wrappers are made with an empty name; the name under which the graph knows the filter is
    // not read here.
    list->push_back(CFilter(filter, std::wstring()));
  }
  return list;
}

// ---- run control -------------------------------------------------------------------------

void CFilterGraph::startGraph() {
  if (logutil::getInstance().isReceived()) {  // a dump nobody receives is not built
    // Built once and written whole, so that it stays in one piece beside other threads' text.
    std::wostringstream text;
    text << L"\nGraph to be started :\n\n";
    dump(text);
    text << L"\n";
    toBothStreams([&text](std::wostream& s) { s << text.str() << std::flush; });
  }

  // Run() may return S_FALSE while filters are still changing state. That is a success code, so
  // returning from here does not prove that the graph has reached the running state.
  HRESULT hr = m_control->Run();
  if (FAILED(hr)) {
    // A failed Run() can leave some filters running already; stopping brings them back to one
    // common state before the error is reported.
    m_control->Stop();
    throw COrvexException("CFilterGraph::startGraph() : failed to start the graph", hr, 19, __FILE__, __LINE__);
  }
}

void CFilterGraph::stopGraph() {
  HRESULT hr = m_control->Stop();
  if (FAILED(hr))
    throw COrvexException("CFilterGraph::stopGraph() : failed to stop the graph", hr, 18, __FILE__, __LINE__);
}

void CFilterGraph::pauseGraph() {
  // As with Run(), S_FALSE means that the change to paused is still under way, and it counts as
  // success.
  HRESULT hr = m_control->Pause();
  if (FAILED(hr)) {
    throw COrvexException("CFilterGraph::pauseGraph() : failed to pause the graph", hr, 18, __FILE__, __LINE__);
  }
}

// ---- connecting --------------------------------------------------------------------------

void CFilterGraph::checkUnconnected(CPin& src, CPin& dest, const wchar_t* traceText, const char* message) {
  // One connected pin is enough to refuse. The callers run this before any attempt, so the graph
  // is unchanged when error 26 is thrown.
  if (!src.isConnected() && !dest.isConnected()) return;
  toBothStreams([traceText](std::wostream& s) { s << traceText << std::flush; });
  throw COrvexException(message, 26, __FILE__, __LINE__);
}

long CFilterGraph::internal_connect(CPin& src, CPin& dest) {
  // Connect() is the intelligent form: the platform may insert further filters between the two
  // pins, so a success can leave the graph with more filters than before.
  return m_graph->Connect(src.get().get(), dest.get().get());
}

long CFilterGraph::internal_connectDirect(CPin& src, CPin& dest) {
  // ConnectDirect() inserts no filters. The null media type leaves it to the two pins to agree on
  // a format.
  return m_graph->ConnectDirect(src.get().get(), dest.get().get(), nullptr);
}

long CFilterGraph::internal_connectDirect(CPin& src, CPin& dest, const CVideoFormat& format) {
  // The named reference gives the call an address that stays valid until it returns.
  const AM_MEDIA_TYPE& mt = format;
  return m_graph->ConnectDirect(src.get().get(), dest.get().get(), &mt);
}

bool CFilterGraph::test_connect(CPin& src, CPin& dest) { return internal_connect(src, dest) >= 0; }

bool CFilterGraph::test_connectDirect(CPin& src, CPin& dest) { return internal_connectDirect(src, dest) >= 0; }

bool CFilterGraph::test_connectDirect(CPin& src, CPin& dest, const CVideoFormat& format) {
  return internal_connectDirect(src, dest, format) >= 0;
}

bool CFilterGraph::test_connectEmpty(CPin& src, CPin& dest) { return internal_connectDirect(src, dest) >= 0; }

// At most one pin is given a format. If just dest is configurable, destFormat is set on it and
// srcFormat goes unused; if neither pin is, both formats are ignored and the connection is simply
// tried.
bool CFilterGraph::test_connectEmpty(CPin& src, const CVideoFormat& srcFormat, CPin& dest,
                                     const CVideoFormat& destFormat) {
  const bool srcConfig = src.hasStreamConfig();
  const bool destConfig = dest.hasStreamConfig();
  // Nothing has been changed at this point, so the caller can go on to its next attempt with both
  // pins as they were.
  if (srcConfig && destConfig) return false;
  if (srcConfig || destConfig) {
    try {
      // One flag is true here and the other false, so the else branch means that src is the
      // configurable pin.
      if (destConfig) {
        dest.setVideoFormat(destFormat);
      } else {
        src.setVideoFormat(srcFormat);
      }
    } catch (const COrvexException& e) {
      // A format the pin refuses still leaves the intelligent connection to try.
      if (e.getErrorID() != 10 && e.getErrorID() != 11) throw;
    }
  }
  // A format set above stays on the pin even when this connection fails, and later attempts start
  // from it.
  return test_connect(src, dest);
}

void CFilterGraph::connect(CPin& src, CPin& dest) {
  checkUnconnected(src, dest, kTraceAllready, kErrorAllready);
  // The direct attempt comes first, so pins that already agree are joined without extra filters.
  // Its failure is not reported; error 4 carries the code of the intelligent attempt below.
  if (test_connectEmpty(src, dest)) return;
  long hr = internal_connect(src, dest);
  if (hr < 0) {
    throw COrvexException("CFilterGraph::connect( CPin& src, CPin& dest ) : failed to connect the pins",
                          static_cast<HRESULT>(hr), 4, __FILE__, __LINE__);
  }
}

void CFilterGraph::connectDirect(CPin& src, CPin& dest) {
  checkUnconnected(src, dest, kTraceAllready, kErrorAllready);
  // No intelligent attempt follows, so pins that need a converter between them end in error 4.
  long hr = internal_connectDirect(src, dest);
  if (hr < 0) {
    throw COrvexException("CFilterGraph::connectDirect( CPin& src, CPin& dest ) : failed to connect the pins",
                          static_cast<HRESULT>(hr), 4, __FILE__, __LINE__);
  }
}

void CFilterGraph::connectDirect(CPin& src, CPin& dest, const CVideoFormat& format) {
  checkUnconnected(src, dest, kTraceAllready, kErrorAllready);
  long hr = internal_connectDirect(src, dest, format);
  if (hr < 0) {
    throw COrvexException("CFilterGraph::connectDirect( CPin& src, CPin& dest ) : failed to connect the pins",
                          static_cast<HRESULT>(hr), 4, __FILE__, __LINE__);
  }
}

void CFilterGraph::connect(CPin& src, CPin& dest, const CVideoFormat& destFormat) {
  checkUnconnected(src, dest, kTraceAlready, kErrorAlready);
  // The one known format is passed for both sides, so whichever pin is configurable receives it.
  if (test_connectEmpty(src, destFormat, dest, destFormat)) return;
  // Reached when both pins are configurable or the attempt above failed. This one demands exactly
  // destFormat on the link, and after it the search for a filter in between begins.
  if (test_connectDirect(src, dest, destFormat)) return;
  connectThroughFilter(src, dest, nullptr, &destFormat, tSearchForm::eDestFormat);
}

void CFilterGraph::connect(CPin& src, const CVideoFormat& srcFormat, CPin& dest) {
  checkUnconnected(src, dest, kTraceAlready, kErrorAlready);
  // Mirrors the form above with the source format: it is offered to either pin, then demanded on a
  // direct link, and last used to search for a filter that accepts it.
  if (test_connectEmpty(src, srcFormat, dest, srcFormat)) return;
  if (test_connectDirect(src, dest, srcFormat)) return;
  connectThroughFilter(src, dest, &srcFormat, nullptr, tSearchForm::eSrcFormat);
}

void CFilterGraph::connect(CPin& src, const CVideoFormat& srcFormat, CPin& dest, const CVideoFormat& destFormat) {
  checkUnconnected(src, dest, kTraceAlready, kErrorAlready);
  if (test_connectEmpty(src, srcFormat, dest, destFormat)) return;
  // There is no direct step before this, because two different formats cannot describe a single
  // link. With RGB24 from src and YUY2 wanted by dest, for example, a filter has to convert
  // between them.
  connectThroughFilter(src, dest, &srcFormat, &destFormat, tSearchForm::eBothFormats);
}

// Tries registered filters one at a time as a bridge from src to dest and keeps the first that
// links to both. srcFormat may be null in the eDestFormat form alone and destFormat in the
// eSrcFormat form alone, since the link helpers dereference them otherwise.
void CFilterGraph::connectThroughFilter(CPin& src, CPin& dest, const CVideoFormat* srcFormat,
                                        const CVideoFormat* destFormat, tSearchForm form) {
  smart_com<IFilterMapper2> mapper;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.putVoid());
  if (FAILED(hr) || mapper.isNull()) throw COrvexException(kSearchFailedSrc, hr, 27, __FILE__, __LINE__);

  // The mapper reads types as pairs of major type and subtype. Two GUIDs thus make one entry,
  // which is why the counts passed below are 1 and not 2.
  GUID inputTypes[2] = {GUID_NULL, GUID_NULL};
  GUID outputTypes[2] = {GUID_NULL, GUID_NULL};
  const bool inputNeeded = srcFormat != nullptr;
  if (srcFormat != nullptr) {
    inputTypes[0] = srcFormat->majortype;
    inputTypes[1] = srcFormat->subtype;
  }
  if (destFormat != nullptr) {
    outputTypes[0] = destFormat->majortype;
    outputTypes[1] = destFormat->subtype;
  }
  smart_com<IEnumMoniker> candidates;
  // An output pin is required in all three forms, an input pin just when a source format is given.
  // Matching is not exact, so a listed filter may still refuse the real connection; the loop below
  // finds that out by trying.
  hr = mapper->EnumMatchingFilters(candidates.put(), 0, FALSE, MERIT_DO_NOT_USE, inputNeeded ? TRUE : FALSE,
                                   inputNeeded ? 1 : 0, inputNeeded ? inputTypes : nullptr, nullptr, nullptr, FALSE,
                                   TRUE, destFormat != nullptr ? 1 : 0, destFormat != nullptr ? outputTypes : nullptr,
                                   nullptr, nullptr);
  if (FAILED(hr) || candidates.isNull()) throw COrvexException(kSearchFailedSrc, hr, 27, __FILE__, __LINE__);

  // First link: intelligent when only the destination format is known, else direct with it.
  auto firstLink = [&](CPin& input) {
    return form == tSearchForm::eDestFormat ? test_connect(src, input) : test_connectDirect(src, input, *srcFormat);
  };
  // The mirror of the first link: intelligent when only the source format is known, else direct
  // with the destination format.
  auto secondLink = [&](CPin& output) {
    return form == tSearchForm::eSrcFormat ? test_connect(output, dest) : test_connectDirect(output, dest, *destFormat);
  };

  candidates->Reset();
  // Remembers whether any candidate got as far as the second link, which decides between errors 27
  // and 28 at the end.
  bool srcAccepted = false;
  for (;;) {
    smart_com<IMoniker> moniker;
    hr = candidates->Next(1, moniker.put(), nullptr);
    // hr keeps the code that ended the enumeration, and both exceptions after the loop report it.
    // It is usually S_FALSE, the normal end of the list, and not the code of a failed connection.
    if (hr != S_OK) break;
    smart_com<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()))) continue;
    smart_com<IBaseFilter> object;
    // This creates the filter itself. A registered filter that cannot be loaded is passed over so
    // that the search goes on with the next one.
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, object.putVoid())) || object.isNull()) continue;

    CFilter candidate(object, std::wstring());
    try {
      addFilter(candidate);
    } catch (const COrvexException& e) {
      // Error 21 says that the graph refused this candidate, so the next one gets its turn. Other
      // errors do not concern the candidate alone and end the search.
      if (e.getErrorID() == 21) continue;
      throw;
    }
    // Just the first input and the first output pin are tried; a candidate that would fit through
    // another pin is not used.
    smart_ptr<CPin> input = candidate.getInputPin(0);
    if (!firstLink(*input)) {
      // Rejected candidates are taken out again, or the graph would fill up with unconnected
      // filters during the search.
      removeFilter(candidate);
      continue;
    }
    srcAccepted = true;
    smart_ptr<CPin> output = candidate.getOutputPin(0);
    // On success the candidate stays in the graph as the bridge. The graph holds its own
    // reference, so the filter outlives the local wrapper.
    if (secondLink(*output)) return;
    // src must be free again before the next candidate, because a pin that is still connected
    // would refuse the new link.
    src.disconnect();
    removeFilter(candidate);
  }
  if (srcAccepted) throw COrvexException(kSearchFailedSrc, hr, 27, __FILE__, __LINE__);
  throw COrvexException(kSearchFailedNone, hr, 28, __FILE__, __LINE__);
}

void CFilterGraph::disconnect(CPin& pin) {
  if (!pin.isConnected()) return;
  // The peer has to be fetched first: once the pin is disconnected, it no longer knows what it was
  // connected to.
  smart_ptr<CPin> peer = pin.getConnectedPin();
  HRESULT hr = m_graph->Disconnect(pin.get().get());
  if (FAILED(hr)) {
    throw COrvexException("CFilterGraph::disconnect( CPin& op1 ) : failed to disconnect\n", hr, 5, __FILE__, __LINE__);
  }
  // The platform's Disconnect() breaks one side only, so the peer needs its own call. If this one
  // fails, the first pin is already disconnected.
  hr = m_graph->Disconnect(peer->get().get());
  if (FAILED(hr)) {
    throw COrvexException("CFilterGraph::disconnect( CPin& op1 ) : failed to disconnect", hr, 5, __FILE__, __LINE__);
  }
}

// ---- clock and start time ----------------------------------------------------------------

__int64 CFilterGraph::getGraphStartReferenceTime() const {
  smart_com<IGraphConfig> config;
  HRESULT hr = m_graph->QueryInterface(IID_IGraphConfig, config.putVoid());
  // The result code itself becomes the error ID here, unlike the small numbers used elsewhere.
  // E_NOINTERFACE, 0x80004002, arrives as 2147500034.
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
  REFERENCE_TIME start = 0;
  hr = config->GetStartTime(&start);
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
  // Reference time counts in units of 100 nanoseconds, so 10000000 is one second.
  return start;
}

smart_com<IReferenceClock> CFilterGraph::getReferenceClock() {
  smart_com<IMediaFilter> filter;
  HRESULT hr = m_graph->QueryInterface(IID_IMediaFilter, filter.putVoid());
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
  smart_com<IReferenceClock> clock;
  // A graph without a clock answers with success and a null pointer, so an empty holder is a valid
  // result and callers must test it before use.
  hr = filter->GetSyncSource(clock.put());
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
  return clock;
}

void CFilterGraph::setReferenceClock(const smart_com<IReferenceClock>& clock) {
  smart_com<IMediaFilter> filter;
  HRESULT hr = m_graph->QueryInterface(IID_IMediaFilter, filter.putVoid());
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
  // The graph hands the clock on to its filters. With null, renderers have no clock to wait for
  // and process samples as fast as they arrive.
  hr = filter->SetSyncSource(clock.get());
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
}

void CFilterGraph::setReferenceClock() {
  // Also the way back after an empty clock was set: the graph picks a default clock again.
  HRESULT hr = m_graph->SetDefaultSyncSource();
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
}

}  // namespace Orvex
