// SPDX-License-Identifier: LGPL-2.1-or-later
// The media types of uncompressed frames, as the stock filters read and make them: the
// layouts of the colour converter on the input side, bottom-up RGB24 or RGB32 on the output
// side of the converters, and one frame's conversion between two samples.
#pragma once

#include "filters/ColourConverter.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/registry.h>

#include <cstddef>

namespace platform::detail {

struct FrameFormat {
  PixelLayout layout;
  RowOrder order;
  LONG width;
  LONG height;  // positive
};

// A video type (VIDEOINFOHEADER or VIDEOINFOHEADER2) of one of the colour converter's
// layouts: RGB with BI_RGB and its bit count, rows bottom-up for a positive height; YUV with
// its FOURCC, rows top-down whatever the sign. False for anything else, or for a frame that
// frameBytes refuses.
bool describeFrame(const AM_MEDIA_TYPE& mt, FrameFormat& f);

// The registered input pin of a filter that takes every layout describeFrame reads.
RegisteredPin frameInputPin();

// A VIDEOINFOHEADER type of bottom-up RGB24 or RGB32 (BI_RGB); `bits` is 24 or 32. False for
// anything else.
bool describeRgbOutput(const AM_MEDIA_TYPE& mt, int& bits, LONG& width, LONG& height);

// `out` becomes the type of fixed-size bottom-up RGB frames of `bits` (24 or 32) and `size`
// bytes, with the frame duration and the bit rate it gives; a failure of the allocation.
HRESULT makeRgbType(int bits, LONG width, LONG height, std::size_t size, REFERENCE_TIME frameDuration,
                    OwnedMediaType& out);

// Converts the frame in `in` into `out` with a prepared `conversion` (inputBytes(),
// outputBytes(), convert(src, dst)), on the streaming thread. S_FALSE drops a frame shorter
// than the conversion takes (a device that delivered less); VFW_E_BUFFER_OVERFLOW for an
// output sample too small. The output carries no type of its own: an input type change is
// not an output one.
template <class Conversion>
HRESULT convertSample(Conversion& conversion, IMediaSample* in, IMediaSample* out) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  HRESULT hr = in->GetPointer(&src);
  if (FAILED(hr)) return hr;
  hr = out->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  if (in->GetActualDataLength() < static_cast<LONG>(conversion.inputBytes())) return S_FALSE;
  if (out->GetSize() < static_cast<LONG>(conversion.outputBytes())) return VFW_E_BUFFER_OVERFLOW;
  conversion.convert(src, dst);
  out->SetActualDataLength(static_cast<LONG>(conversion.outputBytes()));
  out->SetMediaType(nullptr);
  return S_OK;
}

}  // namespace platform::detail
