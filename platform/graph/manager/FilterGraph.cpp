// SPDX-License-Identifier: LGPL-2.1-or-later
// Membership, state changes, the clock and the event interfaces of the graph manager.
// Building (Connect, Render, Reconnect ...) is in GraphBuilding.cpp.
#include "graph/manager/FilterGraph.h"

#include "graph/GraphClasses.h"
#include "graph/manager/PinUtils.h"
#include "graph/manager/RunningObjectTable.h"

#include <platform/boundary.h>
#include <platform/com.h>
#include <platform/events.h>
#include <platform/registry.h>
#include <platform/system.h>
#include <platform/thread.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <new>
#include <string_view>

namespace platform::detail {

namespace {

constexpr std::size_t kMaxName = MAX_FILTER_NAME - 1;  // what FILTER_INFO can carry
constexpr int kMaxSuffix = 9999;                       // " 0001" ... " 9999"
// Between fixing the start time and stream time 0: filters get going before a sample is due.
constexpr REFERENCE_TIME kStartDelay = REFERENCE_TIME{10} * 10000;
// StopWhenReady waits at most this long for the filters to finish pausing.
constexpr DWORD kReadyWaitMs = 2000;

std::wstring withSuffix(const std::wstring& base, int number) {
  wchar_t suffix[8];
  std::swprintf(suffix, 8, L" %04d", number);
  return base.substr(0, kMaxName - 5) + suffix;
}

// A snapshot of the filters with a cursor; Reset takes a new snapshot.
class FilterEnumerator final : public ComObject<IEnumFilters> {
 public:
  FilterEnumerator(ComPtr<FilterGraph> graph, std::vector<ComPtr<IBaseFilter>> filters, std::size_t position)
      : graph_(std::move(graph)), filters_(std::move(filters)), position_(position) {}

  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    if (filters == nullptr || (fetched == nullptr && count > 1)) return E_POINTER;
    MutexLock lock(mutex_);
    ULONG given = 0;
    while (given < count && position_ < filters_.size()) filters_[position_++].copyTo(&filters[given++]);
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    MutexLock lock(mutex_);
    const std::size_t left = filters_.size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override try {
    std::vector<ComPtr<IBaseFilter>> now = graph_->filtersNewestFirst();
    MutexLock lock(mutex_);
    filters_ = std::move(now);
    position_ = 0;
    return S_OK;
  }
  ORVEX_CATCH_HRESULT
  HRESULT Clone(IEnumFilters** clone) override try {
    if (clone == nullptr) return E_POINTER;
    *clone = nullptr;
    MutexLock lock(mutex_);
    *clone = makeComObject<FilterEnumerator>(graph_, filters_, position_).detach();
    return S_OK;
  }
  ORVEX_CATCH_HRESULT

 private:
  const ComPtr<FilterGraph> graph_;
  Mutex mutex_;
  std::vector<ComPtr<IBaseFilter>> filters_ ORVEX_GUARDED_BY(mutex_);
  std::size_t position_ ORVEX_GUARDED_BY(mutex_);
};

}  // namespace

FilterGraph::FilterGraph() = default;

// The destructor runs alone with the graph: nobody else holds a reference to take a lock with.
FilterGraph::~FilterGraph() ORVEX_NO_THREAD_SAFETY_ANALYSIS {
  RunningObjectTable::instance().revokeObject(identity());
  // Also when the graph is stopped: a member the program paused itself keeps its connections,
  // and two connected filters hold each other for ever.
  goDown(State_Stopped);
  // Filters may outlive the graph: they leave it unconnected, without its clock and without
  // a pointer to it.
  for (Member& m : members_) disconnectAll(m.filter.get());
  for (Member& m : members_) {
    m.filter->SetSyncSource(nullptr);
    m.filter->JoinFilterGraph(nullptr, nullptr);
  }
  members_.clear();
  names_.clear();
  identities_.clear();
}

// ---- The operation lock ----------------------------------------------------------------------

bool FilterGraph::enterOperation() {
  MutexLock lock(control_);
  // A failed try_lock means another thread holds it (the holder's own calls get it again).
  // The holder lets go under control_, so the wait cannot miss it. Only a worker thread can
  // be one the holder joins; a program thread waits for the holder whatever it does.
  const bool worker = Thread::onWorkerThread();
  while (!operation_.try_lock()) {
    if (changing_ && worker) return false;  // the holder may be joining this very thread
    released_.wait(lock);
  }
  ++depth_;
  return true;
}

bool FilterGraph::enterForState(FILTER_STATE target, REFERENCE_TIME tStart, HRESULT& answer) {
  // A program thread is never joined by a state change: it waits its turn like any other
  // call, and its own request then runs in full, so its Stop returns with the graph stopped.
  if (!Thread::onWorkerThread()) return enterOperation();
  if (!operation_.try_lock()) {
    MutexLock lock(control_);
    // Tried again under control_: a holder that has not let go by now sees the request.
    if (!operation_.try_lock()) {
      if (target != State_Stopped && (stopping_ || (pending_ && pending_->target == State_Stopped))) {
        answer = VFW_E_WRONG_STATE;  // a Stop is under way or asked for: it has the last word
        return false;
      }
      pending_ = Request{target, tStart};
      answer = VFW_S_STATE_INTERMEDIATE;
      return false;
    }
  }
  ++depth_;
  return true;
}

void FilterGraph::leaveOperation() {
  if (depth_ > 1) {
    --depth_;
    operation_.unlock();
    return;
  }
  for (;;) {
    std::optional<Request> next;
    {
      MutexLock lock(control_);
      if (!pending_) {
        stopping_ = false;
        --depth_;
        operation_.unlock();  // under control_, see enterForState
        released_.notifyAll();
        return;
      }
      next.swap(pending_);
    }
    changeState(next->target, next->start);  // the requester was answered already
  }
}

HRESULT FilterGraph::requestState(FILTER_STATE target, REFERENCE_TIME tStart) try {
  HRESULT answer = S_OK;
  if (!enterForState(target, tStart, answer)) return answer;
  OperationHold hold(*this);
  return changeState(target, tStart);
}
ORVEX_CATCH_HRESULT

// ---- Membership ---------------------------------------------------------------------------

bool FilterGraph::isMemberLocked(IUnknown* identity) const { return identities_.count(identity) != 0; }

std::vector<FilterGraph::Member>::iterator FilterGraph::memberLocked(IUnknown* identity) {
  return std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.identity == identity; });
}

bool FilterGraph::nameTakenLocked(const std::wstring& name) const { return names_.count(name) != 0; }

bool FilterGraph::isMember(IBaseFilter* filter) {
  if (filter == nullptr) return false;
  IUnknown* id = identityOf(filter);
  MutexLock lock(data_);
  return isMemberLocked(id);
}

bool FilterGraph::isMemberPin(IPin* pin) {
  ComPtr<IBaseFilter> owner = filterOf(pin);
  return owner && isMember(owner.get());
}

std::wstring FilterGraph::madeUpName(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  std::wstring name;
  if (FAILED(filter->GetClassID(&clsid)) || !registeredClassName(clsid, name) || name.empty()) name = L"Filter";
  if (name.size() > kMaxName) name.resize(kMaxName);
  return name;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) try {
  if (filter == nullptr) return E_POINTER;
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  IUnknown* id = identityOf(filter);
  std::wstring wanted = name != nullptr ? name : L"";
  if (wanted.size() > kMaxName) wanted.resize(kMaxName);
  const bool madeUp = wanted.empty();
  if (madeUp) wanted = madeUpName(filter);
  std::wstring chosen = wanted;
  Member member{ComPtr<IBaseFilter>(filter), id, {}};
  // The identity's entry, made here so that entering it once the filter has joined cannot fail.
  std::set<IUnknown*> identityEntry{id};
  {
    MutexLock lock(data_);
    if (isMemberLocked(id)) return E_INVALIDARG;
    int number = 1;
    while (nameTakenLocked(chosen) && number <= kMaxSuffix) chosen = withSuffix(wanted, number++);
    if (nameTakenLocked(chosen)) return VFW_E_DUPLICATE_NAME;
    // Everything that allocates comes before the name is taken: from here on nothing can
    // fail, and a failure before leaves the name free.
    if (members_.size() == members_.capacity()) members_.reserve(std::max<std::size_t>(8, 2 * members_.size()));
    member.name = chosen;
    names_.emplace(chosen, nullptr);  // held while the filter joins
  }
  auto releaseName = [&] {
    MutexLock lock(data_);
    names_.erase(chosen);
  };
  // A filter belongs to one graph at a time.
  FILTER_INFO info{};
  HRESULT hr = E_UNEXPECTED;
  try {
    hr = filter->QueryFilterInfo(&info);
  } catch (...) {
    releaseName();
    throw;
  }
  if (SUCCEEDED(hr) && info.pGraph != nullptr) {
    info.pGraph->Release();
    releaseName();
    return E_INVALIDARG;
  }
  try {
    hr = filter->JoinFilterGraph(this, chosen.c_str());
  } catch (...) {
    filter->JoinFilterGraph(nullptr, nullptr);  // a join that threw may have taken the graph
    releaseName();
    throw;
  }
  if (FAILED(hr)) {
    releaseName();
    return hr;
  }
  ComPtr<IReferenceClock> clock;
  {
    MutexLock lock(data_);
    members_.push_back(std::move(member));
    names_.find(chosen)->second = filter;
    identities_.insert(identityEntry.extract(identityEntry.begin()));
    clock = clock_;
  }
  if (clock) filter->SetSyncSource(clock.get());
  return !madeUp && chosen != wanted ? VFW_S_DUPLICATE_NAME : S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) try {
  if (filter == nullptr) return E_POINTER;
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  IUnknown* id = identityOf(filter);
  ComPtr<IBaseFilter> held;  // keeps the filter alive until it has left
  bool wasClock = false;
  {
    MutexLock lock(data_);
    if (!isMemberLocked(id)) return VFW_E_NOT_FOUND;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    held = memberLocked(id)->filter;
    wasClock = clock_ && identityOf(clock_.get()) == id;
  }
  disconnectAll(held.get());
  held->SetSyncSource(nullptr);
  held->JoinFilterGraph(nullptr, nullptr);
  {
    MutexLock lock(data_);
    auto it = memberLocked(id);
    names_.erase(it->name);
    identities_.erase(id);
    members_.erase(it);
    if (wasClock) {
      // The clock left with its filter; the next start picks one again.
      clock_.reset();
      clockChosen_ = false;
    }
  }
  if (wasClock) distributeClock(nullptr, nullptr);
  return S_OK;
}
ORVEX_CATCH_HRESULT

std::vector<ComPtr<IBaseFilter>> FilterGraph::filtersNewestFirst() {
  MutexLock lock(data_);
  std::vector<ComPtr<IBaseFilter>> filters;
  filters.reserve(members_.size());
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) filters.push_back(it->filter);
  return filters;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) try {
  if (filters == nullptr) return E_POINTER;
  *filters = nullptr;
  *filters = makeComObject<FilterEnumerator>(ComPtr<FilterGraph>(this), filtersNewestFirst(), 0).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  if (name == nullptr) return E_POINTER;
  MutexLock lock(data_);
  const auto it = names_.find(std::wstring_view(name));
  // A name whose filter is still joining belongs to no member yet.
  if (it == names_.end() || it->second == nullptr) return VFW_E_NOT_FOUND;
  *filter = it->second;
  it->second->AddRef();
  return S_OK;
}

// ---- Topology -----------------------------------------------------------------------------

FilterGraph::Topology FilterGraph::topology() {
  std::vector<ComPtr<IBaseFilter>> filters;
  std::vector<IUnknown*> ids;
  {
    MutexLock lock(data_);
    for (const Member& m : members_) {
      filters.push_back(m.filter);
      ids.push_back(m.identity);
    }
  }
  const std::size_t n = filters.size();
  std::vector<std::vector<std::size_t>> downstream(n);
  std::vector<bool> connectedIn(n, false), connectedOut(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    for (ComPtr<IPin>& pin : pinsOf(filters[i].get())) {
      PIN_DIRECTION dir;
      ComPtr<IPin> peer = peerOf(pin.get());
      if (!peer || !directionOf(pin.get(), dir)) continue;
      if (dir == PINDIR_INPUT) {
        connectedIn[i] = true;
        continue;
      }
      connectedOut[i] = true;
      if (ComPtr<IBaseFilter> next = filterOf(peer.get())) {
        auto it = std::find(ids.begin(), ids.end(), identityOf(next.get()));
        if (it != ids.end()) downstream[i].push_back(static_cast<std::size_t>(it - ids.begin()));
      }
    }
  }
  // Post-order over the downstream edges: every filter after all filters below it.
  Topology topo;
  std::vector<int> mark(n, 0);  // 0 new, 1 on the path, 2 placed
  auto visit = [&](auto& self, std::size_t i) -> void {
    if (mark[i] != 0) return;  // placed, or a cycle: leave it where the walk found it
    mark[i] = 1;
    for (std::size_t d : downstream[i]) self(self, d);
    mark[i] = 2;
    topo.downstreamFirst.push_back(filters[i]);
  };
  for (std::size_t i = 0; i < n; ++i) visit(visit, i);
  for (std::size_t i = 0; i < n; ++i) {
    if (connectedIn[i] && !connectedOut[i])
      topo.renderers.push_back({reinterpret_cast<LONG_PTR>(filters[i].get()), reinterpret_cast<LONG_PTR>(ids[i])});
  }
  return topo;
}

bool FilterGraph::reaches(IBaseFilter* from, IBaseFilter* to) {
  IUnknown* target = identityOf(to);
  std::vector<IUnknown*> seen;
  std::vector<ComPtr<IBaseFilter>> todo{ComPtr<IBaseFilter>(from)};
  while (!todo.empty()) {
    ComPtr<IBaseFilter> f = std::move(todo.back());
    todo.pop_back();
    IUnknown* id = identityOf(f.get());
    if (id == target) return true;
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    for (ComPtr<IBaseFilter>& next : downstreamOf(f.get())) todo.push_back(std::move(next));
  }
  return false;
}

// ---- State --------------------------------------------------------------------------------

REFERENCE_TIME FilterGraph::clockNow() {
  ComPtr<IReferenceClock> clock;
  {
    MutexLock lock(data_);
    clock = clock_;
  }
  REFERENCE_TIME now = 0;
  if (!clock || FAILED(clock->GetTime(&now))) return 0;
  return now;
}

HRESULT FilterGraph::changeState(FILTER_STATE target, REFERENCE_TIME tStart) {
  FILTER_STATE current;
  {
    MutexLock lock(data_);
    current = state_;
  }
  if (target == current) return S_OK;
  bool wasChanging;
  {
    // From here on the filters may wait for other threads: none of them may wait for this one.
    MutexLock lock(control_);
    wasChanging = changing_;
    changing_ = true;
    if (target == State_Stopped) stopping_ = true;
    released_.notifyAll();
  }
  std::optional<FILTER_STATE> outer;
  {
    MutexLock lock(data_);
    outer = changingTo_;
    changingTo_ = target;
  }
  const HRESULT hr = target > current ? goUp(target, tStart) : goDown(target);
  {
    MutexLock lock(data_);
    changingTo_ = outer;
  }
  MutexLock lock(control_);
  changing_ = wasChanging;
  return hr;
}

HRESULT FilterGraph::goUp(FILTER_STATE target, REFERENCE_TIME tStart) try {
  FILTER_STATE original;
  bool chooseClock;
  {
    MutexLock lock(data_);
    original = state_;
    chooseClock = original == State_Stopped && !clockChosen_;
  }
  if (original == State_Stopped) {
    events_.beginStreaming();
    // Without a clock (none offered, no system clock) the graph runs unsynchronised.
    if (chooseClock) chooseDefaultClock();
  }
  const Topology topo = topology();
  const auto& order = topo.downstreamFirst;
  std::vector<FILTER_STATE> reached(order.size(), original);
  bool pending = false;

  // Back to where the call began, sources first, touching only filters this call moved.
  auto rollback = [&](HRESULT failure) {
    for (std::size_t i = order.size(); i-- > 0;)
      if (reached[i] == State_Running) order[i]->Pause();
    if (original == State_Stopped) {
      for (std::size_t i = order.size(); i-- > 0;)
        if (reached[i] != State_Stopped) order[i]->Stop();
      events_.endStreaming();
    }
    MutexLock lock(data_);
    state_ = original;
    return failure;
  };

  if (original == State_Stopped) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      const HRESULT hr = order[i]->Pause();
      if (FAILED(hr)) return rollback(hr);
      reached[i] = State_Paused;
      if (hr != S_OK) pending = true;
    }
    MutexLock lock(data_);
    state_ = State_Paused;
  }
  if (target == State_Running) {
    REFERENCE_TIME start = tStart;
    if (start == 0) {
      const REFERENCE_TIME now = clockNow();
      MutexLock lock(data_);
      if (!clock_) {
        start = 0;
      } else if (haveStart_) {
        start = startTime_ + (now + kStartDelay - pausedAt_);  // stream time goes on from the pause
      } else {
        start = now + kStartDelay;
      }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const HRESULT hr = order[i]->Run(start);
      if (FAILED(hr)) return rollback(hr);
      reached[i] = State_Running;
      if (hr != S_OK) pending = true;
    }
    {
      MutexLock lock(data_);
      state_ = State_Running;
      startTime_ = start;
      haveStart_ = true;
    }
    events_.setRunning(topo.renderers);
  }
  return pending ? S_FALSE : S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::goDown(FILTER_STATE target) try {
  FILTER_STATE current;
  {
    MutexLock lock(data_);
    current = state_;
  }
  // Events the filters post while they stop belong to no run any more.
  if (target == State_Stopped) {
    events_.endStreaming();
  } else {
    events_.setPaused();
  }
  const Topology topo = topology();
  std::vector<ComPtr<IBaseFilter>> sourcesFirst(topo.downstreamFirst.rbegin(), topo.downstreamFirst.rend());
  // Going down cannot be undone: every filter is asked, the first failure is the answer.
  HRESULT first = S_OK;
  auto note = [&](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  if (current == State_Running) {
    const REFERENCE_TIME now = clockNow();
    for (auto& f : sourcesFirst) note(f->Pause());
    MutexLock lock(data_);
    pausedAt_ = now;
    state_ = State_Paused;
  }
  if (target == State_Stopped) {
    for (auto& f : sourcesFirst) note(f->Stop());
    MutexLock lock(data_);
    state_ = State_Stopped;
    haveStart_ = false;
  }
  return first;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::Run() { return requestState(State_Running, 0); }
HRESULT FilterGraph::Run(REFERENCE_TIME tStart) { return requestState(State_Running, tStart); }
HRESULT FilterGraph::Pause() { return requestState(State_Paused, 0); }
HRESULT FilterGraph::Stop() { return requestState(State_Stopped, 0); }

HRESULT FilterGraph::StopWhenReady() try {
  HRESULT answer = S_OK;
  // Left for another thread, it is a Stop: that is where it ends.
  if (!enterForState(State_Stopped, 0, answer)) return answer;
  OperationHold hold(*this);
  if (HRESULT hr = changeState(State_Paused, 0); FAILED(hr)) return hr;
  FILTER_STATE ignored;
  GetState(kReadyWaitMs, &ignored);
  return changeState(State_Stopped, 0);
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::GetState(LONG msTimeout, OAFilterState* state) {
  if (state == nullptr) return E_POINTER;
  FILTER_STATE s = State_Stopped;
  const HRESULT hr = GetState(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &s);
  *state = s;
  return hr;
}

HRESULT FilterGraph::GetState(DWORD msTimeout, FILTER_STATE* state) try {
  if (state == nullptr) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    MutexLock lock(data_);
    *state = changingTo_ ? *changingTo_ : state_;
    for (const Member& m : members_) filters.push_back(m.filter);
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(msTimeout == INFINITE ? 0 : msTimeout);
  HRESULT result = S_OK;
  for (const auto& f : filters) {
    DWORD left = INFINITE;
    if (msTimeout != INFINITE) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = ms > 0 ? static_cast<DWORD>(ms) : 0;
    }
    FILTER_STATE fs;
    const HRESULT hr = f->GetState(left, &fs);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) {
      result = VFW_S_STATE_INTERMEDIATE;
    } else if (hr == VFW_S_CANT_CUE && result == S_OK) {
      result = VFW_S_CANT_CUE;
    }
  }
  return result;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

// ---- Clock --------------------------------------------------------------------------------

HRESULT FilterGraph::distributeClock(IReferenceClock* clock, IReferenceClock* previous) try {
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    MutexLock lock(data_);
    for (const Member& m : members_) filters.push_back(m.filter);
  }
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (HRESULT hr = filters[i]->SetSyncSource(clock); FAILED(hr)) {
      for (std::size_t j = 0; j < i; ++j) filters[j]->SetSyncSource(previous);
      return hr;
    }
  }
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::chooseDefaultClock() try {
  const Topology topo = topology();
  ComPtr<IReferenceClock> chosen;
  // Sources first: a capture source's own clock is the one its time stamps follow.
  for (auto it = topo.downstreamFirst.rbegin(); it != topo.downstreamFirst.rend() && !chosen; ++it)
    chosen = it->as<IReferenceClock>();
  if (!chosen) {
    if (!systemClock_) {
      HRESULT hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                    systemClock_.putVoid());
      if (FAILED(hr)) return hr;
    }
    chosen = systemClock_;
  }
  ComPtr<IReferenceClock> previous;
  {
    MutexLock lock(data_);
    previous = clock_;
  }
  if (HRESULT hr = distributeClock(chosen.get(), previous.get()); FAILED(hr)) return hr;
  MutexLock lock(data_);
  clock_ = chosen;
  clockChosen_ = true;
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::SetDefaultSyncSource() try {
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  {
    MutexLock lock(data_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  }
  return chooseDefaultClock();
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) try {
  if (!enterOperation()) return VFW_E_WRONG_STATE;
  OperationHold hold(*this);
  ComPtr<IReferenceClock> previous;
  {
    MutexLock lock(data_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    previous = clock_;
  }
  if (HRESULT hr = distributeClock(clock, previous.get()); FAILED(hr)) return hr;
  MutexLock lock(data_);
  clock_ = ComPtr<IReferenceClock>(clock);
  clockChosen_ = true;
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  MutexLock lock(data_);
  return clock_.copyTo(clock);
}

HRESULT FilterGraph::GetStartTime(REFERENCE_TIME* start) {
  if (start == nullptr) return E_POINTER;
  MutexLock lock(data_);
  *start = 0;
  if (!haveStart_) return VFW_E_WRONG_STATE;
  *start = startTime_;
  return S_OK;
}

// ---- Events -------------------------------------------------------------------------------

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
  if (event == nullptr) return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(events_.handle());
  return S_OK;
}

HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  return events_.get(code, param1, param2, msTimeout);
}

HRESULT FilterGraph::WaitForCompletion(LONG msTimeout, LONG* code) {
  return events_.waitForCompletion(msTimeout, code);
}
HRESULT FilterGraph::CancelDefaultHandling(LONG code) { return events_.cancelDefaultHandling(code); }
HRESULT FilterGraph::RestoreDefaultHandling(LONG code) { return events_.restoreDefaultHandling(code); }

HRESULT FilterGraph::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
  return events_.freeParams(code, param1, param2);
}

HRESULT FilterGraph::SetNotifyWindow(LONG_PTR window, LONG /*message*/, LONG_PTR /*instanceData*/) {
  // There are no window messages to post; the event handle is the one way to be told.
  return window == 0 ? S_OK : E_NOTIMPL;
}

HRESULT FilterGraph::SetNotifyFlags(LONG flags) { return events_.setNotifyFlags(flags); }
HRESULT FilterGraph::GetNotifyFlags(LONG* flags) { return events_.getNotifyFlags(flags); }
HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  return events_.notify(code, param1, param2);
}

}  // namespace platform::detail

// ---- Registration -------------------------------------------------------------------------

platform::detail::BuiltinClass platform::detail::filterGraphClass() {
  return {CLSID_FilterGraph, L"Filter Graph", engineFactory<FilterGraph>(), nullptr, {}};
}
