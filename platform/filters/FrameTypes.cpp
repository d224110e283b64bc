// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/FrameTypes.h"

#include <limits>

namespace platform::detail {

// Translates between DirectShow media types and plain frame descriptions of layout, row order and
// size. The readers check the GUIDs first, then the bitmap header, and report a mismatch by
// returning false. Their out-parameters may already be partly written by then, so callers use them
// only after true. makeRgbType goes the other way: for positive dimensions and 24 or 32 bits,
// describeRgbOutput reads its result back. The functions share no state.
bool describeFrame(const AM_MEDIA_TYPE& mt, FrameFormat& f) {
  if (mt.majortype != MEDIATYPE_Video || !pixelLayoutOf(mt.subtype, f.layout)) return false;
  if (mt.formattype != FORMAT_VideoInfo && mt.formattype != FORMAT_VideoInfo2) return false;
  // Null for a block shorter than its format type needs.
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // The minimum LONG has no positive counterpart, so negating it below would overflow.
  if (bih == nullptr || bih->biWidth <= 0 || bih->biHeight == 0 || bih->biHeight == std::numeric_limits<LONG>::min()) {
    return false;
  }
  if (f.layout == PixelLayout::RGB24 || f.layout == PixelLayout::RGB32) {
    if (bih->biCompression != BI_RGB || bih->biBitCount != (f.layout == PixelLayout::RGB24 ? 24 : 32)) return false;
    f.order = bih->biHeight > 0 ? RowOrder::BottomUp : RowOrder::TopDown;
  } else {
    // A FOURCC subtype GUID carries its code in Data1, so header and subtype must name the same
    // format.
    if (bih->biCompression != mt.subtype.Data1) return false;
    f.order = RowOrder::TopDown;  // YUV rows are top-down whatever the sign says
  }
  f.width = bih->biWidth;
  // The sign survives only in the row order: RGB with biHeight -480 gives TopDown and height 480.
  f.height = bih->biHeight > 0 ? bih->biHeight : -bih->biHeight;
  return frameBytes(f.layout, f.width, f.height) != 0;
}

RegisteredPin frameInputPin() {
  RegisteredPin in;
  for (const GUID* subtype : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_NV12,
                              &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}) {
    in.mediaTypes.emplace_back(MEDIATYPE_Video, *subtype);
  }
  return in;
}

bool describeRgbOutput(const AM_MEDIA_TYPE& mt, int& bits, LONG& width, LONG& height) {
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo) return false;
  if (mt.subtype == MEDIASUBTYPE_RGB24) {
    bits = 24;
  } else if (mt.subtype == MEDIASUBTYPE_RGB32) {
    bits = 32;
  } else {
    return false;
  }
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  if (bih == nullptr || bih->biCompression != BI_RGB || bih->biBitCount != bits) return false;
  // Bottom-up only.
  if (bih->biWidth <= 0 || bih->biHeight <= 0) return false;
  width = bih->biWidth;
  height = bih->biHeight;
  return true;
}

HRESULT makeRgbType(int bits, LONG width, LONG height, std::size_t size, REFERENCE_TIME frameDuration,
                    OwnedMediaType& out) {
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = frameDuration;
  if (vih.AvgTimePerFrame > 0) {
    // Reference time runs in 100 ns units, 10000000 a second: 921600 bytes every 333333 units
    // gives about 221184221 bits per second. Rates beyond a DWORD are capped, and a duration of
    // zero or less leaves the rate 0.
    const long double bitsPerSecond = static_cast<long double>(size) * 8 * 10000000 / vih.AvgTimePerFrame;
    vih.dwBitRate = bitsPerSecond < 4294967295.0L ? static_cast<DWORD>(bitsPerSecond) : 0xFFFFFFFFu;
  }
  BITMAPINFOHEADER& bih = vih.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = static_cast<WORD>(bits);
  bih.biCompression = BI_RGB;
  bih.biSizeImage = static_cast<DWORD>(size);
  out.clear();
  // The format block goes in first, so a failure returns before any of the fields below are set.
  HRESULT hr = out.setFormat(FORMAT_VideoInfo, &vih, sizeof(vih));
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE& mt = out.get();
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = bits == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = static_cast<ULONG>(size);
  return S_OK;
}

}  // namespace platform::detail
