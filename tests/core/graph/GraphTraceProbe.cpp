// SPDX-License-Identifier: LGPL-2.1-or-later
// Builds a source -> sample grabber -> null renderer graph with CFilterGraph, runs it until
// the source's frames are through, and prints the graph dump and the frame count on stdout,
// so that a test can compare them with what startGraph wrote to the trace file.
#include "GraphSupport.h"

#include <platform/grabber.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

void onComplete(void* context, long, long, long) { static_cast<std::atomic<bool>*>(context)->store(true); }

}  // namespace

int main() {
  using namespace graph_test;
  std::atomic<bool> complete{false};
  Orvex::CFilterGraph graph;
  graph.getMediaEvent()->registerCallback(&onComplete, &complete, EC_COMPLETE);
  Orvex::CFilter src = source(L"Source", MEDIASUBTYPE_YUY2, 5);
  Orvex::CFilter grabber(CLSID_SampleGrabber, L"Grabber");
  Orvex::CFilter sink(CLSID_NullRenderer, L"Sink");
  graph.addFilter(src);
  graph.addFilter(grabber);
  graph.addFilter(sink);
  src.connect(0, grabber, 0);
  grabber.connect(0, sink, 0);

  graph.startGraph();
  for (int i = 0; i < 500 && !complete; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  graph.stopGraph();
  graph.getMediaEvent()->deregisterCallback(&onComplete, EC_COMPLETE);

  std::wostringstream dump;
  graph.dump(dump);
  std::cout << Orvex::strWCharToString(dump.str()) << (complete ? "complete\n" : "incomplete\n");
  return complete ? 0 : 3;
}
