// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter graph manager (CLSID_FilterGraph): one object that holds the filters of a graph,
// connects their pins, changes their states, keeps the clock and the start time, and queues
// the events the filters post. docs/platform/graph.md describes its behaviour.
//
// Locks. `operation_` (recursive: a filter may call back into the graph from a call the
// graph makes) serialises every call that reaches into filters. `data_` guards the member
// list, the state, the clock and the start time; it is held for short reads and writes only,
// never while calling a filter, so readers (GetState, EnumFilters, GetSyncSource, ...) do not
// wait for a state change in progress. `control_` guards what threads that find
// `operation_` taken leave for its holder (below). Order: operation_, then control_ or
// data_; operation_ is only ever tried, never waited for, so trying it under control_ is
// safe. The event queue has a lock of its own (EventQueue.h).
//
// Nobody waits for operation_ while its holder may be waiting for them. A state change
// joins the filters' streaming threads, and any thread may be one of them (a sample
// callback), so a thread that finds operation_ taken by another never blocks on it. A state
// request is left in `pending_` for the holder, which carries it out before it lets go
// (VFW_S_STATE_INTERMEDIATE for the requester); Run and Pause asked for while a Stop is
// under way are dropped (VFW_E_WRONG_STATE), so a Stop ends stopped; any other call waits
// only while the holder is not changing the state, and is refused (VFW_E_WRONG_STATE) once
// it is.
#pragma once

#include "graph/manager/EventQueue.h"
#include "graph/manager/FilterMapper.h"

#include <platform/comobject.h>
#include <platform/graph.h>
#include <platform/sync.h>

#include <atomic>
#include <functional>
#include <map>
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
  // Asked for while another thread holds the graph, Run, Pause, Stop and StopWhenReady
  // answer VFW_S_STATE_INTERMEDIATE and are carried out by that thread before its call
  // returns (the last request wins), or VFW_E_WRONG_STATE for a Run or Pause during a Stop.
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

  // A state request another thread left for the holder of operation_.
  struct Request {
    FILTER_STATE target;
    REFERENCE_TIME start;
  };
  // How a candidate search goes on once `output` is connected to a candidate (Connect,
  // Render): what to do with the inserted filter, and what the search answers when no
  // candidate works.
  struct CandidatePlan {
    bool renderers = false;     // ask the mapper for renderers, not transforms
    bool avoidRepeats = false;  // skip registry entries already on the chain
    HRESULT failure = E_FAIL;
    std::function<HRESULT(IBaseFilter* inserted)> next;  // a success keeps the candidate
  };

  bool isMemberLocked(IUnknown* identity) const ORVEX_REQUIRES(data_);
  // The member with `identity`, which must be one.
  std::vector<Member>::iterator memberLocked(IUnknown* identity) ORVEX_REQUIRES(data_);
  bool nameTakenLocked(const std::wstring& name) const ORVEX_REQUIRES(data_);

  bool isMember(IBaseFilter* filter);
  bool isMemberPin(IPin* pin);
  std::wstring madeUpName(IBaseFilter* filter);
  Topology topology();
  bool reaches(IBaseFilter* from, IBaseFilter* to);
  HRESULT checkConnectable(IPin* output, IPin* input);

  // Taking and leaving operation_ (see the top of this file). enterOperation: false while
  // another thread changes the state. enterForState: false when the request was left for the
  // holder or dropped, with the answer in `answer`. leaveOperation: the outermost leave first
  // carries out what was left meanwhile.
  bool enterOperation() ORVEX_TRY_ACQUIRE(true, operation_);
  bool enterForState(FILTER_STATE target, REFERENCE_TIME tStart, HRESULT& answer) ORVEX_TRY_ACQUIRE(true, operation_);
  void leaveOperation() ORVEX_RELEASE(operation_);
  // Calls leaveOperation at the end of the scope of a successful enter.
  class ORVEX_SCOPED_CAPABILITY OperationHold {
   public:
    explicit OperationHold(FilterGraph& graph) ORVEX_REQUIRES(graph.operation_) : graph_(graph) {}
    ~OperationHold() ORVEX_RELEASE() { graph_.leaveOperation(); }
    OperationHold(const OperationHold&) = delete;
    OperationHold& operator=(const OperationHold&) = delete;

   private:
    FilterGraph& graph_;
  };
  HRESULT requestState(FILTER_STATE target, REFERENCE_TIME tStart);

  // State changes.
  HRESULT changeState(FILTER_STATE target, REFERENCE_TIME tStart) ORVEX_REQUIRES(operation_);
  HRESULT goUp(FILTER_STATE target, REFERENCE_TIME tStart) ORVEX_REQUIRES(operation_);
  HRESULT goDown(FILTER_STATE target);  // also from the destructor, alone with the graph
  REFERENCE_TIME clockNow();
  HRESULT chooseDefaultClock() ORVEX_REQUIRES(operation_);
  // Gives every member `clock`; when one refuses, the others get `previous` back.
  HRESULT distributeClock(IReferenceClock* clock, IReferenceClock* previous);

  // Building, under operation_ (GraphBuilding.cpp).
  HRESULT connectVia(IPin* output, IPin* input, int depth, Search& search) ORVEX_REQUIRES(operation_);
  HRESULT renderVia(IPin* output, int depth, Search& search) ORVEX_REQUIRES(operation_);
  // The one search over mapper candidates: insert, connect `output` to a free input, go on
  // with plan.next, remove the candidate when that fails.
  HRESULT tryCandidates(IPin* output, const CandidatePlan& plan, Search& search) ORVEX_REQUIRES(operation_);
  ComPtr<IBaseFilter> insertCandidate(const MatchedFilter& candidate) ORVEX_REQUIRES(operation_);
  bool connectToFreeInput(IPin* output, IBaseFilter* filter);
  void removeInserted(IBaseFilter* filter) ORVEX_REQUIRES(operation_);
  // RenderFile's way for a stream no registered renderer takes: an uncompressed video
  // output is connected to a new null renderer; VFW_E_NO_DECOMPRESSOR for compressed video.
  HRESULT renderUncompressed(IPin* output);

  platform::RecursiveMutex operation_;
  int depth_ ORVEX_GUARDED_BY(operation_) = 0;  // how deep the holder is nested in calls of the graph
  ComPtr<IReferenceClock> systemClock_ ORVEX_GUARDED_BY(operation_);

  platform::Mutex control_;
  platform::CondVar released_;  // operation_ let go, or its holder began a state change
  std::optional<Request> pending_ ORVEX_GUARDED_BY(control_);
  bool changing_ ORVEX_GUARDED_BY(control_) = false;  // the holder is changing the state
  bool stopping_ ORVEX_GUARDED_BY(control_) = false;  // the holder has begun a Stop in this hold

  platform::Mutex data_;
  std::vector<Member> members_ ORVEX_GUARDED_BY(data_);  // in the order they were added
  // Indexes of members_, so that AddFilter, FindFilterByName and the membership checks need
  // no walk over it. names_: every taken name, with its filter once that is a member (a
  // name is taken while its filter joins, with no filter yet). identities_: the members' COM
  // identities. Both change where members_ does: AddFilter, RemoveFilter, the destructor.
  std::map<std::wstring, IBaseFilter*, std::less<>> names_ ORVEX_GUARDED_BY(data_);
  std::set<IUnknown*> identities_ ORVEX_GUARDED_BY(data_);
  FILTER_STATE state_ ORVEX_GUARDED_BY(data_) = State_Stopped;
  // What GetState reports while a change is under way.
  std::optional<FILTER_STATE> changingTo_ ORVEX_GUARDED_BY(data_);
  ComPtr<IReferenceClock> clock_ ORVEX_GUARDED_BY(data_);
  // By SetSyncSource, SetDefaultSyncSource or the first start.
  bool clockChosen_ ORVEX_GUARDED_BY(data_) = false;
  bool haveStart_ ORVEX_GUARDED_BY(data_) = false;  // a Run since the last Stop fixed startTime_
  REFERENCE_TIME startTime_ ORVEX_GUARDED_BY(data_) = 0;
  REFERENCE_TIME pausedAt_ ORVEX_GUARDED_BY(data_) = 0;  // clock time of the last Running → Paused
  std::atomic<bool> abort_{false};
  EventQueue events_;
};

}  // namespace platform::detail
