// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/CrossbarFilter.h"

#include <utility>

namespace platform {

// Implements a crossbar that answers from two fixed tables of connector types and has one output
// pin carrying no data. The pin offers and accepts analogue video just so that it can connect.
// Queries check their index against the tables before reading them, and only the current route is
// asked of the derived source, through routedFrom.
HRESULT CrossbarFilter::VideoOut::checkMediaType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_AnalogVideo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CrossbarFilter::VideoOut::getMediaType(ULONG position, OwnedMediaType& mt) {
  // One type is offered, but checkMediaType looks at the major type alone, so a peer may propose
  // another subtype.
  if (position > 0) return S_FALSE;
  AM_MEDIA_TYPE t{};
  t.majortype = MEDIATYPE_AnalogVideo;
  t.subtype = MEDIASUBTYPE_AnalogVideo_NTSC_M;
  t.bFixedSizeSamples = TRUE;
  t.lSampleSize = 1;
  t.formattype = FORMAT_None;
  return mt.assign(t);
}

HRESULT CrossbarFilter::VideoOut::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  // The smallest pool will do, as no sample is ever sent.
  props.cBuffers = 1;
  props.cbBuffer = 1;
  // Zero or less is no usable alignment; a larger one already asked for is kept.
  if (props.cbAlign <= 0) props.cbAlign = 1;
  return S_OK;
}

CrossbarFilter::CrossbarFilter(const CLSID& clsid, std::vector<LONG> outputs, std::vector<LONG> inputs)
    : ComExtend(clsid, SourceKind::Live), outputs_(std::move(outputs)), inputs_(std::move(inputs)), videoOut_(this) {
  // The pin is a member, so it lives exactly as long as the filter.
  addPin(&videoOut_);
}

HRESULT CrossbarFilter::get_PinCounts(LONG* outputs, LONG* inputs) {
  if (outputs == nullptr || inputs == nullptr) return E_POINTER;
  *outputs = static_cast<LONG>(outputs_.size());
  *inputs = static_cast<LONG>(inputs_.size());
  return S_OK;
}

HRESULT CrossbarFilter::CanRoute(LONG output, LONG input) {
  if (!inTable(outputs_, output) || !inTable(inputs_, input)) return E_INVALIDARG;
  // Both ends must lie on the same side of 0x1000: 0x0FFF with 0x1000 gives S_FALSE, 0x1000 with
  // 0x1001 gives S_OK.
  const bool audioIn = inputs_[static_cast<std::size_t>(input)] >= 0x1000;
  const bool audioOut = outputs_[static_cast<std::size_t>(output)] >= 0x1000;
  return audioIn == audioOut ? S_OK : S_FALSE;
}

HRESULT CrossbarFilter::get_IsRoutedTo(LONG output, LONG* input) {
  if (input == nullptr) return E_POINTER;
  if (!inTable(outputs_, output)) return E_INVALIDARG;
  // The index is known to be in the table here, which routedFrom relies on.
  return routedFrom(output, *input);
}

HRESULT CrossbarFilter::get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) {
  if (related == nullptr || type == nullptr) return E_POINTER;
  // Any nonzero isInput selects the inputs.
  const std::vector<LONG>& table = isInput ? inputs_ : outputs_;
  if (!inTable(table, index)) return E_INVALIDARG;
  *type = table[static_cast<std::size_t>(index)];
  *related = -1;  // no audio and video pairs
  return S_OK;
}

}  // namespace platform
