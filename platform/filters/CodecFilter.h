// SPDX-License-Identifier: LGPL-2.1-or-later
// CodecFilter: the frame of a filter with one input and one output around one libavcodec
// context (the compressor, the decompressors), where one sample in gives any number out.
//
// The output connects only after the input. Samples reach process() only while a run is
// open and not drained (VFW_E_WRONG_STATE otherwise; dropped with S_OK while the output is
// not connected). End of stream drains the codec once and then goes downstream; flushes and
// segments go downstream. A run opens (openCodec) when the filter pauses from stopped with
// its output connected, and ends (stopCodec) at every stop.
//
// The base keeps what every run needs: the context, one packet, and the times of the
// samples inside the codec, numbered from 0 in the order they went in. Only the streaming
// thread touches them, or the state change while nothing streams.
#pragma once

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::detail {

struct CodecContextFree {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

// The text of a libavcodec error code.
std::string avErrorText(int code);

class CodecFilter : public BaseFilter {
 public:
  BaseInputPin* inputPin() const noexcept;
  BaseOutputPin* outputPin() const noexcept;

 protected:
  explicit CodecFilter(REFCLSID clsid);
  ~CodecFilter() override;

  // ---- Connection (filter lock, stopped) ----
  // S_OK when the input takes `mt`.
  virtual HRESULT checkInputType(const AM_MEDIA_TYPE& mt) = 0;
  // The input connects with `mt`; a failure refuses the connection.
  virtual HRESULT setInputType(const AM_MEDIA_TYPE& mt) = 0;
  // S_OK when the output takes `mt`; only while the input is connected.
  virtual HRESULT checkOutputType(const AM_MEDIA_TYPE& mt) = 0;
  // The output types from position 0 on, S_FALSE past the end; only while the input is
  // connected.
  virtual HRESULT getOutputType(ULONG position, OwnedMediaType& mt) = 0;
  // Count and size of the output buffers (BaseOutputPin::decideBufferSize).
  virtual HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) = 0;

  // ---- Runs ----
  // Opens the codec for a run (ending with startRun); its failure fails the pause.
  virtual HRESULT openCodec() = 0;
  // Ends the run at a stop (ending with endRun); upstream has stopped already.
  virtual void stopCodec() = 0;
  // One input sample, on the streaming thread, while a run is open and not drained.
  virtual HRESULT process(IMediaSample* sample) = 0;
  // Tells the codec that nothing more comes and delivers what it still holds; called once a
  // run, by drain().
  virtual HRESULT finish() = 0;
  // A flush has ended, before it goes downstream. The default does nothing.
  virtual void flushed() noexcept {}

  // Takes `context` (opened) for a new run and allocates the packet; numbering starts again.
  // E_OUTOFMEMORY when the packet cannot be had (the context is freed then).
  HRESULT startRun(CodecContextPtr context);
  // Frees the context and the packet; nothing to do without a run.
  void endRun() noexcept;
  // Drains the open run once (finish()); S_OK without a run, once drained, or while the
  // output is not connected.
  HRESULT drain();

  AVCodecContext* context() const noexcept { return context_.get(); }
  AVPacket* packet() const noexcept { return packet_; }
  // A free output sample and its buffer, for delivering what the codec gave (waits while
  // none is free).
  HRESULT deliveryBuffer(ComPtr<IMediaSample>& sample, BYTE*& data);

  // The number the next sample kept by keepTimes gets.
  std::int64_t nextNumber() const noexcept { return nextNumber_; }
  // Keeps the times and discontinuity of `in` under the next number, and returns it.
  std::int64_t keepTimes(IMediaSample* in);
  // Sets on `out` the times kept under `number` (none when that sample had none).
  void restoreTimes(std::int64_t number, IMediaSample* out) const;
  // Whether the sample kept under `number` was a discontinuity.
  bool keptDiscontinuity(std::int64_t number) const noexcept;

  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  class Input;
  class Output;

  struct KeptTimes {
    HRESULT result = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    bool discontinuity = false;
  };
  // Codecs hold back at most a few dozen samples (libx264's look-ahead and threads).
  static constexpr std::size_t kTimesRing = 512;

  const KeptTimes& kept(std::int64_t number) const noexcept {
    return times_[static_cast<std::size_t>(number) % kTimesRing];
  }

  std::unique_ptr<Input> input_;
  std::unique_ptr<Output> output_;
  CodecContextPtr context_;
  AVPacket* packet_ = nullptr;
  std::array<KeptTimes, kTimesRing> times_{};
  std::int64_t nextNumber_ = 0;
  bool drained_ = false;
};

}  // namespace platform::detail
