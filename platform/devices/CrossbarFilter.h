// SPDX-License-Identifier: LGPL-2.1-or-later
// CrossbarFilter: what the capture sources' crossbars (V4L2, virtual camera) have in common.
// A crossbar is a filter without streams, found through the filter mapper by the medium of
// its source's analogue input; its one pin, the video decoder output, connects to that input
// and never delivers anything. IAMCrossbar answers from a table of connector types fixed at
// construction (PhysConn_*: video ones below 0x1000, audio ones from there on) and checks
// every index against it; the routing itself is the device's, so Route and the hook
// routedFrom stay with the source.
#pragma once

#include <platform/base/BaseOutputPin.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/devicecontrol.h>

#include <vector>

namespace platform {

class CrossbarFilter : public ComExtend<PushSourceFilter, IAMCrossbar> {
 public:
  // `outputs` and `inputs`: the connector type of each output and input pin, by index.
  CrossbarFilter(const CLSID& clsid, std::vector<LONG> outputs, std::vector<LONG> inputs);

  // IAMCrossbar. get_PinCounts: the table's sizes. CanRoute: E_INVALIDARG for an index out of
  // the table, S_FALSE for a video connector with an audio one. get_IsRoutedTo: E_POINTER,
  // E_INVALIDARG for an output out of the table, else what routedFrom says.
  // get_CrossbarPinInfo: the connector type; no pin has a related one (-1).
  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override;
  HRESULT CanRoute(LONG output, LONG input) override;
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override;
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override;

 protected:
  // The input that `output` (an index in the table) is routed from, -1 for none.
  virtual HRESULT routedFrom(LONG output, LONG& input) = 0;

 private:
  // The video decoder output: analogue video of one-byte samples, none ever sent.
  class VideoOut final : public BaseOutputPin {
   public:
    explicit VideoOut(BaseFilter* filter) : BaseOutputPin(filter, L"Video Decoder Out") {}

   protected:
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
    HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override;
    HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  };

  static bool inTable(const std::vector<LONG>& table, LONG index) {
    return index >= 0 && static_cast<std::size_t>(index) < table.size();
  }

  const std::vector<LONG> outputs_;
  const std::vector<LONG> inputs_;
  VideoOut videoOut_;
};

}  // namespace platform
