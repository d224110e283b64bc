// SPDX-License-Identifier: LGPL-2.1-or-later
// TransformFilter: one input, one output, and a separate output sample for every input
// sample (a converter, a decoder).
//
// The output pin connects only after the input; its types come from getOutputType and must
// pass checkTransform. For each input sample the base takes an output sample from the
// output's allocator, copies the times and flags, calls transform, and delivers the result
// (transform answers S_FALSE to drop it). End of stream, flushes and segments go downstream.
// A failure of transform is returned to the sender, whose streaming loop reports it.
#pragma once

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/export.h>

#include <memory>

ORVEX_PUBLIC_BEGIN

namespace platform {

class TransformFilter : public BaseFilter {
 public:
  BaseInputPin* inputPin() const noexcept;
  BaseOutputPin* outputPin() const noexcept;

 protected:
  TransformFilter(REFCLSID clsid, std::wstring inputName = L"In", std::wstring outputName = L"Out");
  ~TransformFilter() override;

  // S_OK when the filter takes `in` on its input.
  virtual HRESULT checkInputType(const AM_MEDIA_TYPE& in) = 0;
  // S_OK when the filter turns `in` into `out`.
  virtual HRESULT checkTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) = 0;
  // The output types offered for the input's connection type (inputPin()->mediaType()),
  // from position 0 on; S_FALSE past the end.
  virtual HRESULT getOutputType(ULONG position, OwnedMediaType& out) = 0;
  // Count and size of the output buffers (see BaseOutputPin::decideBufferSize); the default
  // keeps one buffer of one output sample.
  virtual HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props);
  // Fills `out` from `in`, on the streaming thread. `out` carries `in`'s times and flags and
  // its full size as actual length. S_OK delivers it, S_FALSE drops it, a failure stops
  // the stream.
  virtual HRESULT transform(IMediaSample* in, IMediaSample* out) = 0;

 private:
  class Input;
  class Output;
  std::unique_ptr<Input> input_;
  std::unique_ptr<Output> output_;
};

}  // namespace platform

ORVEX_PUBLIC_END
