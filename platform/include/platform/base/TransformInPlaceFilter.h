// SPDX-License-Identifier: LGPL-2.1-or-later
// TransformInPlaceFilter: one input, one output of the same type, and the sample it received
// passed on (a grabber, an overlay).
//
// Zero copy: the output hands the upstream allocator on to the downstream pin, so the
// sample that arrives is the sample that leaves. A copy into an output sample is made only
// when downstream insists on its own allocator, or when the filter writes (ReadWrite) and
// the upstream samples are read-only. The output may stay unconnected; the filter then
// ends the branch: it drops samples after transform and reports end of stream to the graph
// as EC_COMPLETE, as a renderer would.
#pragma once

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/export.h>

#include <atomic>
#include <memory>

ORVEX_PUBLIC_BEGIN

namespace platform {

enum class InPlaceAccess { ReadOnly = 1, ReadWrite };

class TransformInPlaceFilter : public BaseFilter {
 public:
  BaseInputPin* inputPin() const noexcept;
  BaseOutputPin* outputPin() const noexcept;

 protected:
  TransformInPlaceFilter(REFCLSID clsid, InPlaceAccess access, std::wstring inputName = L"Input",
                         std::wstring outputName = L"Output");
  ~TransformInPlaceFilter() override;

  // S_OK when the filter takes `mt` (the output then has the same type).
  virtual HRESULT checkInputType(const AM_MEDIA_TYPE& mt) = 0;
  // Works on the sample in place, on the streaming thread. S_OK passes it on, S_FALSE drops
  // it, a failure stops the stream.
  virtual HRESULT transform(IMediaSample* sample) = 0;

  // From transform: the stream ends after this sample. It is still passed on, then end of
  // stream follows (EC_COMPLETE when the output is unconnected) and the sender is told to
  // stop (S_FALSE). Until the next pause the filter takes no more samples.
  void endStreamAfterThisSample() noexcept;

 private:
  class Input;
  class Output;
  HRESULT engineStateChange(FILTER_STATE from, FILTER_STATE to) final;
  HRESULT receive(IMediaSample* sample);
  // The path with a copy into an output sample (see the top of this file).
  HRESULT receiveCopy(IMediaSample* sample);
  HRESULT endOfBranch();

  const InPlaceAccess access_;
  std::unique_ptr<Input> input_;
  std::unique_ptr<Output> output_;
  std::atomic<bool> endRequested_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace platform

ORVEX_PUBLIC_END
