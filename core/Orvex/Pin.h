// SPDX-License-Identifier: LGPL-2.1-or-later
// CPin: the library's wrapper of one pin of a filter.
#pragma once

#include <Orvex/VideoFormat.h>
#include <Orvex/smart_com.h>
#include <Orvex/smart_ptr.h>

#include <platform/capture.h>
#include <platform/export.h>
#include <platform/filters.h>

#include <ostream>
#include <string>
#include <vector>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CFilter;

// Holds the pin and, asked for once at construction, its IAMStreamControl and
// IAMStreamConfig (null when the pin has none). Copies share the platform pin. Every failure
// throws COrvexException with an error number (docs/errors.md). Used on the caller's thread;
// getAvailableVideoFormats changes the pin's format while it tests and restores it after.
class CPin {
 public:
  // Takes a reference on `pin` and asks it for its control interfaces. An empty holder gives
  // an object that is not valid.
  CPin(const smart_com<IPin>& pin);  // NOLINT(google-explicit-constructor)
  CPin(const CPin& other);
  CPin& operator=(const CPin& other);
  virtual ~CPin();

  // The same IPin pointer.
  bool operator==(const CPin& other) const;
  bool isValid() const;
  smart_com<IPin> get();
  bool hasStreamConfig() const;

  // The sizes and colour formats the pin offers. With a stream config: the capability
  // ranges as discrete sizes, filled with the standard sizes the pin accepts, grouped by
  // subtype (ascending Data1) and sorted by size; entries whose VideoStandard shares no bit
  // with `standard` are left out (-1 takes all). The pin's format is restored afterwards.
  // Without one: the enumerated media types in their order. Throws error 12 for a non-video
  // media type.
  virtual smart_ptr<std::vector<CVideoFormat>> getAvailableVideoFormats(tagAnalogVideoStandard standard);
  // The current format (capability index -1). Error 9 when it cannot be read, 12 when it is
  // not video.
  virtual CVideoFormat getVideoFormat();
  // Error 11 without a stream config, 10 when the pin refuses the format.
  virtual void setVideoFormat(const CVideoFormat& format);

  // The peer: error 8 when the pin is not connected.
  smart_ptr<CPin> getConnectedPin();
  // Never throws.
  bool isConnected() const;
  // The owning filter, wrapped anew with an empty name (error 16 when the pin names none).
  smart_ptr<CFilter> getFilter();
  // The pin identifier (QueryId); empty when the pin gives none.
  std::wstring getName();
  // PINDIR_INPUT when the pin cannot tell.
  PIN_DIRECTION getDirection();
  // The PIN_CATEGORY_ GUID from the pin's property set; error 7 when it has none.
  GUID getCategory();
  bool hasCategory() const;

  // Connecting through the graph of the pin's filter (error 17 when it is in none); this
  // pin is the source.
  void connect(CPin& dest);
  void connect(CPin& dest, const CVideoFormat& format);
  void connect(const CVideoFormat& format, CPin& dest);
  void connect(const CVideoFormat& srcFormat, CPin& dest, const CVideoFormat& destFormat);
  void connectDirect(CPin& dest);
  void connectDirect(CPin& dest, const CVideoFormat& format);
  void disconnect();

  // Stream control in reference time: error 13 without IAMStreamControl, 14 when the call
  // fails.
  void startAt(__int64 time, unsigned long cookie);
  void stopAt(__int64 time, unsigned long cookie);
  void stopAt(__int64 time, bool sendExtra, unsigned long cookie);
  AM_STREAM_INFO& getStreamControlInfo(AM_STREAM_INFO& info) const;

  // The tagged text form (defined with the other dumps, GraphDump.cpp).
  void dump(std::wostream& out, bool connections);

 protected:
  // Really sets the format: true when the pin takes it; false without a stream config.
  bool testVideoFormat(const CVideoFormat& format) const;

 private:
  smart_com<IPin> pin_;
  smart_com<IAMStreamControl> streamControl_;
  smart_com<IAMStreamConfig> streamConfig_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
