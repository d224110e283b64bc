// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GrabberGraph.h"

#include <stdexcept>

namespace orvex_bench {

// Creates the renderer, which joins the graph only in add; connect then links the pins, so add
// must come first.
GrabberGraph::GrabberGraph() : renderer_(CLSID_NullRenderer, L"Null Renderer") {}

void GrabberGraph::add(Orvex::CFilter& device, Orvex::CFilter& grabber) {
  graph_.addFilter(device);
  graph_.addFilter(grabber);
  graph_.addFilter(renderer_);
  // Set last: if an addFilter call throws during the first add, this stays null and connect still
  // refuses.
  grabber_ = &grabber;
}

void GrabberGraph::connect(Orvex::CPin& source) {
  if (grabber_ == nullptr) throw std::logic_error("GrabberGraph::connect before add: no grabber in the graph");
  graph_.connect(source, *grabber_->getInputPin(0));
  graph_.connect(*grabber_->getOutputPin(0), *renderer_.getInputPin(0));
}

}  // namespace orvex_bench
