// SPDX-License-Identifier: LGPL-2.1-or-later
// Connecting pins: directly, through registered transforms the mapper finds (Connect), and
// down to registered renderers (Render).
#include "graph/manager/FilterGraph.h"

#include "graph/manager/PinUtils.h"
#include "system/Utf8.h"

#include <platform/boundary.h>
#include <platform/com.h>
#include <platform/diagnostics.h>
#include <platform/filesource.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace platform::detail {

namespace {

// Connects pins by a recursive, depth-first search over registered filters. Connect and Render
// check the request while holding the operation, then connectVia or renderVia gives tryCandidates
// a plan whose `next` callback recurses from the outputs of the filter just inserted. One Search
// travels through the whole recursion and carries the current chain and the number of insertions.
// When a candidate's branch fails, the loop that inserted it removes it before trying the next.
// RenderFile builds on the public calls, adding a source and rendering its outputs one by one.
constexpr int kMaxDepth = 5;        // filters one Connect or Render may chain
// Depth alone would not bound the work, because each level may try many candidates. The count
// covers removed candidates too.
constexpr int kMaxInsertions = 64;  // candidates one call may try, whatever the depth

// `build` makes the text; it is called only when the message is wanted.
template <class Build>
void trace(Build&& build) {
  diag::write(diag::Level::Debug, "graph", std::forward<Build>(build));
}

// Gives an empty string when the property is missing or is not text; insertCandidate then passes a
// null name to AddFilter.
std::wstring nameOf(const CategoryEntry& entry) {
  auto it = entry.properties.find(L"FriendlyName");
  if (it != entry.properties.end())
    if (const auto* text = std::get_if<std::wstring>(&it->second)) return *text;
  return {};
}

// exactMatch stays false, so GUID_NULL works as a wildcard on either side. A transform must have
// an output pin to go on from, while a renderer is asked for an input it renders and needs no
// output.
MapperQuery candidatesFor(IPin* output, bool renderers) {
  MapperQuery query;
  query.minimumMerit = MERIT_DO_NOT_USE + 1;  // what says "never insert me" is never inserted
  query.input.needed = true;
  query.input.types = offeredTypes(output);  // none offered: any input
  query.render = renderers;
  query.output.needed = !renderers;
  return query;
}

// The null renderer of platform/filters, which this level cannot include.
constexpr GUID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// A subtype that is not listed counts as compressed, which makes renderUncompressed answer
// VFW_E_NO_DECOMPRESSOR.
bool isUncompressedVideo(const GUID& subtype) {
  static const GUID* const kUncompressed[] = {
      &MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_UYVY,  &MEDIASUBTYPE_YVYU,  &MEDIASUBTYPE_I420,   &MEDIASUBTYPE_IYUV,
      &MEDIASUBTYPE_YV12,   &MEDIASUBTYPE_NV12,  &MEDIASUBTYPE_Y800,  &MEDIASUBTYPE_Y8,     &MEDIASUBTYPE_GREY,
      &MEDIASUBTYPE_Y16,    &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_RGB565,
      &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB8,
  };
  for (const GUID* g : kUncompressed)
    if (*g == subtype) return true;
  return false;
}

bool pathExists(LPCWSTR file) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  return std::filesystem::exists(std::filesystem::path(text::toUtf8(file)), ec);
}

}  // namespace

HRESULT FilterGraph::checkConnectable(IPin* output, IPin* input) {
  if (output == nullptr || input == nullptr) return E_POINTER;
  if (!isMemberPin(output) || !isMemberPin(input)) return VFW_E_NOT_IN_GRAPH;
  {
    // The lock covers only this read and is gone before the pins are called below, since data_
    // must not be held during a call into a filter.
    MutexLock lock(data_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  PIN_DIRECTION outDir, inDir;
  if (!directionOf(output, outDir) || !directionOf(input, inDir)) return E_UNEXPECTED;
  if (outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (peerOf(output) || peerOf(input)) return VFW_E_ALREADY_CONNECTED;
  ComPtr<IBaseFilter> upstream = filterOf(output), downstream = filterOf(input);
  // The new link would run from upstream to downstream, so an existing path the other way would
  // close a loop. With A already feeding B, connecting an output of B to an input of A is refused
  // because A reaches B.
  if (reaches(downstream.get(), upstream.get())) return VFW_E_CIRCULAR_GRAPH;
  return S_OK;
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) try {
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  // Created right after the successful enter, so that every return below, and an exception, leaves
  // the operation again.
  OperationHold hold(*this);
  if (HRESULT hr = checkConnectable(output, input); FAILED(hr)) return hr;
  return output->Connect(input, mt);
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (pin == nullptr) return E_POINTER;
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  if (!isMemberPin(pin)) return VFW_E_NOT_IN_GRAPH;
  {
    MutexLock lock(data_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  // Only the given pin is called here; Reconnect, by contrast, calls both ends.
  return pin->Disconnect();
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
  if (pin == nullptr) return E_POINTER;
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  if (!isMemberPin(pin)) return VFW_E_NOT_IN_GRAPH;
  {
    MutexLock lock(data_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  // The reference keeps the peer usable after both pins have been disconnected and no longer need
  // to hold each other.
  ComPtr<IPin> peer = peerOf(pin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir;
  if (!directionOf(pin, dir)) return E_UNEXPECTED;
  // The caller may pass either end. Connect is always called on the output, so the pair is put in
  // order first.
  IPin* output = dir == PINDIR_OUTPUT ? pin : peer.get();
  IPin* input = dir == PINDIR_OUTPUT ? peer.get() : pin;
  AM_MEDIA_TYPE old{};
  // Must be read before the disconnects below, as an unconnected pin has no connection type to
  // give.
  const bool haveOld = SUCCEEDED(output->ConnectionMediaType(&old));
  input->Disconnect();
  output->Disconnect();
  // Negotiated afresh, so a format the output changed to is taken up; when that fails the
  // old connection comes back and the failure is reported.
  HRESULT hr = output->Connect(input, nullptr);
  // The result of this second attempt is not looked at; `hr` keeps the failure of the fresh
  // negotiation.
  if (FAILED(hr) && haveOld) output->Connect(input, &old);
  if (haveOld) FreeMediaType(old);
  return hr;
}

// ---- Intelligent connect ------------------------------------------------------------------

ComPtr<IBaseFilter> FilterGraph::insertCandidate(const MatchedFilter& candidate) {
  // Null stands for a failure at any step: making the moniker, creating the filter or adding it to
  // the graph. tryCandidates then moves on without counting an insertion.
  ComPtr<IMoniker> moniker;
  ComPtr<IBaseFilter> filter;
  if (FAILED(createEntryMoniker(candidate.category, candidate.entry, moniker.put())) ||
      FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid())) || !filter)
    return nullptr;
  const std::wstring name = nameOf(candidate.entry);
  if (FAILED(AddFilter(filter.get(), name.empty() ? nullptr : name.c_str()))) return nullptr;
  return filter;
}

bool FilterGraph::connectToFreeInput(IPin* output, IBaseFilter* filter) {
  for (ComPtr<IPin>& input : freePins(filter, PINDIR_INPUT))
    if (SUCCEEDED(output->Connect(input.get(), nullptr))) return true;
  return false;
}

void FilterGraph::removeInserted(IBaseFilter* filter) {
  RemoveFilter(filter);  // disconnects both sides
}

HRESULT FilterGraph::tryCandidates(IPin* output, const CandidatePlan& plan, Search& search) {
  // The candidates are matched once, from the types `output` offers before anything is connected
  // to it, and come best merit first.
  for (const MatchedFilter& candidate : matchRegisteredFilters(candidatesFor(output, plan.renderers))) {
    // Abort is noticed here, between candidates. A pin's Connect already in progress is not
    // interrupted by the flag.
    if (abort_) return E_ABORT;
    if (search.insertions >= kMaxInsertions) break;
    const std::wstring& key = candidate.entry.displayName;
    // Keeps a chain from feeding a filter into another instance of itself without end. Only
    // entries on the current chain are barred, so one that was tried and dropped may serve again
    // on another branch.
    if (plan.avoidRepeats && std::find(search.chain.begin(), search.chain.end(), key) != search.chain.end()) continue;
    ComPtr<IBaseFilter> filter = insertCandidate(candidate);
    if (!filter) continue;
    ++search.insertions;
    try {
      trace([&] { return L"inserted " + key; });
      if (connectToFreeInput(output, filter.get())) {
        // The entry is on the chain only while `next` explores what lies behind it. An exception
        // skips the pop, which does no harm because it ends the whole search.
        search.chain.push_back(key);
        const HRESULT hr = plan.next(filter.get());
        search.chain.pop_back();
        // Returning here leaves the filter in the graph and ends the loop, so the first candidate
        // that works wins, not the best of several.
        if (SUCCEEDED(hr)) return hr;
        if (hr == E_ABORT) {
          removeInserted(filter.get());
          return hr;
        }
      }
    } catch (...) {
      removeInserted(filter.get());  // a failed search leaves nothing it inserted behind
      throw;
    }
    // Reached both when no free input accepted the output and when the way onward failed. The
    // removal also frees `output` for the next candidate.
    removeInserted(filter.get());
  }
  return plan.failure;
}

HRESULT FilterGraph::connectVia(IPin* output, IPin* input, int depth, Search& search) {
  // The direct way is tried first, so nothing is inserted between pins that already agree.
  if (SUCCEEDED(output->Connect(input, nullptr))) return S_OK;
  // At the limit only the direct attempt above is made. The first filter is inserted at depth 0
  // and the fifth at depth 4; the outputs of the fifth arrive here with depth 5 and must reach
  // `input` directly.
  if (depth >= kMaxDepth) return VFW_E_CANNOT_CONNECT;
  CandidatePlan plan;
  plan.avoidRepeats = true;
  plan.failure = VFW_E_CANNOT_CONNECT;
  // One output of the candidate that leads to `input` is enough.
  plan.next = [&](IBaseFilter* inserted) ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    // This initial value is the answer for a candidate that has no free output.
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    for (ComPtr<IPin>& next : freePins(inserted, PINDIR_OUTPUT)) {
      hr = connectVia(next.get(), input, depth + 1, search);
      if (SUCCEEDED(hr) || hr == E_ABORT) break;
    }
    return hr;
  };
  return tryCandidates(output, plan, search);
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input) try {
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  if (HRESULT hr = checkConnectable(output, input); FAILED(hr)) return hr;
  // Clears a flag left from before this call, so that only an Abort arriving from here on stops
  // the search.
  abort_ = false;
  Search search;
  const HRESULT hr = connectVia(output, input, 0, search);
  if (SUCCEEDED(hr)) return S_OK;
  return hr == E_ABORT ? E_ABORT : VFW_E_CANNOT_CONNECT;
}
ORVEX_CATCH_HRESULT

// ---- Render -------------------------------------------------------------------------------

HRESULT FilterGraph::renderVia(IPin* output, int depth, Search& search) {
  // A renderer that takes the stream as it is ends the branch at once.
  CandidatePlan renderers;
  renderers.renderers = true;
  renderers.failure = VFW_E_CANNOT_RENDER;
  // Nothing follows a renderer, so being connected is enough to keep it.
  renderers.next = [](IBaseFilter*) { return S_OK; };
  const HRESULT hr = tryCandidates(output, renderers, search);
  // Transforms are tried only after a plain failure to find a renderer; a success or an abort goes
  // straight back. At depth 5 renderers were still tried above, so a branch can hold five
  // transforms and then a renderer.
  if (hr != VFW_E_CANNOT_RENDER || search.insertions >= kMaxInsertions || depth >= kMaxDepth) return hr;

  CandidatePlan transforms;
  transforms.avoidRepeats = true;
  transforms.failure = VFW_E_CANNOT_RENDER;
  // Every output of the candidate is rendered; one rendered is a success.
  transforms.next = [&](IBaseFilter* inserted) ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    int rendered = 0, failed = 0;
    for (ComPtr<IPin>& next : freePins(inserted, PINDIR_OUTPUT)) {
      const HRESULT branch = renderVia(next.get(), depth + 1, search);
      if (branch == E_ABORT) return E_ABORT;
      SUCCEEDED(branch) ? ++rendered : ++failed;
    }
    // Also the answer for a candidate without free outputs, which makes tryCandidates remove it.
    if (rendered == 0) return VFW_E_CANNOT_RENDER;
    // With three outputs of which one fails, rendered is 2 and failed is 1, giving
    // VFW_S_PARTIAL_RENDER. That is a success code, so the candidate stays.
    return failed > 0 ? VFW_S_PARTIAL_RENDER : S_OK;
  };
  return tryCandidates(output, transforms, search);
}

HRESULT FilterGraph::Render(IPin* output) try {
  if (output == nullptr) return E_POINTER;
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  if (!isMemberPin(output)) return VFW_E_NOT_IN_GRAPH;
  {
    MutexLock lock(data_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  PIN_DIRECTION dir;
  if (!directionOf(output, dir)) return E_UNEXPECTED;
  if (dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (peerOf(output)) return VFW_E_ALREADY_CONNECTED;
  abort_ = false;
  Search search;
  const HRESULT hr = renderVia(output, 0, search);
  // Passed on unchanged so that the caller can tell VFW_S_PARTIAL_RENDER from S_OK.
  if (SUCCEEDED(hr)) return hr;
  return hr == E_ABORT ? E_ABORT : VFW_E_CANNOT_RENDER;
}
ORVEX_CATCH_HRESULT

// ---- Files and the rest of IGraphBuilder --------------------------------------------------

// The file source is the platform's media file source; the filter is named after the file
// unless the caller names it.
HRESULT FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) try {
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (file == nullptr) return E_POINTER;
  ComPtr<IBaseFilter> source;
  if (FAILED(
          CoCreateInstance(CLSID_MediaFileSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.putVoid()))) {
    // The source filter could not be created at all; looking at the path only decides which error
    // describes the situation better.
    return pathExists(file) ? VFW_E_CANNOT_LOAD_SOURCE_FILTER : HRESULT_FILE_NOT_FOUND;
  }
  ComPtr<IFileSourceFilter> load = source.as<IFileSourceFilter>();
  if (!load) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  // Loading comes before joining, so a file that cannot be loaded leaves the graph untouched.
  if (HRESULT hr = load->Load(file, nullptr); FAILED(hr)) return hr;
  if (HRESULT hr = AddFilter(source.get(), filterName != nullptr ? filterName : file); FAILED(hr)) return hr;
  *filter = source.detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

// Every output of the source is rendered. Without a registered renderer for it, an
// uncompressed video stream ends in a null renderer (what the video renderer would take);
// a compressed one needs a decompressor, which Render finds when one is registered.
HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR /*playList*/) try {
  if (file == nullptr) return E_POINTER;
  ComPtr<IBaseFilter> source;
  if (HRESULT hr = AddSourceFilter(file, nullptr, source.put()); FAILED(hr)) return hr;
  int rendered = 0, failed = 0;
  HRESULT failure = VFW_E_CANNOT_RENDER;
  for (ComPtr<IPin>& pin : freePins(source.get(), PINDIR_OUTPUT)) {
    HRESULT hr = Render(pin.get());
    // Only a plain failure to render falls back to the null renderer. Other failures, such as
    // E_ABORT or VFW_E_WRONG_STATE, are kept as they are.
    if (hr == VFW_E_CANNOT_RENDER) hr = renderUncompressed(pin.get());
    if (SUCCEEDED(hr)) {
      ++rendered;
    } else {
      ++failed;
      // The last failure wins: if the first output gives VFW_E_NO_DECOMPRESSOR and the second
      // VFW_E_CANNOT_RENDER, the caller gets the second, provided nothing was rendered.
      failure = hr;
    }
  }
  if (rendered == 0) {
    RemoveFilter(source.get());
    return failure;
  }
  return failed > 0 ? VFW_S_PARTIAL_RENDER : S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::renderUncompressed(IPin* output) {
  const auto types = offeredTypes(output);
  // Only the first offered type decides, both here and for the subtype below; later ones are not
  // considered.
  if (types.empty() || types.front().first != MEDIATYPE_Video) return VFW_E_CANNOT_RENDER;
  if (!isUncompressedVideo(types.front().second)) return VFW_E_NO_DECOMPRESSOR;
  ComPtr<IBaseFilter> renderer;
  HRESULT hr = CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid());
  if (FAILED(hr)) return VFW_E_CANNOT_RENDER;
  if (FAILED(hr = AddFilter(renderer.get(), L"Null Renderer"))) return hr;
  for (ComPtr<IPin>& input : freePins(renderer.get(), PINDIR_INPUT)) {
    // Goes through the graph's Connect rather than the pin's, so the usual checks apply and
    // transforms may be inserted on the way to the null renderer.
    if (SUCCEEDED(hr = Connect(output, input.get()))) return S_OK;
  }
  RemoveFilter(renderer.get());
  // `hr` still holds the success of AddFilter when the renderer had no free input and the loop
  // never ran, so that case needs an error of its own.
  return FAILED(hr) ? hr : VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::RenderFile(BSTR file) { return RenderFile(static_cast<LPCWSTR>(file), nullptr); }

HRESULT FilterGraph::SetLogFile(DWORD_PTR /*file*/) {
  return E_NOTIMPL;  // building is traced to the diagnostic channel ("graph", debug level)
}

HRESULT FilterGraph::Abort() {
  // Does not enter the operation, so another thread can set the atomic flag while a search is
  // holding it.
  abort_ = true;
  return S_OK;
}

// S_FALSE is itself a success code, so a caller has to compare with S_OK; SUCCEEDED would be true
// in both cases.
HRESULT FilterGraph::ShouldOperationContinue() { return abort_ ? S_FALSE : S_OK; }

}  // namespace platform::detail
