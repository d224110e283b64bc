// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilterGraph: the wrapper of one platform filter graph, its run control and its event
// dispatcher.
//
// Copies share the platform graph, the control, the dispatcher (CMediaEvent) and the
// running-object-table cookie. Every failure is a COrvexException with the error number given
// below; probing operations (test_..., getFilterList) report failure by their result.
//
// Threads: no lock of its own; the caller serialises use of one object. Events are dispatched
// on the CMediaEvent's thread.
#pragma once

#include <Orvex/VideoFormat.h>
#include <Orvex/smart_com.h>
#include <Orvex/smart_ptr.h>

#include <platform/export.h>
#include <platform/graph.h>

#include <ostream>
#include <string>
#include <vector>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class IFilterItf;
class CFilter;
class CPin;
class CMediaEvent;

class CFilterGraph {
  // CFilter::addToGraph / removeFromGraph use the internal add and remove operations.
  friend class CFilter;

 public:
  // Creates a platform graph and registers it in the running object table under
  // "FilterGraph <pointer> pid <process id>". Errors 24 (graph, IMediaControl) and 25
  // (IMediaEventEx), with the result code.
  CFilterGraph();
  // Wraps an existing graph; not registered. Error 24 for an empty holder (no result code)
  // or without IMediaControl; error 25 without IMediaEventEx.
  CFilterGraph(const smart_com<IGraphBuilder>& graph);  // NOLINT(google-explicit-constructor)
  // The same from the graph's IFilterGraph interface (used for a filter's graph); error 24
  // also when the object has no IGraphBuilder.
  CFilterGraph(const smart_com<IFilterGraph>& graph);  // NOLINT(google-explicit-constructor)
  CFilterGraph(const CFilterGraph& other);
  CFilterGraph& operator=(CFilterGraph& other);
  // Drops this share of the dispatcher (the last one stops its thread), revokes the
  // registration when this object holds a cookie, then releases the interfaces.
  virtual ~CFilterGraph();

  // The graph (a new reference).
  smart_com<IGraphBuilder> get();
  bool isValid() const;

  // The dispatcher shared by all copies of this object.
  smart_ptr<CMediaEvent> getMediaEvent();

  // Running object table. registerGraph first deregisters; results of the table are ignored.
  void registerGraph() const;
  void deregisterGraph() const;

  // filter.addToGraph(*this) / filter.removeFromGraph(*this); a failure code throws error 21
  // / 22 with that code.
  void addFilter(IFilterItf& filter);
  void removeFilter(IFilterItf& filter);

  // Builds a graph that plays `file`; error 23 with the result code.
  void renderFile(const std::wstring& file);

  // Writes "Graph to be started :" and the dump to the trace log, then runs; error 19 with
  // Run's code (the graph is stopped again). Errors of the dump end it before running.
  void startGraph();
  // Errors 18 with the result code. stopGraph may be called from a frame callback on the
  // streaming thread while another thread stops the graph too: it then returns at once and
  // that thread finishes the stop (docs/platform/graph.md, "State requests from other
  // threads").
  void stopGraph();
  void pauseGraph();

  // Connecting. Every form first throws error 26 (no result code) when either pin is
  // connected. Without a format: direct, then intelligent; error 4. With a format: direct
  // attempts, then a search of the registered filters for one that fits between the pins;
  // error 27 when candidates took src but none reached dest, 28 when none took src.
  void connect(CPin& src, CPin& dest);
  void connect(CPin& src, CPin& dest, const CVideoFormat& destFormat);
  void connect(CPin& src, const CVideoFormat& srcFormat, CPin& dest);
  void connect(CPin& src, const CVideoFormat& srcFormat, CPin& dest, const CVideoFormat& destFormat);
  void connectDirect(CPin& src, CPin& dest);
  void connectDirect(CPin& src, CPin& dest, const CVideoFormat& format);

  // Platform calls with their result codes.
  long internal_connect(CPin& src, CPin& dest);
  long internal_connectDirect(CPin& src, CPin& dest);
  long internal_connectDirect(CPin& src, CPin& dest, const CVideoFormat& format);

  // True when the connection was made (it stays made); false instead of an error.
  bool test_connect(CPin& src, CPin& dest);
  bool test_connectDirect(CPin& src, CPin& dest);
  bool test_connectDirect(CPin& src, CPin& dest, const CVideoFormat& format);
  bool test_connectEmpty(CPin& src, CPin& dest);
  // Sets the format on the one pin that has a stream configuration (errors 10 and 11 of
  // setVideoFormat are ignored), then connects intelligently; false without trying when both
  // pins have one.
  bool test_connectEmpty(CPin& src, const CVideoFormat& srcFormat, CPin& dest, const CVideoFormat& destFormat);

  // Disconnects the pin and its peer; nothing for an unconnected pin. Error 5 with the result
  // code; error 8 when the peer cannot be had.
  void disconnect(CPin& pin);

  // The filters of the graph in the platform's order; empty when they cannot be listed.
  smart_ptr<std::vector<CFilter>> getFilterList();

  // These throw COrvexException(result code) (ID-only form) on failure.
  __int64 getGraphStartReferenceTime() const;
  // Empty when the graph runs without a clock.
  smart_com<IReferenceClock> getReferenceClock();
  // An empty holder makes the graph run without a clock.
  void setReferenceClock(const smart_com<IReferenceClock>& clock);
  // Lets the graph choose its clock.
  void setReferenceClock();

  // The graph as text: one XGR line per filter, then one line per connection (GraphDump.cpp).
  void dump(std::wostream& out);

 protected:
  HRESULT internal_addFilter(const smart_com<IBaseFilter>& filter, const std::wstring& name);
  HRESULT internal_removeFilter(const smart_com<IBaseFilter>& filter);

 private:
  // Throws error 26 after tracing `traceText` when either pin is connected.
  static void checkUnconnected(CPin& src, CPin& dest, const wchar_t* traceText, const char* message);
  void makeMediaEvent(const char* failureMessage);

  // Which form of the intervening-filter search runs.
  enum class tSearchForm { eDestFormat = 1, eSrcFormat, eBothFormats };
  void connectThroughFilter(CPin& src, CPin& dest, const CVideoFormat* srcFormat, const CVideoFormat* destFormat,
                            tSearchForm form);

  smart_com<IGraphBuilder> m_graph;
  smart_com<IMediaControl> m_control;
  smart_ptr<CMediaEvent> m_events;
  mutable DWORD m_cookie = 0;
};

}  // namespace Orvex

ORVEX_PUBLIC_END

// The classes this interface works with, for callers that include this header alone.
#include <Orvex/Filter.h>
#include <Orvex/MediaEvent.h>
#include <Orvex/Pin.h>
