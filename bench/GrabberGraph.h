// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph most bench programs measure, built with the library's classes: a capture device
// -> a grabber filter (CFrameGrabber, CMediaSampleGrabberFilter ...) -> a null renderer, in a
// CFilterGraph that this object owns. The device and the grabber belong to the caller and
// must outlive the graph's use of them; the library's calls report their errors as
// COrvexException.
#pragma once

#include <Orvex/Orvex.h>

namespace orvex_bench {

class GrabberGraph {
 public:
  GrabberGraph();

  // Adds the device, the grabber and the null renderer to the graph, in that order.
  void add(Orvex::CFilter& device, Orvex::CFilter& grabber);
  // Connects `source` (the device's output pin, its format already set) to the grabber's
  // input and the grabber's output to the renderer (CFilterGraph::connect: direct, then
  // intelligent). Throws std::logic_error when add was not called.
  void connect(Orvex::CPin& source);

  // The graph, to start and stop.
  Orvex::CFilterGraph& graph() { return graph_; }

 private:
  Orvex::CFilterGraph graph_;
  Orvex::CFilter renderer_;
  Orvex::CFilter* grabber_ = nullptr;
};

}  // namespace orvex_bench
