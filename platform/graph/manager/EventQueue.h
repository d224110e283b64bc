// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph's event queue: (code, param1, param2) entries with a manual-reset Event that is
// signalled exactly while the queue holds entries, and the default handling of the events
// that end a run.
//
// Filters post from their streaming threads; the queue has its own lock, held only for a
// few operations on a list and never while calling out, so a poster never waits for the
// graph's state lock or for a reader.
#pragma once

#include <platform/filters.h>
#include <platform/graph.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace platform::detail {

// SetNotifyFlags: no notifications at all (nothing queued, the handle never signalled).
inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

class EventQueue {
 public:
  // A renderer of the running graph, as a renderer names itself in EC_COMPLETE's param2
  // (its IBaseFilter pointer; its identity is accepted too).
  struct Renderer {
    LONG_PTR filter;
    LONG_PTR identity;
  };

  // Throws std::bad_alloc when the event handle cannot be made.
  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  HANDLE handle() const noexcept { return handle_; }

  // ---- The graph's side --------------------------------------------------------------
  // Leaving Stopped: drops what the previous run left and starts accepting events.
  void beginStreaming();
  // The graph runs with these renderers; posts EC_COMPLETE when all have already reported.
  void setRunning(std::vector<Renderer> renderers);
  // Running → Paused: EC_COMPLETE waits for the next Run.
  void setPaused();
  // Going to Stopped: from now on filters' events are dropped; waiters are woken.
  void endStreaming();

  // ---- IMediaEventSink / IMediaEvent(Ex) ----------------------------------------------
  HRESULT notify(LONG code, LONG_PTR param1, LONG_PTR param2);
  HRESULT get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout);
  HRESULT waitForCompletion(LONG msTimeout, LONG* code);
  HRESULT cancelDefaultHandling(LONG code);
  HRESULT restoreDefaultHandling(LONG code);
  HRESULT freeParams(LONG code, LONG_PTR param1, LONG_PTR param2);
  HRESULT setNotifyFlags(LONG flags);
  HRESULT getNotifyFlags(LONG* flags);

 private:
  struct Entry {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  void pushLocked(LONG code, LONG_PTR param1, LONG_PTR param2);
  void completeIfDoneLocked();
  std::deque<Entry> takeAllLocked();
  static void releaseAll(const std::deque<Entry>& entries);

  HANDLE handle_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> queue_;
  bool active_ = false;   // between leaving Stopped and going back to it
  bool running_ = false;  // Running, so EC_COMPLETE may be posted
  LONG notifyFlags_ = 0;
  bool defaultComplete_ = true;
  std::vector<Renderer> renderers_;
  std::vector<LONG_PTR> reported_;  // param2 of every EC_COMPLETE this run
  HRESULT firstFailure_ = S_OK;     // the first failing param1 among them
  bool completePosted_ = false;
  bool errorAbortPosted_ = false;
  bool deviceLostPosted_ = false;
  LONG terminal_ = 0;  // the first EC_COMPLETE, EC_ERRORABORT or EC_USERABORT queued this run
};

}  // namespace platform::detail
