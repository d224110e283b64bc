// SPDX-License-Identifier: LGPL-2.1-or-later
// Test doubles written on the platform base classes, for the library's tests: a capture-like
// source with programmable stream capabilities, filters with any set of pins, a compressor
// with dialogs and an object with property pages.
#pragma once

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/base/OwnedMediaType.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/base/TransformFilter.h>
#include <platform/capture.h>
#include <platform/registry.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex_test {

using platform::OwnedMediaType;

// A fresh GUID, so that what one test registers never meets another's.
GUID uniqueGuid();

// A complete FORMAT_VideoInfo video type of `subtype` and size (16 bits per pixel, 30 fps).
OwnedMediaType videoType(REFGUID subtype, LONG width = 320, LONG height = 240);
// Video of one of the subtypes (any video when the list is empty).
bool isVideoOf(const AM_MEDIA_TYPE& mt, const std::vector<GUID>& subtypes);
// A type of another major type (for the unsupported-major-type paths).
OwnedMediaType audioType();
// A type with every GUID null (skipped by format lists).
OwnedMediaType nullType();

// One capability entry of a stream configuration: its media type and record.
struct StreamCap {
  OwnedMediaType mediaType;
  VIDEO_STREAM_CONFIG_CAPS caps{};
};
// An entry of `subtype` whose sizes range from min to max in the given steps; formattype
// FORMAT_VideoInfo unless `formatType` says otherwise; VideoStandard `standard`.
StreamCap streamCap(REFGUID subtype, SIZE minSize, SIZE maxSize, int granularityX, int granularityY,
                    ULONG standard = AnalogVideo_None, REFGUID formatType = FORMAT_VideoInfo);

// What a pin's property set (IKsPropertySet) answers; the set is offered when either is set.
struct PinProperties {
  std::optional<GUID> category;
  std::optional<REGPINMEDIUM> medium;
  bool offered() const { return category.has_value() || medium.has_value(); }
};

struct ConfigSourceSettings {
  std::vector<StreamCap> caps;
  // Sizes that SetFormat accepts (any subtype); every size when acceptAll.
  std::vector<SIZE> acceptedSizes;
  bool acceptAll = false;
  // The format GetFormat reports before any SetFormat; none: GetFormat fails.
  std::optional<OwnedMediaType> initialFormat;
  bool streamConfig = true;
  bool streamControl = false;
  // What StartAt, StopAt and GetInfo answer instead of acting, when it is a failure.
  HRESULT streamControlResult = S_OK;
  PinProperties properties;
  std::wstring pinName = L"Capture";
};

// A live source with one output pin "Capture": IAMStreamConfig with the programmed
// capabilities (SetFormat takes a video type whose size is accepted and records every
// attempt), optionally IAMStreamControl and a pin category. Connects with its current format.
class ConfigSource final : public platform::PushSourceFilter {
 public:
  explicit ConfigSource(ConfigSourceSettings settings, REFCLSID clsid = GUID_NULL);
  ~ConfigSource() override;
  IPin* out() const;
  // Sizes passed to SetFormat, in call order (accepted or not).
  std::vector<SIZE> setFormatLog() const;
  void clearSetFormatLog();
  // The current format (GUID_NULL major type when none).
  OwnedMediaType currentFormat() const;

 private:
  class Pin;
  friend class Pin;
  ConfigSourceSettings settings_;
  std::unique_ptr<Pin> pin_;
  mutable std::mutex mutex_;
  std::vector<SIZE> setFormatLog_;
  std::optional<OwnedMediaType> current_;
};

// One pin of a PinSetFilter.
struct PinPlan {
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  std::wstring name;  // the display name (QueryPinInfo)
  std::wstring id;    // QueryId; the name when empty
  PinProperties properties;
  // Inputs: the video subtypes taken (any video when empty). Outputs: the types offered,
  // in order (a 320x240 YUY2 type when empty).
  std::vector<GUID> subtypes;
  std::vector<OwnedMediaType> types;  // outputs: offered as they are, before `subtypes`
};
PinPlan inputPin(std::wstring name, std::wstring id = {});
PinPlan outputPin(std::wstring name, std::wstring id = {});

// A filter with the given pins (in that enumeration order) and class identifier. Its output
// pins offer their types; its inputs take video of their subtypes. It never streams.
class PinSetFilter final : public platform::BaseFilter {
 public:
  explicit PinSetFilter(std::vector<PinPlan> pins, REFCLSID clsid = GUID_NULL);
  ~PinSetFilter() override;
  IPin* pinAt(int index) const;
  // Text QueryVendorInfo gives; E_NOTIMPL when empty.
  void setVendorInfo(std::wstring text) { vendor_ = std::move(text); }
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

 private:
  class In;
  class Out;
  std::vector<std::unique_ptr<platform::BasePin>> pins_;
  std::wstring vendor_;
};

// A filter with IAMVfwCompressDialogs (when `offerDialogs`) that records what is asked.
class DialogFilter final : public platform::ComExtend<platform::BaseFilter, IAMVfwCompressDialogs> {
 public:
  DialogFilter(REFCLSID clsid, bool offerDialogs);
  HRESULT ShowDialog(int dialog, HWND parent) override;
  using platform::BaseFilter::GetState;  // IBaseFilter's, beside the dialogs' one
  HRESULT GetState(LPVOID state, int* size) override;
  HRESULT SetState(LPVOID state, int size) override;
  LONG SendDriverMessage(int message, LONG param1, LONG param2) override;

  // What ShowDialog answers for a query kind and for a dialog kind.
  HRESULT queryResult = S_OK;
  HRESULT showResult = S_OK;
  int dialogQueries = 0;  // QueryInterface for IAMVfwCompressDialogs
  std::vector<std::pair<int, HWND>> shown;

 protected:
  HRESULT queryExtraInterface(REFIID riid, void** ppv) override;

 private:
  const bool offer_;
};

// An object with ISpecifyPropertyPages that lists `pages` (GetPages answers `result`).
class PropertyPageObject final : public platform::ComObject<ISpecifyPropertyPages> {
 public:
  explicit PropertyPageObject(std::vector<GUID> pages, HRESULT result = S_OK);
  HRESULT GetPages(CAUUID* pages) override;

 private:
  const std::vector<GUID> pages_;
  const HRESULT result_;
};

// Turns video of one subtype into another (1:1 copy of the buffer), for the intelligent
// connect and the intervening-filter search. Its output is of the input's size (320x240
// before the input connects).
class SubtypeConverter : public platform::TransformFilter {
 public:
  SubtypeConverter(GUID from, GUID to, REFCLSID clsid = GUID_NULL);

 protected:
  const GUID& outputSubtype() const { return to_; }
  HRESULT checkInputType(const AM_MEDIA_TYPE& in) override;
  HRESULT checkTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
  HRESULT getOutputType(ULONG position, OwnedMediaType& out) override;
  HRESULT transform(IMediaSample* in, IMediaSample* out) override;

 private:
  const GUID from_, to_;
};

}  // namespace orvex_test
