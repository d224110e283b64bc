// The filter graph manager (CLSID_FilterGraph): one object that holds the filters of a graph,
// connects their pins, changes their states, keeps the clock and the start time, and queues
// the events the filters post. docs/platform/graph.md describes its behaviour.
//
// Locks. `operation_` (recursive: a filter may call back into the graph from a call the
// graph makes) serialises every call that reaches into filters. `data_` guards the member
// list, the state, the clock and the start time; it is held for short reads and writes only,
// never while calling a filter, so readers (GetState, EnumFilters, GetSyncSource, ...) do not
// wait for a state change in progress. Order: operation_, then data_. The event queue has a
// lock of its own (EventQueue.h).
#pragma once

#include "graph/manager/EventQueue.h"
#include "graph/manager/FilterMapper.h"

#include <platform/comobject.h>
#include <platform/graph.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::detail {

class FilterGraph final
    : public ComObject<IGraphBuilder, IMediaControl, IMediaEventEx, IMediaEventSink, IMediaFilter, IGraphConfig> {
 public:
  FilterGraph();
  FilterGraph(const FilterGraph&) = delete;
  FilterGraph& operator=(const FilterGraph&) = delete;

  // ---- IFilterGraph ----------------------------------------------------------------------
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;

  // ---- IGraphBuilder ---------------------------------------------------------------------
  HRESULT Connect(IPin* output, IPin* input) override;
  HRESULT Render(IPin* output) override;
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) override;
  HRESULT SetLogFile(DWORD_PTR file) override;
  HRESULT Abort() override;
  HRESULT ShouldOperationContinue() override;

  // ---- IMediaControl and IMediaFilter (Stop and Pause serve both) ------------------------
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT StopWhenReady() override;
  HRESULT GetState(LONG msTimeout, OAFilterState* state) override;
  HRESULT RenderFile(BSTR file) override;
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // ---- IMediaEvent(Ex) and IMediaEventSink -------------------------------------------------
  HRESULT GetEventHandle(OAEVENT* event) override;
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
  HRESULT WaitForCompletion(LONG msTimeout, LONG* code) override;
  HRESULT CancelDefaultHandling(LONG code) override;
  HRESULT RestoreDefaultHandling(LONG code) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetNotifyWindow(LONG_PTR window, LONG message, LONG_PTR instanceData) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // ---- IGraphConfig ----------------------------------------------------------------------
  HRESULT GetStartTime(REFERENCE_TIME* start) override;

  // The members, most recently added first (what EnumFilters hands out).
  std::vector<ComPtr<IBaseFilter>> filtersNewestFirst();

 private:
  ~FilterGraph() override;

  struct Member {
    ComPtr<IBaseFilter> filter;
    IUnknown* identity;  // the filter's COM identity, alive as long as `filter`
    std::wstring name;
  };
  // Filters in the order state changes reach them going up (downstream first), and the
  // renderers that must report EC_COMPLETE.
  struct Topology {
    std::vector<ComPtr<IBaseFilter>> downstreamFirst;
    std::vector<EventQueue::Renderer> renderers;
  };
  // What a search for intermediate filters has used up (Connect, Render).
  struct Search {
    std::vector<std::wstring> chain;  // registry entries on the chain being built
    int insertions = 0;
  };

  // Under data_.
  const Member* findMemberLocked(IUnknown* identity) const;
  bool nameTakenLocked(const std::wstring& name) const;

  bool isMember(IBaseFilter* filter);
  bool isMemberPin(IPin* pin);
  std::wstring madeUpName(IBaseFilter* filter);
  Topology topology();
  bool reaches(IBaseFilter* from, IBaseFilter* to);
  HRESULT checkConnectable(IPin* output, IPin* input);

  // State changes, under operation_.
  HRESULT changeState(FILTER_STATE target, REFERENCE_TIME tStart);
  HRESULT goUp(FILTER_STATE target, REFERENCE_TIME tStart);
  HRESULT goDown(FILTER_STATE target);
  REFERENCE_TIME clockNow();
  HRESULT chooseDefaultClock();
  // Gives every member `clock`; when one refuses, the others get `previous` back.
  HRESULT distributeClock(IReferenceClock* clock, IReferenceClock* previous);

  // Building, under operation_ (GraphBuilding.cpp).
  HRESULT connectVia(IPin* output, IPin* input, int depth, Search& search);
  HRESULT renderVia(IPin* output, int depth, Search& search);
  ComPtr<IBaseFilter> insertCandidate(const MatchedFilter& candidate);
  bool connectToFreeInput(IPin* output, IBaseFilter* filter);
  void removeInserted(IBaseFilter* filter);

  std::recursive_mutex operation_;
  std::mutex data_;
  std::vector<Member> members_;   // in the order they were added
  std::set<std::wstring> names_;  // the members' names, for quick look-ups
  FILTER_STATE state_ = State_Stopped;
  std::optional<FILTER_STATE> changingTo_;  // what GetState reports while a change is under way
  ComPtr<IReferenceClock> clock_;
  bool clockChosen_ = false;  // by SetSyncSource, SetDefaultSyncSource or the first start
  ComPtr<IReferenceClock> systemClock_;
  bool haveStart_ = false;  // a Run since the last Stop fixed startTime_
  REFERENCE_TIME startTime_ = 0;
  REFERENCE_TIME pausedAt_ = 0;  // clock time of the last Running → Paused
  std::atomic<bool> abort_{false};
  EventQueue events_;
};

}  // namespace platform::detail
