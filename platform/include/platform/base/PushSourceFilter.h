// SPDX-License-Identifier: LGPL-2.1-or-later
// PushSourceFilter: a source filter whose output pins are PushSourcePins, one streaming
// thread each.
//
// A live source (a camera) delivers only while running and answers Pause and GetState in
// Paused with VFW_S_CANT_CUE; a stored source (a file) delivers from Pause on. The filter's
// onStateChange acquires and releases what all pins share (the device); a pin's
// startStreaming/stopStreaming/unblock what belongs to its stream. Going up, onStateChange
// runs before the pins' threads start; going down, after they have ended.
#pragma once

#include <platform/base/BaseFilter.h>
#include <platform/base/PushSourcePin.h>
#include <platform/export.h>

#include <vector>

ORVEX_PUBLIC_BEGIN

namespace platform {

enum class SourceKind { Live = 1, Stored };

class PushSourceFilter : public BaseFilter {
 public:
  SourceKind kind() const noexcept { return kind_; }

 protected:
  PushSourceFilter(REFCLSID clsid, SourceKind kind);
  ~PushSourceFilter() override;

  // Adds a source pin (owned by the derived class); in the constructor.
  void addSourcePin(PushSourcePin* pin);

 private:
  HRESULT engineStateChange(FILTER_STATE from, FILTER_STATE to) final;
  void engineHalt() final;
  bool onStreamingThread() const final;
  HRESULT pausedResult() const final;

  const SourceKind kind_;
  std::vector<PushSourcePin*> sourcePins_;
};

}  // namespace platform

ORVEX_PUBLIC_END
