// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoFormat.h>

#include <platform/com.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace Orvex {

namespace {

// The header views below check that the block is there and at least as long as the header
// its format type names. Without the check a media type from a misbehaving filter (say
// FORMAT_VideoInfo with a 40-byte block) would make every helper read past the block; with
// it such a type simply counts as an unknown format type.
VIDEOINFOHEADER* videoInfoHeaderOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo && mt.formattype != FORMAT_MPEGVideo) return nullptr;
  if (mt.pbFormat == nullptr || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
}

VIDEOINFOHEADER2* videoInfoHeader2Of(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo2 && mt.formattype != FORMAT_MPEG2Video) return nullptr;
  if (mt.pbFormat == nullptr || mt.cbFormat < sizeof(VIDEOINFOHEADER2)) return nullptr;
  return reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
}

// Calls fn with whichever of the two headers the media type holds; false when it holds
// neither. Both headers share the field names the helpers use.
template <class Fn>
bool withHeader(const AM_MEDIA_TYPE& mt, Fn&& fn) {
  if (VIDEOINFOHEADER* h = videoInfoHeaderOf(mt)) {
    fn(*h);
    return true;
  }
  if (VIDEOINFOHEADER2* h = videoInfoHeader2Of(mt)) {
    fn(*h);
    return true;
  }
  return false;
}

// Only these two carry a frame duration that the library reads or writes.
bool hasFrameDuration(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_VideoInfo2;
}

struct SubtypeName {
  const GUID& subtype;
  const char* name;
};

const SubtypeName kSubtypeNames[] = {
    {MEDIASUBTYPE_YV12, "YV12"},
    {MEDIASUBTYPE_YVU9, "YVU9"},
    {MEDIASUBTYPE_Y411, "Y411"},
    {MEDIASUBTYPE_Y41P, "Y41P"},
    {MEDIASUBTYPE_YUY2, "YUY2"},
    {MEDIASUBTYPE_YVYU, "YVYU"},
    {MEDIASUBTYPE_UYVY, "UYVY"},
    {MEDIASUBTYPE_Y211, "Y211"},
    {MEDIASUBTYPE_CLJR, "CLJR"},
    {MEDIASUBTYPE_IF09, "IF09"},
    {MEDIASUBTYPE_CPLA, "CPLA"},
    {MEDIASUBTYPE_MJPG, "MJPG"},
    {MEDIASUBTYPE_TVMJ, "TVMJ"},
    {MEDIASUBTYPE_WAKE, "WAKE"},
    {MEDIASUBTYPE_CFCC, "CFCC"},
    {MEDIASUBTYPE_IJPG, "IJPG"},
    {MEDIASUBTYPE_Plum, "Plum"},
    {MEDIASUBTYPE_RGB1, "RGB1"},
    {MEDIASUBTYPE_RGB4, "RGB4"},
    {MEDIASUBTYPE_RGB8, "RGB8"},
    {MEDIASUBTYPE_RGB565, "RGB565"},
    {MEDIASUBTYPE_RGB555, "RGB555"},
    {MEDIASUBTYPE_RGB24, "RGB24"},
    {MEDIASUBTYPE_RGB32, "RGB32"},
    {MEDIASUBTYPE_ARGB32, "ARGB32"},
    {MEDIASUBTYPE_Overlay, "Overlay"},
    {MEDIASUBTYPE_QTMovie, "QTMovie"},
    {MEDIASUBTYPE_QTRpza, "QTRpza"},
    {MEDIASUBTYPE_QTSmc, "QTSmc"},
    {MEDIASUBTYPE_QTRle, "QTRle"},
    {MEDIASUBTYPE_QTJpeg, "QTJpeg"},
    {MEDIASUBTYPE_dvsd, "dvsd"},
    {MEDIASUBTYPE_dvhd, "dvhd"},
    {MEDIASUBTYPE_dvsl, "dvsl"},
    {MEDIASUBTYPE_MPEG1Packet, "MPEG1Packet"},
    {MEDIASUBTYPE_MPEG1Payload, "MPEG1Payload"},
    {MEDIASUBTYPE_VPVideo, "VPVideo"},
    {MEDIASUBTYPE_VPVBI, "VPVBI"},
};

bool isFourCCSubtype(const GUID& g) {
  static constexpr std::uint8_t kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  return g.Data2 == 0x0000 && g.Data3 == 0x0010 && std::memcmp(g.Data4, kTail, sizeof kTail) == 0;
}

bool subtypeLess(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  return std::lexicographical_compare(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4), std::end(b.Data4));
}

// The media-type fields every builder sets alike; the block fields are the caller's.
void setVideoBasics(CVideoFormat& out, const GUID& subtype) {
  out.majortype = MEDIATYPE_Video;
  out.subtype = subtype;
  out.bFixedSizeSamples = TRUE;
  out.bTemporalCompression = FALSE;
  out.lSampleSize = 0;
  out.formattype = GUID_NULL;
  out.pUnk = nullptr;
  out.cbFormat = 0;
  out.pbFormat = nullptr;
}

// Gives `out` a zeroed FORMAT_VideoInfo block of `bytes` with the header fields every
// builder writes alike. Null (and `out` left without a block) when allocation fails.
VIDEOINFOHEADER* attachVideoInfoBlock(CVideoFormat& out, ULONG bytes, unsigned int width, unsigned int height) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  out.formattype = FORMAT_VideoInfo;
  out.cbFormat = bytes;
  out.pbFormat = block;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  vih->rcSource = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  vih->rcTarget = vih->rcSource;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = static_cast<LONG>(width);
  vih->bmiHeader.biHeight = static_cast<LONG>(height);
  vih->bmiHeader.biPlanes = 1;
  return vih;
}

}  // namespace

CVideoFormat::CVideoFormat() = default;

CVideoFormat::CVideoFormat(const AM_MEDIA_TYPE& mt, int index) : CMediaTypeImpl(mt), capabilityIndex_(index) {}

CVideoFormat::CVideoFormat(const CVideoFormat& other)
    : CMediaTypeImpl(other), capabilityIndex_(other.capabilityIndex_) {}

CVideoFormat& CVideoFormat::operator=(const CVideoFormat& other) {
  if (this == &other) return *this;
  CMediaTypeImpl::operator=(other);
  capabilityIndex_ = other.capabilityIndex_;
  return *this;
}

CVideoFormat::~CVideoFormat() = default;

bool CVideoFormat::isValid() const { return majortype != GUID_NULL && subtype != GUID_NULL; }

bool CVideoFormat::operator==(const CVideoFormat& other) const {
  if (!CMediaTypeImpl::operator==(other)) return false;
  SIZE mine = getSize();
  SIZE theirs = other.getSize();
  return mine.cx == theirs.cx && mine.cy == theirs.cy;
}

bool CVideoFormat::operator<(const CVideoFormat& other) const {
  if (subtype == other.subtype) {
    SIZE mine = getSize();
    SIZE theirs = other.getSize();
    if (mine.cx != theirs.cx) return mine.cx < theirs.cx;
    return mine.cy < theirs.cy;
  }
  return subtypeLess(subtype, other.subtype);
}

int32_t CVideoFormat::getCapabilityIndex() const { return capabilityIndex_; }

std::string CVideoFormat::getSubTypeString() const {
  for (const SubtypeName& entry : kSubtypeNames)
    if (entry.subtype == subtype) return entry.name;
  if (isFourCCSubtype(subtype)) {
    std::string code;
    for (int shift = 0; shift < 32; shift += 8) {
      char c = static_cast<char>((subtype.Data1 >> shift) & 0xFF);
      if (c == '\0') break;
      code += c;
    }
    return code;
  }
  return "Unknown";
}

long CVideoFormat::getBitsPerPixel() const {
  if (!isValid()) return -1;
  long bits = -1;
  if (withHeader(*this, [&](const auto& h) { bits = h.bmiHeader.biBitCount; })) return bits;
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555) return 16;
  if (subtype == MEDIASUBTYPE_RGB8) return 8;
  return -1;
}

SIZE CVideoFormat::getSize() const {
  SIZE size{0, 0};
  withHeader(*this, [&](const auto& h) { size = SIZE{h.bmiHeader.biWidth, h.bmiHeader.biHeight}; });
  return size;
}

void CVideoFormat::setSize(int width, int height) {
  withHeader(*this, [&](auto& h) {
    BITMAPINFOHEADER& bmi = h.bmiHeader;
    bmi.biWidth = width;
    bmi.biHeight = height;
    // Whole bytes per pixel and no row padding; the product in 64 bits (it cannot overflow
    // there), of which the 32-bit field keeps the low half as 32-bit arithmetic would.
    const auto bytesPerPixel = static_cast<std::uint64_t>(bmi.biBitCount / 8);
    const auto absWidth = static_cast<std::uint64_t>(std::llabs(width));
    const auto absHeight = static_cast<std::uint64_t>(std::llabs(height));
    bmi.biSizeImage = static_cast<DWORD>(bytesPerPixel * absWidth * absHeight);
    lSampleSize = bmi.biSizeImage;
    if (h.AvgTimePerFrame == 0) {
      // No frame duration, no rate: 0 instead of a division by zero.
      h.dwBitRate = 0;
    } else {
      const __int64 framesPerSecond = 10'000'000 / h.AvgTimePerFrame;
      h.dwBitRate = static_cast<std::uint32_t>(framesPerSecond) * bmi.biSizeImage * 8u;
    }
  });
}

BITMAPINFOHEADER& CVideoFormat::getBMIHeader() const {
  if (VIDEOINFOHEADER* h = videoInfoHeaderOf(*this)) return h->bmiHeader;
  if (VIDEOINFOHEADER2* h = videoInfoHeader2Of(*this)) return h->bmiHeader;
  // The signature wants a reference even where no header exists. One per thread, zeroed on
  // every call, so a caller that writes into it neither races with nor misleads the next.
  thread_local BITMAPINFOHEADER none;
  none = BITMAPINFOHEADER{};
  return none;
}

void CVideoFormat::getVideoInfo(VIDEOINFO& vi) const {
  const BYTE* behind = nullptr;
  std::size_t available = 0;
  auto copyHeader = [&](const auto& h) {
    vi.rcSource = h.rcSource;
    vi.rcTarget = h.rcTarget;
    vi.dwBitRate = h.dwBitRate;
    vi.dwBitErrorRate = h.dwBitErrorRate;
    vi.AvgTimePerFrame = h.AvgTimePerFrame;
    vi.bmiHeader = h.bmiHeader;
    behind = pbFormat + sizeof h;
    available = cbFormat - sizeof h;
  };
  if (VIDEOINFOHEADER* h = videoInfoHeaderOf(*this)) {
    copyHeader(*h);
  } else if (VIDEOINFOHEADER2* h2 = videoInfoHeader2Of(*this)) {
    copyHeader(*h2);
  } else {
    return;
  }

  // Both branches stay inside cbFormat: biClrUsed comes from the block itself and may claim
  // more entries than the block holds, so a short block gives only what it has.
  if (vi.bmiHeader.biCompression == BI_BITFIELDS) {
    DWORD masks[iMASK_COLORS];
    if (available < sizeof masks) return;
    std::memcpy(masks, behind, sizeof masks);
    // Stored reversed: our builders write the masks blue first, VIDEOINFO users expect red.
    vi.dwBitMasks[0] = masks[2];
    vi.dwBitMasks[1] = masks[1];
    vi.dwBitMasks[2] = masks[0];
  } else {
    std::size_t entries = std::min<std::size_t>(vi.bmiHeader.biClrUsed, iPALETTE_COLORS);
    entries = std::min(entries, available / sizeof(RGBQUAD));
    std::memcpy(vi.bmiColors, behind, entries * sizeof(RGBQUAD));
  }
}

VIDEOINFOHEADER* CVideoFormat::getVideoInfoHeader() const { return videoInfoHeaderOf(*this); }

VIDEOINFOHEADER2* CVideoFormat::getVideoInfoHeader2() const { return videoInfoHeader2Of(*this); }

__int64 CVideoFormat::getFrameRate() const {
  if (!hasFrameDuration(*this)) return 0;
  __int64 duration = 0;
  withHeader(*this, [&](const auto& h) { duration = h.AvgTimePerFrame; });
  return duration;
}

void CVideoFormat::setFrameRate(__int64 timePerFrame) {
  if (!hasFrameDuration(*this)) return;
  withHeader(*this, [&](auto& h) { h.AvgTimePerFrame = timePerFrame; });
}

RECT CVideoFormat::getDestRect() const {
  RECT rect{0, 0, 0, 0};
  withHeader(*this, [&](const auto& h) { rect = h.rcTarget; });
  return rect;
}

const CVideoFormat& CVideoFormat::createVideoFormat(GUID subtype, CVideoFormat& out) {
  freeMediaType(out);
  setVideoBasics(out, subtype);
  return out;
}

const CVideoFormat& CVideoFormat::createVideoFormat(GUID subtype, unsigned int width, unsigned int height,
                                                    CVideoFormat& out) {
  if (subtype == GUID_NULL) {
    out = CVideoFormat();
    return out;
  }

  WORD bitCount = 0;
  DWORD compression = BI_RGB;
  ULONG blockBytes = sizeof(VIDEOINFOHEADER);
  const DWORD* masks = nullptr;
  // Blue mask first: getVideoInfo reverses the order when it reads them back.
  static constexpr DWORD kMasks565[iMASK_COLORS] = {0x001F, 0x07E0, 0xF800};
  static constexpr DWORD kMasks555[iMASK_COLORS] = {0x001F, 0x03E0, 0x7C00};
  if (subtype == MEDIASUBTYPE_RGB32) {
    bitCount = 32;
  } else if (subtype == MEDIASUBTYPE_RGB24) {
    bitCount = 24;
  } else if (subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555) {
    bitCount = 16;
    compression = BI_BITFIELDS;
    blockBytes = sizeof(VIDEOINFOHEADER) + sizeof(kMasks565);
    masks = subtype == MEDIASUBTYPE_RGB565 ? kMasks565 : kMasks555;
  } else if (subtype == MEDIASUBTYPE_RGB8 || subtype == MEDIASUBTYPE_Y800) {
    bitCount = 8;
  } else if (subtype == MEDIASUBTYPE_UYVY) {
    bitCount = 16;
  }
  // Signed 32-bit result as documented; the product in 64 bits so that it is exact before
  // the division, then cut to 32 bits.
  const auto imageSize =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(std::uint64_t{width} * height * bitCount / 8));

  freeMediaType(out);
  setVideoBasics(out, subtype);
  VIDEOINFOHEADER* vih = attachVideoInfoBlock(out, blockBytes, width, height);
  if (vih == nullptr) return out;
  out.lSampleSize = static_cast<ULONG>(imageSize);
  vih->bmiHeader.biBitCount = bitCount;
  vih->bmiHeader.biCompression = compression;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(imageSize);
  if (masks != nullptr) {
    vih->bmiHeader.biClrUsed = iMASK_COLORS;
    vih->bmiHeader.biClrImportant = iMASK_COLORS;
    std::memcpy(out.pbFormat + sizeof(VIDEOINFOHEADER), masks, sizeof(kMasks565));
  }
  return out;
}

const CVideoFormat& CVideoFormat::createVideoFormatY8(unsigned int width, unsigned int height, CVideoFormat& out) {
  freeMediaType(out);
  setVideoBasics(out, MEDIASUBTYPE_RGB8);
  constexpr ULONG kBlockBytes = sizeof(VIDEOINFOHEADER) + iPALETTE_COLORS * sizeof(RGBQUAD);
  static_assert(kBlockBytes == 1112);
  VIDEOINFOHEADER* vih = attachVideoInfoBlock(out, kBlockBytes, width, height);
  if (vih == nullptr) return out;
  const auto imageSize = static_cast<ULONG>(std::uint64_t{width} * height);  // low 32 bits, as documented
  out.lSampleSize = imageSize;
  vih->bmiHeader.biBitCount = 8;
  vih->bmiHeader.biCompression = BI_RGB;
  vih->bmiHeader.biSizeImage = imageSize;
  vih->bmiHeader.biClrUsed = iPALETTE_COLORS;
  auto* palette = reinterpret_cast<RGBQUAD*>(out.pbFormat + sizeof(VIDEOINFOHEADER));
  for (int i = 0; i < iPALETTE_COLORS; ++i) {
    const auto level = static_cast<BYTE>(i);
    palette[i] = RGBQUAD{level, level, level, 0};
  }
  return out;
}

}  // namespace Orvex
