// SPDX-License-Identifier: LGPL-2.1-or-later
// IFilterItf: the abstract face of one unit in a filter graph (a filter or a filter chain).
#pragma once

#include <Orvex/Pin.h>
#include <Orvex/smart_ptr.h>

#include <platform/export.h>
#include <platform/filters.h>
#include <platform/guid.h>

#include <string>
#include <vector>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CFilterGraph;

// Pin access, graph membership, connecting, run control and joining or leaving a graph. The
// virtual slots keep their published order; the defaults here derive what they can from
// getInputPins/getOutputPins. No data, no locks.
class IFilterItf {
 public:
  // Passed to getState; CFilter ignores it, CFilterChain passes eStateQueryChain.
  enum tStateQuery { eStateQueryDefault = 0, eStateQueryChain = 1 };

  IFilterItf();
  IFilterItf(const IFilterItf& other);
  IFilterItf& operator=(const IFilterItf& other);

  // slot 0
  virtual ~IFilterItf();
  // slot 1
  virtual bool isValid() const = 0;
  // slots 2-8. getAllPins: the input pins, then the output pins. The lists are empty here.
  virtual std::vector<CPin> getAllPins() const;
  virtual std::vector<CPin> getInputPins() const;
  virtual std::vector<CPin> getOutputPins() const;
  virtual unsigned int getInputPinCount() const;
  virtual unsigned int getOutputPinCount() const;
  // Element i of the list; COrvexException(15) when i is past its end.
  virtual smart_ptr<CPin> getInputPin(unsigned int i) const;
  virtual smart_ptr<CPin> getOutputPin(unsigned int i) const;
  // slots 9-11
  virtual smart_ptr<CFilterGraph> getFilterGraph() const = 0;
  // True when getFilterGraph() gives a graph.
  virtual bool isFilterGraphMember() const;
  // Always throws COrvexException(17) here.
  virtual std::wstring getFilterGraphName() const;
  // slot 12: does nothing here.
  virtual void connect();
  // slots 13-18
  virtual void run() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual _FilterState getState(unsigned long timeout, tStateQuery query) const = 0;
  virtual HRESULT addToGraph(CFilterGraph& graph) = 0;
  virtual HRESULT removeFromGraph(CFilterGraph& graph) = 0;
  // slot 19: the all-zero GUID here.
  virtual GUID getCLSID() const;

  // Empty here (not virtual: derived classes hide them).
  std::wstring getDisplayName() const;
  std::wstring getFriendlyName() const;
  // getDisplayName() == name.
  bool operator==(const std::wstring& name) const;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
