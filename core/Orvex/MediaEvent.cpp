// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/MediaEvent.h>

#include <Orvex/OrvexException.h>

#include <platform/events.h>
#include <platform/system.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace Orvex {

namespace {

using Registration = std::pair<CMediaEvent::Callback, void*>;
using RegistrationList = std::list<Registration>;

constexpr std::chrono::milliseconds kStopBound{2000};
constexpr DWORD kRetryAfterFailedWaitMs = 10;
constexpr unsigned long kThreadExitCode = 0xFFFFFFFF;

void removeFirst(RegistrationList& list, CMediaEvent::Callback callback) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == callback) {
      list.erase(it);
      return;
    }
  }
}

}  // namespace

// Shared by the dispatcher and its thread; the last of the two to let go closes the handles.
struct CMediaEvent::State {
  HANDLE lock = nullptr;
  HANDLE stop = nullptr;
  smart_com<IMediaEventEx> events;
  RegistrationList general;
  std::map<long, RegistrationList> perCode;
  // Set before the stop signal: no callback is started once the destructor has begun.
  std::atomic<bool> stopping{false};

  ~State() {
    if (stop != nullptr) CloseHandle(stop);
    if (lock != nullptr) CloseHandle(lock);
    perCode.clear();
    general.clear();
    events.reset();
  }

  struct Locked {
    HANDLE lock;
    explicit Locked(HANDLE l) : lock(l) { WaitForSingleObject(lock, INFINITE); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { ReleaseMutex(lock); }
  };
};

CMediaEvent::CMediaEvent(const smart_com<IMediaEventEx>& events) : state_(std::make_shared<State>()) {
  if (events.isNull()) throw COrvexException("CMediaEvent::CMediaEvent() : pMediaEvent == 0", 49, __FILE__, __LINE__);
  state_->events = events;
  state_->lock = CreateMutexW(nullptr, FALSE, L"CMediaEvent::CallbackEvent Mutex");
  if (state_->lock == nullptr) {
    throw COrvexException("CMediaEvent::CMediaEvent() : CreateMutex failed", 49, __FILE__, __LINE__);
  }
  state_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->stop == nullptr) {
    throw COrvexException("CMediaEvent::CMediaEvent() : CreateEvent failed", 49, __FILE__, __LINE__);
  }
  // The thread holds its own share of the state (see the header).
  const HRESULT hr = thread_.start(
      "orvex-events", [state = state_](const platform::Thread::StopToken&) { ThreadEventProc(state.get()); });
  if (FAILED(hr)) throw COrvexException("CMediaEvent::CMediaEvent() : CreateThread failed", 49, __FILE__, __LINE__);
}

// Lifetime: the thread owns a share of State, so it never touches this object. The bounded
// join never waits on the dispatch thread itself (a callback that drops the last graph copy:
// Self) and detaches a thread that missed the 2000 ms bound (TimedOut); either way the
// thread ends on its own later and releases its share of the state.
CMediaEvent::~CMediaEvent() {
  state_->stopping.store(true, std::memory_order_release);
  SetEvent(state_->stop);
  thread_.join(kStopBound);
  state_.reset();
}

unsigned long CMediaEvent::ThreadEventProc(State* state) {
  OAEVENT eventHandle = 0;
  if (FAILED(state->events->GetEventHandle(&eventHandle)) || eventHandle == 0) return kThreadExitCode;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): OAEVENT carries a handle
  const HANDLE handles[2] = {state->stop, reinterpret_cast<HANDLE>(eventHandle)};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) break;
    if (woken != WAIT_OBJECT_0 + 1) {
      // A failing wait would otherwise spin.
      if (WaitForSingleObject(state->stop, kRetryAfterFailedWaitMs) == WAIT_OBJECT_0) break;
      continue;
    }
    State::Locked locked(state->lock);
    while (!state->stopping.load(std::memory_order_acquire)) {
      LONG code = 0;
      LONG_PTR param1 = 0;
      LONG_PTR param2 = 0;
      if (FAILED(state->events->GetEvent(&code, &param1, &param2, 0))) break;
      // Copies: a callback may change the lists (or destroy the dispatcher) meanwhile.
      std::vector<Registration> calls(state->general.begin(), state->general.end());
      if (auto it = state->perCode.find(code); it != state->perCode.end()) {
        calls.insert(calls.end(), it->second.begin(), it->second.end());
      }
      for (const Registration& r : calls) {
        if (state->stopping.load(std::memory_order_acquire)) break;
        r.first(r.second, code, static_cast<long>(param1), static_cast<long>(param2));
      }
      state->events->FreeEventParams(code, param1, param2);
    }
  }
  return kThreadExitCode;
}

void CMediaEvent::registerCallback(Callback callback, void* context) {
  State::Locked locked(state_->lock);
  state_->general.emplace_back(callback, context);
}

void CMediaEvent::registerCallback(Callback callback, void* context, long eventCode) {
  State::Locked locked(state_->lock);
  state_->perCode[eventCode].emplace_back(callback, context);
}

void CMediaEvent::deregisterCallback(Callback callback) {
  State::Locked locked(state_->lock);
  removeFirst(state_->general, callback);
}

void CMediaEvent::deregisterCallback(Callback callback, long eventCode) {
  State::Locked locked(state_->lock);
  auto it = state_->perCode.find(eventCode);
  if (it == state_->perCode.end()) return;
  removeFirst(it->second, callback);
  if (it->second.empty()) state_->perCode.erase(it);
}

void CMediaEvent::EventCallback_DbgMessage(void* /*context*/, long eventCode, long param1, long param2) {
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer),
                "CMediaEvent::EventCallback_DbgMessage => Event : %ld, Param1 : %ld, Param2 : %ld\n", eventCode, param1,
                param2);
  OutputDebugStringA(buffer);
}

}  // namespace Orvex
