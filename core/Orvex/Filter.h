// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilter: the library's wrapper of one platform filter.
#pragma once

#include <Orvex/FilterInfo.h>
#include <Orvex/FilterItf.h>
#include <Orvex/Pin.h>
#include <Orvex/VideoFormat.h>
#include <Orvex/smart_com.h>
#include <Orvex/smart_ptr.h>

#include <platform/export.h>
#include <platform/filters.h>
#include <platform/guid.h>

#include <ostream>
#include <string>
#include <vector>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CFilterGraph;

// Wraps one IBaseFilter, with the name it is added to a graph under and, when it was made
// from one, its descriptor. Copies share the platform filter. Destroying the wrapper leaves
// the filter in its graph (the graph holds its own reference). No locks: use one object from
// one thread at a time, on threads where the platform is initialised.
class CFilter : public IFilterItf {
 public:
  // An empty object (isValid() false).
  CFilter();
  CFilter(const GUID& clsid, std::wstring name);
  CFilter(const smart_com<IUnknown>& base, std::wstring name);
  // Error 16 when `filter` is null.
  CFilter(const smart_com<IBaseFilter>& filter, std::wstring name);
  CFilter(const CFilterInfo& info);  // NOLINT(google-explicit-constructor)
  // Error 16 when `other` is empty: an empty CFilter cannot be copied.
  CFilter(const CFilter& other);
  // Never throws, also for an empty source.
  CFilter& operator=(const CFilter& other);
  // Releases the fields; does not remove the filter from its graph nor call destroy().
  ~CFilter() override;

  // Each create first calls destroy(). Errors 16 (and 0 from the descriptor's friendly name).
  void create(const GUID& clsid, std::wstring name);
  void create(const smart_com<IUnknown>& base, std::wstring name);
  void create(const CFilterInfo& info);

  smart_com<IBaseFilter> get() const;
  bool isValid() const override;
  CFilterInfo getFilterInfo() const;

  // All registered entries of `category`, in the platform's enumeration order (not sorted,
  // duplicates kept). An empty or unknown category gives an empty list. Throws
  // COrvexException error 30 when the system device enumerator or the category's enumerator
  // cannot be had. Each call enumerates afresh (device providers are asked again).
  static smart_ptr<std::vector<CFilterInfo>> getAvailableFilters(const CLSID& category);

  // True when the class is the platform's video compressor wrapper (CLSID_AVICo).
  bool isVCMFilter() const;

  // Pins in enumeration order; empty lists and 0 when the pins cannot be enumerated.
  std::vector<CPin> getAllPins() const override;
  std::vector<CPin> getInputPins() const override;
  std::vector<CPin> getOutputPins() const override;
  unsigned int getInputPinCount() const override;
  unsigned int getOutputPinCount() const override;
  // The i-th pin of the direction, from 0; error 15 when there is none.
  smart_ptr<CPin> getInputPin(unsigned int i) const override;
  smart_ptr<CPin> getOutputPin(unsigned int i) const override;

  // The descriptor's friendly name; otherwise the stored name, which the class's registered
  // name fills when both it and the filter's name in its graph are empty (kept afterwards).
  std::wstring getName() const;
  std::wstring getFriendlyName() const;
  // The descriptor's display name; empty for a filter made otherwise.
  std::wstring getDisplayName() const;
  // Empty when the filter gives none. Never throws.
  std::wstring getVendorInfo() const;

  // Same platform filter, or else the same name: in a graph the name there, otherwise the
  // display names (both from descriptors) or the friendly names. One in a graph and one not:
  // never equal.
  bool operator==(const CFilter& other) const;
  bool operator==(const std::wstring& name) const;

  // A new CFilterGraph wrapper on every call; error 17 when the filter is in no graph.
  smart_ptr<CFilterGraph> getFilterGraph() const override;
  bool isFilterGraphMember() const override;
  // The filter's name in its graph; error 17 when it is in none.
  std::wstring getFilterGraphName() const override;
  // The graph's result codes; nothing thrown.
  HRESULT addToGraph(CFilterGraph& graph) override;
  HRESULT removeFromGraph(CFilterGraph& graph) override;

  // Connect output pin `out` of this filter to input pin `in` of `dest` through this
  // filter's graph (pins and graph looked up anew: errors 15, 17, then the graph's).
  using IFilterItf::connect;
  void connect(unsigned int out, CFilter& dest, unsigned int in);
  void connect(unsigned int out, CFilter& dest, unsigned int in, const CVideoFormat& format);
  void connect(unsigned int out, const CVideoFormat& format, CFilter& dest, unsigned int in);
  void connect(unsigned int out, const CVideoFormat& sourceFormat, CFilter& dest, unsigned int in,
               const CVideoFormat& destFormat);
  void connectDirect(unsigned int out, CFilter& dest, unsigned int in);
  void connectDirect(unsigned int out, CFilter& dest, unsigned int in, const CVideoFormat& format);
  void disconnect();
  void disconnectInput(unsigned int in);
  void disconnectOutput(unsigned int out);

  // Passed to the platform filter; result codes are not looked at, nothing is thrown.
  void run() override;
  void pause() override;
  void stop() override;
  // The state the filter reports within `timeout` ms; `query` is not used.
  _FilterState getState(unsigned long timeout, IFilterItf::tStateQuery query) const override;

  // The filter's class identifier (all zeros when it cannot tell). Deliberately not the
  // virtual slot: through an IFilterItf the base's all-zero GUID is seen.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"  // hiding the slot is the point
#endif
  GUID getCLSID();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

  // Compressor configuration dialog; false / nothing for other filters. A failing platform
  // call is thrown as a plain `long`.
  virtual bool hasDialog() const;
  virtual void callDialog(HWND parent);

  // Text forms (defined with the other dumps, GraphDump.cpp).
  void dumpXGR(std::wostream& out);
  void dump(std::wostream& out, bool names, bool pins, bool connections);

 protected:
  // Releases the filter and empties the name; the descriptor stays.
  virtual void destroy();

 private:
  // The bodies of create() without destroy(): the constructors use them, since a virtual
  // call there would not reach a derived class.
  void bind(const GUID& clsid, std::wstring name);
  void bind(const smart_com<IUnknown>& base, std::wstring name);
  void bind(const CFilterInfo& info);
  std::vector<CPin> pinsOf(int direction) const;
  smart_ptr<CPin> pinAt(PIN_DIRECTION direction, unsigned int i, const char* operation) const;

  smart_com<IBaseFilter> filter_;
  mutable std::wstring name_;  // getName() stores the registered class name
  CFilterInfo info_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
