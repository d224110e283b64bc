// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilterChain: several filters that a graph adds, removes, runs and stops as one unit.
#pragma once

#include <platform/export.h>

#include <Orvex/FilterItf.h>
#include <Orvex/smart_ptr.h>

#include <vector>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Abstract: a derived class adds its members, sets the two ends and joins the members in
// internal_connect(). The chain's input pins are those of its start element, its output pins
// those of its end element. Elements are shared (smart_ptr), never copied; the start and end
// are normally members too, but the chain does not add them itself.
//
// With an end not set, the pin lists are empty, a pin lookup throws error 15, the graph is
// empty and the state is State_Stopped. Errors of the elements pass through unchanged.
class CFilterChain : public IFilterItf {
 public:
  CFilterChain();
  CFilterChain(const CFilterChain& other);
  CFilterChain& operator=(CFilterChain& other);
  // Releases the members, then the end, then the start; removes nothing from a graph.
  ~CFilterChain() override;

  void setStart(const smart_ptr<IFilterItf>& element);
  void setEnd(const smart_ptr<IFilterItf>& element);
  // Appends; no check for emptiness or repetition.
  void addFilter(const smart_ptr<IFilterItf>& element);
  // Removes the first member that is the same object as `element`'s; nothing when none is.
  void removeFilter(const smart_ptr<IFilterItf>& element);

  // Both ends set and every member valid.
  bool isValid() const override;
  std::vector<CPin> getInputPins() const override;
  std::vector<CPin> getOutputPins() const override;
  smart_ptr<CPin> getInputPin(unsigned int i) const override;
  smart_ptr<CPin> getOutputPin(unsigned int i) const override;
  // The start element's graph.
  smart_ptr<CFilterGraph> getFilterGraph() const override;

  // internal_connect().
  void connect() override;
  // Each member in list order.
  void run() override;
  void pause() override;
  void stop() override;
  // The start element's state; `query` is not passed on.
  _FilterState getState(unsigned long timeout, IFilterItf::tStateQuery query) const override;

  // Members in order; on a failure the members before it are removed again, backwards, and
  // the failing code is returned. Otherwise the last member's code (S_OK without members).
  HRESULT addToGraph(CFilterGraph& graph) override;
  // Every member in order, whatever the results; the last failure code, or S_OK.
  HRESULT removeFromGraph(CFilterGraph& graph) override;

 protected:
  // Joins the members; supplied by each derived class.
  virtual void internal_connect() = 0;

 private:
  smart_ptr<IFilterItf> m_start;
  smart_ptr<IFilterItf> m_end;
  std::vector<smart_ptr<IFilterItf>> m_members;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
