// SPDX-License-Identifier: LGPL-2.1-or-later
// CMediaEvent: the dispatcher of one filter graph's event queue.
#pragma once

#include <Orvex/smart_com.h>

#include <platform/export.h>
#include <platform/graph.h>
#include <platform/thread.h>

#include <memory>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CFilterGraph;

// One background thread per dispatcher waits for the graph's event signal, takes every
// queued event and calls the registered callbacks: those for all events first, then those
// for the event's code, each list in registration order. Callbacks run on the dispatch
// thread under one recursive lock that every dispatcher of the process shares (so a
// callback may register or deregister on any dispatcher without waiting). Made only by
// CFilterGraph; the last smart_ptr holder destroys it.
class CMediaEvent {
 public:
  using Callback = void (*)(void* context, long eventCode, long param1, long param2);

  // Stops the thread: waits at most 2000 ms for it, and never for itself (a callback that
  // drops the last graph copy). No callback starts after this returns.
  virtual ~CMediaEvent();

  // Registration changes take the shared lock. Registering twice calls twice. Never throw.
  void registerCallback(Callback callback, void* context);
  void registerCallback(Callback callback, void* context, long eventCode);
  // The first registration of `callback` (any context); nothing when there is none.
  void deregisterCallback(Callback callback);
  void deregisterCallback(Callback callback, long eventCode);

  // Sends "CMediaEvent::EventCallback_DbgMessage => Event : <code>, Param1 : <p1>, Param2 :
  // <p2>\n" to the diagnostic channel; ignores `context`.
  static void EventCallback_DbgMessage(void* context, long eventCode, long param1, long param2);

 private:
  friend class CFilterGraph;
  struct State;

  // Error 49 when `events` is null or a lock, signal or the thread cannot be made. Starts the
  // thread.
  explicit CMediaEvent(const smart_com<IMediaEventEx>& events);
  CMediaEvent(const CMediaEvent&);
  CMediaEvent& operator=(const CMediaEvent&);

  static unsigned long ThreadEventProc(State* state);

  // Everything the thread touches lives here and is shared with it, so a thread that
  // outlives the 2000 ms bound (and is detached) never reaches a destroyed dispatcher.
  std::shared_ptr<State> state_;
  platform::Thread thread_;  // its body holds a share of state_, never `this`
};

}  // namespace Orvex

ORVEX_PUBLIC_END
