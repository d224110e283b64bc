// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/BayerConverter.h"

#include "filters/FrameTypes.h"
#include "filters/StockClasses.h"

#include <platform/bayer.h>
#include <platform/devenum.h>

#include <algorithm>
#include <limits>

namespace platform::detail {

namespace {

// Width and height of a Bayer input type; false for anything else.
bool describeInput(const AM_MEDIA_TYPE& mt, BayerPattern& pattern, LONG& width, LONG& height) {
  if (mt.majortype != MEDIATYPE_Video || !bayerPatternOf(mt.subtype, pattern)) return false;
  if (mt.formattype != FORMAT_VideoInfo && mt.formattype != FORMAT_VideoInfo2) return false;
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // A FOURCC subtype carries its code in Data1, so the bitmap header has to name the same format
  // as the subtype. The lowest LONG is refused because negating it below would overflow.
  if (bih == nullptr || bih->biCompression != mt.subtype.Data1 || bih->biWidth < 2 || bih->biHeight == 0 ||
      bih->biHeight == std::numeric_limits<LONG>::min())
    return false;
  width = bih->biWidth;
  height = bih->biHeight > 0 ? bih->biHeight : -bih->biHeight;  // rows top-down either way
  // Checked after the sign is dropped, so 1 and -1 both fail. The kernel mirrors to a neighbouring
  // row, and a single row has none: mirror(1, 1) gives -1, outside the frame.
  return height >= 2;
}

}  // namespace

// On false, `pattern` keeps the value the caller gave it.
bool bayerPatternOf(REFGUID subtype, BayerPattern& pattern) noexcept {
  if (subtype == MEDIASUBTYPE_BayerBGGR8) {
    pattern = BayerPattern::BGGR;
  } else if (subtype == MEDIASUBTYPE_BayerGBRG8) {
    pattern = BayerPattern::GBRG;
  } else if (subtype == MEDIASUBTYPE_BayerGRBG8) {
    pattern = BayerPattern::GRBG;
  } else if (subtype == MEDIASUBTYPE_BayerRGGB8) {
    pattern = BayerPattern::RGGB;
  } else {
    return false;
  }
  return true;
}

BayerConverter::BayerConverter() : TransformFilter(CLSID_BayerConverter, L"Input", L"Output") {}

// The common gate for checkTransform, decideBufferSize and transform, so a pair of types accepted
// at connection passes the same test while streaming. Sizes must match exactly, as the kernel does
// not scale. `plan` may already be filled in when the result is false, so use it only after true.
bool BayerConverter::planFor(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, BayerConversion& plan) {
  BayerPattern pattern{};
  LONG w = 0, h = 0, ow = 0, oh = 0;
  int bits = 0;
  if (!describeInput(in, pattern, w, h) || !describeRgbOutput(out, bits, ow, oh) || ow != w || oh != h) return false;
  // The limit is the largest LONG, which lets decideBufferSize cast the size without overflow.
  return plan.prepare(pattern, bits, w, h) && plan.outputBytes() <= 0x7FFFFFFF;
}

HRESULT BayerConverter::checkInputType(const AM_MEDIA_TYPE& in) {
  BayerPattern pattern{};
  LONG w = 0, h = 0;
  return describeInput(in, pattern, w, h) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT BayerConverter::checkTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  BayerConversion plan;
  return planFor(in, out, plan) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers 24 bits at position 0 and 32 bits at position 1. S_FALSE ends the list, also when the
// input type is not a usable Bayer one.
HRESULT BayerConverter::getOutputType(ULONG position, OwnedMediaType& out) {
  if (position > 1) return S_FALSE;
  const AM_MEDIA_TYPE& in = inputPin()->mediaType();
  BayerPattern pattern{};
  LONG w = 0, h = 0;
  if (!describeInput(in, pattern, w, h)) return S_FALSE;
  const int bits = position == 0 ? 24 : 32;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes, so the stride is 16.
  const std::size_t size = BayerConversion::stride(bits, w) * static_cast<std::size_t>(h);
  if (size > 0x7FFFFFFF) return S_FALSE;
  return makeRgbType(bits, w, h, size, frameDurationOf(in), out);
}

HRESULT BayerConverter::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  BayerConversion plan;
  if (!planFor(inputPin()->mediaType(), outputPin()->mediaType(), plan)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Both values only ever grow, so a larger request already in `props` is kept.
  props.cBuffers = std::max<LONG>(props.cBuffers, 2);
  props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(plan.outputBytes()));
  return S_OK;
}

HRESULT BayerConverter::transform(IMediaSample* in, IMediaSample* out) {
  // The plan is rebuilt from the current pin types for each sample, so a type changed between
  // samples takes effect. This costs only arithmetic, with no allocation in prepare.
  if (!planFor(inputPin()->mediaType(), outputPin()->mediaType(), conversion_)) return VFW_E_INVALIDMEDIATYPE;
  return convertSample(conversion_, in, out);
}

BuiltinClass bayerConverterClass() {
  RegisteredPin in;
  // Keep this list in step with bayerPatternOf, which decides what the input pin really accepts.
  for (const GUID* subtype :
       {&MEDIASUBTYPE_BayerBGGR8, &MEDIASUBTYPE_BayerGBRG8, &MEDIASUBTYPE_BayerGRBG8, &MEDIASUBTYPE_BayerRGGB8})
    in.mediaTypes.emplace_back(MEDIATYPE_Video, *subtype);
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};
  // As the colour space converter: the intelligent connect may insert it, below real decoders.
  return {CLSID_BayerConverter, L"Bayer Converter", engineFactory<BayerConverter>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_UNLIKELY, {in, out}}};
}

}  // namespace platform::detail
